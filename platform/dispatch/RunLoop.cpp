#include "platform/dispatch/RunLoop.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/dispatch/Timer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <glib.h>

namespace platform {

namespace {

// Static initialisers run on the thread that starts the process.
const std::thread::id gMainThreadId = std::this_thread::get_id();

double realNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The longest a pass sleeps without re-checking: predicates of runUntil may
// depend on state other threads change without waking the loop.
constexpr double kMaxSleepSlice = 0.01;

// A look at the event source costs what it holds (the GLib main context
// walks all its sources, and the web engine keeps one per navigation a page
// made, for as long as the page lives), whatever it has to dispatch. While
// work of ours keeps the loop busy, a pass looks at it only once this many
// times its last look's cost has gone by, so the looks take at most about
// 1 / (1 + kEventSourceShare) of the loop; an idle loop waits in the source
// itself, as before. The pause is bounded: a pump's time also counts the
// callbacks it dispatched, which may run the loop nested for long.
constexpr int kEventSourceShare = 1;
constexpr std::chrono::microseconds kLongestEventSourcePause{1000};

} // namespace

RunLoop& RunLoop::main() {
    static RunLoop* loop = [] {
        auto* l = new RunLoop();  // lives as long as the process
        l->thread_ = gMainThreadId;
        return l;
    }();
    return *loop;
}

RunLoop& RunLoop::current() {
    if (isMainThread()) return main();
    thread_local std::unique_ptr<RunLoop> loop(new RunLoop());
    return *loop;
}

bool RunLoop::isMainThread() { return std::this_thread::get_id() == gMainThreadId; }

RunLoop::RunLoop() : thread_(std::this_thread::get_id()) {
    listenedClock_ = Clock::current().get();
    jumpToken_ = Clock::addJumpListener([this] {
        // A clock installed: the timers set on the manual clock it replaced
        // end now, on the installing thread, so that none still looks valid until
        // this loop's next pass (an owner that restarts a timer only when it
        // has no valid one would otherwise keep the dead one).
        if (const Clock* current = Clock::current().get(); listenedClock_.exchange(current) != current)
            invalidateTimersOfReplacedClocks();
        wakeUp();
    });
}

RunLoop::~RunLoop() {
    Clock::removeJumpListener(jumpToken_);
    std::map<std::string, TimerQueue> timers;
    {
        std::lock_guard lock(mutex_);
        timers.swap(timers_);
        timerPlaces_.clear();
    }
    for (auto& [mode, queue] : timers)
        for (auto& [key, timer] : queue) {
            std::lock_guard lock(timer->mutex_);
            timer->runLoop_ = nullptr;
        }
}

namespace {
// The modes that work scheduled in the common modes runs in.
bool isCommonMode(const std::string& mode) { return mode == kDefaultRunLoopMode || mode == kTrackingRunLoopMode; }
} // namespace

bool RunLoop::modeMatches(const std::string& scheduled, const std::string& running) {
    return scheduled == running || (scheduled == kRunLoopCommonModes && isCommonMode(running));
}

std::vector<std::string> RunLoop::servedModes(const std::string& running) {
    if (isCommonMode(running)) return {running, kRunLoopCommonModes};
    return {running};
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, const std::string& mode) {
    if (!timer || !timer->isValid()) return;
    {
        std::lock_guard timerLock(timer->mutex_);
        if (timer->runLoop_ && timer->runLoop_ != this) {
            std::fprintf(stderr, "RunLoop: a timer cannot be scheduled on two run loops; ignored\n");
            return;
        }
        timer->runLoop_ = this;
    }
    {
        std::lock_guard lock(mutex_);
        // Invalidated meanwhile on another thread: its removal may already have passed.
        if (!timer->isValid()) return;
        auto& places = timerPlaces_[timer.get()];
        for (auto& place : places)
            if (place.mode == mode) return;
        const TimerKey key{timer->fireDate(), timerOrder_++};
        timers_[mode].emplace(key, timer);
        places.push_back({mode, key});
    }
    wakeUp();
}

void RunLoop::removeTimer(const Timer* timer) {
    std::lock_guard lock(mutex_);
    auto found = timerPlaces_.find(timer);
    if (found == timerPlaces_.end()) return;
    for (auto& place : found->second) {
        auto queue = timers_.find(place.mode);
        queue->second.erase(place.key);
        if (queue->second.empty()) timers_.erase(queue);
    }
    timerPlaces_.erase(found);
}

void RunLoop::placeTimerAgain(const Timer* timer) {
    std::lock_guard lock(mutex_);
    auto found = timerPlaces_.find(timer);
    if (found == timerPlaces_.end()) return;
    const double date = timer->fireDate();
    for (auto& place : found->second) {
        if (place.key.date == date) continue;
        auto& queue = timers_[place.mode];
        auto node = queue.extract(place.key);
        place.key = {date, timerOrder_++};
        node.key() = place.key;
        queue.insert(std::move(node));
    }
}

void RunLoop::timerDateChanged(const Timer* timer) {
    placeTimerAgain(timer);
    wakeUp();
}

void RunLoop::performBlock(std::function<void()> block, std::vector<std::string> modes) {
    if (!block || modes.empty()) return;  // in no mode: it would never run
    std::sort(modes.begin(), modes.end());
    modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
    auto entry = std::make_shared<PerformEntry>(PerformEntry{std::move(block), std::move(modes)});
    std::lock_guard lock(mutex_);
    const std::uint64_t order = performOrder_++;
    for (const auto& mode : entry->modes) performs_[mode].emplace(order, entry);
}

void RunLoop::enqueueDispatchBlock(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        dispatchBlocks_.push_back(std::move(block));
    }
    wakeUp();
}

void RunLoop::wakeUp() {
    std::function<void()> externalWakeup;
    {
        std::lock_guard lock(mutex_);
        wakeRequested_ = true;
        // The event source is only interrupted while the loop waits in it: a
        // pass in progress checks wakeRequested_ before it waits.
        if (waitingInEventSource_ > 0) externalWakeup = eventSource_.wakeup;
    }
    condition_.notify_all();
    if (externalWakeup) externalWakeup();
}

void RunLoop::setEventSource(EventSource source) {
    std::lock_guard lock(mutex_);
    eventSource_ = std::move(source);
}

void RunLoop::attachGLibMainContext() {
    EventSource source;
    source.pump = [](int timeoutMs) -> bool {
        GMainContext* context = g_main_context_default();
        if (timeoutMs <= 0) return g_main_context_iteration(context, FALSE);
        // Bound the blocking iteration with a timeout source of our own.
        GSource* timeout = g_timeout_source_new(static_cast<guint>(timeoutMs));
        g_source_set_callback(timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timeout, context);
        bool dispatched = g_main_context_iteration(context, TRUE);
        g_source_destroy(timeout);
        g_source_unref(timeout);
        return dispatched;
    };
    source.wakeup = [] { g_main_context_wakeup(g_main_context_default()); };
    setEventSource(std::move(source));
}

void RunLoop::invalidateTimersOfReplacedClocks() {
    std::vector<std::shared_ptr<Timer>> scheduled;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [mode, queue] : timers_)
            for (const auto& [key, timer] : queue) scheduled.push_back(timer);
    }
    for (const auto& timer : scheduled)
        if (timer->clockReplaced()) timer->invalidate();
}

bool RunLoop::fireDueTimers(const std::string& mode) {
    const auto clock = Clock::current();
    if (clock != lastClock_.lock()) {
        lastClock_ = clock;
        invalidateTimersOfReplacedClocks();
    }
    double now = clock->monotonic();
    std::vector<std::pair<double, std::shared_ptr<Timer>>> due;
    {
        std::lock_guard lock(mutex_);
        for (const auto& served : servedModes(mode)) {
            auto queue = timers_.find(served);
            if (queue == timers_.end()) continue;
            for (auto& [key, timer] : queue->second) {
                if (key.date > now) break;
                due.emplace_back(key.date, timer);
            }
        }
    }
    // A timer scheduled in two served modes fires once.
    std::sort(due.begin(), due.end(), [](auto& a, auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.get() < b.second.get();
    });
    due.erase(std::unique(due.begin(), due.end(), [](auto& a, auto& b) { return a.second == b.second; }), due.end());
    for (auto& [date, timer] : due) {
        // Checked again right before firing: an earlier timer of this pass may
        // have invalidated it or moved its date.
        if (!timer->isValid() || timer->fireDate() > now) continue;
        timer->fireFromRunLoop(now);
        // A repeating timer moved on to its next date (the pass computes its wait afterwards).
        placeTimerAgain(timer.get());
    }
    return !due.empty();
}

bool RunLoop::runPerformBlocks(const std::string& mode) {
    std::map<std::uint64_t, std::shared_ptr<PerformEntry>> ready;  // in arrival order, once each
    {
        std::lock_guard lock(mutex_);
        for (const auto& served : servedModes(mode)) {
            auto queue = performs_.find(served);
            if (queue == performs_.end()) continue;
            ready.insert(queue->second.begin(), queue->second.end());
        }
        for (auto& [order, entry] : ready)
            for (const auto& scheduled : entry->modes) {
                auto queue = performs_.find(scheduled);
                queue->second.erase(order);
                if (queue->second.empty()) performs_.erase(queue);
            }
    }
    for (auto& [order, entry] : ready) entry->block();
    return !ready.empty();
}

bool RunLoop::drainDispatchBlocks(const std::string& mode) {
    if (!modeMatches(kRunLoopCommonModes, mode)) return false;
    std::deque<std::function<void()>> blocks;
    {
        std::lock_guard lock(mutex_);
        blocks.swap(dispatchBlocks_);
    }
    for (auto& block : blocks) block();
    return !blocks.empty();
}

double RunLoop::secondsUntilNextTimer(const std::string& mode) {
    auto clock = Clock::current();
    double next = -1;
    {
        std::lock_guard lock(mutex_);
        for (const auto& served : servedModes(mode)) {
            auto queue = timers_.find(served);
            if (queue == timers_.end()) continue;
            // Invalidated timers leave their queues at once; one on its way out is passed over.
            for (auto& [key, timer] : queue->second) {
                if (!timer->isValid()) continue;
                if (next < 0 || key.date < next) next = key.date;
                break;
            }
        }
    }
    if (next < 0) return -1;
    // A manual clock only moves when a test advances it, which wakes us.
    if (clock->isManual()) return next <= clock->monotonic() ? 0 : -1;
    return std::max(0.0, next - clock->monotonic());
}

bool RunLoop::runOnce(const std::string& mode, double timeoutSeconds) {
    // Fatal in every build, not only where thread assertions are on: another
    // thread's loop would fire its timers and blocks beside their owner.
    if (!isCurrent()) detail::runLoopConfinementFailure(*this, CallSite::current());
    {
        std::lock_guard lock(mutex_);
        modeStack_.push_back(mode);
        wakeRequested_ = false;
    }
    bool handled = false;
    handled |= fireDueTimers(mode);
    handled |= drainDispatchBlocks(mode);
    handled |= runPerformBlocks(mode);
    EventSource source;
    {
        std::lock_guard lock(mutex_);
        source = eventSource_;
    }
    // A pass that ran work of ours pumps the event source only once the
    // pause after its last pump has gone by (see kEventSourceShare).
    if (source.pump && (!handled || std::chrono::steady_clock::now() >= nextEventPump_))
        handled |= pumpEventSource(source, 0);

    if (!handled && timeoutSeconds > 0) {
        double wait = timeoutSeconds;
        double untilTimer = secondsUntilNextTimer(mode);
        if (untilTimer >= 0) wait = std::min(wait, untilTimer);
        if (wait > 0) {
            if (source.pump) {
                bool pending;
                {
                    std::lock_guard lock(mutex_);
                    pending = wakeRequested_ || !dispatchBlocks_.empty();
                    if (!pending) ++waitingInEventSource_;
                }
                if (!pending) {
                    handled |= pumpEventSource(source, std::max(1, static_cast<int>(wait * 1000)));
                    std::lock_guard lock(mutex_);
                    --waitingInEventSource_;
                }
            } else {
                std::unique_lock lock(mutex_);
                condition_.wait_for(lock, std::chrono::duration<double>(wait),
                                    [&] { return wakeRequested_ || !dispatchBlocks_.empty(); });
            }
            handled |= fireDueTimers(mode);
            handled |= drainDispatchBlocks(mode);
        }
    }
    {
        std::lock_guard lock(mutex_);
        modeStack_.pop_back();
    }
    return handled;
}

bool RunLoop::pumpEventSource(const EventSource& source, int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    const bool dispatched = source.pump(timeoutMs);
    const auto end = std::chrono::steady_clock::now();
    // A pump that waited says nothing of what a look at the source costs.
    const auto pause = std::chrono::duration_cast<std::chrono::microseconds>(kEventSourceShare * (end - start));
    nextEventPump_ = timeoutMs > 0 ? end : end + std::min(pause, kLongestEventSourcePause);
    return dispatched;
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds, const std::string& mode) {
    double deadline = realNow() + timeoutSeconds;
    while (true) {
        if (predicate()) return true;
        double remaining = deadline - realNow();
        if (remaining <= 0) return predicate();
        runOnce(mode, std::min(remaining, kMaxSleepSlice));
    }
}

void RunLoop::run() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = false;
    }
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
        }
        runOnce(kDefaultRunLoopMode, 1.0);
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wakeUp();
}

std::string RunLoop::currentMode() const {
    std::lock_guard lock(mutex_);
    return modeStack_.empty() ? std::string() : modeStack_.back();
}

} // namespace platform

#if defined(__SANITIZE_ADDRESS__)
// The web engine's and the GLib-based libraries the main loop pumps (GTK,
// GStreamer) keep process-lifetime allocations (font caches, JIT, D-Bus, GTK
// state, type registries) that the leak checker would report at exit in every
// program that used them. The list lives beside the loop every program runs,
// so each program with the platform has it, whichever parts it links. GLib is
// built without frame pointers, so the checker's fast unwinder stops at
// g_malloc and cannot tell whose block it was; those are let go too (our own
// code frees what GLib hands it at once). Cairo is the same: GTK keeps blocks
// it had cairo make when a web view's page is first pictured in some windows,
// and the unwinder stops at cairo.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libdbus-1.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libepoxy.so\n"
           "leak:libX11.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libatspi.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:g_malloc\n"
           "leak:libcairo.so\n";
}
#endif
