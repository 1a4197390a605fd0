/*
 * Runs a search ad page in a web view and steers it through the navigations the page attempts.
 * loadRequest checks the request, resets the per-load state and starts the page; the navigation
 * callback then sorts each attempt into a page message, a link tap or an ordinary load. Resize
 * messages set the web view's height, while failure messages, web view errors and a lost page meet
 * in handleLoadFailure. adState_ ties these together: it decides whether a height announces a new
 * ad and whether a lost page still counts as a failure.
 */
#include "sdk/formats/DVADynamicHeightSearchBannerView.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVADynamicHeightSearchRequest.h"
#include "sdk/ad/DVAGestureRecognizer.h"
#include "sdk/ad/DVASignals.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAURLUtilities.h"

#include <cmath>

namespace {

constexpr const char* kRequestClassName = "DVADynamicHeightSearchRequest";
constexpr const char* kChildDirectedMessage = "Child directed treatment is not supported for request type: %@";
constexpr const char* kUnexpectedRequestMessage = "Unexpected request type while expecting a request of type: %@";
constexpr const char* kNoAdsMessage = "No ads are available";
constexpr const char* kScriptLoadFailedMessage = "Failed to load resources over the network";
constexpr std::int64_t kInvalidArgumentCode = 12;
constexpr std::int64_t kCancelledErrorCode = -999;

// Looks for a match at position 0 only, so a long URL is not searched through.
bool hasPrefix(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

std::shared_ptr<DVADynamicHeightSearchBannerView> DVADynamicHeightSearchBannerView::createWithFrame(
    const platform::Rect& frame) {
    platform::assertIsMainThread();
    std::shared_ptr<DVADynamicHeightSearchBannerView> view(new DVADynamicHeightSearchBannerView(frame));
    // Configuration is kept out of the constructor because selfView() needs a shared_ptr that
    // already owns the view.
    if (!view->configureBannerView()) return nullptr;
    return view;
}

DVADynamicHeightSearchBannerView::DVADynamicHeightSearchBannerView(const platform::Rect& frame) : platform::View(frame) {}

DVADynamicHeightSearchBannerView::~DVADynamicHeightSearchBannerView() {
    // The web view is missing when configuration failed. The delegate is cleared before the stop,
    // so that stopping cannot call back into a view being destroyed.
    if (adWebView_) {
        adWebView_->setDelegate(nullptr);
        adWebView_->stopLoading();
    }
}

bool DVADynamicHeightSearchBannerView::configureBannerView() {
    adWebView_ = platform::UIKitWebView::create(platform::Rect{});
    if (!adWebView_) return false;
    // Full width but no height: nothing shows until the page reports how tall its content is.
    adWebView_->setFrame({{0, 0}, {bounds().size.width, 0}});
    adWebView_->scrollView()->setScrollEnabled(false);
    adWebView_->setDelegate(selfView());
    // An ad's page, apart from every other page and under an ad page's budget.
    adWebView_->setRunsInOwnProcess();
    pageWatch_ = DVAAdPageWatch::create(adWebView_, std::static_pointer_cast<DVAAdPageWatchOwner>(selfView()),
                                        DVAAdPageMessages::CountedWhenAsked);
    addSubview(adWebView_);
    gestureRecognizer_ = std::make_shared<DVAGestureRecognizer>();
    gestureRecognizer_->setDelegate(selfView());
    addGestureRecognizer(gestureRecognizer_);
    // The web view may grow taller than this view before the publisher resizes it; clipping hides
    // the overflow.
    setClipsToBounds(true);
    return true;
}

platform::Size DVADynamicHeightSearchBannerView::currentAdSize() const {
    return adWebView_ ? adWebView_->bounds().size : platform::Size{};
}

void DVADynamicHeightSearchBannerView::setFrame(const platform::Rect& frame) {
    // The base class goes first, because the web view's new width is read from the updated bounds.
    // Its height belongs to the page and is carried over.
    View::setFrame(frame);
    if (adWebView_) adWebView_->setFrame({{0, 0}, {bounds().size.width, adWebView_->frame().size.height}});
}

std::optional<bool> DVADynamicHeightSearchBannerView::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
    platform::GestureRecognizer& recognizer, platform::GestureRecognizer&) {
    return dynamic_cast<DVAGestureRecognizer*>(&recognizer) != nullptr;
}

// ---- Loading

void DVADynamicHeightSearchBannerView::loadRequest(const DVARequestPtr& request) {
    platform::assertIsMainThread();
    // A null request ends up here as well as one of another type, since the cast gives null for
    // both.
    auto search = std::dynamic_pointer_cast<DVADynamicHeightSearchRequest>(request);
    if (!search) {
        refuseRequest(platform::format(kUnexpectedRequestMessage, {kRequestClassName}));
        return;
    }
    // Tests whether a value was set, not which one: an explicit false is refused just like true.
    if (search->childDirectedTreatment().has_value()) {
        refuseRequest(platform::format(kChildDirectedMessage, {kRequestClassName}));
        return;
    }
    // Back to Loading with a full resize allowance, so the first positive height of this load
    // announces an ad again, even after an earlier one was shown.
    adState_ = DVASearchAdState::Loading;
    resizesThisLoad_ = 0;
    auto url = search->CSADynamicHeightSearchRequestURLWithAdUnitID(adUnitID_.value_or(""));
    if (!url) {
        handleLoadFailure(dva_errorWithCodeDescription(kInvalidArgumentCode, "The search ad page URL is not valid."));
        return;
    }
    pageWatch_->startPage();
    adWebView_->loadRequest(platform::URLRequest(url));
}

// Leaves adState_ and the web view alone, so an ad already on show survives a refused request. The
// block holds the view weakly and looks up the delegate when it runs, so a view released meanwhile
// reports nothing.
void DVADynamicHeightSearchBannerView::refuseRequest(const std::string& message) {
    DVALogger::sharedInstance()->logPublicMessage(message);
    std::weak_ptr<DVADynamicHeightSearchBannerView> weakSelf = selfView();
    platform::DispatchQueue::main()->async([weakSelf, message] {
        auto view = weakSelf.lock();
        if (!view) return;
        if (auto delegate = view->delegate())
            delegate->bannerViewDidFailToReceiveAdWithError(view, dva_errorWithCodeDescription(kInvalidArgumentCode, message));
    });
}

// ---- Page messages

std::optional<bool> DVADynamicHeightSearchBannerView::webViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<platform::UIKitWebView>&, const platform::URLRequest& request,
    platform::WebViewNavigationType type) {
    platform::assertIsMainThread();
    // Every navigation and message counts in the page's budget.
    if (auto decided = pageWatch_->admitNavigation(request)) return *decided;
    const platform::URLPtr& url = request.URL();
    const std::string text = url ? url->absoluteString() : std::string();
    // Messages are navigations that are read and then cancelled by returning false. The known ones
    // must be tested before the bare scheme below, which swallows unknown messages so the web view
    // does not try to load them.
    if (hasPrefix(text, "zmsg://adResized")) {
        handleResizeMessage(url);
        return false;
    }
    if (hasPrefix(text, "zmsg://noAdLoaded")) {
        handleLoadFailure(dva_errorWithCodeDescription(1, kNoAdsMessage));
        return false;
    }
    if (hasPrefix(text, "zmsg://scriptLoadFailed")) {
        handleLoadFailure(dva_errorWithCodeDescription(2, kScriptLoadFailedMessage));
        return false;
    }
    if (hasPrefix(text, "zmsg://")) return false;
    // Link clicks are cancelled whether or not they count as taps, so a link never replaces the ad
    // page in the banner. The destination goes to the delegate instead.
    if (type == platform::WebViewNavigationType::LinkClicked) {
        // Only the user's tap opens a destination; a page that follows links by itself gets nowhere.
        if (userTappedRecently()) handleUserDidTapAdDestinationURL(url);
        return false;
    }
    return true;
}

// A missing, empty or unparsable height counts as 0 and collapses the web view. For example, a
// first message with height=250 announces the ad and then reports a height of 250; a later
// height=5000 only reports 4096.
void DVADynamicHeightSearchBannerView::handleResizeMessage(const platform::URLPtr& url) {
    if (resizesThisLoad_ >= kDVASearchBannerMaxResizesPerLoad) return;
    double height = 0;
    if (auto value = dva_parameterValueForKey(url, "height"); value && !value->empty()) {
        char* end = nullptr;
        height = platform::stringToDouble(value->c_str(), &end);
        if (end == value->c_str()) height = 0;
    }
    // Must come before the clamp, because std::min would hand a not-a-number height straight
    // through. Refused heights return before the counter and use up none of the allowance.
    if (std::isnan(height) || height < 0) return;
    height = std::min(height, kDVASearchBannerMaxHeight);
    ++resizesThisLoad_;
    // Keeps the view alive if the delegate drops its last reference during the call below.
    auto self = selfView();
    if (height > 0 && adState_ != DVASearchAdState::Resized)
        if (auto delegate = this->delegate()) delegate->bannerViewDidReceiveAd(self);
    adState_ = DVASearchAdState::Resized;
    updateInternalAdViewHeightAndNotifyDelegateWithHeight(height);
}

void DVADynamicHeightSearchBannerView::updateInternalAdViewHeightAndNotifyDelegateWithHeight(double height) {
    if (!adWebView_) return;
    adWebView_->setFrame({{0, 0}, {adWebView_->frame().size.width, height}});
    // Reports the size read back from the web view after the change, not the height passed in.
    if (auto delegate = this->delegate()) delegate->bannerViewDidUpdateDesiredContentSize(selfView(), adWebView_->bounds().size);
}

bool DVADynamicHeightSearchBannerView::webViewDidFailLoadWithError(const std::shared_ptr<platform::UIKitWebView>&,
                                                                   const platform::Error& error) {
    handleLoadFailure(error);
    return true;
}

bool DVADynamicHeightSearchBannerView::webViewWebContentProcessDidTerminate(const std::shared_ptr<platform::UIKitWebView>&,
                                                                            const platform::Error& error) {
    pageDidGo(error);
    return true;
}

void DVADynamicHeightSearchBannerView::pageDidGo(const platform::Error& error) {
    platform::assertIsMainThread();
    // A page can be reported gone both by its process and by its budget. The first report sets
    // Failed, so the second is ignored; before a first load there is nothing to fail.
    if (adState_ == DVASearchAdState::Loading || adState_ == DVASearchAdState::Resized) handleLoadFailure(error);
}

void DVADynamicHeightSearchBannerView::handleLoadFailure(const platform::Error& error) {
    platform::assertIsMainThread();
    // A cancelled load changes nothing and tells nobody unless the user default turns such errors
    // on.
    if (error.code == kCancelledErrorCode && !platform::UserDefaults::standard()->boolForKey(kDVAUseCancelledURLErrorKey))
        return;
    // Written before the delegate is called, so a delegate that loads again from inside its
    // failure call keeps the new Loading state. The delegate first hears of the zero height, then
    // of the error.
    adState_ = DVASearchAdState::Failed;
    updateInternalAdViewHeightAndNotifyDelegateWithHeight(0);
    if (auto delegate = this->delegate()) delegate->bannerViewDidFailToReceiveAdWithError(selfView(), error);
}

// ---- Taps

bool DVADynamicHeightSearchBannerView::userTappedRecently() const {
    const std::optional<double> touchUp = gestureRecognizer_ ? gestureRecognizer_->lastTouchUpTime() : std::nullopt;
    if (!touchUp) return false;
    // Monotonic time, so a change of the wall clock cannot stretch or shrink the window. A
    // touch-up at 100.0 admits a link at 100.4 but not one at 101.5.
    const double elapsed = platform::Clock::current()->monotonic() - *touchUp;
    return elapsed >= 0 && elapsed <= kDVASearchBannerTapWindow;
}

void DVADynamicHeightSearchBannerView::handleUserDidTapAdDestinationURL(const platform::URLPtr& url) {
    auto delegate = this->delegate();
    if (!delegate || !url) return;
    const std::string ai = dva_parameterValueForKey(url, "ai").value_or("");
    platform::URLPtr landing = url;
    std::string signal;
    // The signal is used only as a single key=value pair with both sides filled: "k=v" is appended
    // to the URL, while "k=", "=v" and "k=v=w" are not. In those cases, or when appending fails,
    // the delegate still gets the plain URL, so a tap is not lost for want of a signal.
    if (DVAClickSignalStringForAI(ai, signal) == 1) {
        const auto equals = signal.find('=');
        if (equals != std::string::npos && signal.find('=', equals + 1) == std::string::npos && equals > 0 &&
            equals + 1 < signal.size()) {
            if (auto extended = dva_URLByAppendingQueryParameters(
                    url, platform::Dictionary{{signal.substr(0, equals), signal.substr(equals + 1)}}))
                landing = extended;
        }
    }
    delegate->bannerViewDidReceiveLandingPageURL(selfView(), landing);
}
