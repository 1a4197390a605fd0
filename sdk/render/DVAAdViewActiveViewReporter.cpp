/*
 * Passes start and stop on to a weakly held observer; reporting_ gates both stop paths, so a
 * refused start is followed by no stop.
 */
#include "sdk/render/DVAAdViewActiveViewReporter.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"

DVAAdViewActiveViewReporter::~DVAAdViewActiveViewReporter() {
    if (!reporting_) return;
    // The block captures the observer, not this, which may be gone when it runs.
    if (auto observer = observer_.lock())
        platform::DispatchQueue::main()->async(
            [observer] { observer->activeViewMonitoringDidStop(kDVAAdViewActiveViewReceiver); });
}

void DVAAdViewActiveViewReporter::start() {
    platform::assertIsMainThread();
    auto observer = observer_.lock();
    // With the observer gone this is false, and stop does nothing.
    reporting_ = observer && observer->activeViewMonitoringStarted(kDVAAdViewActiveViewReceiver);
}

void DVAAdViewActiveViewReporter::stop() {
    platform::assertIsMainThread();
    if (!reporting_) return;
    // Cleared first, so a stop made from within the observer's callback returns early.
    reporting_ = false;
    if (auto observer = observer_.lock()) observer->activeViewMonitoringDidStop(kDVAAdViewActiveViewReceiver);
}
