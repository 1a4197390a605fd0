/*
 * Hosts one ad page in a web view and carries traffic both ways between that page and the SDK. A
 * load passes through startPage, which announces the end of the old page and restarts the page
 * watch; the web view's callbacks then come back here, are checked against the watch and go on to
 * the URL stash and the delegate. Toward the page, SDK events wait in a serial queue that opens
 * when a load finishes, become script text on the main thread and join pendingScripts_, which one
 * drain at a time empties in order. The watch and its budget can stop a page, after which load
 * callbacks are answered without effect.
 */
#include "sdk/render/DVAAdView.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLError.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Color.h"
#include "platform/ui/Window.h"
#include "platform/web/WebScrollView.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVAGestureRecognizer.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAWiggleGestureRecognizer.h"
#include "sdk/net/DVAURLConnection.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/render/DVADebugOptionsViewController.h"
#include "sdk/render/DVAMRAIDInterceptor.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/render/DVAOverlayProxy.h"
#include "sdk/video/DVAAdViewVideoController.h"
#include "sdk/web/DVANotification.h"
#include "sdk/web/DVAUIKitWebView.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <utility>

namespace {
constexpr const char* kPlaceholderWindowKey = "/dovade/ads/ad_view_placeholder_window";
constexpr const char* kDefaultRunLoopModeKey = "/dovade/ads/js_should_run_in_default_run_loop_mode";
constexpr const char* kAsyncDelayKey = "/dovade/ads/zads:js_async_delay_time";
constexpr const char* kUseCancelledURLErrorKey = "/dovade/ads/use_cancelled_url_error";
constexpr const char* kReceiveMessageFunction = "ZORO_ReceiveMessage";
constexpr const char* kContentSizeDelayKey = "/dovade/ads/wv_content_size_delay";
// In seconds, so 20 milliseconds.
constexpr double kDefaultContentSizeDelay = 0.02;
// A negative delay takes the frame at once; past a second the delay is no delay
// the page meant, and each layout would queue a block that waits that long.
constexpr DVANumberBounds kContentSizeDelayBounds{.minimum = -std::numeric_limits<double>::max(), .maximum = 1.0};
// Every script into a page waits the delay, the SDK core page's too: its calls
// time out after 10 s (by default) and its ad-URL calls after 90 s, so a longer
// delay would fail every load and leave ad pages hearing nothing. A delay past
// ten seconds is no delay the server meant: none.
constexpr DVANumberBounds kAsyncDelayBounds{.maximum = 10};
constexpr const char* kAlertOKTitle = "OK";
// The most scripts, and script bytes, that run together in one evaluation:
// it stays short (an evaluation unanswered for seconds is taken for a hung
// page), and a script past the bytes runs on its own.
constexpr std::size_t kMaxScriptsRunTogether = 100;
constexpr std::size_t kMaxScriptBytesRunTogether = 1024 * 1024;

// The script in a block of its own: what it throws ends only itself.
std::string guardedScript(const std::string& script) { return "try {\n" + script + "\n} catch (error) {}\n"; }

// Degrees the page reads as its window orientation, by interface orientation 1 to 4.
constexpr long kOrientationDegrees[] = {0, 180, 90, -90};

// Shared by the ad views of the whole process: the first navigation that carries a non-empty user
// agent sets it, and later ones skip the lookup.
std::atomic<bool> userAgentCaptured{false};
} // namespace

bool DVAAdViewHasCapturedUserAgent() { return userAgentCaptured.load(); }

bool DVAAdView::usesPlaceholderWindowForAdView() {
    return platform::UserDefaults::standard()->objectForKey(kPlaceholderWindowKey).boolValue();
}

// Built in two steps because the set-up hands out shared pointers to the ad view, which exist only
// once a shared pointer owns it; the constructor could not do this.
std::shared_ptr<DVAAdView> DVAAdView::create(const platform::Rect& frame,
                                             const std::shared_ptr<DVAWebViewConfiguration>& configuration) {
    platform::assertIsMainThread();
    auto adView = std::shared_ptr<DVAAdView>(new DVAAdView(frame));
    adView->initWithFrameConfiguration(frame, configuration);
    return adView;
}

void DVAAdView::initWithFrameConfiguration(const platform::Rect& frame,
                                           const std::shared_ptr<DVAWebViewConfiguration>& configuration) {
    auto configured = configuration ? configuration : DVAWebViewConfiguration::create();
    auto adView = selfAdView();
    auto self = adView;
    adView->addGestureRecognizers();
    adView->videoController_ = DVAAdViewVideoController::createWithAdView(adView);
    adView->webView_ = DVAWebViewClassForConfiguration(configured).create(frame, configured);
    // The configured class may yield no web view; the UIKit one then takes its place, because the
    // lines below use the pointer unchecked.
    if (!adView->webView_) adView->webView_ = DVAUIKitWebView::create(frame, configured);
    if (auto webKit = std::dynamic_pointer_cast<DVAWebKitWebView>(adView->webView_)) webKit->setMRAIDDelegate(self);
    adView->webView_->setDelegate(self);
    adView->webView_->setContentSizeDelegate(self);
    // Replaces a watch that pageWatch() may have made without an engine view, so the set-up must
    // come before a page is loaded.
    adView->pageWatch_ = DVAAdPageWatch::create(adView->webView_->webView(),
                                                std::static_pointer_cast<DVAAdPageWatchOwner>(self),
                                                DVAAdPageMessages::CountedByHandlers);
    if (auto scrollView = adView->webView_->scrollView()) scrollView->setBounces(true);

    // Needs webView_ in place, since reset leaves out the web view's part when there is none.
    adView->reset();

    // There are three arrangements. With the setting on, the ad view itself waits in the
    // placeholder window with the web view inside it. With it off, only the web view waits there,
    // and willMoveToWindow brings it back. Without a placeholder window the web view goes into the
    // ad view at once.
    auto placeholder = DVAApplication::sharedInstance()->placeholderWindow();
    if (usesPlaceholderWindowForAdView()) {
        if (placeholder) placeholder->addSubview(adView);
        adView->addSubview(adView->webView_);
    } else if (placeholder) {
        placeholder->addSubview(adView->webView_);
    } else {
        adView->addSubview(adView->webView_);
    }
}

void DVAAdView::reset() {
    platform::assertIsMainThread();
    setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    setOpaque(false);
    setBackgroundColor(platform::Color::clearColor());
    // The setters above cope with a missing web view themselves, but the lines below would
    // dereference it.
    if (!webView_) return;
    webView_->setClipsToBounds(true);
    if (auto scrollView = webView_->scrollView()) scrollView->setScrollEnabled(true);
}

DVAAdView::DVAAdView(const platform::Rect& frame)
    : platform::View(frame), eventQueue_(platform::OperationQueue::create("DVAAdView events", 1)) {
    // Events wait until the first page has loaded, and reach the page in the
    // order they were sent (one at a time: "collapsed" before its state change).
    eventQueue_->setSuspended(true);
}

DVAAdView::~DVAAdView() {
    eventQueue_->cancelAllOperations();
    // The player's teardown reports its pause and ends its buffering period: queued, never from here.
    if (videoPlayer_) platform::DispatchQueue::main()->async([player = videoPlayer_] { player->invalidate(); });
    if (webView_) {
        webView_->removeFromSuperview();
        // The web view may outlive the ad view, and its callbacks must not reach an object that is
        // being destroyed.
        webView_->setDelegate(nullptr);
    }
    // The raw address serves as the key here, because no shared pointer to this object can be made
    // during destruction.
    DVALoggingHierarchy::sharedInstance()->removeObject(this);
    // Only queued: the stash reports what this ad view loaded and forgets it.
    DVAAdURLStash::sharedInstance()->removeAdViewWithKey(weak_from_this(), ad_ ? ad_->safeBrowsingReporter() : nullptr);
}

// Can be called repeatedly: once both recognizers exist nothing is added, so a gesture is not
// handled twice.
void DVAAdView::addGestureRecognizers() {
    platform::assertIsMainThread();
    if (debugGestureRecognizer_ && touchGestureRecognizer_) return;
    auto self = selfAdView();
    debugGestureRecognizer_ = DVAWiggleGestureRecognizer::create(DVAGestureAxis::Horizontal);
    debugGestureRecognizer_->setDelegate(self);
    debugGestureRecognizer_->addTarget(self, &DVAAdView::handleGesture);
    addGestureRecognizer(debugGestureRecognizer_);
    // Has no target: it is here for the delegate question about receiving a touch, which is how
    // the ad view learns that the user touched it.
    touchGestureRecognizer_ = std::make_shared<DVAGestureRecognizer>();
    touchGestureRecognizer_->setDelegate(self);
    addGestureRecognizer(touchGestureRecognizer_);
}

std::optional<bool> DVAAdView::gestureRecognizerShouldReceiveTouch(platform::GestureRecognizer& recognizer,
                                                                  platform::Touch&) {
    // Both recognizers may ask about the same touch. Recording it for one of them counts a tap
    // once in the budget, and the answer is true for both, so no touch is held back.
    if (&recognizer == touchGestureRecognizer_.get()) {
        touched_ = true;
        pageBudget()->userTapped();
    }
    return true;
}

void DVAAdView::handleGesture(const platform::GestureRecognizerPtr&) {
    platform::assertIsMainThread();
    if (!showDebug_) return;
    // The screen names the ad unit of the opener's slot; an ad view without
    // an opener opens it without one.
    std::optional<std::string> adUnitID;
    if (auto opener = this->opener())
        if (auto slot = opener->slot()) adUnitID = slot->adUnitID();
    auto controller = DVADebugOptionsViewController::debugOptionsViewControllerWithAdUnitID(adUnitID);
    controller->setAdDebugDialogString(adDebugDialogString_);
    controller->setDelegate(std::static_pointer_cast<DVADebugOptionsViewControllerDelegate>(selfAdView()));
    presentThroughOverlayProxy(controller);
}

// Returns whether the controller is really on screen or on its way there. The alert panel depends
// on this answer to release a page whose alert was not shown.
bool DVAAdView::presentThroughOverlayProxy(const platform::ViewControllerPtr& controller) {
    platform::assertIsMainThread();
    auto proxy = DVAOverlayProxy::createWithViewController(controller);
    if (!proxy) return false;
    auto opener = this->opener();
    proxy->setSlot(opener ? opener->slot() : nullptr);
    proxy->presentFromViewControllerCompletion(viewController(), nullptr);
    // A refused presentation gives no failure, so the result is read from the controller: it has a
    // presenting controller only if the request was taken.
    return controller->presentingViewController() != nullptr;
}

void DVAAdView::overlayDidDismissItself(const platform::ViewControllerPtr& controller) {
    platform::assertIsMainThread();
    // Already off screen: the proxy only leaves the intermission.
    if (auto proxy = DVAOverlayProxy::overlayProxyForViewController(controller)) proxy->relinquishScreenWithCompletion(nullptr);
}

bool DVAAdView::debugOptionsViewControllerDidDismiss(const std::shared_ptr<DVADebugOptionsViewController>& controller) {
    platform::assertIsMainThread();
    overlayDidDismissItself(controller);
    return true;
}

std::optional<bool> DVAAdView::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
    platform::GestureRecognizer& recognizer, platform::GestureRecognizer& other) {
    const bool otherIsWiggle = dynamic_cast<DVAWiggleGestureRecognizer*>(&other) != nullptr;
    // Lets the ad view's recognizers work beside others, with one exception: the debug recognizer
    // does not share a movement with another wiggle recognizer.
    return !(&recognizer == debugGestureRecognizer_.get() && otherIsWiggle);
}

void DVAAdView::willMoveToWindow(const std::shared_ptr<platform::Window>& newWindow) {
    platform::assertIsMainThread();
    platform::View::willMoveToWindow(newWindow);
    // With the placeholder setting on, the web view is a permanent child of the ad view and moves
    // along with it, so there is nothing to move here.
    if (usesPlaceholderWindowForAdView() || !webView_) return;
    // On entering a window the web view is taken back unless it is already a child. On leaving, it
    // is parked in the placeholder window and so still has a window; without a placeholder it
    // stays where it is.
    if (newWindow) {
        if (webView_->superview().get() != this) addSubview(webView_);
    } else if (auto placeholder = DVAApplication::sharedInstance()->placeholderWindow()) {
        placeholder->addSubview(webView_);
    }
}

// Drops events meant for the old page before the new one starts. Unlike an HTML load it does not
// pass through willLoadHTML, so the engine view, the background and the video flag are left alone.
void DVAAdView::loadRequest(const platform::URLRequest& request) {
    platform::assertIsMainThread();
    cancelSDKEvents();
    startPage();
    webView_->loadRequest(request);
}

void DVAAdView::loadHTMLStringBaseURL(const std::optional<std::string>& html, const platform::URLPtr& baseURL) {
    platform::assertIsMainThread();
    willLoadHTML();
    webView_->loadHTMLStringBaseURL(html, baseURL);
}

void DVAAdView::stopLoading() { webView_->stopLoading(); }
// Reloading and moving through the history begin a new page for the watch, but do not touch the
// event queue: waiting SDK events are kept and the queue stays open or suspended as it was.
void DVAAdView::reload() {
    startPage();
    webView_->reload();
}

void DVAAdView::goBack() {
    startPage();
    webView_->goBack();
}

void DVAAdView::goForward() {
    startPage();
    webView_->goForward();
}

void DVAAdView::startPage() {
    // Comes before the watch restarts, so that the dropped-log count and the delegate's notice
    // still belong to the page that is leaving.
    pageWillGo();
    pageWatch()->startPage();
}

// Shared by the ways a page ends here: a new load, the end of its process and a stop by the watch.
// It may therefore run more than once before another page has loaded.
void DVAAdView::pageWillGo() {
    pageLogLimit_->flushDroppedCount();
    if (auto delegate = this->delegate()) delegate->adViewPageWillGo(selfAdView());
}

bool DVAAdView::admitPageActivity(DVAAdPageActivity activity) { return pageWatch()->admitActivity(activity); }

void DVAAdView::setPageLimits(const DVAAdPageLimits& limits) { pageWatch()->setLimits(limits); }

// Discards the engine's page only if it has navigated. The first HTML load finds a count of 0 and
// keeps the fresh page; a later one finds a higher count and starts from a new page.
void DVAAdView::renewEngineViewOfUsedPage() {
    platform::assertIsMainThread();
    auto engine = webView_ ? webView_->webView() : nullptr;
    if (engine && engine->core()->pageNavigations() > 0) engine->discardPage();
}

void DVAAdView::stopPageOverBudget() { pageWatch()->stopPage(); }

// Makes a watch without an engine view when asked before the set-up has installed the real one.
// Making it needs an ad view already owned by a shared pointer, since shared_from_this throws
// otherwise, so the first call must not come from the constructor.
const std::shared_ptr<DVAAdPageWatch>& DVAAdView::pageWatch() const {
    if (!pageWatch_) {
        auto self = std::const_pointer_cast<DVAAdView>(std::static_pointer_cast<const DVAAdView>(shared_from_this()));
        pageWatch_ = DVAAdPageWatch::create(nullptr, std::static_pointer_cast<DVAAdPageWatchOwner>(self),
                                            DVAAdPageMessages::CountedByHandlers);
    }
    return pageWatch_;
}

void DVAAdView::countDownloadForPage(std::size_t bytes) {
    platform::assertIsMainThread();
    if (const auto& engine = webView_ ? webView_->webView() : nullptr) engine->countDownload(bytes);
}

// Gives the larger of two shares, so the total nearest its limit decides: 30 of 100 navigations
// and 6 of 10 million bytes give 0.6. The result can pass 1 when a total is exceeded, and is 0
// without an engine view.
double DVAAdView::shareOfPageTotalsUsed() const {
    platform::assertIsMainThread();
    auto engine = webView_ ? webView_->webView() : nullptr;
    if (!engine) return 0;
    const auto& limits = pageBudget()->limits();
    const auto share = [](std::uint64_t used, std::uint64_t total) {
        // A limit of zero counts as used up, which also avoids dividing by zero.
        return total ? static_cast<double>(used) / static_cast<double>(total) : 1.0;
    };
    return std::max(share(engine->core()->pageNavigations(), limits.pageNavigations),
                    share(engine->core()->pageNavigationBytes(), limits.pageNavigationBytes));
}

// Looks from the most specific source to the most general: the ad itself, then the slot behind the
// opener, then whatever the delegate knows.
std::optional<std::string> DVAAdView::adUnitIDOfWatchedPage() const {
    if (ad_ && ad_->adUnitID()) return ad_->adUnitID();
    if (auto opener = this->opener(); opener && opener->slot() && opener->slot()->adUnitID())
        return opener->slot()->adUnitID();
    auto delegate = this->delegate();
    return delegate ? delegate->adUnitIDForAdView(std::const_pointer_cast<DVAAdView>(
                          std::static_pointer_cast<const DVAAdView>(shared_from_this())))
                    : std::nullopt;
}

// The base URL of the ad comes first, and the web view's own address serves when there is no ad or
// it has no base URL.
platform::URLPtr DVAAdView::addressOfWatchedPage() const { return ad_ && ad_->adBaseURL() ? ad_->adBaseURL() : URL(); }

void DVAAdView::watchedPageWillStop() {
    // As when the page's process ends: SDK events wait for the next page and
    // nothing is left to command the native video.
    eventQueue_->setSuspended(true);
    pauseVideoOfEndedPage();
    // Runs while the old page is still loaded; the empty page and the report to the delegate have
    // their own callbacks below.
    pageWillGo();
}

bool DVAAdView::showEmptyPageInPlaceOfStoppedPage() {
    webView_->stopLoading();
    // Goes straight to the web view. The ad view's own loadHTMLStringBaseURL would call startPage
    // and so begin a new page in the watch, when this one only stands in for the page being
    // stopped.
    webView_->loadHTMLStringBaseURL(std::string(), nullptr);
    return true;
}

// A stopped page reaches the delegate through the same call as an ended process, so a delegate
// handles both in one place.
void DVAAdView::watchedPageWasStopped(const platform::Error& error) {
    if (auto delegate = this->delegate()) delegate->adViewWebContentProcessDidTerminate(selfAdView(), error);
}

bool DVAAdView::canGoBack() const { return webView_->canGoBack(); }
bool DVAAdView::canGoForward() const { return webView_->canGoForward(); }
platform::URLPtr DVAAdView::URL() const { return webView_->URL(); }
bool DVAAdView::isLoading() const { return webView_->isLoading(); }

platform::Size DVAAdView::intrinsicContentSize() const {
    return webView_ ? webView_->intrinsicContentSize() : platform::Size();
}

platform::Size DVAAdView::sizeThatFits(platform::Size size) const {
    return webView_ ? webView_->sizeThatFits(size) : platform::Size();
}

std::shared_ptr<platform::WebScrollView> DVAAdView::scrollView() const {
    return webView_ ? webView_->scrollView() : nullptr;
}

platform::Size DVAAdView::contentSize() const {
    auto scroll = scrollView();
    return scroll ? scroll->contentSize() : platform::Size();
}

// Sets both the ad view and the web view, because isOpaque answers from the web view whenever
// there is one.
void DVAAdView::setOpaque(bool opaque) {
    platform::assertIsMainThread();
    platform::View::setOpaque(opaque);
    if (webView_) webView_->setOpaque(opaque);
}

bool DVAAdView::isOpaque() const { return webView_ ? webView_->isOpaque() : platform::View::isOpaque(); }

platform::ColorPtr DVAAdView::backgroundColor() const { return webView_ ? webView_->backgroundColor() : nullptr; }

void DVAAdView::setBackgroundColor(platform::ColorPtr color) {
    platform::assertIsMainThread();
    if (webView_) webView_->setBackgroundColor(std::move(color));
}

// The common start of both HTML loads, here and in setAd. It must run before the web view gets the
// new content, because it clears what belonged to the old page: the engine's used page, the
// background, the video flag and the waiting events.
void DVAAdView::willLoadHTML() {
    platform::assertIsMainThread();
    renewEngineViewOfUsedPage();
    startPage();
    if (webView_) webView_->setBackgroundColor(platform::Color::clearColor());
    layer()->setBackgroundColor(platform::Color::clearColor());
    if (videoController_) videoController_->setHasVideoContent(false);
    adRenderingStarted();
    // Placed before the delegate call, so that an event the delegate sends from there is kept for
    // the new page and not cancelled with the old ones.
    cancelSDKEvents();
    if (auto delegate = this->delegate()) delegate->adViewWillLoadContent(selfAdView());
    DVAAdURLStash::sharedInstance()->adViewWillLoadRootContent(selfAdView());
}

// Leaves the queue empty and suspended; webViewDidFinishLoad opens it again. Only operations still
// in the queue are cancelled: one that has already hopped to the main queue still posts its event.
void DVAAdView::cancelSDKEvents() {
    platform::assertIsMainThread();
    eventQueue_->cancelAllOperations();
    eventQueue_->setSuspended(true);
}

void DVAAdView::setAd(const std::shared_ptr<DVAAd>& ad) {
    platform::assertIsMainThread();
    willLoadHTML();
    // Changed only after willLoadHTML, so that what runs while the old page goes, such as the
    // delegate's page notice, still sees the old ad.
    ad_ = ad;
    // The stash must hear of the load before the requests replayed below, which is earlier than
    // the web view reports it. The flag keeps webViewDidStartLoad from reporting the same load
    // again.
    reportedStartLoadEarly_ = true;
    DVAAdURLStash::sharedInstance()->adViewDidStartLoad(selfAdView());
    reportRequestsForAd(ad);
    if (webView_ && ad) webView_->loadHTMLStringBaseURL(ad->adHTML(), ad->adBaseURL());
}

// Replays to the stash how the ad was fetched, as if the web view had loaded it. With one redirect
// the order is: first request, redirect response, second request, final response, body. Each
// response is paired with the request before it, so current must advance only after the redirect's
// response is reported.
void DVAAdView::reportRequestsForAd(const std::shared_ptr<DVAAd>& ad) {
    if (!ad) return;
    auto stash = DVAAdURLStash::sharedInstance();
    auto self = selfAdView();
    platform::URLRequest current;
    if (ad->originalRequest()) {
        current = *ad->originalRequest();
    } else {
        // Without a recorded request one is made from the ad's URL, and the header marks it as
        // made up.
        current = platform::URLRequest(ad->adURL());
        current.setValueForHTTPHeaderField("no original request available", "x-zoro-fake-request");
    }
    // Set on each request in the chain, so that all of them are tied to the ad's base URL as their
    // main document.
    current.setMainDocumentURL(ad->adBaseURL());
    stash->adViewWillLoadURLRequest(self, current);
    for (const auto& redirect : ad->redirects()) {
        if (!redirect) continue;
        stash->adViewRequestWillReceiveResponse(self, current, redirect->response());
        current = redirect->request();
        current.setMainDocumentURL(ad->adBaseURL());
        stash->adViewWillLoadURLRequest(self, current);
    }
    platform::HTTPHeaderFields headers;
    if (ad->responseHeaders())
        for (const auto& [name, value] : *ad->responseHeaders()) headers.set(name, value.stringValue());
    // The final response is put together here: the status is always 200 and the address is the
    // ad's base URL, while the headers come from the ad.
    stash->adViewRequestWillReceiveResponse(self, current,
                                            platform::HTTPURLResponse::create(ad->adBaseURL(), 200, "", headers));
    // An ad without HTML is reported as a body of zero bytes, so the sequence still ends with its
    // data step.
    const std::string html = ad->adHTML().value_or("");
    stash->adViewRequestDidReceiveData(self, current, platform::Data(html.begin(), html.end()));
}

// Builds the call as text: a name of ready with the dictionary {"a":1} gives
// ZORO_ReceiveMessage('ready', {"a":1}); and without a dictionary the second argument is left out.
std::string DVAAdView::JSCommandForNotificationNameUserInfo(const std::string& name,
                                                             const std::optional<platform::Dictionary>& userInfo) {
    const std::string head = std::string(kReceiveMessageFunction) + "('" + name + "'";
    if (!userInfo) return head + ");";
    platform::Error error;
    std::string json = dva_JSONStringPretty(*userInfo, false, &error).value_or("");
    return head + ", " + json + ");";
}

void DVAAdView::postJSNotificationUserInfo(const std::string& name, const std::optional<platform::Dictionary>& userInfo) {
    executeJavaScriptAsynchronouslyFromString(JSCommandForNotificationNameUserInfo(name, userInfo));
}

std::string DVAAdView::scriptWithConfiguredDelay(const std::string& script) {
    // Not a number, infinite or not positive: no delay.
    const std::optional<double> delay = DVABoundedNumberForDefaultsKey(kAsyncDelayKey, kAsyncDelayBounds);
    if (!delay) return script;
    // The setting is in seconds and the fraction of a millisecond is cut off: 0.25 becomes 250.
    // The script then runs inside a function, so variables it declares with var are local to that
    // function and not globals of the page.
    const auto milliseconds = static_cast<std::uint64_t>(*delay * 1000);
    return "setTimeout(function(){" + script + "}, " + std::to_string(milliseconds) + ");";
}

void DVAAdView::executeJavaScriptAsynchronouslyFromString(const std::string& script) {
    platform::assertIsMainThread();
    auto defaults = platform::UserDefaults::standard();
    // In the default mode scripts pause while the run loop is in another mode, such as tracking a
    // scroll; the common modes let them run then too.
    const bool defaultMode = defaults->objectForKey(kDefaultRunLoopModeKey).boolValue();
    std::string text = scriptWithConfiguredDelay(script);
    // Scripts run in call order: a synchronous evaluation may spin the run
    // loop, so a block that finds another one draining leaves its script to it.
    pendingScripts_->push_back(std::move(text));
    // The block holds the script queue strongly but the ad view weakly. If the ad view goes away
    // during the drain, the queue stays valid and the scripts left in it are taken out without
    // being run.
    std::weak_ptr<DVAAdView> weak = selfAdView();
    platform::RunLoop::main().performBlock(
        [weak, scripts = pendingScripts_] {
            if (scripts->draining) return;
            scripts->draining = true;
            // Also takes scripts that are added while an earlier one runs; their own blocks later
            // find the queue empty.
            while (!scripts->empty()) {
                std::string next = scripts->takeNext();
                if (auto self = weak.lock()) self->runScript(next);
            }
            scripts->draining = false;
        },
        {defaultMode ? platform::kDefaultRunLoopMode : platform::kRunLoopCommonModes});
}

// Takes effect on scripts already waiting too, because the mode is read when a script is taken out
// and run, not when it is added.
void DVAAdView::setScriptDelivery(DVAAdViewScriptDelivery delivery) {
    platform::assertIsMainThread();
    pendingScripts_->delivery = delivery;
}

// Delivers in one of two ways. The awaited mode evaluates synchronously and returns when the
// script has run. The other asks the budget first, and the script is run, dropped, or the page is
// stopped.
void DVAAdView::runScript(const std::string& script) {
    if (!webView_) return;
    if (pendingScripts_->delivery == DVAAdViewScriptDelivery::TogetherAwaited) {
        webView_->evaluateJavaScriptFromString(script);
        return;
    }
    DVAAdPageBudget::ScriptTicket ticket;
    switch (pageBudget()->admitScript(script.size(), &ticket)) {
    case DVAAdPageBudget::Verdict::Take: break;
    case DVAAdPageBudget::Verdict::Stop: stopPageOverBudget(); return;
    case DVAAdPageBudget::Verdict::Drop: return;
    }
    // The ticket ties this completion to its admission, so that the budget knows which script was
    // answered. The budget is held weakly, and an answer that comes after it is gone is ignored.
    webView_->evaluateJavaScriptFromStringCompletionHandler(script, [budget = std::weak_ptr(pageBudget()), ticket] {
        if (auto owner = budget.lock()) owner->scriptRan(ticket);
    });
}

// Must not be called on an empty queue. In the awaited mode it joins waiting scripts in order, up
// to 100: with 250 short ones waiting, three calls give 100, 100 and 50.
std::string DVAAdView::PendingScripts::takeNext() {
    std::string first = std::move(front());
    pop_front();
    // A script with nothing to join is returned as it is, without the try block. That is so in the
    // other delivery mode, when it is the last one waiting, and when the next one would pass the
    // byte limit.
    if (delivery != DVAAdViewScriptDelivery::TogetherAwaited || empty() ||
        first.size() + front().size() > kMaxScriptBytesRunTogether)
        return first;
    std::string joined = guardedScript(first);
    for (std::size_t count = 1; !empty() && count < kMaxScriptsRunTogether; ++count) {
        // The script that does not fit stays at the front and begins the next evaluation, so the
        // order is kept.
        if (joined.size() + front().size() > kMaxScriptBytesRunTogether) break;
        joined += guardedScript(front());
        pop_front();
    }
    return joined;
}

// Takes a copy of the event at the time of the call. Order is kept along the whole way, since the
// queue runs one operation at a time and the main queue and pendingScripts_ are both first in,
// first out.
void DVAAdView::dispatchSDKEventParameters(const std::string& name, const std::optional<platform::Dictionary>& parameters) {
    platform::assertIsMainThread();
    platform::Dictionary event;
    event.set("version", DVARequest::sdkVersion());
    if (auto device = DVADevice::sharedInstance()->deviceSubmodel()) event.set("device", *device);
    // Set last, so a caller's value replaces the version or device entry under the same key.
    if (parameters)
        for (const auto& [key, value] : *parameters) event.set(key, value);
    // The limit holds only while the queue is suspended, that is, before a page has loaded or
    // after it has ended. Once it is full the newest event is dropped and the earlier ones are
    // kept.
    if (eventQueue_->isSuspended() && eventQueue_->operationCount() >= kDVAAdViewMaxWaitingSDKEvents) return;
    // The operation only hops back: the script is built and run on the main thread.
    std::weak_ptr<DVAAdView> weak = selfAdView();
    eventQueue_->addOperation([weak, name, event = std::move(event)] {
        platform::DispatchQueue::main()->async([weak, name, event] {
            if (auto adView = weak.lock()) adView->postJSNotificationUserInfo(name, event);
        });
    });
}

std::size_t DVAAdView::waitingSDKEventCount() const { return eventQueue_->operationCount(); }

void DVAAdView::setHTMLWindowOrientationShouldDispatchOrientationChangeEvent(platform::InterfaceOrientation orientation,
                                                                              bool dispatchEvent) {
    platform::assertIsMainThread();
    const int value = static_cast<int>(orientation);
    // The checked range protects the table lookup below. An orientation already set sends nothing,
    // so the page gets no repeated change event.
    if (value < 1 || value > 4 || orientation == orientation_) return;
    orientation_ = orientation;
    // The number takes at most three characters, as in 180 or -90, so the text fits the buffer.
    // Orientation 3 reads entry 2 of the table, and the page then sees 90.
    char script[128];
    std::snprintf(script, sizeof script, "window.__defineGetter__('orientation',function(){return %ld;});",
                  kOrientationDegrees[value - 1]);
    std::string text = script;
    // Added after the getter in the same script, so a page handler that reads window.orientation
    // during the event gets the new value.
    if (dispatchEvent)
        text += "(function(){var event = document.createEvent('Events');event.initEvent('orientationchange', true, "
                "false);window.dispatchEvent(event);})();";
    executeJavaScriptAsynchronouslyFromString(text);
}

std::shared_ptr<DVAOpener> DVAAdView::opener() const {
    auto delegate = this->delegate();
    return delegate ? delegate->opener() : nullptr;
}

void DVAAdView::configureAsBannerAdView() {
    platform::assertIsMainThread();
    if (auto scrollView = webView_->scrollView()) scrollView->setBounces(false);
    // A banner also starts hidden, which is the one difference from the interstitial set-up below.
    setHidden(true);
}

void DVAAdView::configureAsInterstitialAdView() {
    platform::assertIsMainThread();
    if (auto scrollView = webView_->scrollView()) scrollView->setBounces(false);
}

// Gives seconds. A negative setting is passed through and means no waiting, while a setting that
// yields no usable number falls back to 0.02.
double DVAAdView::contentSizeDelay() {
    return DVABoundedNumberForDefaultsKey(kContentSizeDelayKey, kContentSizeDelayBounds).value_or(kDefaultContentSizeDelay);
}

void DVAAdView::didMoveToPlacement(const platform::ObjectPtr& placement) {
    platform::assertIsMainThread();
    attachedToPlacement_ = true;
    if (auto delegate = this->delegate()) delegate->adViewDidMoveToPlacement(selfAdView(), placement);
}

void DVAAdView::saveState() {
    platform::assertIsMainThread();
    // The first saved state wins until it is restored, so a second save cannot replace the
    // original place with a temporary one.
    if (savedState_) return;
    savedState_ = DVAAdViewState{frame(), superview(), delegate_, viewController_, autoresizingMask()};
}

void DVAAdView::restoreState() {
    platform::assertIsMainThread();
    if (!savedState_) return;
    // Taken out before the view is moved, so that a saveState call made during the moves below is
    // stored afresh and not refused or wiped.
    DVAAdViewState state = std::move(*savedState_);
    savedState_.reset();
    // The superview may hold the last strong reference, and removing the view could then destroy
    // it in the middle of this method.
    auto keepAlive = selfAdView();
    removeFromSuperview();
    setFrame(state.frame);
    if (state.superview) state.superview->addSubview(keepAlive);
    // The old delegate and view controller come back only after the move, so callbacks caused by
    // the move still go to the present ones.
    delegate_ = state.delegate;
    viewController_ = state.viewController;
    setAutoresizingMask(state.autoresizingMask);
}

void DVAAdView::layoutSubviews() {
    platform::assertIsMainThread();
    platform::View::layoutSubviews();
    updateWebViewFrame();
    // The cached frame is applied again on each layout, which is also how a newly created video
    // view gets its place.
    setVideoPlayerFrame(cachedVideoPlayerFrame_);
}

// Sizes the web view to the bounds, at once or after the configured delay. Only a fluid ad view
// whose web view reports its content size asynchronously waits: with 0.02 the frame is set 20
// milliseconds later, with -1 at once. A delay of 0 still goes through the main queue.
void DVAAdView::updateWebViewFrame() {
    platform::assertIsMainThread();
    if (!webView_) return;
    const double delay = contentSizeDelay();
    if (!webView_->contentSizeUpdatesSynchronously() && delay >= 0 && isFluidAdView_) {
        // The frame follows the bounds of that moment; an ad view gone by then takes none.
        platform::DispatchQueue::main()->after(platform::Seconds(delay), [weakSelf = std::weak_ptr<DVAAdView>(selfAdView())] {
            auto self = weakSelf.lock();
            if (self && self->webView_) self->webView_->setFrame(self->bounds());
        });
        return;
    }
    webView_->setFrame(bounds());
}

// Decides in a fixed order: the page watch, then the delegate, then the SDK's own default. The
// default loads ordinary addresses and refuses message addresses, which are not pages.
std::optional<bool> DVAAdView::webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAWebView>&,
                                                                                const platform::URLRequest& request,
                                                                                DVAWebViewNavigationType type) {
    platform::assertIsMainThread();
    // In place of a stopped page only the empty page loads; every other
    // navigation counts in the page's budget (a message counts once its
    // handler takes it).
    if (auto decided = pageWatch()->admitNavigation(request)) return *decided;
    // Taken after the watch's check and before the delegate is asked, so the device has the user
    // agent even if the delegate then refuses the navigation.
    if (!userAgentCaptured.load()) {
        auto agent = request.valueForHTTPHeaderField("User-Agent");
        if (agent && !agent->empty()) {
            DVADevice::sharedInstance()->setUserAgentString(*agent);
            userAgentCaptured.store(true);
        }
    }
    auto delegate = this->delegate();
    // An empty answer means the delegate leaves the choice open; only then is the address checked
    // for being a message.
    const std::optional<bool> decided =
        delegate ? delegate->adViewShouldStartLoadWithRequestNavigationType(selfAdView(), request, type) : std::nullopt;
    if (decided) return *decided;
    if (DVANotification::isNotificationURL(request.URL())) {
        refuseUntakenMessage(request);
        return false;
    }
    return true;
}

// Charges the budget for a message that no handler took, so that unknown messages count as well.
// The length of the address is the size charged, 0 without a URL. The caller refuses the
// navigation whatever the verdict.
void DVAAdView::refuseUntakenMessage(const platform::URLRequest& request) {
    const std::size_t bytes = request.URL() ? request.URL()->absoluteString().size() : 0;
    const auto& budget = pageBudget();
    switch (budget->admit(bytes, platform::Clock::current()->monotonic())) {
    case DVAAdPageBudget::Verdict::Take: budget->offered(bytes); break;
    case DVAAdPageBudget::Verdict::Stop: stopPageOverBudget(); break;
    case DVAAdPageBudget::Verdict::Drop: break;
    }
}

bool DVAAdView::webViewDidStartLoad(const std::shared_ptr<DVAWebView>&) {
    platform::assertIsMainThread();
    if (pageWatch()->isPageStopped()) return true;
    // setAd has already told the stash about this load. The flag covers one start only, so the
    // next start is reported from here.
    if (reportedStartLoadEarly_)
        reportedStartLoadEarly_ = false;
    else
        DVAAdURLStash::sharedInstance()->adViewDidStartLoad(selfAdView());
    if (auto delegate = this->delegate()) delegate->adViewDidStartLoad(selfAdView());
    return true;
}

bool DVAAdView::webViewDidFinishLoad(const std::shared_ptr<DVAWebView>&) {
    platform::assertIsMainThread();
    // Keeps the empty page shown after a stop from counting as a finished load, which would open
    // the event queue below.
    if (pageWatch()->isPageStopped()) return true;
    auto self = selfAdView();
    DVAAdURLStash::sharedInstance()->adViewDidFinishLoad(self);
    // From here waiting events flow to the page in their order. They still hop through the main
    // queue, so none of them runs inside this method.
    eventQueue_->setSuspended(false);
    hasLoadedAtLeastOnce_ = true;
    // Shrinking the height to 1 first makes the next frame a real change even if the bounds are
    // the same as before. When updateWebViewFrame waits, the web view keeps this height until the
    // delay has passed.
    webView_->setFrame(platform::Rect(0, 0, bounds().size.width, 1));
    updateWebViewFrame();
    if (auto delegate = this->delegate()) delegate->adViewDidFinishLoad(self);
    return true;
}

bool DVAAdView::webViewDidFailLoadWithError(const std::shared_ptr<DVAWebView>&, const platform::Error& error) {
    platform::assertIsMainThread();
    if (pageWatch()->isPageStopped()) return true;
    auto self = selfAdView();
    // A failed load is finished for the stash too, even if the delegate is not told below. The
    // event queue is not opened, so events go on waiting if it was suspended.
    DVAAdURLStash::sharedInstance()->adViewDidFinishLoad(self);
    auto useCancelled = platform::UserDefaults::standard()->stringForKey(kUseCancelledURLErrorKey);
    const bool reportCancelled = useCancelled && platform::stringBoolValue(*useCancelled);
    // A cancelled load is usually the result of another load or a stop, so it is kept from the
    // delegate unless the setting asks for it.
    if (!reportCancelled && error.code == platform::URLErrorCancelled) return true;
    if (auto delegate = this->delegate()) delegate->adViewDidFailLoadWithError(self, error);
    return true;
}

void DVAAdView::runInOwnWebProcess() {
    if (webView_ && webView_->webView()) webView_->webView()->setRunsInOwnProcess();
}

bool DVAAdView::webViewWebContentProcessDidTerminate(const std::shared_ptr<DVAWebView>&, const platform::Error& error) {
    platform::assertIsMainThread();
    // SDK events wait for the next page.
    eventQueue_->setSuspended(true);
    pauseVideoOfEndedPage();
    // The delegate hears that the page goes before it hears of the terminated process, the same
    // order as for a page stopped by the watch.
    pageWillGo();
    if (auto delegate = this->delegate()) delegate->adViewWebContentProcessDidTerminate(selfAdView(), error);
    return true;
}

bool DVAAdView::webViewDidChangeScrollViewContentSize(const std::shared_ptr<DVAWebView>&, platform::Size size) {
    platform::assertIsMainThread();
    if (pageWatch()->isPageStopped()) return true;
    if (auto delegate = this->delegate()) delegate->adViewContentSizeDidChange(selfAdView(), size);
    return true;
}

bool DVAAdView::webViewRunJavaScriptAlertPanelWithTitleMessageCompletionHandler(const std::shared_ptr<DVAWebView>&,
                                                                                const std::string& title,
                                                                                const std::string& message,
                                                                                std::function<void()> completionHandler) {
    platform::assertIsMainThread();
    // The page waits for exactly one completion, whichever way the alert ends.
    auto pending = std::make_shared<std::function<void()>>(std::move(completionHandler));
    auto complete = [pending] {
        if (!*pending) return;
        // Moved out and cleared before the call, so that a second call, even one made from inside
        // the handler, finds nothing to run.
        auto handler = std::move(*pending);
        *pending = nullptr;
        handler();
    };
    // Answers from the main queue, so the handler does not run while the web view is still inside
    // this callback.
    auto completeLater = [complete] { platform::DispatchQueue::main()->async(complete); };
    auto opener = this->opener();
    auto presenter = viewController();
    // The alert is skipped, and the page released at once, when the page is stopped, the opener is
    // missing or refuses, or the presenter is missing or busy with another presentation.
    if (pageWatch()->isPageStopped() || !opener || !opener->shouldPerformOpenAction() || !presenter || presenter->presentedViewController() ||
        presenter->isBeingPresented() || presenter->isBeingDismissed()) {
        completeLater();
        return true;
    }
    auto alert = platform::AlertController::alertControllerWithTitleMessagePreferredStyle(
        title, message, platform::AlertControllerStyle::Alert);
    // The alert owns its action and the action owns the handler, so a strong pointer here would
    // keep the alert alive for good.
    std::weak_ptr<platform::AlertController> weakAlert = alert;
    alert->addAction(platform::AlertAction::actionWithTitleStyleHandler(
        kAlertOKTitle, platform::AlertActionStyle::Default, [complete, weakAlert](const platform::AlertActionPtr&) {
            // The page is released first, and only then does the proxy give up the screen.
            complete();
            if (auto alert = weakAlert.lock()) overlayDidDismissItself(alert);
        }));
    // A presentation the controller refused shows nothing: the page must not stay blocked.
    if (!presentThroughOverlayProxy(alert)) completeLater();
    return true;
}

// Returns no address when the interceptor cannot redirect; otherwise the address is made for this
// ad view.
std::optional<std::string> DVAAdView::MRAIDJavaScriptURLStringForWebView(const std::shared_ptr<DVAWebKitWebView>&) {
    auto interceptor = DVAMRAIDInterceptor::sharedInstance();
    if (!interceptor->canRedirect()) return std::nullopt;
    return interceptor->MRAIDURLStringForAdView(selfAdView());
}
