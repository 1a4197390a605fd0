#pragma once
// DVAScheduler: one repeating main-run-loop timer that, on every tick, puts
// each registered task's block on that task's queue. Tasks stay registered
// across stop and start. Its users register, remove, start and stop on the
// main thread, where the tick also runs; the table takes no lock. Each of
// those methods checks the main thread (platform::assertIsMainThread).
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Seconds.h"
#include "platform/dispatch/Timer.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class DVASchedulerTask : public platform::Object {
public:
    std::shared_ptr<platform::DispatchQueue> queue;
    std::function<void()> block;
};

class DVAScheduler : public platform::Object {
public:
    // A stopped scheduler with no tasks ticking every `interval` once started.
    static std::shared_ptr<DVAScheduler> create(platform::Seconds interval);
    ~DVAScheduler() override;

    // The next task ID (1, 2, 3, … never reused), or -1 registering nothing
    // when the queue or the block is missing.
    std::int32_t taskIDScheduledOnQueue(std::shared_ptr<platform::DispatchQueue> queue, std::function<void()> block);
    // An ID that is not registered does nothing.
    void unscheduleTaskWithID(std::int32_t taskID);

    // Starts the repeating timer (tolerance a tenth of the interval); nothing when running.
    void start();
    void stop();
    bool isRunning() const { return timer_ && timer_->isValid(); }
    // Puts every task's block on its queue, in no defined order.
    void executeBlocks();

    platform::Seconds interval() const { return interval_; }
    std::size_t taskCount() const { return blocks_.size(); }
    std::string description() const override;

private:
    explicit DVAScheduler(platform::Seconds interval) : interval_(interval) {}

    std::int32_t taskID_ = 0;
    std::map<std::int32_t, std::shared_ptr<DVASchedulerTask>> blocks_;
    platform::Seconds interval_;
    std::shared_ptr<platform::Timer> timer_;
};
