#pragma once
// DisplayLink: calls its action once per screen refresh (60 per second on the
// clock) on the run loop it was added to. The link holds its target strongly
// until it is invalidated. A paused link does not tick. timestamp() is the
// clock's monotonic time of the latest tick; the frame then being prepared is
// shown at timestamp() + duration().
//
// Threading: add, pause and invalidate from any thread; the action runs on the
// run loop's thread. Ticks follow Clock::current(), so under a manual clock a
// test moves the link by advancing the clock.
#include "platform/dispatch/Seconds.h"
#include "platform/runtime/Object.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class RunLoop;
class Timer;

class DisplayLink : public Object {
public:
    using Action = std::function<void(const ObjectPtr& target, const std::shared_ptr<DisplayLink>& link)>;
    static constexpr Seconds kRefreshInterval{1.0 / 60.0};

    static std::shared_ptr<DisplayLink> create(ObjectPtr target, Action action);
    ~DisplayLink() override;

    // Schedules the link on a loop (one loop per link; later calls are ignored).
    void addToRunLoop(RunLoop& runLoop, const std::string& mode);
    // Unschedules the link for good and lets go of its target.
    void invalidate();
    bool isValid() const;

    bool isPaused() const;
    void setPaused(bool paused);

    double timestamp() const;
    double duration() const { return kRefreshInterval.count(); }

private:
    DisplayLink(ObjectPtr target, Action action) : target_(std::move(target)), action_(std::move(action)) {}
    void scheduleLocked();
    void tick();

    mutable std::mutex mutex_;
    ObjectPtr target_;
    Action action_;
    RunLoop* runLoop_ = nullptr;
    std::string mode_;
    std::shared_ptr<Timer> timer_;
    bool paused_ = false;
    bool valid_ = true;
    double timestamp_ = 0;
};

} // namespace platform
