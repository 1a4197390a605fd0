#pragma once
// Timer: fires a block or a target's action on a run loop, once or repeatedly.
// Fire dates are on Clock::current()->monotonic(). An invalidated timer never
// fires again, even when it is already due in the current pass of its loop.
// A date set while a manual clock is installed belongs to that clock: once the
// clock is replaced (a test's clock at its end), the timer's loop invalidates
// it as the next clock is installed, since its date means nothing there.
// Owners that keep a timer check isValid(), not only that they hold one.
#include "platform/dispatch/Seconds.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class Clock;
class RunLoop;

class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Block = std::function<void(const std::shared_ptr<Timer>&)>;

    // An unscheduled timer; add it to a run loop with RunLoop::addTimer.
    static std::shared_ptr<Timer> create(Seconds interval, bool repeats, Block block);
    // The target form: the timer holds `target` strongly until it is
    // invalidated, and calls `action` with the timer; `userInfo` rides along.
    static std::shared_ptr<Timer> create(Seconds interval, ObjectPtr target,
                                         std::function<void(const ObjectPtr&, const std::shared_ptr<Timer>&)> action,
                                         Value userInfo, bool repeats);
    // Created and scheduled on the current thread's run loop in the default mode.
    static std::shared_ptr<Timer> scheduled(Seconds interval, bool repeats, Block block);

    // Fires now (a one-shot timer is invalidated afterwards); a no-op when invalid.
    void fire();
    void invalidate();
    bool isValid() const { return valid_.load(); }

    double fireDate() const;
    void setFireDate(double monotonicSeconds);
    Seconds timeInterval() const { return Seconds(interval_); }
    Seconds tolerance() const;
    void setTolerance(Seconds tolerance);
    bool repeats() const { return repeats_; }
    const Value& userInfo() const { return userInfo_; }

private:
    friend class RunLoop;
    Timer(double interval, bool repeats) : interval_(interval), repeats_(repeats) {}
    // Called by the run loop when due: fires and computes the next date.
    void fireFromRunLoop(double now);
    // Notes the clock a new fire date is on (with mutex_ held).
    void noteClockLocked();
    // Whether the date was set on a manual clock that is no longer installed.
    bool clockReplaced() const;

    mutable std::mutex mutex_;
    double interval_;
    bool repeats_;
    double fireDate_ = 0;
    // The manual clock fireDate_ was set on, if it was.
    bool onManualClock_ = false;
    std::weak_ptr<Clock> manualClock_;
    double tolerance_ = 0;
    std::atomic<bool> valid_{true};
    std::atomic<bool> firing_{false};  // a block running the loop nested must not fire it again
    Block block_;
    ObjectPtr target_;
    std::function<void(const ObjectPtr&, const std::shared_ptr<Timer>&)> action_;
    Value userInfo_;
    RunLoop* runLoop_ = nullptr;
};

} // namespace platform
