/*
 * Checks a web page address taken from the connector's credentials and later shows that page as a
 * full-screen interstitial. getInterstitial runs the checks and keeps the result in tabURL_; no
 * page is loaded at that point. presentInterstitialFromRootViewController then needs that stored
 * address and lets present build and show the browser. From there the browser drives the adapter
 * through its delegate calls, and closing it is passed on to the connector. Each step locks the
 * weakly held connector anew, since it may be gone by then.
 */
#include "sdk/adapters/DVAMAdapterSafariViewControllerInterstitial.h"

#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVASafariViewControllerSupport.h"
#include "sdk/mediation/DVAMAdNetworkConnector.h"
#include "sdk/values/DVARequestError.h"

// The constructor is private, so std::make_shared cannot reach it. The adapter has to be owned by
// a shared_ptr, because present calls shared_from_this to make itself the browser's delegate.
std::shared_ptr<DVAMAdapterSafariViewControllerInterstitial> DVAMAdapterSafariViewControllerInterstitial::create() {
    return std::shared_ptr<DVAMAdapterSafariViewControllerInterstitial>(
        new DVAMAdapterSafariViewControllerInterstitial());
}

DVAMAdapterSafariViewControllerInterstitial::~DVAMAdapterSafariViewControllerInterstitial() {
    // The browser is the adapter's own: only its delegate is cleared.
    if (safariViewController_) safariViewController_->setDelegate({});
}

void DVAMAdapterSafariViewControllerInterstitial::reportLoadFailureWithCode(std::int64_t code,
                                                                            const std::optional<std::string>& message) {
    auto connector = this->connector();
    if (!connector) return;
    // An empty string still counts as a message and takes the first branch; only nullopt gives the
    // bare error.
    connector->adapterDidFailAd(this, message ? platform::Error::withDescription(DVARequestErrorDomain, code, *message)
                                              : platform::Error(DVARequestErrorDomain, code));
}

void DVAMAdapterSafariViewControllerInterstitial::getBannerWithSize(DVAAdSize) {
    reportLoadFailureWithCode(0, std::string("Banner load request is not supported."));
}

bool DVAMAdapterSafariViewControllerInterstitial::getNativeAdWithAdTypesOptions(
    const std::vector<std::string>&, const std::vector<DVAAdLoaderOptionsPtr>&) {
    reportLoadFailureWithCode(0, std::string("Native load request is not supported."));
    // The result is true although the request is refused: the refusal travels only through the
    // connector's adapterDidFailAd.
    return true;
}

// With a live connector, each call ends in a single answer: one adapterDidFailAd from the first
// check that fails, or one adapterDidReceiveInterstitial.
void DVAMAdapterSafariViewControllerInterstitial::getInterstitial() {
    auto connector = this->connector();
    if (!connector) return;
    if (!DVASafariViewControllerClass()) {
        reportLoadFailureWithCode(0, std::string("SFSafariViewController requires iOS 9 or above."));
        return;
    }
    const platform::Value* tab = connector->credentials().find(kDVAMTabURLKey);
    // The order matters: the pointer is tested before it is followed, and the string before its
    // length. A missing key, a value that is not a string and an empty string all end in code 3.
    if (!tab || !tab->asString() || tab->asString()->empty()) {
        reportLoadFailureWithCode(3, std::string("tab_url is absent or empty"));
        return;
    }
    // An address the browser cannot show would only be found out when the
    // interstitial is presented, after the slots were paused for it.
    auto url = platform::URL::create(*tab->asString());
    if (!DVASafariViewControllerSupportsURL(url)) {
        reportLoadFailureWithCode(3, std::string("tab_url cannot be shown in the browser view"));
        return;
    }
    // Stored before the connector is told, so that a connector that presents from within this
    // callback already finds the address.
    tabURL_ = url;
    connector->adapterDidReceiveInterstitial(this);
}

// Repeats the checks made at load time, since time may have passed in between. A false from these
// checks leaves safariViewController_ as it was; the caller does the clearing.
bool DVAMAdapterSafariViewControllerInterstitial::present(const platform::ViewControllerPtr& rootViewController) {
    if (!rootViewController || !tabURL_ || !DVASafariViewControllerClass() ||
        !DVASafariViewControllerSupportsURL(tabURL_))
        return false;
    // The delegate methods ignore which browser calls them, so an earlier browser left connected
    // could report its closing as that of the new one.
    if (safariViewController_) safariViewController_->setDelegate({});
    safariViewController_ = platform::SafariViewController::create(tabURL_);
    // The cast goes down to the adapter first and then up to the delegate base, because the object
    // base and the delegate base are unrelated to each other. It is set before presenting, so that
    // the browser has its delegate from the start.
    safariViewController_->setDelegate(
        std::static_pointer_cast<platform::SafariViewControllerDelegate>(
            std::static_pointer_cast<DVAMAdapterSafariViewControllerInterstitial>(shared_from_this())));
    rootViewController->presentViewControllerAnimatedCompletion(safariViewController_, true);
    // A controller that is already presenting, or not on screen, refuses.
    return safariViewController_->presentingViewController() != nullptr;
}

void DVAMAdapterSafariViewControllerInterstitial::presentInterstitialFromRootViewController(
    const platform::ViewControllerPtr& rootViewController) {
    if (auto connector = this->connector()) connector->adapterWillPresentInterstitial(this);
    if (present(rootViewController)) return;
    // The failed browser is disconnected before the dismissals are sent, so that it cannot cause a
    // second pair. With a null root controller, for example, the connector hears will-present,
    // will-dismiss and did-dismiss, one time each.
    if (safariViewController_) safariViewController_->setDelegate({});
    safariViewController_ = nullptr;
    if (auto connector = this->connector()) {
        connector->adapterWillDismissInterstitial(this);
        connector->adapterDidDismissInterstitial(this);
    }
}

// An open browser is not closed here. It stays held, but the user closing it is no longer
// reported.
void DVAMAdapterSafariViewControllerInterstitial::stopBeingDelegate() {
    if (safariViewController_) safariViewController_->setDelegate({});
}

// The load result is ignored: the setting is removed after a failed first load too.
bool DVAMAdapterSafariViewControllerInterstitial::safariViewControllerDidCompleteInitialLoad(
    const std::shared_ptr<platform::SafariViewController>&, bool) {
    platform::UserDefaults::standard()->removeObjectForKey(kDVARenderInBrowserKey);
    return true;
}

// The browser stays in safariViewController_ after closing, until the next presentation replaces
// it or the adapter ends.
bool DVAMAdapterSafariViewControllerInterstitial::safariViewControllerDidFinish(
    const std::shared_ptr<platform::SafariViewController>&) {
    if (auto connector = this->connector()) {
        connector->adapterWillDismissInterstitial(this);
        connector->adapterDidDismissInterstitial(this);
    }
    return true;
}
