// WebViewCore: the page's web process, seen from here: whether it is the
// view's own, its id (told as the view's page is made there), what it has
// taken from the machine, and whether it still answers (the liveness probes
// and memory watch of an own process, and the hang check of any process
// that may have stopped answering).
#include "platform/web/WebViewCore+Internal.h"

#include <chrono>
#include <memory>
#include <optional>

namespace platform {

namespace {
// The web-process extension's message to a view whose page it has just made
// in its process: the process's id (the engine tells none).
constexpr const char* kProcessIdentifierMessage = "kestrane.processIdentifier";

double monotonicSeconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }
} // namespace

void WebViewCore::setRunsInOwnProcess() {
    if (wantsOwnProcess_) return;
    wantsOwnProcess_ = true;
    // Before its first load the view moves at once; otherwise with its next engine view.
    const bool untouched = committedURI_.empty() && !provisional_ && !allowanceWait_ && !awaitingStart_ &&
                           !replacementPending_ && !webkit_web_view_is_loading(asEngineWebView(view_));
    if (untouched) replaceEngineView();
}

void WebViewCore::armOwnProcessWatch(unsigned WebViewCore::*tick, Seconds interval, void (WebViewCore::*step)()) {
    if (!wantsOwnProcess_ || this->*tick) return;
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
    this->*tick = afterRealTime(static_cast<double>(milliseconds), [tick, step](WebViewCore& core) {
        core.*tick = 0;
        (core.*step)();
    });
}

void WebViewCore::endOwnProcess(const char* reason) {
    ++livenessProbe_;  // an answer still on its way is no news
    liveness_.reset();
    endReason_ = reason;
    webkit_web_view_terminate_web_process(asEngineWebView(view_));
}

void WebViewCore::processStarted(int identifier) {
    // A view's page is made in a process once, before its loads go there;
    // the engine makes it again only in another process.
    if (identifier <= 0 || identifier == processIdentifier_) return;
    forgetProcess();
    processIdentifier_ = identifier;
    const std::optional<WebProcessUsage> usage = readWebProcessUsage(identifier);
    processCPUAtStart_ = usage ? usage->cpuSeconds : 0;
    watchLiveness();
    watchMemory();
}

void WebViewCore::forgetProcess() {
    processIdentifier_ = 0;
    processCPUAtStart_ = 0;
    ++livenessProbe_;
    liveness_.reset();
    memoryReading_ = {};
}

gboolean WebViewCoreSignals::onUserMessage(::WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (g_strcmp0(webkit_user_message_get_name(message), kProcessIdentifierMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_INT32))
        static_cast<WebViewCore*>(data)->processStarted(g_variant_get_int32(parameters));
    return TRUE;
}

void WebViewCore::watchLiveness() {
    armOwnProcessWatch(&WebViewCore::livenessTick_, liveness_.nextTickIn(monotonicSeconds()), &WebViewCore::livenessTick);
}

void WebViewCore::livenessTick() {
    // Real time, read at ticks of this loop: a stall of the app's own main
    // thread is never taken for the page's (WebProcessLiveness).
    if (!processIdentifier_) return;  // watched again from the next process
    if (WebEngine::shared().openScriptDialogs(processSerial_) > 0) {
        // A dialog on screen holds the page, which waits for a person.
        ++livenessProbe_;
        liveness_.reset();
    } else {
        const std::optional<WebProcessUsage> usage = webProcessUsage();
        switch (liveness_.tick(monotonicSeconds(), usage ? usage->cpuSeconds : -1,
                               WebEngine::shared().hangGracePeriod().count())) {
        case WebProcessLiveness::Step::End: endOwnProcess(kUnansweringProcessReason); return;
        case WebProcessLiveness::Step::Probe: sendLivenessProbe(); break;
        case WebProcessLiveness::Step::Wait: break;
        }
    }
    watchLiveness();
}

bool WebViewCore::memoryWithinReachOfLimit(std::uint64_t bytes, double growthPerSecond, std::uint64_t limitBytes) {
    const double reach = growthPerSecond > 0 ? growthPerSecond * kMemoryReachSeconds : 0;
    return static_cast<double>(bytes) + reach >= static_cast<double>(limitBytes);
}

void WebViewCore::watchMemory() {
    armOwnProcessWatch(&WebViewCore::memoryTick_, kMemoryWatchInterval, &WebViewCore::memoryTick);
}

void WebViewCore::memoryTick() {
    if (!processIdentifier_) return;  // watched again from the next process
    if (memoryWatchEndsProcess()) {
        endOwnProcess(kMemoryLimitReason);
        return;
    }
    watchMemory();
}

bool WebViewCore::memoryWatchEndsProcess() {
    const std::optional<WebProcessUsage> usage = webProcessUsage();
    if (!usage) return false;
    MemoryReading& last = memoryReading_;
    if (usage->processIdentifier != last.process) last = MemoryReading{usage->processIdentifier};
    // The growth since the last reading, per second of real time.
    const std::int64_t now = g_get_monotonic_time();
    const double resident = static_cast<double>(usage->residentBytes);
    const double seconds = static_cast<double>(now - last.at) / 1e6;
    const double growthPerSecond =
        last.at && now > last.at ? (resident - static_cast<double>(last.resident)) / seconds : 0;
    last.resident = usage->residentBytes;
    last.at = now;
    const std::uint64_t limit = static_cast<std::uint64_t>(WebEngine::shared().webProcessMemoryLimitMiB()) << 20;
    // The resident figure counts every shared page whole, so it is never
    // below the proportional one: far from the limit, that is the answer.
    if (!memoryWithinReachOfLimit(usage->residentBytes, growthPerSecond, limit)) return false;
    const auto exactInterval = std::chrono::duration_cast<std::chrono::microseconds>(kMemoryExactInterval).count();
    if (last.exact && now - last.exactAt < exactInterval) {
        // The exact figure of less than a second ago, carried forward by what the process took or gave back since.
        const double carried = static_cast<double>(last.exact) + resident - static_cast<double>(last.residentAtExact);
        if (!memoryWithinReachOfLimit(carried > 0 ? static_cast<std::uint64_t>(carried) : 0, growthPerSecond, limit))
            return false;
    }
    const std::optional<std::uint64_t> exact = readProportionalSetBytes(usage->processIdentifier);
    if (!exact) return false;
    last.exact = *exact;
    last.residentAtExact = usage->residentBytes;
    last.exactAt = now;
    return memoryWithinReachOfLimit(*exact, growthPerSecond, limit);
}

void WebViewCore::sendLivenessProbe() {
    struct Probe {
        std::weak_ptr<WebViewCore> core;
        unsigned number;
    };
    liveness_.probeSent(monotonicSeconds());
    webkit_web_view_evaluate_javascript(
        asEngineWebView(view_), "0", -1, detail::kInternalWorld, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
            GError* error = nullptr;
            if (JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(asEngineWebView(source), result, &error))
                g_object_unref(value);
            if (error) g_error_free(error);
            auto core = probe->core.lock();
            if (!core || core->livenessProbe_ != probe->number) return;
            core->noteAlive();
            // A late answer: the process was in a task, and the next one is
            // measured from its start.
            if (core->liveness_.probeAnswered(monotonicSeconds()) && core->processIdentifier_) core->sendLivenessProbe();
        },
        new Probe{weak_from_this(), ++livenessProbe_});
}

std::optional<WebProcessUsage> WebViewCore::webProcessUsage() const {
    std::optional<WebProcessUsage> usage = readWebProcessUsage(processIdentifier_);
    if (!usage) return usage;
    usage->viewsSharingProcess = WebEngine::shared().viewsInProcess(processSerial_);
    usage->cpuSecondsAtViewStart = std::min(processCPUAtStart_, usage->cpuSeconds);
    return usage;
}

namespace {
struct HangProbe {
    std::weak_ptr<WebViewCore> core;
    unsigned number;
};
} // namespace

void WebViewCore::processBecameUnresponsive() {
    // Views made from now on get a fresh process, unless they do already. A
    // process that has not started a page yet (it has not taken its local
    // files) is still starting, which on a busy machine outlasts the engine's
    // patience: a fresh one would start as slowly, so views go on joining it,
    // and the check below ends it should it never start.
    WebEngine& engine = WebEngine::shared();
    WebKitWebContext* context = webkit_web_view_get_context(view_);
    if (engine.relatedViewSerial(context) == processSerial_ && engine.localFilesGiven(processSerial_))
        engine.retireRelatedView(context);
    if (hangTimer_) return;
    // The process runs scripts again as soon as it is merely busy no more:
    // an answer to this probe (unless the engine still finds the process
    // unresponsive: then the check starts over), or the engine's own word,
    // ends the check.
    const unsigned number = ++hangProbe_;
    probeAnswered_ = false;
    webkit_web_view_evaluate_javascript(
        view_, "0", -1, detail::kInternalWorld, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<HangProbe> probe(static_cast<HangProbe*>(data));
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(asEngineWebView(source), result, &error))
                g_object_unref(value);
            if (error) g_error_free(error);
            auto core = probe->core.lock();
            if (!core || core->hangProbe_ != probe->number) return;
            core->probeAnswered_ = true;
            if (webkit_web_view_get_is_web_process_responsive(core->view_)) core->processAnswersAgain();
        },
        new HangProbe{weak_from_this(), number});
    signsAtSuspicion_ = engine.signsOfLife(processSerial_);
    // Real time, like the engine's own responsiveness check.
    const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(engine.hangGracePeriod());
    hangTimer_ = afterRealTime(static_cast<double>(grace.count()), [](WebViewCore& core) {
        core.hangTimer_ = 0;
        // A process that answered, or whose pages did anything meanwhile,
        // runs, however slowly (a new process on a busy machine); it is
        // checked again while the engine still finds it unresponsive. A
        // script dialog on screen holds every page of its process: no hang
        // yet, and the process is checked again until the dialog is closed.
        WebEngine& engine = WebEngine::shared();
        const bool alive = core.probeAnswered_ || engine.signsOfLife(core.processSerial_) != core.signsAtSuspicion_;
        if (alive) {
            if (!webkit_web_view_get_is_web_process_responsive(core.view_)) core.processBecameUnresponsive();
        } else if (engine.openScriptDialogs(core.processSerial_) > 0) {
            core.processBecameUnresponsive();
        } else {
            webkit_web_view_terminate_web_process(core.view_);
        }
    });
}

void WebViewCore::processAnswersAgain() {
    ++hangProbe_;
    if (hangTimer_) g_source_remove(hangTimer_);
    hangTimer_ = 0;
}

void WebViewCoreSignals::onResponsive(::WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebViewCore*>(data);
    if (webkit_web_view_get_is_web_process_responsive(view)) self->processAnswersAgain();
    else self->processBecameUnresponsive();
}

} // namespace platform
