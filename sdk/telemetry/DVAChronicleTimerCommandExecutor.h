#pragma once
// DVAChronicleTimerCommandExecutor: wraps the executor that runs the logging
// script and sends it a beacon command, [{"beacon": {"time_interval_sec":
// interval}}], every interval, loaded or not. Everything else is forwarded.
// The timer runs on the main run loop in the common modes and holds the
// executor weakly; it is made on the main queue and invalidated there when
// the executor goes.
#include "platform/dispatch/Timer.h"
#include "platform/runtime/Object.h"
#include "sdk/telemetry/DVAChronicleCommandExecuting.h"

#include <memory>
#include <mutex>

class DVAChronicleTimerCommandExecutor : public platform::Object, public DVAChronicleCommandExecuting {
public:
    // The wrapped executor may be nullptr: then nothing is loaded and beacons go nowhere.
    static std::shared_ptr<DVAChronicleTimerCommandExecutor> createWithChronicleCommandExecutorTimeInterval(
        std::shared_ptr<DVAChronicleCommandExecuting> executor, double timeInterval);
    ~DVAChronicleTimerCommandExecutor() override;

    bool isLoaded() const override { return executor_ && executor_->isLoaded(); }
    void asynchronouslyExecuteCommands(const platform::Array& commands) override {
        if (executor_) executor_->asynchronouslyExecuteCommands(commands);
    }
    void sendBeacon();

    const std::shared_ptr<DVAChronicleCommandExecuting>& executor() const { return executor_; }
    double timeInterval() const { return timeInterval_; }
    // The beacon timer once the main queue has made it.
    std::shared_ptr<platform::Timer> timer() const;
    std::string className() const override { return "DVAChronicleTimerCommandExecutor"; }

private:
    DVAChronicleTimerCommandExecutor(std::shared_ptr<DVAChronicleCommandExecuting> executor, double timeInterval)
        : executor_(std::move(executor)), timeInterval_(timeInterval) {}

    const std::shared_ptr<DVAChronicleCommandExecuting> executor_;
    const double timeInterval_;
    // Shared with the block that makes the timer, so the destructor can stop a timer made after it.
    struct TimerBox {
        std::mutex mutex;
        std::shared_ptr<platform::Timer> timer;
        bool invalidated = false;
    };
    std::shared_ptr<TimerBox> timerBox_ = std::make_shared<TimerBox>();
};
