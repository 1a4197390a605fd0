/*
 * Fans one repeating timer out to many queues. Registration fills a table keyed by task ID, and
 * each tick walks that table and hands each block to the queue it was registered with, so a slow
 * block does not run inside the tick itself. Stopping discards the timer but leaves the table
 * alone, so a later start serves the same tasks with a fresh timer.
 */
#include "sdk/foundation/DVAScheduler.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "sdk/foundation/DVABlockTimerTarget.h"
#include "sdk/foundation/DVARunOnMainThread.h"


std::shared_ptr<DVAScheduler> DVAScheduler::create(platform::Seconds interval) {
    return std::shared_ptr<DVAScheduler>(new DVAScheduler(interval));
}

DVAScheduler::~DVAScheduler() {
    // The last reference may go away on another thread, so the invalidation is passed to the main
    // thread. The block holds the timer itself and not the scheduler, which is already being
    // destroyed.
    if (auto timer = std::move(timer_)) DVARunOnMainThread([timer] { timer->invalidate(); });
}

std::int32_t DVAScheduler::taskIDScheduledOnQueue(std::shared_ptr<platform::DispatchQueue> queue,
                                                  std::function<void()> block) {
    platform::assertIsMainThread();
    if (!queue || !block) return -1;
    auto task = std::make_shared<DVASchedulerTask>();
    task->queue = std::move(queue);
    task->block = std::move(block);
    std::int32_t taskID = ++taskID_;
    blocks_[taskID] = std::move(task);
    return taskID;
}

void DVAScheduler::unscheduleTaskWithID(std::int32_t taskID) {
    platform::assertIsMainThread();
    // Only the table entry goes: a block that an earlier tick has put on its queue still runs.
    blocks_.erase(taskID);
}

void DVAScheduler::start() {
    platform::assertIsMainThread();
    // A timer invalidated by others (its test's clock ended) no longer runs.
    if (timer_ && timer_->isValid()) return;
    // The scheduler owns the timer, so a strong reference in its block would keep both alive and
    // the destructor would never run.
    std::weak_ptr<DVAScheduler> weakSelf = std::static_pointer_cast<DVAScheduler>(shared_from_this());
    timer_ = DVATimerWithBlock(interval_, true, interval_ / 10.0, [weakSelf](const std::shared_ptr<platform::Timer>&) {
        if (auto self = weakSelf.lock()) self->executeBlocks();
    });
}

void DVAScheduler::stop() {
    platform::assertIsMainThread();
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void DVAScheduler::executeBlocks() {
    platform::assertIsMainThread();
    for (const auto& [taskID, task] : blocks_) task->queue->async(task->block);
}

std::string DVAScheduler::description() const {
    return platform::format("%@ %p: %zu blocks, %f interval",
                            {className(), static_cast<const void*>(this), blocks_.size(), interval_.count()});
}
