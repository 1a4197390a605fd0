/*
 * Keeps the process-wide current clock and tells registered listeners when time is changed by hand
 * or the clock is swapped. One mutex guards the clock, the listeners and the token counter, while
 * each manual clock guards its own scales with another. Changes are made under a lock and
 * announced after its release. Readers share ownership of the clock, so a replaced one lives until
 * its last holder lets go.
 */
#include "platform/dispatch/Clock.h"

#include <atomic>
#include <chrono>
#include <map>
#include <time.h>

namespace platform {

namespace {

struct ClockState {
    std::mutex mutex;
    std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    std::map<int, std::function<void()>> listeners;
    int nextToken = 1;
};

ClockState& state() {
    static ClockState* s = new ClockState();  // outlives every static user
    return *s;
}

double readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    // For example, 5 s and 250000000 ns give 5.25.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

std::shared_ptr<Clock> Clock::current() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.clock;
}

void Clock::install(std::shared_ptr<Clock> clock) {
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.clock = clock ? std::move(clock) : std::make_shared<SystemClock>();
    }
    notifyJump();
}

int Clock::addJumpListener(std::function<void()> listener) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Tokens count up from 1 and are not reused after a removal, so a stale one cannot remove a
    // newer listener.
    int token = s.nextToken++;
    s.listeners[token] = std::move(listener);
    return token;
}

void Clock::removeJumpListener(int token) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.listeners.erase(token);
}

void Clock::notifyJump() {
    std::map<int, std::function<void()>> listeners;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        // Copied so that listeners run unlocked and may call current() or add and remove listeners
        // without deadlock. A listener removed after the copy can still be called once.
        listeners = s.listeners;
    }
    for (auto& [token, listener] : listeners) listener();
}

double SystemClock::monotonic() const { return readClock(CLOCK_MONOTONIC); }
double SystemClock::wall() const { return readClock(CLOCK_REALTIME); }
double SystemClock::boot() const { return readClock(CLOCK_BOOTTIME); }

ManualClock::ManualClock(double wallStart) : wall_(wallStart) {}

double ManualClock::monotonic() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

double ManualClock::wall() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

double ManualClock::boot() const {
    std::lock_guard lock(mutex_);
    return boot_;
}

void ManualClock::advance(Seconds span) {
    const double seconds = span.count();
    // Written as a negation so that NaN is turned away along with zero and negative spans.
    if (!(seconds > 0)) return;
    {
        std::lock_guard lock(mutex_);
        monotonic_ += seconds;
        wall_ += seconds;
        boot_ += seconds;
    }
    notifyJump();
}

void ManualClock::setWall(double secondsSince1970) {
    {
        std::lock_guard lock(mutex_);
        wall_ = secondsSince1970;
    }
    notifyJump();
}

} // namespace platform
