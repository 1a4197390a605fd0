/*
 * Turns native requests into JavaScript calls on one web page and routes the page's replies back
 * to whoever asked. A job is first stored in locked_ on the serial lock queue, then a load check
 * decides whether the page can take it now or must load first. When a job is sent, it moves to a
 * second table keyed by its request ID, where a reply, a time limit, a refresh or the end of the
 * web process takes it out. Whichever comes first removes the entry, and the later ones find
 * nothing, so a caller hears one outcome. Code that touches locked_ has to run on the lock queue,
 * while delegates and failed completions are called from the main queue.
 */
#include "sdk/core/DVASDKCoreController.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAResettableShared.h"
#include "sdk/net/DVAZCacheURLLoader.h"
#include "sdk/render/DVAChronicleAdViewCommandExecutor.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/values/DVARequestError.h"
#include "sdk/web/DVAWebViewConfiguration.h"

#include <charconv>
#include <sstream>
#include <utility>

namespace {
// Timing of this variable starts in buildAdURL, ends when the page's URL reply is taken, and is
// cancelled when the page reports the request invalid.
constexpr const char* kRequestURLVariable = "rur_ios";
constexpr const char* kNetworkLoadVariable = "nwl_ios";
constexpr const char* kMediationParameter = "dovade-ad-url-mediation";
constexpr const char* kGetAdFunction = "ZORO_getAd";
constexpr const char* kMediationGetAdFunction = "ZORO_getAdapterLessMediationAd";

// The ID of a reply: the exact decimal text of an issued ID, else none.
std::optional<std::uint32_t> parseRequestID(const std::optional<std::string>& text) {
    // The whole text must be consumed: "12" gives 12, while "12x", " 12", "-1" and "4294967296"
    // (one above the 32-bit range) give none. A reply with such an ID is then treated like one for
    // an unknown call.
    if (!text || text->empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

platform::Error controllerError(std::int64_t code, const std::string& message) {
    return DVARequestError::errorWithCodeCustomMessage(code, message);
}

// The completion must not be empty, since calling an empty std::function throws; callers test it
// first or take it from a table that holds no empty ones. It receives an empty dictionary along
// with the error.
void callOnMain(DVASDKCoreController::CompletionBlock completion, platform::Error error) {
    platform::DispatchQueue::main()->async([completion = std::move(completion), error = std::move(error)] {
        completion(platform::Value(platform::Dictionary{}), error);
    });
}
} // namespace

namespace {
// Never destroyed: work still queued when the process ends may ask for it.
DVAResettableShared<DVASDKCoreController>& sharedController() {
    static auto& shared = *new DVAResettableShared<DVASDKCoreController>();
    return shared;
}
} // namespace

void DVARegisterSDKCoreHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The hooks capture no controller and ask for the shared one at each call, so after
        // resetSharedInstanceForTesting they reach the new controller rather than the old.
        DVAZCacheURLLoader::setSDKCoreCommandRunner(
            [](const std::string& command, const platform::Value& parameters,
               DVAZCacheURLLoader::RequestCompletionBlock completion) {
                DVASDKCoreController::sharedInstance()->executeExportedJavaScriptCommandParametersCompletionBlock(
                    command, parameters, std::move(completion));
            });
        DVAAutoClickProtection::setSDKCoreNotificationPoster(
            [](const std::string& name, const platform::Dictionary& userInfo) {
                // Goes straight to the current page, past the job tables, and asks for no load
                // here.
                if (auto webView = DVASDKCoreController::sharedInstance()->activeSDKCoreWebView())
                    webView->postJSNotificationUserInfo(name, userInfo);
            });
        DVAChronicleAdViewCommandExecutor::registerAsChroniclePageExecutor();
    });
}

namespace {
// The hooks are set before anything can call through them.
[[maybe_unused]] const bool kDVASDKCoreHooksRegisteredAtLoad = (DVARegisterSDKCoreHooks(), true);
} // namespace

std::shared_ptr<DVASDKCoreController> DVASDKCoreController::sharedInstance() {
    return sharedController().get([] { return create(); });
}

void DVASDKCoreController::resetSharedInstanceForTesting() { sharedController().reset(); }

// Construction is done in steps outside the constructor because the handlers need a weak pointer,
// which exists once a shared_ptr owns the object. The order matters: the lock queue comes first,
// and the experiment draw runs before the page is created from the configuration.
std::shared_ptr<DVASDKCoreController> DVASDKCoreController::create() {
    auto controller = std::shared_ptr<DVASDKCoreController>(new DVASDKCoreController());
    controller->lockQueue_ = platform::DispatchQueue::createSerial(kDVASDKCoreControllerQueueLabel);
    controller->webViewConfiguration_ = DVAWebViewConfiguration::create();
    controller->setSDKCoreWebViewExperiment();
    controller->setActiveSDKCoreWebView(DVASDKCoreWebView::createWithConfiguration(controller->webViewConfiguration_));
    // The page that builds every ad request never waits on an ad's page.
    controller->activeSDKCoreWebView()->adView()->runInOwnWebProcess();
    controller->activeSDKCoreWebView()->SDKCoreZMSGHandler()->setDelegate(controller);
    // The controller owns the page and the page keeps these handlers, so a strong capture would
    // form a cycle and neither would be freed.
    std::weak_ptr<DVASDKCoreController> weak = controller;
    controller->activeSDKCoreWebView()->setProcessEndedHandler(
        [weak](const std::shared_ptr<DVASDKCoreWebView>& page, const platform::Error&) {
            if (auto self = weak.lock()) self->SDKCoreWebViewProcessDidEnd(page);
        });
    controller->activeSDKCoreWebView()->setRenewalDueHandler([weak](const std::shared_ptr<DVASDKCoreWebView>& page) {
        if (auto self = weak.lock()) self->SDKCoreWebViewIsDueForRenewal(page);
    });
    return controller;
}

// Returns its own reference taken under the mutex, so the page stays alive for the caller even if
// another thread replaces it right after. The mutex lets both the main thread and the lock queue
// read it without waiting on each other's blocks.
std::shared_ptr<DVASDKCoreWebView> DVASDKCoreController::activeSDKCoreWebView() const {
    platform::MutexLocker lock(webViewMutex_);
    return activeSDKCoreWebView_;
}

void DVASDKCoreController::setActiveSDKCoreWebView(std::shared_ptr<DVASDKCoreWebView> webView) {
    platform::MutexLocker lock(webViewMutex_);
    activeSDKCoreWebView_ = std::move(webView);
}

// Waits for the serial lock queue, so it must not be called from a block running there. A value
// set earlier on the same thread is seen, because the setter's block was queued first.
double DVASDKCoreController::SDKCoreJavaScriptCompletionBlockTimeoutInterval() const {
    double seconds = 0;
    lockQueue_->sync([&] { seconds = locked_->SDKCoreJavaScriptCompletionBlockTimeoutInterval; });
    return seconds;
}

// The block holds locked_ instead of the controller, so it stays valid if the controller goes
// first. Script calls already sent keep the limit they started with, as the interval is read when
// the timer is set.
void DVASDKCoreController::setSDKCoreJavaScriptCompletionBlockTimeoutInterval(double seconds) {
    lockQueue_->async([locked = locked_, seconds] { locked->SDKCoreJavaScriptCompletionBlockTimeoutInterval = seconds; });
}

double DVASDKCoreController::adURLCallTimeoutInterval() const {
    double seconds = 0;
    lockQueue_->sync([&] { seconds = locked_->adURLCallTimeoutInterval; });
    return seconds;
}

// Applies to ad-URL calls booked after this block has run; timers already running are not changed.
void DVASDKCoreController::setAdURLCallTimeoutInterval(double seconds) {
    lockQueue_->async([locked = locked_, seconds] { locked->adURLCallTimeoutInterval = seconds; });
}

std::string DVASDKCoreController::nextRequestID() {
    platform::assertIsCurrent(*lockQueue_);
    // Returns the ID before the increment: with the counter at 1 the text is "1" and the counter
    // becomes 2. Callers get the numeric key back as requestID - 1, which is right only within the
    // same lock queue turn.
    return std::to_string(locked_->requestID++);
}

std::optional<std::string> DVASDKCoreController::adRequestParameterJSONFromParameters(
    const std::optional<platform::Dictionary>& parameters) {
    // No parameters and unwritable parameters stay distinct: the first gives nullopt and no call
    // is sent, the second gives "" and the call goes out with empty parentheses.
    if (!parameters) return std::nullopt;
    platform::Error error;
    return dva_JSONStringPretty(dva_JSONSafeDictionary(*parameters), false, &error).value_or("");
}

// ---- Load trigger ----

void DVASDKCoreController::attemptToRefreshActiveWebViewSDKCore() {
    auto self = selfController();
    // Job methods queue their job before they call this, so on the serial queue the check below
    // already sees it.
    lockQueue_->async([self] {
        const std::uint64_t now = DVAAbsoluteAwakeTimeInMilliseconds();
        // The comparison is strict: with a last refresh at 1000, a reading of 3601000 gives an age
        // of 3600000 and the page is still fresh; one millisecond later it is stale.
        const bool stale = now - self->locked_->lastWebViewRefreshTimestamp > kDVASDKCoreStalenessIntervalMilliseconds;
        const bool paused = self->locked_->refreshPaused;
        const int state = self->activeSDKCoreWebView()->state();
        const bool failedOrNew = state == DVASDKCoreWebViewStateInitial || state == DVASDKCoreWebViewStateFailed;
        // A page that never answered is loaded again like one that failed:
        // left for the hour, every ad request would wait out its call.
        const bool neverAnswered = self->locked_->pageNeverAnswered;
        // A pause holds back the reload for age alone. A page that is new, failed or never
        // answered is loaded even while paused, since waiting jobs could not be served otherwise.
        if (failedOrNew || neverAnswered || (stale && !paused)) {
            self->refreshActiveWebViewSDKCore();
        } else if (state == DVASDKCoreWebViewStateLoaded) {
            // A loaded page takes the jobs at once: its one-time notification
            // would only add a round through both queues and the main thread.
            self->handleSDKCoreUpdate();
            self->startJobsOnLoadedPage();
        } else {
            // In the remaining states a load is under way, so the jobs stay in their tables and
            // didFinishLoadingSDKCoreInSDKCoreWebView starts them.
            self->observeSDKCoreWebViewForSDKCoreLoadRequestCompleted();
        }
    });
}

// Can be called from any queue: the page is told at once and the bookkeeping follows in its own
// lock queue turn. Waiting jobs are left in place for the new page, while calls already sent to
// the old one are failed.
void DVASDKCoreController::refreshActiveWebViewSDKCore() {
    auto self = selfController();
    activeSDKCoreWebView()->refreshSDKCoreAndNotifyObserver(self);
    lockQueue_->async([self] {
        self->locked_->SDKCoreUpdateHandled = false;
        self->locked_->pageNeverAnswered = false;
        // A pause belongs to the page that asked for it, which is being replaced.
        self->locked_->refreshPaused = false;
        // Age counts from the request to load, not from the moment the load ends.
        self->locked_->lastWebViewRefreshTimestamp = DVAAbsoluteAwakeTimeInMilliseconds();
        self->failSentCalls(kDVASDKCoreRefreshMessage);
    });
}

void DVASDKCoreController::failSentCalls(const char* message) {
    platform::assertIsCurrent(*lockQueue_);
    // The table is emptied before anything is delivered, so a timer that fires later finds no
    // entry and the completion is not called a second time.
    auto completions = std::exchange(locked_->pendingJavaScriptCompletionHandlers, {});
    for (auto& [id, completion] : completions)
        callOnMain(std::move(completion), controllerError(kDVAErrorInternalError, message));
    // Ad-URL calls sent to the page being replaced would never be answered.
    failSentAdURLCalls();
}

void DVASDKCoreController::failWaitingJobs(const char* message) {
    platform::assertIsCurrent(*lockQueue_);
    deliverFailedJavaScriptFile(std::exchange(locked_->pendingActiveWebViewLoadDelegates, {}));
    // Builders and their completions share keys and must go together: a completion left behind
    // without its builder would not be called by executePendingJavaScriptBlocks. Scripts without a
    // completion are dropped silently.
    locked_->pendingJavaScriptBlocks.clear();
    auto completions = std::exchange(locked_->pendingJavaScriptBlockExecutionCompletionHandlers, {});
    for (auto& [id, completion] : completions)
        callOnMain(std::move(completion), controllerError(kDVAErrorInternalError, message));
}

void DVASDKCoreController::SDKCoreWebViewProcessDidEnd(const std::shared_ptr<DVASDKCoreWebView>& webView) {
    // A page that has since been replaced must not fail the calls of its successor.
    if (!webView || webView != activeSDKCoreWebView()) return;
    auto self = selfController();
    lockQueue_->async([self] {
        // Before the reload's own clean-up, so that the callers hear why.
        self->failSentCalls(kDVASDKCoreProcessEndedMessage);
        // While the limit allows, the waiting jobs are kept and go to the reloaded page. With a
        // limit of 3, a fourth quick process end in a row falls through to failing them.
        if (self->locked_->processEndReloads.tryNow()) {
            self->refreshActiveWebViewSDKCore();
            return;
        }
        // The page takes its process down as soon as it is loaded: it stays
        // unloaded until a job needs it, and the jobs waiting for it now
        // would wait for good.
        self->failWaitingJobs(kDVASDKCoreProcessEndedMessage);
    });
}

void DVASDKCoreController::SDKCoreWebViewIsDueForRenewal(const std::shared_ptr<DVASDKCoreWebView>& webView) {
    if (!webView || webView != activeSDKCoreWebView()) return;
    lockQueue_->async([self = selfController()] { self->renewPageOnceIdle(); });
}

bool DVASDKCoreController::renewPageOnceIdle() {
    platform::assertIsCurrent(*lockQueue_);
    // The result says whether the page is due, not whether a reload has begun. With one call still
    // in flight this returns true and does nothing else, and the caller must leave its jobs
    // waiting.
    if (!activeSDKCoreWebView()->isDueForRenewal()) return false;
    // Calls without a completion wait for nothing: only those whose answer
    // someone waits for are in flight.
    const bool idle = locked_->adURLCallsBeingSent == 0 && locked_->pendingBuildAdURLDelegates.empty() &&
                      locked_->pendingJavaScriptCompletionHandlers.empty();
    // The jobs waiting meanwhile go to the renewed page when it has loaded.
    if (idle) refreshActiveWebViewSDKCore();
    return true;
}

void DVASDKCoreController::observeSDKCoreWebViewForSDKCoreLoadRequestCompleted() {
    activeSDKCoreWebView()->addObserverForOneTimeNotification(selfController());
}

void DVASDKCoreController::SDKCoreZMSGHandlerDidReceivePauseSDKCoreRefreshAction(const Handler&) {
    // Waits, so the pause is in force when the handler returns and a load check queued afterwards
    // respects it.
    lockQueue_->sync([&] { locked_->refreshPaused = true; });
}

void DVASDKCoreController::SDKCoreZMSGHandlerDidReceiveResumeSDKCoreRefreshAction(const Handler&) {
    lockQueue_->sync([&] { locked_->refreshPaused = false; });
    // A page that grew stale during the pause is reloaded now instead of at the next job; a fresh,
    // loaded page just starts whatever is waiting.
    attemptToRefreshActiveWebViewSDKCore();
}

// ---- Ad-URL jobs ----

void DVASDKCoreController::buildAdURL(const std::shared_ptr<DVASDKCoreControllerDelegate>& delegate) {
    if (!delegate) return;
    // Timing starts before queuing, so the measured time includes any wait for the page to load.
    if (auto recorder = delegate->adLoadActionTimeRecorder()) recorder->startTimingVariableWithName(kRequestURLVariable);
    // The list holds the delegate strongly until it is sent or failed. This append must be queued
    // before the load check below, or the check could start the waiting jobs without this one.
    lockQueue_->async([locked = locked_, delegate] { locked->pendingActiveWebViewLoadDelegates.push_back(delegate); });
    attemptToRefreshActiveWebViewSDKCore();
}

// Works in three hops: the lock queue issues the ID, the main queue reads the parameters and sends
// the call, and the lock queue then books it and starts its time limit.
void DVASDKCoreController::asynchronouslyRequestURLForDelegate(const DelegatePtr& delegate) {
    platform::assertIsCurrent(*lockQueue_);
    const std::string requestID = nextRequestID();
    // With the counter at 7, the text is "7", the counter becomes 8 and the key is 7 again. No
    // other block can move the counter in between on the serial queue.
    const std::uint32_t key = locked_->requestID - 1;
    // Set before requestParameters is called, so the delegate can already use the ID when it makes
    // its parameters.
    delegate->setRequestID(requestID);
    ++locked_->adURLCallsBeingSent;
    auto self = selfController();
    platform::DispatchQueue::main()->async([self, delegate, key] {
        auto parameters = delegate->requestParameters();
        // The call is written and sent from this main-queue turn, where a
        // loaded page takes it at once; the lock queue only books it. The
        // booking is queued before the call leaves, so it is in place before
        // any reply (taken on the lock queue too) can look for it.
        auto json = adRequestParameterJSONFromParameters(parameters);
        std::optional<std::string> script;
        if (json) {
            // The mere presence of the key selects the mediation function; its value is not looked
            // at.
            const char* function = parameters->contains(kMediationParameter) ? kMediationGetAdFunction : kGetAdFunction;
            script = std::string(function) + "(" + *json + ");";
        }
        self->lockQueue_->async([self, delegate, key, parameters = std::move(parameters), sent = script.has_value()] {
            auto recorder = delegate->adLoadActionTimeRecorder();
            if (parameters && recorder) {
                // The text is split at commas, so "101,102" adds two IDs, "101" and "102". A value
                // that is not a string is ignored.
                if (const platform::Value* eid = parameters->find("eid"); eid && eid->isString()) {
                    std::stringstream pieces(*eid->asString());
                    for (std::string piece; std::getline(pieces, piece, ',');) recorder->addExperimentID(piece);
                }
            }
            // The decrement and the booking happen in one turn, so renewPageOnceIdle sees the call
            // in one count or the other and cannot mistake the gap for an idle page.
            --self->locked_->adURLCallsBeingSent;
            if (!sent) {
                // This may have been the last call a due page was waiting for, and no reply will
                // come to trigger the renewal.
                self->renewPageOnceIdle();
                return;
            }
            self->locked_->pendingBuildAdURLDelegates[key] = delegate;
            // A call the page never answers ends like an unloadable page once its limit has passed.
            // The limit holds the booked calls, not the controller: a dropped controller lets its
            // page go at once (the engine keeps something for every message the page sent).
            const platform::Seconds timeout(self->locked_->adURLCallTimeoutInterval);
            // The timer is not cancelled when a reply arrives; it looks up its key, and a missing
            // entry means the call has already ended.
            self->lockQueue_->after(timeout, [locked = self->locked_, weakSelf = std::weak_ptr(self), key] {
                auto entry = locked->pendingBuildAdURLDelegates.find(key);
                if (entry == locked->pendingBuildAdURLDelegates.end()) return;
                std::vector<DelegatePtr> timedOut;
                timedOut.push_back(std::move(entry->second));
                locked->pendingBuildAdURLDelegates.erase(entry);
                // A page whose constants never came (an error page the server
                // answered with, a page whose script does not run) is due for a
                // new load at the next job; a working page that dropped one call stays.
                if (!locked->SDKCoreUpdateHandled) locked->pageNeverAnswered = true;
                deliverFailedJavaScriptFile(std::move(timedOut));
                if (auto self = weakSelf.lock()) self->renewPageOnceIdle();
            });
        });
        if (script) self->activeSDKCoreWebView()->enqueueJavaScriptCommand(*script);
    });
}

// Needs no controller, which lets the ad-URL time limit report the failure even after the
// controller is gone.
void DVASDKCoreController::deliverFailedJavaScriptFile(std::vector<DelegatePtr> delegates) {
    for (auto& delegate : delegates) {
        // The reference is dropped before the main queue can look, so only
        // the delegate's owner decides whether it still hears the failure.
        WeakDelegate weak = std::exchange(delegate, nullptr);
        platform::DispatchQueue::main()->async([weak] {
            if (auto strong = weak.lock()) strong->failedJavaScriptFile();
        });
    }
}

void DVASDKCoreController::failSentAdURLCalls() {
    platform::assertIsCurrent(*lockQueue_);
    std::vector<DelegatePtr> sent;
    for (auto& [id, delegate] : locked_->pendingBuildAdURLDelegates) sent.push_back(std::move(delegate));
    locked_->pendingBuildAdURLDelegates.clear();
    deliverFailedJavaScriptFile(std::move(sent));
}

// ---- Script-call jobs ----

void DVASDKCoreController::executeJavaScriptFromBlockWhenReadyWithCompletionBlock(ScriptBuilder builder,
                                                                                   CompletionBlock completion) {
    auto self = selfController();
    lockQueue_->async([self, builder = std::move(builder), completion = std::move(completion)] {
        // Called to advance the counter; the returned text is not needed, because the ID text is
        // made again from the key when the script is built.
        self->nextRequestID();
        const std::uint32_t key = self->locked_->requestID - 1;
        self->locked_->pendingJavaScriptBlocks[key] = builder;
        // An empty completion is not stored, so a script nobody waits for later counts neither as
        // in flight nor towards a time-out.
        if (completion) self->locked_->pendingJavaScriptBlockExecutionCompletionHandlers[key] = completion;
    });
    attemptToRefreshActiveWebViewSDKCore();
}

void DVASDKCoreController::executeExportedJavaScriptCommandParametersCompletionBlock(const std::string& name,
                                                                                     const platform::Value& parameters,
                                                                                     CompletionBlock completion) {
    // Read before the completion is moved into the call below; it tells the page whether a result
    // is expected.
    const bool returnResult = static_cast<bool>(completion);
    executeJavaScriptFromBlockWhenReadyWithCompletionBlock(
        [name, parameters, returnResult](const std::string& requestID) -> std::optional<std::string> {
            // The ID travels as text, and the page's result has to carry the same text to be
            // matched. For ID 5 and the command "run", the script is run({...}) with "request_id"
            // set to "5".
            platform::Dictionary command{{"request_id", requestID},
                                         {"return_result", returnResult ? 1 : 0},
                                         {"args", parameters}};
            platform::Error error;
            auto json = dva_JSONStringPretty(command, false, &error);
            // With no script, executePendingJavaScriptBlocks answers the completion with the
            // invalid-command error.
            if (!json) return std::nullopt;
            return name + "(" + *json + ")";
        },
        std::move(completion));
}

void DVASDKCoreController::executePendingJavaScriptBlocks() {
    platform::assertIsCurrent(*lockQueue_);
    // The table is taken out first, so the loop walks a map that nothing else touches. Keys
    // ascend, so scripts are sent in the order they were requested. The clear gives the moved-from
    // map a definite empty state.
    auto builders = std::move(locked_->pendingJavaScriptBlocks);
    locked_->pendingJavaScriptBlocks.clear();
    for (auto& [entryKey, builder] : builders) {
        const std::uint32_t key = entryKey;
        const std::string requestID = std::to_string(key);
        // Builders run on the lock queue. One that calls a method waiting on that queue, such as
        // pendingCounts, would wait for itself.
        std::optional<std::string> script = builder ? builder(requestID) : std::nullopt;
        CompletionBlock completion;
        auto entry = locked_->pendingJavaScriptBlockExecutionCompletionHandlers.find(key);
        if (entry != locked_->pendingJavaScriptBlockExecutionCompletionHandlers.end()) {
            completion = std::move(entry->second);
            locked_->pendingJavaScriptBlockExecutionCompletionHandlers.erase(entry);
        }
        if (!script) {
            // Completions reach their callers on the main queue, never on this queue.
            if (completion)
                callOnMain(std::move(completion), controllerError(kDVAErrorInternalError, kDVASDKCoreInvalidCommandMessage));
            continue;
        }
        // Sending before booking is sound here because a result is looked up on the lock queue,
        // which stays busy with this turn until the completion is in the table.
        activeSDKCoreWebView()->enqueueJavaScriptCommand(*script);
        if (!completion) continue;
        locked_->pendingJavaScriptCompletionHandlers[key] = std::move(completion);
        // The limit starts at sending, so time spent waiting for the page to load does not count
        // against it. A weak pointer keeps a pending timer from holding the controller.
        lockQueue_->after(platform::Seconds(locked_->SDKCoreJavaScriptCompletionBlockTimeoutInterval),
                          [locked = locked_, weakSelf = std::weak_ptr(selfController()), key] {
            auto pending = locked->pendingJavaScriptCompletionHandlers.find(key);
            if (pending == locked->pendingJavaScriptCompletionHandlers.end()) return;
            auto timedOut = std::move(pending->second);
            locked->pendingJavaScriptCompletionHandlers.erase(pending);
            callOnMain(std::move(timedOut), controllerError(kDVAErrorTimeout, kDVASDKCoreTimeoutMessage));
            // Comes after the entry is erased, so a call that timed out no longer keeps a due page
            // from being renewed.
            if (auto self = weakSelf.lock()) self->renewPageOnceIdle();
        });
    }
}

// ---- Page notification ----

void DVASDKCoreController::startJobsOnLoadedPage() {
    platform::assertIsCurrent(*lockQueue_);
    // When the page is due, both tables stay untouched, and the jobs are started by the renewed
    // page's notification.
    if (renewPageOnceIdle()) return;
    auto delegates = std::exchange(locked_->pendingActiveWebViewLoadDelegates, {});
    for (auto& delegate : delegates) asynchronouslyRequestURLForDelegate(delegate);
    executePendingJavaScriptBlocks();
}

void DVASDKCoreController::didFinishLoadingSDKCoreInSDKCoreWebView(const std::shared_ptr<DVASDKCoreWebView>&) {
    auto self = selfController();
    // The notification's page is not used; the active page and its state are read again on the
    // lock queue, since either may have changed by then.
    lockQueue_->async([self] {
        self->handleSDKCoreUpdate();
        auto page = self->activeSDKCoreWebView();
        const int state = page->state();
        if (state == DVASDKCoreWebViewStateLoaded) {
            self->startJobsOnLoadedPage();
        } else if (state == DVASDKCoreWebViewStateFailed) {
            // Ad-URL jobs fail with the page, while script jobs remain in their table for a later
            // load.
            auto delegates = std::exchange(self->locked_->pendingActiveWebViewLoadDelegates, {});
            deliverFailedJavaScriptFile(std::move(delegates));
            // Calls already queued on the failed page are dropped by it.
            self->failSentAdURLCalls();
        }
        // With the stamp at 0 the age is the whole clock reading: at 5000000 it exceeds 3600000,
        // so the next check finds the page stale.
        if (!page->hasSDKCoreLoadedAtLeastOnce()) self->locked_->lastWebViewRefreshTimestamp = 0;
        // Delegates are still here when the page is due for renewal or is loading again. The
        // notification fires once per registration, so without this line they would not hear of
        // the next load.
        if (!self->locked_->pendingActiveWebViewLoadDelegates.empty())
            self->observeSDKCoreWebViewForSDKCoreLoadRequestCompleted();
    });
}

// ---- Replies ----

DVASDKCoreController::DelegatePtr DVASDKCoreController::takeBuildAdURLDelegate(const std::optional<std::string>& requestID) {
    platform::assertIsCurrent(*lockQueue_);
    auto key = parseRequestID(requestID);
    if (!key) return nullptr;
    auto entry = locked_->pendingBuildAdURLDelegates.find(*key);
    if (entry == locked_->pendingBuildAdURLDelegates.end()) return nullptr;
    // Taking the entry out is what claims the call: a second reply with the same ID finds nothing
    // and is ignored.
    auto delegate = std::move(entry->second);
    locked_->pendingBuildAdURLDelegates.erase(entry);
    return delegate;
}

void DVASDKCoreController::answerBuildAdURLDelegate(const std::optional<std::string>& requestID,
                                                    std::function<void(DVASDKCoreControllerDelegate&)> taken,
                                                    std::function<void(DVASDKCoreControllerDelegate&)> deliver) {
    if (!requestID) return;
    auto self = selfController();
    lockQueue_->async([self, requestID, taken = std::move(taken), deliver = std::move(deliver)] {
        auto delegate = self->takeBuildAdURLDelegate(requestID);
        if (!delegate) return;
        // Runs as soon as the reply is matched, so a busy main queue does not lengthen timings
        // that end here.
        if (taken) taken(*delegate);
        self->renewPageOnceIdle();
        // As for failures: the lock queue lets go before the main queue looks.
        WeakDelegate weak = std::exchange(delegate, nullptr);
        platform::DispatchQueue::main()->async([weak, deliver] {
            if (auto strong = weak.lock()) deliver(*strong);
        });
    });
}

void DVASDKCoreController::SDKCoreZMSGHandlerLoadAdURLWithRequestIDParameters(const Handler&,
                                                                               const std::optional<std::string>& requestID,
                                                                               const platform::Dictionary& parameters) {
    answerBuildAdURLDelegate(
        requestID,
        [](DVASDKCoreControllerDelegate& delegate) {
            // The request timing ends on the lock queue when the reply is matched, and the network
            // timing starts on the main queue just before the delegate loads the URL. The wait
            // between them belongs to neither.
            if (auto recorder = delegate.adLoadActionTimeRecorder()) recorder->endTimingVariableWithName(kRequestURLVariable);
        },
        [parameters](DVASDKCoreControllerDelegate& delegate) {
            if (auto recorder = delegate.adLoadActionTimeRecorder())
                recorder->startTimingVariableWithName(kNetworkLoadVariable);
            delegate.loadAdURLWithParameters(parameters);
        });
}

void DVASDKCoreController::SDKCoreZMSGHandlerLoadAdWithRequestIDParameters(const Handler&,
                                                                            const std::optional<std::string>& requestID,
                                                                            const platform::Dictionary& parameters) {
    answerBuildAdURLDelegate(requestID, nullptr, [parameters](DVASDKCoreControllerDelegate& delegate) {
        // Stays null for a requested type without a case below; the delegate is still called, with
        // a null ad and no headers.
        std::shared_ptr<DVAAd> ad;
        switch (delegate.requestedAdType()) {
        case DVARequestedAdType::Plain: ad = DVAAd::createWithDictionary(parameters); break;
        case DVARequestedAdType::Banner: ad = DVABannerAd::createWithDictionary(parameters); break;
        case DVARequestedAdType::Interstitial: ad = DVAInterstitialAd::createWithDictionary(parameters); break;
        default: break;
        }
        if (ad && parameters.get("is_mediation").boolValue()) {
            ad->setResponseType(DVAAdResponseType::Mediation);
            // Existing headers are copied and extended, then set back as a whole, so those the
            // reply brought are kept unless they carry one of the two names set here.
            platform::Dictionary headers = ad->responseHeaders().value_or(platform::Dictionary{});
            headers.set("x-zoro-mediation", 1);
            headers.set("Content-Type", "application/json");
            ad->setResponseHeaders(headers);
        }
        // The headers are read from the ad again, so for a mediation reply they include the two
        // added above.
        delegate.loadAdHeaders(ad, ad ? ad->responseHeaders() : std::nullopt);
    });
}

void DVASDKCoreController::SDKCoreZMSGHandlerDidReceiveInvalidAdWithRequestIDParameters(
    const Handler& handler, const std::optional<std::string>& requestID, const platform::Dictionary& parameters) {
    // The server's text: cut short and limited in rate with the page's other lines.
    const platform::Value* errors = parameters.find("errors");
    auto page = handler ? handler->SDKCoreWebView() : nullptr;
    // Logged before the ID is looked up, so the line appears even when the reply matches no booked
    // call.
    DVAAdView::pageLogLimitOf(page ? page->adView() : nullptr)
        ->log("<Dovade> Invalid Request.", errors ? " " + errors->stringValue() : std::string());
    answerBuildAdURLDelegate(
        requestID,
        [](DVASDKCoreControllerDelegate& delegate) {
            if (auto recorder = delegate.adLoadActionTimeRecorder())
                recorder->cancelTimingVariableWithName(kRequestURLVariable);
        },
        [](DVASDKCoreControllerDelegate& delegate) { delegate.invalidJavaScriptRequest(); });
}

void DVASDKCoreController::SDKCoreZMSGHandlerDidReceiveResultActionWithRequestIDArguments(
    const Handler&, const std::string& requestID, const platform::Dictionary& arguments) {
    CompletionBlock completion;
    if (auto key = parseRequestID(requestID)) {
        // The completion is taken out under the lock queue but called after the wait ends. Called
        // inside, a completion that uses one of the waiting getters would block the queue on
        // itself.
        lockQueue_->sync([&] {
            auto entry = locked_->pendingJavaScriptCompletionHandlers.find(*key);
            // Leaves the lambda, not the method; the completion then stays empty and the check
            // below ends the method.
            if (entry == locked_->pendingJavaScriptCompletionHandlers.end()) return;
            completion = std::move(entry->second);
            locked_->pendingJavaScriptCompletionHandlers.erase(entry);
        });
    }
    // Reached with nothing to call for a malformed or unknown ID, a repeated result, or one that
    // arrives after its time-out.
    if (!completion) return;
    lockQueue_->async([self = selfController()] { self->renewPageOnceIdle(); });
    platform::Value result;
    std::optional<platform::Error> error;
    // The result is JSON text inside a string. If it is missing or not a string, the completion
    // gets a default value and no error from this step.
    if (const platform::Value* text = arguments.find("result"); text && text->isString()) {
        platform::Error decodingError;
        if (auto decoded = dva_decodedJSONObjectError(*text->asString(), &decodingError)) result = std::move(*decoded);
        else error = decodingError;
    }
    // A reported failure replaces any decoding error but leaves a decoded result in place, so a
    // reply with "result" set to "{}" and "fail" set to 1 hands the completion both. A "fail" of 0
    // is no failure.
    if (const platform::Value* fail = arguments.find("fail"); fail && fail->integerValue() >= 1) {
        const platform::Value& reason = arguments.get("fail_reason");
        error = DVARequestError::errorWithCodeCustomMessage(
            kDVAErrorInternalError, reason.isNull() ? std::nullopt : std::optional<std::string>(reason.stringValue()));
    }
    completion(result, error);
}

// ---- Inspection ----

DVASDKCoreController::PendingCounts DVASDKCoreController::pendingCounts() const {
    PendingCounts counts;
    // One wait reads all four, so the counts belong to the same moment. A script waiting with a
    // completion counts once, as unsent, and an ad-URL call on its way through the main queue
    // appears in none of them.
    lockQueue_->sync([&] {
        counts.waitingDelegates = locked_->pendingActiveWebViewLoadDelegates.size();
        counts.sentAdURLCalls = locked_->pendingBuildAdURLDelegates.size();
        counts.unsentScripts = locked_->pendingJavaScriptBlocks.size();
        counts.sentCompletions = locked_->pendingJavaScriptCompletionHandlers.size();
    });
    return counts;
}

bool DVASDKCoreController::isRefreshPaused() const {
    bool paused = false;
    lockQueue_->sync([&] { paused = locked_->refreshPaused; });
    return paused;
}

std::uint64_t DVASDKCoreController::lastWebViewRefreshTimestamp() const {
    // The stored value is 0 before the first refresh and again after a load notification from a
    // page that has not loaded even once.
    std::uint64_t timestamp = 0;
    lockQueue_->sync([&] { timestamp = locked_->lastWebViewRefreshTimestamp; });
    return timestamp;
}
