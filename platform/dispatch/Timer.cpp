/*
 * Keeps a timer's fire date, callback and validity, and leaves the waiting to the run loop it is
 * added to. The loop calls fireFromRunLoop(), which moves a repeating date on and then goes
 * through fire(). mutex_ guards the date, the callbacks and the loop pointer, and is released
 * before calls into the callback or the loop.
 */
#include "platform/dispatch/Timer.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"

#include <cmath>

namespace platform {

std::shared_ptr<Timer> Timer::create(Seconds span, bool repeats, Block block) {
    // Like the platform, a non-positive interval is taken as a tiny one.
    const double interval = span.count() > 0 ? span.count() : 0.0001;
    std::shared_ptr<Timer> timer(new Timer(interval, repeats));
    timer->block_ = std::move(block);
    timer->fireDate_ = Clock::current()->monotonic() + interval;
    timer->noteClockLocked();
    return timer;
}

std::shared_ptr<Timer> Timer::create(Seconds interval, ObjectPtr target,
                                     std::function<void(const ObjectPtr&, const std::shared_ptr<Timer>&)> action,
                                     Value userInfo, bool repeats) {
    // The empty block makes fire() skip its block step and call just the action.
    auto timer = create(interval, repeats, Block{});
    timer->target_ = std::move(target);
    timer->action_ = std::move(action);
    timer->userInfo_ = std::move(userInfo);
    return timer;
}

std::shared_ptr<Timer> Timer::scheduled(Seconds interval, bool repeats, Block block) {
    auto timer = create(interval, repeats, std::move(block));
    RunLoop::current().addTimer(timer, kDefaultRunLoopMode);
    return timer;
}

void Timer::fire() {
    if (!isValid() || firing_.exchange(true)) return;
    auto self = shared_from_this();
    Block block;
    ObjectPtr target;
    std::function<void(const ObjectPtr&, const std::shared_ptr<Timer>&)> action;
    {
        std::lock_guard lock(mutex_);
        // Copies let the callback invalidate its own timer without destroying the function it is
        // running in, and running it unlocked lets it call setFireDate().
        block = block_;
        target = target_;
        action = action_;
    }
    if (block) block(self);
    if (action) action(target, self);
    firing_ = false;
    if (!repeats_) invalidate();
}

void Timer::fireFromRunLoop(double now) {
    if (!isValid() || firing_) return;
    if (repeats_) {
        std::lock_guard lock(mutex_);
        // Skip the intervals that were missed, as the platform does.
        double missed = std::floor((now - fireDate_) / interval_) + 1;
        // Moving the date before firing lets a date set by the callback stand. With interval 1,
        // date 10 and now 12.5, floor(2.5) + 1 = 3 gives 13, still on the original grid; the
        // minimum of 1 moves it on even if now is before the date.
        fireDate_ += std::max(1.0, missed) * interval_;
    }
    fire();
}

void Timer::invalidate() {
    // The exchange lets one caller through, so the release and the removal from the loop happen
    // once.
    if (!valid_.exchange(false)) return;
    RunLoop* loop = nullptr;
    {
        std::lock_guard lock(mutex_);
        loop = runLoop_;
        runLoop_ = nullptr;
        // Release what the timer retains; the running block keeps its own copy.
        target_.reset();
        action_ = nullptr;
        block_ = nullptr;
    }
    if (loop) loop->removeTimer(this);
}

void Timer::noteClockLocked() {
    auto clock = Clock::current();
    onManualClock_ = clock->isManual();
    if (onManualClock_) manualClock_ = clock;
    else manualClock_.reset();
}

bool Timer::clockReplaced() const {
    std::lock_guard lock(mutex_);
    // A destroyed manual clock locks to null, which also differs from the installed one. The flag
    // tells that case from a date that was never on a manual clock.
    return onManualClock_ && manualClock_.lock() != Clock::current();
}

double Timer::fireDate() const {
    std::lock_guard lock(mutex_);
    return fireDate_;
}

void Timer::setFireDate(double monotonicSeconds) {
    RunLoop* loop;
    {
        std::lock_guard lock(mutex_);
        fireDate_ = monotonicSeconds;
        noteClockLocked();
        loop = runLoop_;
    }
    if (loop) loop->timerDateChanged(this);
}

Seconds Timer::tolerance() const {
    std::lock_guard lock(mutex_);
    return Seconds(tolerance_);
}

void Timer::setTolerance(Seconds tolerance) {
    std::lock_guard lock(mutex_);
    tolerance_ = tolerance.count() > 0 ? tolerance.count() : 0;
}

} // namespace platform
