#include "platform/dispatch/ThreadAssertions.h"

#include <gtest/gtest.h>
#include <thread>

using namespace platform;

TEST(ThreadAssertions, PassWhereTheCallerIsConfined) {
    auto queue = DispatchQueue::createSerial("com.kestrane.test.confined");
    auto other = DispatchQueue::createSerial("com.kestrane.test.other");
    assertIsMainThread();
    assertIsCurrent(*DispatchQueue::main());
    assertIsCurrent(RunLoop::main());
    queue->sync([&] { assertIsCurrent(*queue); });
    // A queue stays current inside a sync onto another queue.
    queue->sync([&] { other->sync([&] { assertIsCurrent(*queue); }); });
    bool ran = false;
    queue->async([&] {
        assertIsCurrent(*queue);
        std::thread([] { assertIsCurrent(RunLoop::current()); }).join();
        ran = true;
    });
    queue->sync([] {});
    EXPECT_TRUE(ran);
}

// One death test per kind of check. The messages name the function that broke
// the rule, what it needs and where it actually runs.

TEST(ThreadAssertionsDeathTest, QueueCheckNamesTheQueueAndTheCaller) {
    if (!kThreadAssertionsEnabled) GTEST_SKIP() << "thread assertions are compiled out";
    EXPECT_DEATH(
        {
            auto queue = DispatchQueue::createSerial("com.kestrane.test.confined");
            auto other = DispatchQueue::createSerial("com.kestrane.test.intruder");
            other->sync([&] { assertIsCurrent(*queue); });
        },
        "ThreadAssertionsTest.cpp:[0-9]+\\) must run on queue 'com.kestrane.test.confined', but runs on the main thread, "
        "queue 'com.kestrane.test.intruder'");
}

TEST(ThreadAssertionsDeathTest, MainThreadCheckNamesTheCallersThread) {
    if (!kThreadAssertionsEnabled) GTEST_SKIP() << "thread assertions are compiled out";
    EXPECT_DEATH(
        {
            auto queue = DispatchQueue::createSerial("com.kestrane.test.worker");
            queue->async([] { assertIsMainThread(); });
            queue->sync([] {});
        },
        "must run on the main thread, but runs on thread [0-9]+, queue 'com.kestrane.test.worker'");
}

// Running another thread's run loop is fatal in every build.
TEST(ThreadAssertionsDeathTest, RunningTheMainLoopFromAnotherThreadNamesBothThreads) {
    EXPECT_DEATH(std::thread([] { RunLoop::main().runOnce(); }).join(),
                 "runOnce \\(.*RunLoop.cpp:[0-9]+\\) must run on the run loop of the main thread, but runs on thread [0-9]+, "
                 "no queue");
}
