#pragma once
// DVAAdView: the view that shows one web page of the SDK (an ad, the SDK
// core page, …). It owns one DVAWebView, loads HTML or a URL into it, turns
// the web view's load callbacks into ad view delegate callbacks (main
// thread), runs script calls into the page on the main run loop, and keeps
// the web view inside a window (the application's placeholder window) while
// the ad view itself is off screen, so its page keeps running. A horizontal
// wiggle over the ad opens the debug options screen; the first touch marks
// the ad as touched; script alerts of the page are shown from the ad view's
// view controller (or completed at once when nothing can show them). The
// alert and the debug options screen cover the app as participants of the
// opener's slot's intermission (through a DVAOverlayProxy), so the slot's
// owner hears them as full-screen screens.
//
// SDK events (dispatchSDKEvent) wait in the ad view's event queue, which is
// suspended (and holds at most 20 events) until the page has loaded and is
// emptied and suspended again whenever new content starts loading. Page
// commands and plain scripts never wait for the page, and the SDK never waits
// for a page to run them (DVAAdViewScriptDelivery): a page that is busy or
// stuck holds neither the main thread nor any other view's calls.
//
// Made and used on the main thread: creation, loads, script calls, the web
// view's callbacks, rendering events and the video player check it
// (platform::assertIsMainThread); the event queue's operations only hop back
// to the main run loop.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Orientation.h"
#include "platform/ui/View.h"
#include "platform/web/PageRequests.h"
#include "sdk/foundation/DVAPageLogLimit.h"
#include "sdk/render/DVAAdViewActiveViewReporter.h"
#include "sdk/render/DVADebugOptionsViewController.h"
#include "sdk/render/DVAAdPageBudget.h"
#include "sdk/render/DVAAdPageWatch.h"
#include "sdk/video/DVASphericalVideoViewing.h"
#include "sdk/video/DVAVideoHosting.h"
#include "sdk/video/DVAVideoPlayer.h"
#include "sdk/web/DVAWebKitWebView.h"
#include "sdk/web/DVAWebView.h"
#include "sdk/web/DVAWebViewConfiguration.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class OperationQueue;
class RegularExpression;
class Timer;
}

class DVAAd;
class DVAAdView;
class DVAAdViewVideoController;
class DVACSI;
class DVAChronicleLogger;
class DVAGestureRecognizer;
class DVAOpener;
class DVAWiggleGestureRecognizer;
class DVAZMSGHandler;
class DVAAdViewDelegateProtocol;
class DVARewardBasedVideoAdZMSGHandlerDelegate;

inline constexpr std::size_t kDVAAdViewMaxWaitingSDKEvents = 20;

// How an ad view's page gets the scripts sent to it
// (executeJavaScriptAsynchronouslyFromString). Either way they run in the
// order they were sent, on a later turn of the main run loop, and their
// results are dropped.
enum class DVAAdViewScriptDelivery {
    // Each script goes to the page and the main thread goes on at once: a page
    // whose main thread is busy (long tasks, a request it waits for) holds no
    // other view's calls and no other page's scripts. What the page has not
    // run yet is bounded by its budget (DVAAdPageLimits::unrunScripts, …): a
    // page past it is stopped (stopPageOverBudget). Every page but the SDK
    // core page: an ad's, and any page that may share its web process with one.
    WithoutWaiting,
    // The SDK core page's commands, each a whole statement: those waiting
    // when the run loop comes to them run in one evaluation, in order, each in
    // a block that catches what it throws, so that the ones after it still run
    // (one that does not parse would take the others of its evaluation with
    // it: the SDK writes each as a call with JSON arguments); in the older web
    // view flavour that evaluation is synchronous, and the page's replies wait
    // for its end. A burst of commands then costs the page's process and the
    // main thread one round trip, not one each. Only for the SDK's own page in
    // a web process of its own, where no ad runs.
    TogetherAwaited,
};

// Where an ad view sat in the view tree before an expansion took it over.
struct DVAAdViewState {
    platform::Rect frame;
    std::shared_ptr<platform::View> superview;
    std::weak_ptr<DVAAdViewDelegateProtocol> delegate;
    std::weak_ptr<platform::ViewController> viewController;
    unsigned autoresizingMask = 0;
};

// The ad view's delegate protocol; every operation is optional (a default
// body answers "not implemented": nullopt or false).
class DVAAdViewDelegateProtocol {
public:
    virtual ~DVAAdViewDelegateProtocol() = default;
    // No answer (and a view without a delegate) lets a navigation go, but
    // refuses a script message ("zmsg"), which still counts in the page's
    // message allowances (see DVAAdView::refuseUntakenMessage).
    virtual std::optional<bool> adViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAAdView>& adView,
                                                                               const platform::URLRequest& request,
                                                                               DVAWebViewNavigationType type) {
        return std::nullopt;
    }
    virtual bool adViewDidStartLoad(const std::shared_ptr<DVAAdView>& adView) { return false; }
    virtual bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) { return false; }
    virtual bool adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) {
        return false;
    }
    // The ad view's page is gone with its web process (killed, crashed, or
    // ended for not answering), or the ad view stopped it for sending more
    // script messages than its budget (DVAAdView::stopPageOverBudget);
    // a load it cut short failed first. The ad view stays usable: its next
    // load gets a live process.
    virtual bool adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>& adView,
                                                     const platform::Error& error) {
        return false;
    }
    virtual bool adViewWillLoadContent(const std::shared_ptr<DVAAdView>& adView) { return false; }
    // The ad view's page goes: new content, another page of its history, a
    // reload, or the page stopped or gone with its web process. What was
    // started for that page (a download) ends.
    virtual bool adViewPageWillGo(const std::shared_ptr<DVAAdView>& adView) { return false; }
    virtual bool adViewContentSizeDidChange(const std::shared_ptr<DVAAdView>& adView, platform::Size size) { return false; }
    virtual bool adViewDidMoveToPlacement(const std::shared_ptr<DVAAdView>& adView, const platform::ObjectPtr& placement) {
        return false;
    }
    // The opener the ad view's clicks and alerts go through (nullptr: none).
    virtual std::shared_ptr<DVAOpener> opener() const { return nullptr; }
    // The CSI hub that the page's instrumentation messages report to (nullptr: none).
    virtual std::shared_ptr<DVACSI> CSIForZMSGHandler(const std::shared_ptr<DVAZMSGHandler>& handler) { return nullptr; }
    // The page counted an impression or a click of its own ("logInsightEvent").
    virtual bool adViewDidRecordImpression(const std::shared_ptr<DVAAdView>& adView) { return false; }
    virtual bool adViewDidRecordClick(const std::shared_ptr<DVAAdView>& adView) { return false; }
    // The page's native video can play; its size in points ((-1, -1) while unknown).
    virtual bool adViewDidLoadVideoWithSize(const std::shared_ptr<DVAAdView>& adView, platform::Size size) {
        return false;
    }
    // The ad unit whose ad the page shows, for the log, when the ad view has no
    // ad of its own and no opener's slot (nullopt: not known).
    virtual std::optional<std::string> adUnitIDForAdView(const std::shared_ptr<DVAAdView>& adView) {
        return std::nullopt;
    }
};

// Links DVAAdView+VideoAdditions.cpp (the category-linking routine calls it).
void DVALinkAdViewVideoCategory();

class DVAAdView : public platform::View,
                  public DVAWebViewDelegate,
                  public DVAWebViewContentSizeDelegate,
                  public DVAWebKitWebViewMRAIDDelegate,
                  public platform::GestureRecognizerDelegate,
                  public DVAVideoPlayerDelegate,
                  public DVAVideoHosting,
                  public DVASphericalVideoViewDelegate,
                  public DVADebugOptionsViewControllerDelegate,
                  public DVAAdPageWatchOwner {
public:
    // A null configuration uses a fresh default one.
    static std::shared_ptr<DVAAdView> create(const platform::Rect& frame,
                                             const std::shared_ptr<DVAWebViewConfiguration>& configuration = nullptr);
    ~DVAAdView() override;

    const std::shared_ptr<DVAWebView>& webView() const { return webView_; }
    // The view's pages run in a web process of their own, shared with no
    // other page (see platform::WebViewCore::setRunsInOwnProcess): for the
    // pages of ads, which may loop or take much memory, and the SDK core
    // page, which must answer whatever an ad does. Before the first load.
    void runInOwnWebProcess();
    std::shared_ptr<DVAAdViewDelegateProtocol> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVAAdViewDelegateProtocol>& delegate) { delegate_ = delegate; }

    // Loading.
    void loadRequest(const platform::URLRequest& request);
    void loadHTMLStringBaseURL(const std::optional<std::string>& html, const platform::URLPtr& baseURL);
    void stopLoading();
    void reload();
    void goBack();
    void goForward();
    bool canGoBack() const;
    bool canGoForward() const;
    // Resets the page-related state before new content.
    void willLoadHTML();
    // Shows the ad: its HTML loads with its base URL, after the ad URL stash
    // has been told the ad's own requests (reportRequestsForAd).
    void setAd(const std::shared_ptr<DVAAd>& ad);
    // Replays the ad's fetch (request, redirects, a 200 response with the
    // ad's headers, the HTML) to the ad URL stash as if the page had loaded it.
    void reportRequestsForAd(const std::shared_ptr<DVAAd>& ad);
    platform::URLPtr URL() const;
    bool isLoading() const;

    // Script calls into the page.
    // "ZORO_ReceiveMessage('name', json);" or, without parameters, "ZORO_ReceiveMessage('name');".
    static std::string JSCommandForNotificationNameUserInfo(const std::string& name,
                                                            const std::optional<platform::Dictionary>& userInfo);
    void postJSNotificationUserInfo(const std::string& name,
                                    const std::optional<platform::Dictionary>& userInfo) override;
    // Runs the script later, on the main run loop (common modes unless
    // "/dovade/ads/js_should_run_in_default_run_loop_mode"), optionally wrapped
    // in a time-out of "/dovade/ads/zads:js_async_delay_time" seconds. Returns at once.
    void executeJavaScriptAsynchronouslyFromString(const std::string& script);
    // How the page gets its scripts (see DVAAdViewScriptDelivery; by default
    // without waiting). Main thread.
    void setScriptDelivery(DVAAdViewScriptDelivery delivery);
    DVAAdViewScriptDelivery scriptDelivery() const { return pendingScripts_->delivery; }
    // The script as it runs: "setTimeout(function(){script}, ms);" while
    // "/dovade/ads/zads:js_async_delay_time" holds a positive number of seconds
    // up to ten, else the script itself.
    static std::string scriptWithConfiguredDelay(const std::string& script);
    // An SDK event: "version" and "device" are added (the caller's keys win)
    // and the event waits until the page has loaded; a waiting queue that
    // already holds 20 events drops it.
    void dispatchSDKEventParameters(const std::string& name, const std::optional<platform::Dictionary>& parameters);
    std::size_t waitingSDKEventCount() const;
    // Tells the page its window orientation (1 portrait, 2 upside down,
    // 3 landscape right, 4 landscape left), once per change, with or without
    // an "orientationchange" event.
    void setHTMLWindowOrientationShouldDispatchOrientationChangeEvent(platform::InterfaceOrientation orientation,
                                                                       bool dispatchEvent);
    void forceRotateHTMLToOrientation(platform::InterfaceOrientation orientation) {
        setHTMLWindowOrientationShouldDispatchOrientationChangeEvent(orientation, true);
    }
    void didRotateToOrientation(platform::InterfaceOrientation orientation) {
        setHTMLWindowOrientationShouldDispatchOrientationChangeEvent(orientation, false);
    }
    platform::InterfaceOrientation orientation() const { return orientation_; }

    // What the page may still take (messages, navigations, frames, MRAID
    // requests, CPU, downloads before a tap; main thread); every new content
    // starts afresh.
    const std::shared_ptr<DVAAdPageBudget>& pageBudget() const { return pageWatch()->budget(); }
    // What the view's pages may write into the app's log (the page's text goes through it).
    const std::shared_ptr<DVAPageLogLimit>& pageLogLimit() const { return pageLogLimit_; }
    // The log limit of the page `adView` shows; the process's one
    // (DVAPageLogLimit::shared) for lines of a page with no view at hand.
    // Every line a page causes goes through it, whatever writes it.
    static const std::shared_ptr<DVAPageLogLimit>& pageLogLimitOf(const std::shared_ptr<DVAAdView>& adView) {
        return adView ? adView->pageLogLimit() : DVAPageLogLimit::shared();
    }
    // New limits for the page: its budget's, no more navigations held for
    // the page while the app is busy than its held bound and their byte burst
    // (a page that asks more is stopped at once, as over its budget), and no
    // more in all than its totals. A page whose downloads before a tap are
    // bounded loads nothing the web view cannot count where the engine lets
    // that be refused (platform::UncountedLoads: no WebSocket, no document
    // without its length), tap or no tap.
    void setPageLimits(const DVAAdPageLimits& limits);
    // The SDK downloaded `bytes` for the page (a file it asked for): they
    // count with what the page downloads, weighed as they come.
    void countDownloadForPage(std::size_t bytes);
    // The page navigates (its top frame or a frame) or asks an MRAID resize or expansion:
    // false when it may not (stopped, or over its budget with this one, which
    // stops it).
    bool admitPageActivity(DVAAdPageActivity activity);
    // Where the page's CPU is read from: every kDVAAdViewBudgetInterval
    // seconds (on the clock) while a page is shown, the ad view's page watch
    // reads its web process through the sampler (by default the web view's
    // process usage, shared out evenly among the views that process runs;
    // none: no CPU is counted), and what the page downloaded, into its budget.
    using CPUSampler = DVAAdPageWatch::CPUSampler;
    void setCPUSampler(CPUSampler sampler) { pageWatch()->setCPUSampler(std::move(sampler)); }
    // The page went over its budget: it is discarded with its engine view
    // (and its web process, when it has one of its own), which gives back what
    // the engine held for its messages, and an empty page shown; its SDK
    // events wait and its native video pauses, the log names the ad and says
    // why, and the delegate hears that the page is gone
    // (adViewWebContentProcessDidTerminate). The empty page's own loading is
    // nobody's business: no delegate hears of it. (DVAAdPageWatch::stopPage.)
    void stopPageOverBudget();
    // Gives the page up for a fresh engine view, unreported, when it made
    // navigations (sent messages): only the end of the old engine view gives
    // back what the engine kept for each of them. New content from a string
    // (setAd, loadHTMLStringBaseURL) does it first; a request loaded into the
    // view does not (a browsing view keeps its history): an owner that loads
    // a page anew calls it before.
    void renewEngineViewOfUsedPage();
    // The larger share of the page's totals (pageNavigations,
    // pageNavigationBytes) its engine view has made so far: 0 for a fresh
    // one, 1 at either total (past it the page is stopped). An owner that
    // keeps one page for long (the SDK core page) renews it well before.
    double shareOfPageTotalsUsed() const;
    // Whether the page was stopped and no new content has loaded since.
    bool isPageStopped() const { return pageWatch()->isPageStopped(); }

    // State read by slots and handlers (main thread).
    const std::shared_ptr<DVAAd>& ad() const { return ad_; }
    bool touched() const { return touched_; }
    void setTouched(bool touched) { touched_ = touched; }
    bool hasLoadedAtLeastOnce() const { return hasLoadedAtLeastOnce_; }
    std::shared_ptr<platform::ViewController> viewController() const { return viewController_.lock(); }
    virtual void setViewController(const std::shared_ptr<platform::ViewController>& controller) {
        viewController_ = controller;
    }
    // Size questions are the web view's (zero size without one); so are the
    // scroll view and its content size.
    platform::Size intrinsicContentSize() const override;
    platform::Size sizeThatFits(platform::Size size) const override;
    std::shared_ptr<platform::WebScrollView> scrollView() const;
    platform::Size contentSize() const;
    // Opacity is set on both views and read from the web view; the background
    // colour is the web view's only (the ad view's own stays clear).
    void setOpaque(bool opaque) override;
    bool isOpaque() const override;
    platform::ColorPtr backgroundColor() const override;
    void setBackgroundColor(platform::ColorPtr color) override;
    // Back to the made state: web view clipped, flexible width and height, not opaque,
    // clear background, scrolling on (a response may have turned it off).
    void reset();
    // The delegate's opener, if the delegate has one.
    std::shared_ptr<DVAOpener> opener() const;
    // The ad page's own viewability reporter, made with the ad view.
    const std::shared_ptr<DVAAdViewActiveViewReporter>& activeViewReporter() const { return activeViewReporter_; }
    bool visible() const { return visible_; }
    // A change tells the video view (optimizeVideoPlayback).
    void setVisible(bool visible);
    platform::Size adResponseSize() const { return adResponseSize_; }
    void setAdResponseSize(platform::Size size) { adResponseSize_ = size; }
    // The video state of the page's content, made with the ad view (nullptr once taken away).
    const std::shared_ptr<DVAAdViewVideoController>& videoController() const { return videoController_; }
    void setVideoController(std::shared_ptr<DVAAdViewVideoController> controller) {
        videoController_ = std::move(controller);
    }
    // Where the page's rewarded-video start and reward grant go (held weakly).
    std::shared_ptr<DVARewardBasedVideoAdZMSGHandlerDelegate> rewardBasedVideoAdZMSGHandlerDelegate() const {
        return rewardBasedVideoAdZMSGHandlerDelegate_.lock();
    }
    void setRewardBasedVideoAdZMSGHandlerDelegate(const std::shared_ptr<DVARewardBasedVideoAdZMSGHandlerDelegate>& delegate) {
        rewardBasedVideoAdZMSGHandlerDelegate_ = delegate;
    }
    // URLs the page may navigate to in place (set by the page's "navigation" message).
    const std::shared_ptr<platform::RegularExpression>& whitelistedNavigatableURLPatterns() const {
        return whitelistedNavigatableURLPatterns_;
    }
    void setWhitelistedNavigatableURLPatterns(std::shared_ptr<platform::RegularExpression> patterns) {
        whitelistedNavigatableURLPatterns_ = std::move(patterns);
    }

    // ---- Rendering events (DVAAdView+RenderingEvents.cpp; main thread) ----
    // Reported to the logger of the ad view's place in the logging hierarchy,
    // taken when new content starts (adRenderingStarted), as {"adview": {…}}.
    // Held weakly: the load that made it (the hierarchy's root) owns it, and
    // it reports its finish when that load goes, whatever keeps the ad view.
    std::shared_ptr<DVAChronicleLogger> logger() const { return logger_.lock(); }
    void adRenderingStarted();
    // Links the player under the ad view in the logging hierarchy (no report).
    void createdVideoPlayer(const std::shared_ptr<DVAVideoPlayer>& player);
    void videoLoadStartedWithURL(const platform::URLPtr& url);
    void videoLoadSucceededWithURL(const platform::URLPtr& url);
    void openGLVideoRenderingStarted();
    void openGLVideoRenderingFailedWithError(const platform::Error& error);
    void openGLVideoRenderingSucceeded();
    void videoRenderingStarted();
    // Also turns on the video view's playback optimisation first.
    void videoRenderingSucceeded();

    // ---- Native video (DVAAdView+VideoAdditions.cpp; main thread) ----
    // The page's "video" messages drive a native player laid under the web
    // view: made at the first "new" or "src" and kept for the ad view's life;
    // each new source takes the video view away, and a new one (spherical
    // when the page asked for it and a spherical renderer can make one, else
    // flat) is made when the player reports that the source can play.
    const std::shared_ptr<DVAVideoPlayer>& videoPlayer() const { return videoPlayer_; }
    void setVideoPlayer(std::shared_ptr<DVAVideoPlayer> player) { videoPlayer_ = std::move(player); }
    // The current video view (flat or spherical), or nullptr.
    const platform::ViewPtr& videoPlayerView() const { return videoPlayerView_; }
    void setVideoPlayerView(platform::ViewPtr view) { videoPlayerView_ = std::move(view); }
    bool isSpherical() const { return spherical_; }
    void setSpherical(bool spherical) { spherical_ = spherical; }
    // Where layout places the video view; the zero rectangle means the whole ad view.
    platform::Rect cachedVideoPlayerFrame() const { return cachedVideoPlayerFrame_; }
    void setCachedVideoPlayerFrame(const platform::Rect& frame) { cachedVideoPlayerFrame_ = frame; }
    // The size of the video the page plays natively; (-1, -1) while unknown or without a player.
    platform::Size videoSize() const;

    // Makes the player when there is none, then gives it the source (none: the player only resets).
    void setUpVideoPlayerWithURL(const platform::URLPtr& url);
    // DVAVideoHosting: the video's request goes to the ad URL stash as one of the ad view's.
    void videoWillLoadURLRequest(const platform::URLRequest& request) override;
    // DVAVideoPlayerDelegate: the source can play; its view is made now.
    void playerDidLoadURLWithAVPlayer(const std::shared_ptr<DVAVideoPlayer>& player, const platform::URLPtr& url,
                                      const platform::PlayerPtr& avPlayer) override;
    // Replaces the video view by a new spherical or flat one, lowest of the ad view's subviews.
    void createViewForPlayer(const platform::PlayerPtr& player);
    void createSphericalViewForPlayer(const platform::PlayerPtr& player);
    void createNonSphericalViewForPlayer(const platform::PlayerPtr& player);
    void removeVideoPlayerView();
    void setVideoPlayerFrame(const platform::Rect& frame);
    void hideVideo();
    void showVideo();
    void pauseVideo();
    // Tells the video view whether the ad is visible.
    void optimizeVideoPlayback();
    // The page that commands the player is gone: the player pauses (and the
    // audio-video manager hears it), since nothing is left to pause, mute or
    // end it. A next page's "new" or "src" starts over.
    void pauseVideoOfEndedPage();
    void rotateVideoToDegrees(double degrees);
    // The page hears {"event": "spherical_rendering_failed", "error": …} under "onVideoEvent".
    void notifySphericalVideoRenderingFailedWithError(const platform::Error& error);
    // DVASphericalVideoViewDelegate: a failure of the current view falls back to a flat view.
    void sphericalVideoViewDidSetUpVideoPlayer(const std::shared_ptr<platform::View>& view,
                                               const platform::PlayerPtr& player) override;
    void sphericalVideoViewDidFailToSetUpVideoPlayerWithError(const std::shared_ptr<platform::View>& view,
                                                              const platform::PlayerPtr& player,
                                                              const platform::Error& error) override;

    // Configuration by the owner.
    void configureAsBannerAdView();
    void configureAsInterstitialAdView();
    bool isFluidAdView() const { return isFluidAdView_; }
    void setIsFluidAdView(bool fluid) { isFluidAdView_ = fluid; }
    // Seconds before a fluid web view takes its new frame ("/dovade/ads/wv_content_size_delay", else 0.02;
    // negative: at once; not finite or above 1 s: 0.02).
    static double contentSizeDelay();

    // Placement and the view tree.
    bool attachedToPlacement() const { return attachedToPlacement_; }
    void didMoveToPlacement(const platform::ObjectPtr& placement);
    // Remembers the place in the view tree (the first save holds until restored).
    void saveState();
    void restoreState();
    bool hasSavedState() const { return savedState_.has_value(); }

    // Debugging: the wiggle recognizer opens the debug options screen with
    // the ad's debug text while showDebug is on (the default).
    bool showDebug() const { return showDebug_; }
    void setShowDebug(bool showDebug) { showDebug_ = showDebug; }
    const std::optional<std::string>& adDebugDialogString() const { return adDebugDialogString_; }
    void setAdDebugDialogString(std::optional<std::string> text) { adDebugDialogString_ = std::move(text); }
    const std::shared_ptr<DVAWiggleGestureRecognizer>& debugGestureRecognizer() const { return debugGestureRecognizer_; }
    // The debug recognizer's action.
    void handleGesture(const platform::GestureRecognizerPtr& recognizer);
    // The debug options screen has gone: its overlay proxy leaves the intermission.
    bool debugOptionsViewControllerDidDismiss(const std::shared_ptr<DVADebugOptionsViewController>& controller) override;
    // Gesture delegate: the debug recognizer does not run alongside another wiggle recognizer.
    std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        platform::GestureRecognizer& recognizer, platform::GestureRecognizer& other) override;
    // Every touch is received; one on the touch recognizer marks the ad as touched.
    std::optional<bool> gestureRecognizerShouldReceiveTouch(platform::GestureRecognizer& recognizer,
                                                            platform::Touch& touch) override;
    const std::shared_ptr<DVAGestureRecognizer>& touchGestureRecognizer() const { return touchGestureRecognizer_; }

    void layoutSubviews() override;
    void willMoveToWindow(const std::shared_ptr<platform::Window>& newWindow) override;
    void updateWebViewFrame();

    // Web view callbacks.
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAWebView>& webView,
                                                                        const platform::URLRequest& request,
                                                                        DVAWebViewNavigationType type) override;
    bool webViewDidStartLoad(const std::shared_ptr<DVAWebView>& webView) override;
    bool webViewDidFinishLoad(const std::shared_ptr<DVAWebView>& webView) override;
    bool webViewDidFailLoadWithError(const std::shared_ptr<DVAWebView>& webView, const platform::Error& error) override;
    bool webViewWebContentProcessDidTerminate(const std::shared_ptr<DVAWebView>& webView,
                                              const platform::Error& error) override;
    bool webViewDidChangeScrollViewContentSize(const std::shared_ptr<DVAWebView>& webView, platform::Size size) override;
    // Shown from the view controller while the opener allows open actions;
    // the page goes on when the user taps "OK", or at once on the main
    // queue when there is nothing to show the alert from.
    bool webViewRunJavaScriptAlertPanelWithTitleMessageCompletionHandler(const std::shared_ptr<DVAWebView>& webView,
                                                                         const std::string& title,
                                                                         const std::string& message,
                                                                         std::function<void()> completionHandler) override;
    std::optional<std::string> MRAIDJavaScriptURLStringForWebView(const std::shared_ptr<DVAWebKitWebView>& webView) override;

    std::string className() const override { return "DVAAdView"; }

protected:
    explicit DVAAdView(const platform::Rect& frame);

    // The set-up after construction (create and subclasses' factories call it once).
    void initWithFrameConfiguration(const platform::Rect& frame,
                                    const std::shared_ptr<DVAWebViewConfiguration>& configuration);

private:
    std::shared_ptr<DVAAdView> selfAdView() { return std::static_pointer_cast<DVAAdView>(self()); }
    static bool usesPlaceholderWindowForAdView();
    void addGestureRecognizers();
    // Presents from the ad view's view controller through a new overlay proxy
    // for the opener's slot; false when nothing went on screen.
    bool presentThroughOverlayProxy(const platform::ViewControllerPtr& controller);
    // A controller presented that way dismissed itself: its proxy leaves the intermission.
    static void overlayDidDismissItself(const platform::ViewControllerPtr& controller);

    void cancelSDKEvents();
    // New content (or another page of the history): a fresh budget.
    void startPage();
    // The page goes (startPage, the page stopped or its process gone): the delegate hears it.
    void pageWillGo();
    // A script message no delegate decided on (the view has none, or its
    // delegate gives no answer) is refused, not loaded as an address, and
    // still costs the page its message allowances: a page can send no more
    // through a view nobody listens to than through one somebody does.
    void refuseUntakenMessage(const platform::URLRequest& request);

    // DVAAdPageWatchOwner: the log names the ad's unit and address; a stopped
    // page's SDK events wait, its video pauses, and the delegate hears it gone.
    std::optional<std::string> adUnitIDOfWatchedPage() const override;
    platform::URLPtr addressOfWatchedPage() const override;
    void watchedPageWillStop() override;
    bool showEmptyPageInPlaceOfStoppedPage() override;
    void watchedPageWasStopped(const platform::Error& error) override;

    // Scripts waiting for the main run loop, oldest first (main thread).
    struct PendingScripts : std::deque<std::string> {
        bool draining = false;
        DVAAdViewScriptDelivery delivery = DVAAdViewScriptDelivery::WithoutWaiting;
        // The next evaluation: the oldest script, or those that run together.
        std::string takeNext();
    };
    // Hands the page one evaluation (the main run loop's turn for it).
    void runScript(const std::string& script);

    std::shared_ptr<DVAWebView> webView_;
    std::shared_ptr<PendingScripts> pendingScripts_ = std::make_shared<PendingScripts>();
    std::weak_ptr<DVAAdViewDelegateProtocol> delegate_;
    std::shared_ptr<DVAAd> ad_;
    std::weak_ptr<platform::ViewController> viewController_;
    bool touched_ = false;
    bool hasLoadedAtLeastOnce_ = false;
    std::shared_ptr<DVAWiggleGestureRecognizer> debugGestureRecognizer_;
    std::shared_ptr<DVAGestureRecognizer> touchGestureRecognizer_;
    std::shared_ptr<platform::OperationQueue> eventQueue_;
    std::optional<DVAAdViewState> savedState_;
    platform::InterfaceOrientation orientation_ = platform::InterfaceOrientation::Unknown;
    platform::Size adResponseSize_;
    std::shared_ptr<platform::RegularExpression> whitelistedNavigatableURLPatterns_;
    std::shared_ptr<DVAAdViewVideoController> videoController_;
    std::shared_ptr<DVAVideoPlayer> videoPlayer_;
    std::weak_ptr<DVAChronicleLogger> logger_;
    platform::ViewPtr videoPlayerView_;
    bool spherical_ = false;
    platform::Rect cachedVideoPlayerFrame_;
    std::weak_ptr<DVARewardBasedVideoAdZMSGHandlerDelegate> rewardBasedVideoAdZMSGHandlerDelegate_;
    bool isFluidAdView_ = false;
    bool attachedToPlacement_ = false;
    bool visible_ = true;
    std::shared_ptr<DVAAdViewActiveViewReporter> activeViewReporter_ = std::make_shared<DVAAdViewActiveViewReporter>();
    bool showDebug_ = true;
    std::optional<std::string> adDebugDialogString_;
    // The ad URL stash was told of the load's start when the ad was set.
    bool reportedStartLoadEarly_ = false;
    // The page's budget and its stop path: made with the web view, or at the
    // first use for a view made without one (pageWatch).
    mutable std::shared_ptr<DVAAdPageWatch> pageWatch_;
    const std::shared_ptr<DVAAdPageWatch>& pageWatch() const;
    std::shared_ptr<DVAPageLogLimit> pageLogLimit_ = std::make_shared<DVAPageLogLimit>();
};

// Process-wide: whether an ad view request has given the device its user agent.
bool DVAAdViewHasCapturedUserAgent();
