#include "sdk/render/DVAAdNetworkJavaScriptAdViewDelegate.h"

#include "platform/dispatch/Timer.h"
#include "sdk/foundation/DVABlockTimerTarget.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/values/DVARequestError.h"

namespace {
constexpr const char* kPassbackMessage = "Passback URL received.";
constexpr const char* kCheckTimedOutMessage = "Ad check timed out.";
} // namespace

std::shared_ptr<DVAAdNetworkJavaScriptAdViewDelegate> DVAAdNetworkJavaScriptAdViewDelegate::createWithSlotPassbackURL(
    const std::shared_ptr<DVAAdViewSlot>& slot, const platform::URLPtr& passbackURL) {
    auto delegate = std::shared_ptr<DVAAdNetworkJavaScriptAdViewDelegate>(new DVAAdNetworkJavaScriptAdViewDelegate());
    delegate->setUpWithSlot(slot);
    delegate->setPassbackURL(passbackURL);
    return delegate;
}

bool DVAAdNetworkJavaScriptAdViewDelegate::isPassbackRequest(const platform::URLRequest& request) const {
    const platform::URLPtr& url = request.URL();
    if (!url) return false;
    if (dva_isSchemeEqualToStringCaseSensitive(url, kDVAPassbackScheme, false)) return true;
    if (!passbackURL_) return false;
    const auto host = url->host();
    return host && dva_isHostEqualToStringCaseSensitive(passbackURL_, *host, false) &&
           dva_isEquivalentToURLString(passbackURL_->path().value_or(""), url->path().value_or(""));
}

std::optional<bool> DVAAdNetworkJavaScriptAdViewDelegate::adViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<DVAAdView>& adView, const platform::URLRequest& request, DVAWebViewNavigationType type) {
    if (!request.URL()) return false;
    if (isPassbackRequest(request)) {
        wasPassbackReceived_ = true;
        stopRenderingTimer();
        // A passback ends this ad's load, or this ad; never a load that has replaced it.
        if (auto slot = isSlotOnThisAd() ? this->slot() : nullptr) {
            slot->didFailToReceiveAdWithErrorShouldCancelPendingActions(
                DVARequestError::errorWithCodeCustomMessage(kDVAErrorNoFill, kPassbackMessage), true);
            slot->scheduleAdReloadTimer();
        }
        return false;
    }
    return DVABannerAdViewDelegate::adViewShouldStartLoadWithRequestNavigationType(adView, request, type);
}

bool DVAAdNetworkJavaScriptAdViewDelegate::adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) {
    // Once the content has shown, a finished load is the banner's report: the
    // one a page-load delay held back comes here when the delay ends.
    if (contentWasRendered_) return DVABannerAdViewDelegate::adViewDidFinishLoad(adView);
    if (renderingCheckHasStarted_ || wasPassbackReceived_) return true;
    // A load that has replaced this ad (or ended it) is not rendering it.
    if (!isSlotOnThisAd()) return true;
    renderingCheckHasStarted_ = true;
    if (auto slot = this->slot()) slot->willLoadAdHTMLInWebView();
    startRenderingTimerForAdView(adView);
    return true;
}

void DVAAdNetworkJavaScriptAdViewDelegate::startRenderingTimerForAdView(const std::shared_ptr<DVAAdView>& adView) {
    adView_ = adView;
    stopRenderingTimer();
    std::weak_ptr<DVAAdNetworkJavaScriptAdViewDelegate> weakSelf =
        std::static_pointer_cast<DVAAdNetworkJavaScriptAdViewDelegate>(shared_from_this());
    checkRenderingTimer_ = DVATimerWithBlock(kDVAAdNetworkJavaScriptCheckInterval, true, platform::Seconds::zero(),
                                             [weakSelf](const std::shared_ptr<platform::Timer>& timer) {
                                                 auto self = weakSelf.lock();
                                                 if (!self) {
                                                     if (timer) timer->invalidate();
                                                     return;
                                                 }
                                                 self->checkIsContentRenderedInAdView();
                                             });
}

void DVAAdNetworkJavaScriptAdViewDelegate::stopRenderingTimer() {
    if (auto timer = checkRenderingTimer_.lock()) timer->invalidate();
    checkRenderingTimer_.reset();
}

void DVAAdNetworkJavaScriptAdViewDelegate::checkIsContentRenderedInAdView() {
    auto adView = adView_.lock();
    takeFreshPictureOfPage(adView);
    // The main loop ran while the engine drew: the page may have passed back,
    // the load may have failed, or the slot may have moved on to another
    // load, in the meantime.
    if (!isCheckingCurrentLoad()) {
        stopRenderingTimer();
        return;
    }
    if (DVAViewHasRenderedContent(adView)) adViewDidRenderContent();
    else adViewDidNotRenderContent();
}

bool DVAAdNetworkJavaScriptAdViewDelegate::isCheckingCurrentLoad() const {
    if (wasPassbackReceived_ || !checkRenderingTimer_.lock()) return false;
    auto slot = this->slot();
    return slot && slot->state() == DVASlotState::Rendering &&
           slot->adViewDelegate().get() == static_cast<const DVAAdViewDelegate*>(this);
}

// The slot is on this delegate's ad while it keeps the delegate and is
// fetching, rendering or showing that ad; a load that has replaced the ad
// (asking for its URL still) or a load that has ended is another matter.
bool DVAAdNetworkJavaScriptAdViewDelegate::isSlotOnThisAd() const {
    auto slot = this->slot();
    if (!slot || slot->adViewDelegate().get() != static_cast<const DVAAdViewDelegate*>(this)) return false;
    const DVASlotState state = slot->state();
    return state == DVASlotState::Fetching || state == DVASlotState::Rendering || state == DVASlotState::ValidAd;
}

void DVAAdNetworkJavaScriptAdViewDelegate::adViewDidRenderContent() {
    stopRenderingTimer();
    contentWasRendered_ = true;
    DVABannerAdViewDelegate::adViewDidFinishLoad(adView_.lock());
}

void DVAAdNetworkJavaScriptAdViewDelegate::adViewDidNotRenderContent() {
    if (++checkRenderingCount_ < kDVAAdNetworkJavaScriptMaxChecks) return;
    stopRenderingTimer();
    adViewDidFailLoadWithError(adView_.lock(), DVARequestError::errorWithCodeCustomMessage(kDVAErrorNoFill, kCheckTimedOutMessage));
}
