/*
 * Creates a repeating timer on the main queue that sends a beacon command through the wrapped
 * executor until the wrapper is destroyed. Creation and invalidation are both queued blocks that
 * share the timer box, so neither needs the wrapper itself to be alive.
 */
#include "sdk/telemetry/DVAChronicleTimerCommandExecutor.h"

#include "platform/dispatch/DispatchQueue.h"
#include "sdk/foundation/DVABlockTimerTarget.h"

std::shared_ptr<DVAChronicleTimerCommandExecutor> DVAChronicleTimerCommandExecutor::createWithChronicleCommandExecutorTimeInterval(
    std::shared_ptr<DVAChronicleCommandExecuting> executor, double timeInterval) {
    std::shared_ptr<DVAChronicleTimerCommandExecutor> wrapper(
        new DVAChronicleTimerCommandExecutor(std::move(executor), timeInterval));
    std::weak_ptr<DVAChronicleTimerCommandExecutor> weakWrapper = wrapper;
    platform::DispatchQueue::main()->async([weakWrapper, box = wrapper->timerBox_, timeInterval] {
        const platform::Seconds interval(timeInterval);
        auto timer = DVATimerWithBlock(interval, true, interval / 10.0,
                                       [weakWrapper](const std::shared_ptr<platform::Timer>&) {
            // The box owns the timer and the wrapper owns the box, so a strong capture here would
            // form a cycle and the destructor that stops the timer would never run.
            if (auto strong = weakWrapper.lock()) strong->sendBeacon();
        });
        std::lock_guard lock(box->mutex);
        if (box->invalidated) timer->invalidate();
        else box->timer = std::move(timer);
    });
    return wrapper;
}

DVAChronicleTimerCommandExecutor::~DVAChronicleTimerCommandExecutor() {
    // The block captures the box, not this, because the object may be gone by the time the block
    // runs.
    platform::DispatchQueue::main()->async([box = timerBox_] {
        std::lock_guard lock(box->mutex);
        box->invalidated = true;
        if (box->timer) box->timer->invalidate();
        box->timer.reset();
    });
}

std::shared_ptr<platform::Timer> DVAChronicleTimerCommandExecutor::timer() const {
    std::lock_guard lock(timerBox_->mutex);
    return timerBox_->timer;
}

void DVAChronicleTimerCommandExecutor::sendBeacon() {
    if (!executor_) return;
    executor_->asynchronouslyExecuteCommands(
        {platform::Dictionary{{"beacon", platform::Dictionary{{"time_interval_sec", timeInterval_}}}}});
}
