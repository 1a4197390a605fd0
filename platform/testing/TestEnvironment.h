#pragma once
// The test environment: every test process gets a fresh app container
// directory (KESTRANE_CONTAINER), and helpers to install a manual clock and
// drive the main run loop.
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"

#include <functional>
#include <memory>
#include <string>

namespace platform::testing {

// The container directory made for this test process.
const std::string& containerDirectory();

// Installs a manual clock for the lifetime of the object, then restores the system clock.
class ManualClockScope {
public:
    explicit ManualClockScope(double wallStart = 1767225600.0);
    ~ManualClockScope();
    ManualClock& clock() { return *clock_; }
    void advance(double seconds) { clock_->advance(seconds); }

private:
    std::shared_ptr<ManualClock> clock_;
};

// Runs the main loop until the predicate holds or `timeoutSeconds` of real time pass.
inline bool runMainUntil(const std::function<bool()>& predicate, double timeoutSeconds = 5.0) {
    return RunLoop::main().runUntil(predicate, timeoutSeconds);
}

// Runs the main loop for a short real-time slice, handling whatever is ready.
void spinMain(double seconds = 0.02);

} // namespace platform::testing
