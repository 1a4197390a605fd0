// Thread: blocks performed on a thread's run loop, waited for or not; a
// thread that is not running takes no blocks and keeps nobody waiting.
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using platform::RunLoop;
using platform::Thread;

std::shared_ptr<Thread> runLoopThread() {
    auto thread = Thread::create([] { RunLoop::current().run(); });
    thread->setName("test.render");
    thread->start();
    return thread;
}

TEST(ThreadTest, PerformedBlocksRunInOrderOnTheThread) {
    auto thread = runLoopThread();
    EXPECT_TRUE(thread->isExecuting());
    std::vector<int> order;
    std::thread::id ranOn;
    std::shared_ptr<Thread> current;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(thread->perform([&order, i] { order.push_back(i); }, false));
    // Waiting runs after every earlier block.
    EXPECT_TRUE(thread->perform(
        [&] {
            order.push_back(99);
            ranOn = std::this_thread::get_id();
            current = Thread::current();
        },
        true));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(current, thread);
    EXPECT_EQ(Thread::current(), nullptr);

    // On the thread itself a waited block runs at once.
    bool inline_ = false;
    thread->perform([&] { thread->perform([&] { inline_ = true; }, true); }, true);
    EXPECT_TRUE(inline_);

    thread->perform([] { RunLoop::current().stop(); }, false);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return thread->isFinished(); }, 60));
}

TEST(ThreadTest, ANotRunningThreadTakesNoBlocksAndNobodyWaits) {
    // Never started.
    auto idle = Thread::create([] {});
    bool ran = false;
    EXPECT_FALSE(idle->perform([&] { ran = true; }, true));
    EXPECT_FALSE(idle->perform([&] { ran = true; }, false));

    // Finished.
    auto done = Thread::create([] {});
    done->start();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done->isFinished(); }, 60));
    EXPECT_FALSE(done->perform([&] { ran = true; }, true));
    EXPECT_FALSE(ran);
    done->start();  // a second start does nothing
    EXPECT_TRUE(done->isFinished());
}

// A thread that ends without turning its loop again releases a caller that
// waits for a block it will never run.
TEST(ThreadTest, AWaiterIsReleasedWhenTheThreadEndsFirst) {
    std::mutex mutex;
    std::condition_variable condition;
    bool release = false;
    auto thread = Thread::create([&] {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return release; });
    });
    thread->start();
    std::atomic<int> answer{-1};
    std::atomic<bool> ran{false};
    std::thread caller([&] { answer = thread->perform([&] { ran = true; }, true) ? 1 : 0; });
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    condition.notify_all();
    caller.join();
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(ran);
}

} // namespace
