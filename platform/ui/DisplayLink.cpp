/*
 * Turns a repeating run-loop timer into refresh callbacks. Adding the link to a loop or resuming
 * it creates the timer, and pausing or invalidating removes it. The mutex guards the state, but
 * the action and the timer's invalidation run outside it, so an action may pause or invalidate its
 * own link.
 */
#include "platform/ui/DisplayLink.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"

namespace platform {

std::shared_ptr<DisplayLink> DisplayLink::create(ObjectPtr target, Action action) {
    return std::shared_ptr<DisplayLink>(new DisplayLink(std::move(target), std::move(action)));
}

// The timer's block holds the link only weakly, so the link can die while scheduled and must stop
// its timer here.
DisplayLink::~DisplayLink() {
    if (timer_) timer_->invalidate();
}

void DisplayLink::addToRunLoop(RunLoop& runLoop, const std::string& mode) {
    std::lock_guard lock(mutex_);
    // A paused link still records its loop and mode, which setPaused(false) later uses to schedule
    // it.
    if (!valid_ || runLoop_) return;
    runLoop_ = &runLoop;
    mode_ = mode;
    scheduleLocked();
}

// A timer exists exactly while the link is valid, scheduled and not paused.
void DisplayLink::scheduleLocked() {
    if (!valid_ || !runLoop_ || paused_ || (timer_ && timer_->isValid())) return;
    // A strong reference here would form a cycle of link, timer and block, and the link would
    // never be destroyed.
    std::weak_ptr<DisplayLink> weakSelf = std::static_pointer_cast<DisplayLink>(shared_from_this());
    timer_ = Timer::create(kRefreshInterval, true, [weakSelf](const std::shared_ptr<Timer>&) {
        if (auto self = weakSelf.lock()) self->tick();
    });
    runLoop_->addTimer(timer_, mode_);
}

void DisplayLink::tick() {
    ObjectPtr target;
    Action action;
    {
        std::lock_guard lock(mutex_);
        if (!valid_ || paused_) return;
        timestamp_ = Clock::current()->monotonic();
        // These copies keep the target and action alive through the call even if invalidate()
        // clears the members meanwhile.
        target = target_;
        action = action_;
    }
    if (action) action(target, std::static_pointer_cast<DisplayLink>(shared_from_this()));
}

void DisplayLink::invalidate() {
    std::shared_ptr<Timer> timer;
    ObjectPtr target;
    Action action;
    {
        std::lock_guard lock(mutex_);
        valid_ = false;
        // Swapping into locals declared outside the lock's scope delays their destruction until
        // the mutex is free, as a target's destructor may call back into the link.
        timer.swap(timer_);
        target.swap(target_);
        action.swap(action_);
    }
    if (timer) timer->invalidate();
}

bool DisplayLink::isValid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

bool DisplayLink::isPaused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

void DisplayLink::setPaused(bool paused) {
    std::shared_ptr<Timer> stopped;
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
        if (paused) {
            stopped.swap(timer_);
        } else {
            scheduleLocked();
        }
    }
    if (stopped) stopped->invalidate();
}

double DisplayLink::timestamp() const {
    std::lock_guard lock(mutex_);
    return timestamp_;
}

} // namespace platform
