#pragma once
// RunLoop: the per-thread event loop. The main thread's loop runs timers,
// perform-blocks, the main dispatch queue and (when attached) the GLib main
// context, so the web engine shares the one loop with everything else.
// A pass costs what it runs, not what waits: timers are kept by fire date
// and perform-blocks by arrival, each per mode they were scheduled in, so a
// pass only looks at the fronts of the (at most two) modes it serves.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

class Clock;
class Timer;

inline constexpr const char* kDefaultRunLoopMode = "kCFRunLoopDefaultMode";
inline constexpr const char* kRunLoopCommonModes = "kCFRunLoopCommonModes";
inline constexpr const char* kTrackingRunLoopMode = "UITrackingRunLoopMode";

class RunLoop {
public:
    // The main thread's loop (the thread that started the process).
    static RunLoop& main();
    // The calling thread's loop, made on first use.
    static RunLoop& current();
    static bool isMainThread();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Schedules a timer in a mode (or the common modes). A timer lives on one loop.
    void addTimer(const std::shared_ptr<Timer>& timer, const std::string& mode = kDefaultRunLoopMode);
    // Queues a block that runs the next time the loop runs in one of the modes.
    // Like the platform, this does not wake a sleeping loop.
    void performBlock(std::function<void()> block, std::vector<std::string> modes = {kRunLoopCommonModes});
    // Wakes the loop if it is waiting.
    void wakeUp();

    // Runs one pass in `mode`, waiting at most `timeoutSeconds` of real time
    // for something to do. Returns true when any source was handled.
    bool runOnce(const std::string& mode = kDefaultRunLoopMode, double timeoutSeconds = 0);
    // Runs until the predicate holds or `timeoutSeconds` of real time pass; returns the predicate's last value.
    bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds = 5.0,
                  const std::string& mode = kDefaultRunLoopMode);
    // Runs in the default mode until stop().
    void run();
    void stop();

    // The mode of the innermost pass in progress, empty when not running.
    std::string currentMode() const;
    bool isCurrent() const { return std::this_thread::get_id() == thread_; }
    // The thread the loop belongs to.
    std::thread::id threadID() const { return thread_; }

    // Blocks of the main dispatch queue (served in the common modes).
    void enqueueDispatchBlock(std::function<void()> block);

    // An external event source pumped by the loop (the GLib main context).
    struct EventSource {
        // Handles pending events, waiting at most timeoutMs (0: do not block).
        // Returns true when it dispatched anything.
        std::function<bool(int timeoutMs)> pump;
        // Interrupts a blocked pump from any thread.
        std::function<void()> wakeup;
    };
    void setEventSource(EventSource source);
    // Attaches the default GLib main context as the event source (main loop only).
    void attachGLibMainContext();

private:
    RunLoop();
    friend class Timer;
    // A timer's place in the queue of one mode: its fire date when placed,
    // then the order it was placed in.
    struct TimerKey {
        double date;
        std::uint64_t order;
        bool operator<(const TimerKey& other) const {
            return date != other.date ? date < other.date : order < other.order;
        }
    };
    using TimerQueue = std::map<TimerKey, std::shared_ptr<Timer>>;
    struct TimerPlace {
        std::string mode;
        TimerKey key;
    };
    struct PerformEntry {
        std::function<void()> block;
        std::vector<std::string> modes;
    };
    using PerformQueue = std::map<std::uint64_t, std::shared_ptr<PerformEntry>>;  // by arrival

    static bool modeMatches(const std::string& scheduled, const std::string& running);
    // The scheduled modes a pass in `running` serves: itself, and the common modes for the default and tracking modes.
    static std::vector<std::string> servedModes(const std::string& running);
    bool fireDueTimers(const std::string& mode);
    void invalidateTimersOfReplacedClocks();
    bool runPerformBlocks(const std::string& mode);
    bool drainDispatchBlocks(const std::string& mode);
    double secondsUntilNextTimer(const std::string& mode);
    void removeTimer(const Timer* timer);
    // Pumps the event source, noting when the next pass that runs work of ours may look at it again.
    bool pumpEventSource(const EventSource& source, int timeoutMs);
    // Places a scheduled timer again by its current fire date (fired and repeating)...
    void placeTimerAgain(const Timer* timer);
    // ...and wakes the loop (moved from any thread).
    void timerDateChanged(const Timer* timer);

    std::thread::id thread_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool wakeRequested_ = false;
    bool stopRequested_ = false;
    std::map<std::string, TimerQueue> timers_;  // by scheduled mode
    std::unordered_map<const Timer*, std::vector<TimerPlace>> timerPlaces_;
    std::uint64_t timerOrder_ = 0;
    // The clock of the last pass that fired timers (the loop's thread only):
    // when another is installed, the timers set on a manual clock are invalidated.
    std::weak_ptr<Clock> lastClock_;
    std::map<std::string, PerformQueue> performs_;  // by scheduled mode
    std::uint64_t performOrder_ = 0;
    std::deque<std::function<void()>> dispatchBlocks_;
    std::vector<std::string> modeStack_;
    EventSource eventSource_;
    int waitingInEventSource_ = 0;  // passes blocked in eventSource_.pump, to be woken through it
    std::chrono::steady_clock::time_point nextEventPump_;  // loop thread only
    int jumpToken_ = 0;
    std::atomic<const Clock*> listenedClock_{nullptr};  // the clock the jump listener saw last
};

} // namespace platform
