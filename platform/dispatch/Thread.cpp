/*
 * Runs a body once on a detached thread and passes other threads' blocks to that thread's run
 * loop. start() moves the state to Executing, then the new thread publishes its loop, runs the
 * body and calls finish(). perform() reads state and loop under mutex_, while condition_ signals
 * both the published loop and the end of a waited-for block.
 */
#include "platform/dispatch/Thread.h"

#include "platform/dispatch/RunLoop.h"

#include <pthread.h>
#include <thread>

namespace platform {

namespace {
thread_local std::weak_ptr<Thread> tCurrentThread;
}

std::shared_ptr<Thread> Thread::create(std::function<void()> body) {
    return std::shared_ptr<Thread>(new Thread(std::move(body)));
}

std::shared_ptr<Thread> Thread::current() { return tCurrentThread.lock(); }

void Thread::start() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Created) return;
        state_ = State::Executing;
    }
    auto self = std::static_pointer_cast<Thread>(shared_from_this());
    std::thread([self] {
        // Linux refuses a thread name longer than 15 bytes plus the closing null, so a longer one
        // is cut first.
        if (!self->name_.empty()) pthread_setname_np(pthread_self(), self->name_.substr(0, 15).c_str());
        tCurrentThread = self;
        {
            std::lock_guard lock(self->mutex_);
            self->runLoop_ = &RunLoop::current();
        }
        self->condition_.notify_all();
        if (self->body_) self->body_();
        self->finish();
    }).detach();
    std::unique_lock lock(mutex_);
    // A short body may finish and clear runLoop_ before this caller wakes; without the Finished
    // test it would then wait forever.
    condition_.wait(lock, [&] { return runLoop_ != nullptr || state_ == State::Finished; });
}

void Thread::finish() {
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard lock(mutex_);
        state_ = State::Finished;
        runLoop_ = nullptr;
        waiters.swap(waiters_);
        for (auto& waiter : waiters)
            if (!waiter->done) waiter->abandoned = true;
        body_ = nullptr;
    }
    condition_.notify_all();
}

bool Thread::isExecuting() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Executing;
}

bool Thread::isFinished() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Finished;
}

bool Thread::perform(std::function<void()> block, bool waitUntilDone) {
    if (!block) return false;
    std::unique_lock lock(mutex_);
    if (state_ != State::Executing || !runLoop_) return false;
    if (runLoop_->isCurrent()) {
        // The block may call back into this Thread, and mutex_ is not recursive, so it is released
        // first.
        lock.unlock();
        if (waitUntilDone) {
            block();
        } else {
            RunLoop::current().performBlock(std::move(block));
        }
        return true;
    }
    // mutex_ stays held while the block is queued: finish() needs it too, so the body's end cannot
    // retire the loop in between.
    RunLoop* loop = runLoop_;
    if (!waitUntilDone) {
        loop->performBlock(std::move(block));
        loop->wakeUp();
        return true;
    }
    auto waiter = std::make_shared<Waiter>();
    waiters_.push_back(waiter);
    auto self = std::static_pointer_cast<Thread>(shared_from_this());
    loop->performBlock([self, waiter, block = std::move(block)] {
        block();
        {
            std::lock_guard inner(self->mutex_);
            waiter->done = true;
            std::erase(self->waiters_, waiter);
        }
        self->condition_.notify_all();
    });
    loop->wakeUp();
    condition_.wait(lock, [&] { return waiter->done || waiter->abandoned; });
    return waiter->done;
}

} // namespace platform
