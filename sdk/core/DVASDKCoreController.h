#pragma once
// DVASDKCoreController: the process-wide bridge between native code and the
// SDK core page. It owns the active core web view, decides when the page is
// (re)loaded (lazily on the first job; again when it failed, when a job
// finds it older than one hour while the page has not paused refreshing, and,
// paused or not, once it is due for renewal and no call is in flight: see
// SDKCoreWebViewIsDueForRenewal), and runs jobs against it: ad-URL requests
// of request delegates and script calls with or without a completion block. Replies arrive through the SDK
// core message handler, whose delegate the controller is, and are matched by
// request ID ("1", "2", … never reused).
//
// Every field lives on one serial queue, the lock queue; the methods that run
// there check it with platform::assertIsCurrent, and the constants' handler
// checks the main thread with platform::assertIsMainThread. Delegates and
// completion blocks are called on the main queue (a result reply's completion
// on the main thread that delivered it). The active web view is guarded by a
// mutex (GUARDED_BY). Sent ad-URL calls and completions that are not answered
// within the completion time-out end with failedJavaScriptFile or code 5; a
// refresh ends them with failedJavaScriptFile or code 11; a failed page ends
// sent and waiting ad-URL calls with failedJavaScriptFile.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/core/DVASDKCoreWebView.h"
#include "sdk/core/DVASDKCoreZMSGHandler.h"
#include "sdk/foundation/DVAQuickRepeatLimit.h"
#include "sdk/foundation/DVASession.h"
#include "sdk/telemetry/DVAExperimentIDs.h"
#include "sdk/values/DVAAdType.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DVAAd;
class DVACSITimeRecorder;
class DVAWebViewConfiguration;

inline constexpr const char* kDVASDKCoreControllerQueueLabel = "com.dovade.zizad.sdk-core-controller";
// A loaded page older than this (milliseconds since the controller's last refresh) is reloaded by the next job.
inline constexpr std::uint64_t kDVASDKCoreStalenessIntervalMilliseconds = 3600000;
inline constexpr double kDVASDKCoreDefaultCompletionTimeout = 10.0;
// How long an ad-URL call waits for the page's answer. Above the 60 s network
// time-out of an ad the page fetches itself, so such a fetch ends first.
inline constexpr double kDVASDKCoreAdURLCallTimeout = 90.0;
// A page whose web process ends is loaded again at once this many times in a
// row, each within kDVASDKCoreQuickProcessEndIntervalMilliseconds of the load
// before; beyond that it waits for the next job (a page that takes its process
// down at every load would otherwise be loaded in a loop).
inline constexpr std::uint32_t kDVASDKCoreQuickProcessEndReloadLimit = 3;
inline constexpr std::uint64_t kDVASDKCoreQuickProcessEndIntervalMilliseconds = 10000;

// The objects that ask the page for an ad URL. Called on the main thread
// except setRequestID (on the controller's queue) and adLoadActionTimeRecorder.
class DVASDKCoreControllerDelegate {
public:
    virtual ~DVASDKCoreControllerDelegate() = default;
    virtual std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() = 0;
    // nullopt: no parameters (the request is then not sent).
    virtual std::optional<platform::Dictionary> requestParameters() = 0;
    virtual DVARequestedAdType requestedAdType() = 0;
    virtual void setRequestID(const std::string& requestID) = 0;
    virtual void loadAdURLWithParameters(const platform::Dictionary& parameters) = 0;
    virtual void loadAdHeaders(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>& headers) = 0;
    virtual void invalidJavaScriptRequest() = 0;
    virtual void failedJavaScriptFile() = 0;
};

class DVASDKCoreController : public platform::Object,
                             public DVASDKCoreWebViewNotification,
                             public DVASDKCoreZMSGHandlerDelegate {
public:
    // A completion gets the result (an empty dictionary on an error of the
    // controller) and the error, if any.
    using CompletionBlock = std::function<void(const platform::Value& result, const std::optional<platform::Error>& error)>;
    // Makes the script text for a request ID; nullopt for none.
    using ScriptBuilder = std::function<std::optional<std::string>(const std::string& requestID)>;

    static std::shared_ptr<DVASDKCoreController> sharedInstance();
    // For tests: the next sharedInstance() makes a new controller (with a new,
    // not yet loaded page), as a new process would. Whoever still holds the
    // previous one keeps it, with its page and its pending jobs.
    static void resetSharedInstanceForTesting();
    // A controller of its own (the shared one is made this way). Does not load the page.
    static std::shared_ptr<DVASDKCoreController> create();

    // Jobs.
    void buildAdURL(const std::shared_ptr<DVASDKCoreControllerDelegate>& delegate);
    void executeJavaScriptFromBlockWhenReadyWithCompletionBlock(ScriptBuilder builder, CompletionBlock completion);
    void executeExportedJavaScriptCommandParametersCompletionBlock(const std::string& name, const platform::Value& parameters,
                                                                   CompletionBlock completion);

    // Load trigger.
    void attemptToRefreshActiveWebViewSDKCore();
    void refreshActiveWebViewSDKCore();
    void observeSDKCoreWebViewForSDKCoreLoadRequestCompleted();
    // The active page went with its web process: the calls it had taken
    // fail at once (script calls with code 11 and
    // kDVASDKCoreProcessEndedMessage, ad-URL calls as from an unloadable
    // page), and the page is loaded again; calls not yet sent wait for it.
    // After kDVASDKCoreQuickProcessEndReloadLimit quick reloads in a row the
    // page is left for the next job to load, and the jobs waiting for it fail
    // the same way. Main thread (the page's handler).
    void SDKCoreWebViewProcessDidEnd(const std::shared_ptr<DVASDKCoreWebView>& webView);
    // The active page has made kDVASDKCorePageRenewalShare of its totals of
    // navigations: it takes no more jobs, which wait for it, and once the
    // calls it has taken are answered (or have run out of time) it is loaded
    // anew in a fresh engine view, whatever its refresh setting; no call
    // fails for it. Main thread (the page's handler).
    void SDKCoreWebViewIsDueForRenewal(const std::shared_ptr<DVASDKCoreWebView>& webView);

    // The compact JSON text of the JSON-safe copy; "" when it cannot be
    // written; nullopt for no parameters.
    static std::optional<std::string> adRequestParameterJSONFromParameters(const std::optional<platform::Dictionary>& parameters);

    double SDKCoreJavaScriptCompletionBlockTimeoutInterval() const;
    void setSDKCoreJavaScriptCompletionBlockTimeoutInterval(double seconds);
    // The limit of ad-URL calls sent to the page (kDVASDKCoreAdURLCallTimeout); the page's constants do not change it.
    double adURLCallTimeoutInterval() const;
    void setAdURLCallTimeoutInterval(double seconds);

    std::shared_ptr<DVASDKCoreWebView> activeSDKCoreWebView() const;
    void setActiveSDKCoreWebView(std::shared_ptr<DVASDKCoreWebView> webView);

    // The page's one-time notification.
    void didFinishLoadingSDKCoreInSDKCoreWebView(const std::shared_ptr<DVASDKCoreWebView>& webView) override;

    // Replies of the page.
    void SDKCoreZMSGHandlerLoadAdURLWithRequestIDParameters(const Handler& handler,
                                                             const std::optional<std::string>& requestID,
                                                             const platform::Dictionary& parameters) override;
    void SDKCoreZMSGHandlerLoadAdWithRequestIDParameters(const Handler& handler, const std::optional<std::string>& requestID,
                                                          const platform::Dictionary& parameters) override;
    void SDKCoreZMSGHandlerDidReceiveInvalidAdWithRequestIDParameters(const Handler& handler,
                                                                       const std::optional<std::string>& requestID,
                                                                       const platform::Dictionary& parameters) override;
    void SDKCoreZMSGHandlerDidLoadSDKConstants(const Handler& handler, const platform::Dictionary& constants) override;
    void SDKCoreZMSGHandlerDidReceiveSDKCoreUpdateNotification(const Handler& handler) override;
    void SDKCoreZMSGHandlerDidReceiveResultActionWithRequestIDArguments(const Handler& handler,
                                                                       const std::string& requestID,
                                                                       const platform::Dictionary& arguments) override;
    void SDKCoreZMSGHandlerDidReceivePauseSDKCoreRefreshAction(const Handler& handler) override;
    void SDKCoreZMSGHandlerDidReceiveResumeSDKCoreRefreshAction(const Handler& handler) override;

    // ---- SDK constants and saved state (DVASDKCoreController+Constants.cpp) ----
    // On each load the page gets its saved state and is asked for the
    // constants; SDKCoreZMSGHandlerDidLoadSDKConstants stores them under
    // "/dovade/ads/" + name, applies the live ones and posts
    // kDVASDKCoreDidUpdateConstantsNotification.

    // ---- Web-view experiment and active-view pages (DVASDKCoreController+ActiveView.cpp) ----
    // The once-per-process draw of the core pages' web view class and of the experiment ID.
    void setSDKCoreWebViewExperiment();
    // The drawn arm's experiment ID; written only while the controller is made.
    const std::optional<std::string>& SDKCoreWebViewExperimentID() const { return SDKCoreWebViewExperimentID_; }
    const std::shared_ptr<DVAWebViewConfiguration>& webViewConfiguration() const { return webViewConfiguration_; }
    // A started page for an ad slot's active-view measurements: the shared one,
    // a renewed shared one after the page asked for a reload, or a page of its
    // own when the constants ask for new pages. Its handler has no delegate.
    std::shared_ptr<DVASDKCoreWebView> SDKCoreWebViewForActiveViewProcessing();
    // A page a slot has finished with: kept while it still measures.
    void finishedUsingSDKCoreWebViewForActiveViewProcessing(const std::shared_ptr<DVASDKCoreWebView>& webView);
    void cacheRunningActiveViewWebView(const std::shared_ptr<DVASDKCoreWebView>& webView);
    // Keeps the newest running pages up to the cache limit; stops the others' measurements.
    void removeFinishedActiveViewWebViews();
    // An active-view page went with its web process: it is handed out no
    // more and leaves the cache, and the measurements on it stop (their slots
    // hear activeViewMonitoringDidStop); the next slot gets a new page. Main
    // thread (the page's handler).
    void activeViewWebViewProcessDidEnd(const std::shared_ptr<DVASDKCoreWebView>& webView);
    double activeViewSamplingInterval() const;
    void setActiveViewSamplingInterval(double seconds);
    double swipeToViewSamplingInterval() const;
    void setSwipeToViewSamplingInterval(double seconds);
    void setUseNewWebViewsForActiveViewProcessing(bool useNew);
    void setActiveViewUnloadCacheMaxSize(std::uint32_t size);
    // For tests.
    std::uint32_t activeViewUnloadCacheMaxSize() const;
    std::vector<std::shared_ptr<DVASDKCoreWebView>> cachedActiveViewWebViews() const;
    // Replaces the draw's random source (uniform in [0, bound)); nullptr restores the default.
    static void setExperimentRandomSourceForTesting(std::function<std::uint32_t(std::uint32_t bound)> source);

    // For tests: the counts of jobs in each stage.
    struct PendingCounts {
        std::size_t waitingDelegates = 0;
        std::size_t sentAdURLCalls = 0;
        std::size_t unsentScripts = 0;
        std::size_t sentCompletions = 0;
    };
    PendingCounts pendingCounts() const;
    bool isRefreshPaused() const;
    std::uint64_t lastWebViewRefreshTimestamp() const;

    std::string className() const override { return "DVASDKCoreController"; }

private:
    DVASDKCoreController() = default;

    using DelegatePtr = std::shared_ptr<DVASDKCoreControllerDelegate>;
    using WeakDelegate = std::weak_ptr<DVASDKCoreControllerDelegate>;
    struct Locked {
        std::vector<DelegatePtr> pendingActiveWebViewLoadDelegates;
        std::map<std::uint32_t, DelegatePtr> pendingBuildAdURLDelegates;
        std::map<std::uint32_t, ScriptBuilder> pendingJavaScriptBlocks;
        std::map<std::uint32_t, CompletionBlock> pendingJavaScriptBlockExecutionCompletionHandlers;
        std::map<std::uint32_t, CompletionBlock> pendingJavaScriptCompletionHandlers;
        std::uint32_t requestID = 1;
        // Ad-URL calls on their way to the page, not yet booked in pendingBuildAdURLDelegates.
        std::size_t adURLCallsBeingSent = 0;
        std::uint64_t lastWebViewRefreshTimestamp = 0;
        bool refreshPaused = false;
        bool SDKCoreUpdateHandled = false;
        // A sent ad-URL call ran out of time before the page's constants came:
        // what loaded is no working page (an error page in its place).
        bool pageNeverAnswered = false;
        // Reloads after a web process end, in a row, each soon after the one before.
        DVAQuickRepeatLimit processEndReloads{kDVASDKCoreQuickProcessEndReloadLimit,
                                              kDVASDKCoreQuickProcessEndIntervalMilliseconds};
        double SDKCoreJavaScriptCompletionBlockTimeoutInterval = kDVASDKCoreDefaultCompletionTimeout;
        double adURLCallTimeoutInterval = kDVASDKCoreAdURLCallTimeout;
        // Saved state and constants.
        bool hasReportedSDKCoreStateAtLeastOnce = false;
        // Active-view pages.
        std::shared_ptr<DVASDKCoreWebView> activeViewSDKCoreWebView;
        bool activeViewRequestedSDKCoreReload = false;
        bool useNewWebViewsForActiveViewProcessing = false;
        std::vector<std::shared_ptr<DVASDKCoreWebView>> activeViewSDKCoreWebViews;  // oldest first
        std::uint32_t activeViewUnloadCacheMaxSize = 3;
        double activeViewSamplingInterval = 0.4;
        double swipeToViewSamplingInterval = 0.0;
    };
    std::shared_ptr<DVASDKCoreController> selfController() {
        return std::static_pointer_cast<DVASDKCoreController>(shared_from_this());
    }
    // On the lock queue (each checks it).
    std::string nextRequestID();
    void asynchronouslyRequestURLForDelegate(const DelegatePtr& delegate);
    void executePendingJavaScriptBlocks();
    void handleSDKCoreUpdate();
    // Sends the waiting ad-URL and script jobs to the loaded page, unless it is due for renewal.
    void startJobsOnLoadedPage();
    // A page due for renewal takes no jobs (true): it is loaded anew at once
    // when no call is in flight, else when the last one ends (each end calls this).
    bool renewPageOnceIdle();
    void failSentAdURLCalls();
    // Script calls and ad-URL calls the page had taken fail (script calls with `message`).
    void failSentCalls(const char* message);
    // Ad-URL and script jobs waiting for a page to load fail (script calls with `message`).
    void failWaitingJobs(const char* message);
    DelegatePtr takeBuildAdURLDelegate(const std::optional<std::string>& requestID);
    // Takes the delegate of a sent ad-URL call out, runs `taken` on the lock
    // queue, then `deliver` on the main queue (skipped when the delegate is gone).
    void answerBuildAdURLDelegate(const std::optional<std::string>& requestID,
                                  std::function<void(DVASDKCoreControllerDelegate&)> taken,
                                  std::function<void(DVASDKCoreControllerDelegate&)> deliver);
    static void deliverFailedJavaScriptFile(std::vector<DelegatePtr> delegates);

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::shared_ptr<Locked> locked_ = std::make_shared<Locked>();
    std::shared_ptr<DVAWebViewConfiguration> webViewConfiguration_;
    std::optional<std::string> SDKCoreWebViewExperimentID_;
    // A new started active-view page, whose process end this controller hears.
    std::shared_ptr<DVASDKCoreWebView> startedActiveViewWebView();
    mutable platform::Mutex webViewMutex_;
    std::shared_ptr<DVASDKCoreWebView> activeSDKCoreWebView_ GUARDED_BY(webViewMutex_);
};

// Sets the hooks through which the lower parts of the SDK reach the shared
// controller (the zcache loader's "ZORO_ZCache" command, the auto-click
// protection's "navigationBlocked" notice; both make the controller when
// there is none yet) and the event-log hub's hidden ad-view page. Runs at
// load, from this file's static initialiser; calling it again changes
// nothing. Any thread.
void DVARegisterSDKCoreHooks();

// Posted with the controller as object after every application of the SDK constants.
inline constexpr const char* kDVASDKCoreDidUpdateConstantsNotification = "DVASDKCoreDidUpdateConstants";
inline constexpr const char* kDVASDKCoreConstantsPrefix = "/dovade/ads/";
// kDVAExperimentIDStringKey (sdk/telemetry/DVAExperimentIDs.h) is stored with the prefix.
inline constexpr const char* kDVAWebViewExperimentFractionKey = "/dovade/ads/zads:sdk_core_wv_experiment:fraction";
inline constexpr const char* kDVAWebViewExperimentControlKey = "/dovade/ads/zads:sdk_core_wv_experiment:control";
inline constexpr const char* kDVAWebViewExperimentExperimentKey = "/dovade/ads/zads:sdk_core_wv_experiment:experiment";
// kDVAAppSessionTimeoutKey (sdk/foundation/DVASession.h) is stored without the prefix, in seconds.

// The adapter class names of the "adapter_class_names" constant: split on
// ",", each piece trimmed of white space, empty pieces left out; nullopt when
// the constant is missing. Never fails.
std::optional<std::vector<std::string>> DVAAdapterClassNamesFromString(const std::optional<std::string>& text);

inline constexpr const char* kDVASDKCoreTimeoutMessage = "Completion block execution timed out.";
inline constexpr const char* kDVASDKCoreRefreshMessage = "SDKCore refreshed. All pending blocks are cancelled.";
inline constexpr const char* kDVASDKCoreProcessEndedMessage =
    "SDKCore web process ended. All pending blocks are cancelled.";
inline constexpr const char* kDVASDKCoreInvalidCommandMessage = "Empty or invalid JavaScript command returned.";
