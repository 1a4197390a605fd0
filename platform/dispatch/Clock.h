#pragma once
// The one source of time. Production code reads Clock::current(); tests
// install a ManualClock and advance it, and every timer, run loop and
// dispatch `after` observes the change.
#include "platform/dispatch/Seconds.h"

#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic scale with an arbitrary origin.
    virtual double monotonic() const = 0;
    // Seconds since 1970-01-01 UTC.
    virtual double wall() const = 0;
    // Seconds since the device booted.
    virtual double boot() const = 0;
    // True when time only moves when a test says so.
    virtual bool isManual() const { return false; }

    static std::shared_ptr<Clock> current();
    // Installs a clock (nullptr restores the system clock) and wakes every waiter.
    static void install(std::shared_ptr<Clock> clock);

    // Listeners are told when time jumps (a manual clock advanced, a clock
    // installed); run loops and the `after` scheduler use this to re-check
    // their deadlines. Returns a token for removeJumpListener.
    static int addJumpListener(std::function<void()> listener);
    static void removeJumpListener(int token);

protected:
    static void notifyJump();
};

class SystemClock final : public Clock {
public:
    double monotonic() const override;
    double wall() const override;
    double boot() const override;
};

class ManualClock final : public Clock {
public:
    // Starts at the given wall time (default 2026-01-01), monotonic 1000 s, boot 500 s.
    explicit ManualClock(double wallStart = 1767225600.0);
    double monotonic() const override;
    double wall() const override;
    double boot() const override;
    bool isManual() const override { return true; }

    // Moves every scale forward (negative values are ignored) and wakes waiters.
    void advance(Seconds span);
    // Sets the wall clock alone (as when the user changes the device's time).
    void setWall(double secondsSince1970);

private:
    mutable std::mutex mutex_;
    double monotonic_ = 1000.0;
    double wall_;
    double boot_ = 500.0;
};

} // namespace platform
