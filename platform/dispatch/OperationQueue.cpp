/*
 * Hands queued operations to the dispatch queues in FIFO order, taking another only while the
 * queue is not suspended and its width has room. addOperation appends to pending_ and calls pump;
 * each operation that ends gives its slot back and pumps again, so the queue needs no thread of
 * its own. mutex_ guards pending_, running_, maxConcurrent_ and suspended_, and is released before
 * a block is submitted or run.
 */
#include "platform/dispatch/OperationQueue.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

namespace platform {

namespace {
// Weak, so a thread's record of its queue does not keep that queue alive.
thread_local std::weak_ptr<OperationQueue> tCurrentOperationQueue;
}

OperationQueue::OperationQueue(std::string name, int maxConcurrent, bool isMain)
    : name_(std::move(name)), isMain_(isMain), maxConcurrent_(maxConcurrent) {}

std::shared_ptr<OperationQueue> OperationQueue::main() {
    // Never destroyed: worker threads may still reach it while the process exits.
    static const auto* queue =
        new std::shared_ptr<OperationQueue>(new OperationQueue("NSOperationQueue Main Queue", 1, true));
    return *queue;
}

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name, int maxConcurrent) {
    return std::shared_ptr<OperationQueue>(new OperationQueue(std::move(name), maxConcurrent, false));
}

std::shared_ptr<OperationQueue> OperationQueue::current() {
    if (auto queue = tCurrentOperationQueue.lock()) return queue;
    if (RunLoop::isMainThread()) return main();
    return nullptr;
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block) {
    auto operation = std::make_shared<Operation>(std::move(block));
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(operation);
    }
    pump();
    return operation;
}

void OperationQueue::pump() {
    // Captured by each submitted closure, so the queue outlives its callers' references until
    // those operations end.
    auto self = shared_from_this();
    while (true) {
        std::shared_ptr<Operation> operation;
        {
            std::lock_guard lock(mutex_);
            if (suspended_ || pending_.empty()) return;
            // With a width of 2 and three operations added, the first two raise running_ to 2 and
            // the third stays pending until one ends. A negative width skips this test.
            if (maxConcurrent_ > 0 && running_ >= maxConcurrent_) return;
            operation = pending_.front();
            pending_.pop_front();
            // Counted at hand-over, under the lock that checked the width, so two concurrent pumps
            // cannot both take the last slot.
            ++running_;
        }
        auto run = [self, operation] {
            if (!operation->isCancelled()) {
                operation->executing_ = true;
                // Saved and restored because a block may run the loop nested and execute another
                // operation on this thread.
                auto previous = tCurrentOperationQueue;
                tCurrentOperationQueue = self;
                if (operation->block_) operation->block_();
                tCurrentOperationQueue = previous;
                operation->executing_ = false;
            }
            operation->finished_ = true;
            // Frees the block's captures before the slot is given back, so a waiter wakes after
            // they are gone.
            operation->block_ = nullptr;
            {
                std::lock_guard lock(self->mutex_);
                --self->running_;
            }
            self->idle_.notify_all();
            self->pump();
        };
        if (isMain_)
            DispatchQueue::main()->async(std::move(run));
        else
            DispatchQueue::global()->async(std::move(run));
    }
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    if (isMain_) return;
    {
        std::lock_guard lock(mutex_);
        // Zero becomes 1, since pump would read 0 as no limit.
        maxConcurrent_ = count == 0 ? 1 : count;
    }
    pump();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(mutex_);
    return maxConcurrent_;
}

void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard lock(mutex_);
        suspended_ = suspended;
    }
    if (!suspended) pump();
}

bool OperationQueue::isSuspended() const {
    std::lock_guard lock(mutex_);
    return suspended_;
}

void OperationQueue::cancelAllOperations() {
    // Operations that have not started never will: they leave the queue now
    // rather than when a suspended queue resumes, so they count neither
    // against the queue's contents nor as work to wait for.
    std::deque<std::shared_ptr<Operation>> cancelled;
    {
        std::lock_guard lock(mutex_);
        cancelled.swap(pending_);
    }
    for (auto& operation : cancelled) {
        operation->cancel();
        operation->finished_ = true;
        operation->block_ = nullptr;  // outside the lock: the block may own anything
    }
    // Emptying pending_ may be what a waiter needed.
    idle_.notify_all();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(mutex_);
    // While suspended, pending operations cannot start, so only running ones are waited for.
    idle_.wait(lock, [&] { return running_ == 0 && (pending_.empty() || suspended_); });
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size() + static_cast<std::size_t>(running_);
}

} // namespace platform
