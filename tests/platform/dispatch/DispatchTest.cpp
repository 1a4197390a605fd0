#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>

using namespace std::chrono_literals;
using namespace platform;
using platform::testing::ManualClockScope;
using platform::testing::runMainUntil;

TEST(DispatchQueue, SerialQueueRunsBlocksInFifoOrder) {
    auto queue = DispatchQueue::createSerial("com.kestrane.test.fifo");
    std::vector<int> order;
    std::atomic<int> concurrent{0}, maxConcurrent{0};
    for (int i = 0; i < 500; ++i) {
        queue->async([&, i] {
            int now = ++concurrent;
            maxConcurrent = std::max(maxConcurrent.load(), now);
            order.push_back(i);
            --concurrent;
        });
    }
    queue->sync([] {});
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(maxConcurrent.load(), 1);
}

// The shared queues carry labels of our own (a thread assertion's message
// and a crash name them), one per queue.
TEST(DispatchQueue, SharedQueuesCarryLabelsOfTheirOwn) {
    EXPECT_EQ(DispatchQueue::main()->label(), "com.kestrane.main-thread");
    const std::vector<std::pair<DispatchQueue::Priority, std::string>> globals = {
        {DispatchQueue::Priority::Background, "com.kestrane.global.background"},
        {DispatchQueue::Priority::Low, "com.kestrane.global.utility"},
        {DispatchQueue::Priority::Default, "com.kestrane.global.default"},
        {DispatchQueue::Priority::High, "com.kestrane.global.user-initiated"},
    };
    for (const auto& [priority, label] : globals) EXPECT_EQ(DispatchQueue::global(priority)->label(), label);
}

TEST(DispatchQueue, SyncRunsOnTheCallersThreadAfterEarlierBlocks) {
    auto queue = DispatchQueue::createSerial("com.kestrane.test.sync");
    std::atomic<bool> earlierDone{false};
    queue->async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        earlierDone = true;
    });
    std::thread::id ranOn;
    bool sawEarlier = false;
    bool wasCurrent = false;
    queue->sync([&] {
        ranOn = std::this_thread::get_id();
        sawEarlier = earlierDone;
        wasCurrent = queue->isCurrent() && DispatchQueue::current() == queue;
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(sawEarlier);
    EXPECT_TRUE(wasCurrent);
    EXPECT_FALSE(queue->isCurrent());
    // Blocks queued after the sync still run.
    std::atomic<bool> later{false};
    queue->async([&] { later = true; });
    queue->sync([] {});
    EXPECT_TRUE(later);
}

TEST(DispatchQueue, NestedSyncAcrossDifferentQueues) {
    auto a = DispatchQueue::createSerial("com.kestrane.test.a");
    auto b = DispatchQueue::createSerial("com.kestrane.test.b");
    int depth = 0;
    a->sync([&] {
        b->sync([&] {
            a->async([&] { depth += 100; });
            depth = 2;
            EXPECT_TRUE(a->isCurrent());
            EXPECT_TRUE(b->isCurrent());
        });
    });
    a->sync([] {});
    EXPECT_EQ(depth, 102);
}

TEST(DispatchQueueDeathTest, SyncOntoTheCurrentQueueAborts) {
    EXPECT_DEATH(
        {
            auto queue = DispatchQueue::createSerial("com.kestrane.test.deadlock");
            queue->sync([&] { queue->sync([] {}); });
        },
        "com.kestrane.test.deadlock.*deadlock");
}

TEST(DispatchQueueDeathTest, AThrowingBlockAbortsWithTheQueueLabel) {
    EXPECT_DEATH(
        {
            auto queue = DispatchQueue::createSerial("com.kestrane.test.throws");
            queue->sync([] { throw std::runtime_error("boom"); });
        },
        "com.kestrane.test.throws.*boom");
}

TEST(DispatchQueueDeathTest, MainSyncFromTheMainThreadAborts) {
    EXPECT_DEATH(DispatchQueue::main()->sync([] {}), "deadlock");
}

TEST(DispatchQueue, MainQueueRunsOnTheMainLoopAndSyncFromAnotherThread) {
    std::vector<int> order;
    std::thread worker([&] {
        DispatchQueue::main()->async([&] { order.push_back(1); });
        DispatchQueue::main()->sync([&] {
            EXPECT_TRUE(RunLoop::isMainThread());
            order.push_back(2);
        });
        DispatchQueue::main()->async([&] { order.push_back(3); });
    });
    EXPECT_TRUE(runMainUntil([&] { return order.size() == 3; }));
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueue, TargetQueueSerialisesItsSources) {
    auto target = DispatchQueue::createSerial("com.kestrane.test.target");
    auto q1 = DispatchQueue::createSerial("com.kestrane.test.q1");
    auto q2 = DispatchQueue::createSerial("com.kestrane.test.q2");
    q1->setTarget(target);
    q2->setTarget(target);
    std::atomic<int> inside{0}, worst{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i) {
        auto& q = (i % 2) ? q1 : q2;
        q->async([&] {
            int now = ++inside;
            worst = std::max(worst.load(), now);
            --inside;
            ++done;
        });
    }
    q1->sync([] {});
    q2->sync([] {});
    target->sync([] {});
    EXPECT_EQ(done.load(), 200);
    EXPECT_EQ(worst.load(), 1);
}

TEST(DispatchQueue, AfterFiresAtTheManualClocksTimeAndNotBefore) {
    ManualClockScope clock;
    std::atomic<bool> fired{false};
    DispatchQueue::main()->after(10s, [&] { fired = true; });
    ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(9.9s));
    EXPECT_FALSE(fired.load());
    clock.advance(0.1s);
    EXPECT_TRUE(runMainUntil([&] { return fired.load(); }));
}

// An `after` block set on a manual clock and still waiting when its scope
// ends never runs: not on the real clock (which may be long past its
// deadline, on a scale of another origin), and not once the next test's
// manual clock has passed that deadline (a block set on that clock runs).
TEST(ManualClockScope, AfterBlocksStillWaitingWhenItEndsNeverRun) {
    std::mutex mutex;
    std::vector<std::string> ran;
    auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        ran.push_back(what);
    };
    auto serial = DispatchQueue::createSerial("com.kestrane.test.left-after");
    {
        ManualClockScope clock;
        DispatchQueue::main()->after(10s, [&] { note("main queue"); });
        serial->after(10s, [&] { note("serial queue"); });
        ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(4s));
    }
    platform::testing::spinMain();

    ManualClockScope next;
    DispatchQueue::main()->after(10s, [&] { note("next clock's"); });
    ASSERT_TRUE(next.advanceAndRunDueMainBlocks(10s));
    serial->sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<std::string>{"next clock's"}));
}

// So is a run-loop timer: one set on a manual clock is invalid as soon as
// that clock is replaced, before the loop turns again, and fires neither on
// the real clock nor on the next test's manual clock; a timer set on that
// clock fires. An owner that starts its timer again only when it holds no
// valid one (a scheduler started again by the next test) gets a live one.
TEST(ManualClockScope, TimersSetOnItAreInvalidatedWhenItEnds) {
    std::vector<std::string> fired;
    std::shared_ptr<Timer> once, repeating;
    int ticks = 0;
    std::shared_ptr<Timer> owned;
    const auto start = [&] {
        if (owned && owned->isValid()) return;
        owned = Timer::scheduled(0.01s, true, [&](const std::shared_ptr<Timer>&) { ++ticks; });
    };
    {
        ManualClockScope clock;
        once = Timer::scheduled(10s, false, [&](const std::shared_ptr<Timer>&) { fired.push_back("once"); });
        repeating = Timer::scheduled(3s, true, [&](const std::shared_ptr<Timer>&) { fired.push_back("repeating"); });
        start();
        ASSERT_TRUE(clock.pass(4s));
    }
    ASSERT_EQ(fired, (std::vector<std::string>{"repeating"}));
    EXPECT_FALSE(once->isValid());
    EXPECT_FALSE(repeating->isValid());
    ASSERT_FALSE(owned->isValid());
    const int ticksOnTheManualClock = ticks;
    start();
    EXPECT_TRUE(runMainUntil([&] { return ticks > ticksOnTheManualClock; })) << "the timer started again ticks";
    owned->invalidate();
    platform::testing::spinMain();

    ManualClockScope next;
    Timer::scheduled(10s, false, [&](const std::shared_ptr<Timer>&) { fired.push_back("next clock's"); });
    next.advance(10s);
    ASSERT_TRUE(runMainUntil([&] { return fired.size() >= 2; }));
    platform::testing::spinMain();
    EXPECT_EQ(fired, (std::vector<std::string>{"repeating", "next clock's"}));
}

TEST(DispatchQueue, AfterOnTheSystemClock) {
    std::atomic<bool> fired{false};
    auto queue = DispatchQueue::createSerial("com.kestrane.test.after");
    queue->after(0.02s, [&] { fired = true; });
    EXPECT_TRUE(runMainUntil([&] { return fired.load(); }));
}

TEST(DispatchQueue, OnceRunsOnceAcrossThreads) {
    std::once_flag flag;
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { dispatchOnce(flag, [&] { ++count; }); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count.load(), 1);
}

TEST(RunLoopTimer, OneShotAndRepeatingTimersFollowTheClock) {
    ManualClockScope clock;
    int once = 0, repeated = 0;
    auto oneShot = Timer::create(5s, false, [&](auto&) { ++once; });
    auto repeating = Timer::create(2s, true, [&](auto&) { ++repeated; });
    RunLoop::main().addTimer(oneShot, kRunLoopCommonModes);
    RunLoop::main().addTimer(repeating, kDefaultRunLoopMode);
    RunLoop::main().runOnce();
    EXPECT_EQ(once + repeated, 0);
    clock.advance(2s);
    RunLoop::main().runOnce();
    EXPECT_EQ(repeated, 1);
    clock.advance(3.5s);  // 5.5: one-shot due; the repeat skips missed intervals
    RunLoop::main().runOnce();
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeated, 2);
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_DOUBLE_EQ(repeating->fireDate(), clock.clock().monotonic() + 0.5);
    // Not in the tracking mode: only common-mode timers run there.
    repeating->invalidate();
    clock.advance(10s);
    RunLoop::main().runOnce(kTrackingRunLoopMode);
    EXPECT_EQ(repeated, 2);
}

TEST(RunLoopTimer, MovedTimersFireAtTheirNewDatesAndATimerInTwoServedModesOncePerDate) {
    ManualClockScope clock;
    std::vector<std::string> fired;
    auto early = Timer::create(5s, false, [&](auto&) { fired.push_back("early"); });
    auto late = Timer::create(1s, false, [&](auto&) { fired.push_back("late"); });
    auto both = Timer::create(1s, true, [&](auto&) { fired.push_back("both"); });
    RunLoop::main().addTimer(early);
    RunLoop::main().addTimer(late);
    RunLoop::main().addTimer(both, kDefaultRunLoopMode);
    RunLoop::main().addTimer(both, kRunLoopCommonModes);
    const double now = clock.clock().monotonic();
    early->setFireDate(now + 0.5);
    late->setFireDate(now + 10);
    clock.advance(1s);
    RunLoop::main().runOnce();
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "both"}));
    clock.advance(1s);
    RunLoop::main().runOnce();
    EXPECT_EQ(fired.size(), 3u);
    clock.advance(8s);  // 10: the moved timer is due; the repeat skips its missed dates
    RunLoop::main().runOnce();
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "both", "both", "both", "late"}));
    both->invalidate();
    clock.advance(5s);
    RunLoop::main().runOnce(kTrackingRunLoopMode);
    EXPECT_EQ(fired.size(), 5u);
}

TEST(RunLoopTimer, TimerInvalidatedByAnotherTimerInTheSamePassNeverFires) {
    ManualClockScope clock;
    bool secondFired = false;
    std::shared_ptr<Timer> second;
    auto first = Timer::create(1s, false, [&](auto&) { second->invalidate(); });
    second = Timer::create(1.5s, false, [&](auto&) { secondFired = true; });
    RunLoop::main().addTimer(first);
    RunLoop::main().addTimer(second);
    clock.advance(2s);
    RunLoop::main().runOnce();
    RunLoop::main().runOnce();
    EXPECT_FALSE(secondFired);
    EXPECT_FALSE(first->isValid());
}

TEST(RunLoopTimer, RepeatingTimerInvalidatesItselfAndTargetFormRetains) {
    ManualClockScope clock;
    int count = 0;
    auto timer = Timer::create(1s, true, [&](const std::shared_ptr<Timer>& t) {
        if (++count == 3) t->invalidate();
    });
    RunLoop::main().addTimer(timer);
    for (int i = 0; i < 6; ++i) {
        clock.advance(1s);
        RunLoop::main().runOnce();
    }
    EXPECT_EQ(count, 3);

    struct Target : Object {
        int hits = 0;
    };
    auto target = std::make_shared<Target>();
    std::weak_ptr<Target> weak = target;
    auto targetTimer = Timer::create(
        1s, target, [](const ObjectPtr& t, auto&) { std::static_pointer_cast<Target>(t)->hits++; }, Value("info"), false);
    target.reset();
    EXPECT_FALSE(weak.expired());  // retained by the timer
    EXPECT_EQ(targetTimer->userInfo().stringValue(), "info");
    targetTimer->fire();
    EXPECT_TRUE(weak.expired());  // one-shot fired and released it
    targetTimer->fire();          // invalid: nothing happens
}

TEST(RunLoop, PerformBlocksHonourModes) {
    std::vector<std::string> ran;
    RunLoop::main().performBlock([&] { ran.push_back("tracking"); }, {kTrackingRunLoopMode});
    RunLoop::main().performBlock([&] { ran.push_back("default"); }, {kDefaultRunLoopMode});
    RunLoop::main().performBlock([&] { ran.push_back("common"); });
    RunLoop::main().runOnce(kDefaultRunLoopMode);
    EXPECT_EQ(ran, (std::vector<std::string>{"default", "common"}));
    RunLoop::main().runOnce("CustomMode");
    EXPECT_EQ(ran.size(), 2u);
    RunLoop::main().runOnce(kTrackingRunLoopMode);
    EXPECT_EQ(ran.back(), "tracking");
}

TEST(RunLoop, ABlockInSeveralModesRunsOnceAndBlocksKeepTheirOrderAcrossModes) {
    std::vector<int> ran;
    RunLoop::main().performBlock([&] { ran.push_back(1); }, {kTrackingRunLoopMode, kRunLoopCommonModes});
    RunLoop::main().performBlock([&] { ran.push_back(2); }, {kDefaultRunLoopMode});
    RunLoop::main().performBlock([&] { ran.push_back(3); }, {kRunLoopCommonModes, kDefaultRunLoopMode});
    RunLoop::main().performBlock([&] { ran.push_back(4); }, {"CustomMode", kDefaultRunLoopMode});
    RunLoop::main().runOnce(kDefaultRunLoopMode);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    RunLoop::main().runOnce(kTrackingRunLoopMode);
    RunLoop::main().runOnce("CustomMode");
    EXPECT_EQ(ran.size(), 4u);
}

TEST(RunLoop, MainQueueBlocksAreNotServedInACustomMode) {
    bool ran = false;
    DispatchQueue::main()->async([&] { ran = true; });
    RunLoop::main().runOnce("CustomMode");
    EXPECT_FALSE(ran);
    RunLoop::main().runOnce();
    EXPECT_TRUE(ran);
}

TEST(OperationQueue, SerialSuspendCancelAndWait) {
    auto queue = OperationQueue::create("serial", 1);
    queue->setSuspended(true);
    std::vector<int> order;
    std::mutex m;
    std::vector<std::shared_ptr<Operation>> ops;
    for (int i = 0; i < 5; ++i)
        ops.push_back(queue->addOperation([&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
        }));
    EXPECT_EQ(queue->operationCount(), 5u);
    ops[2]->cancel();
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(queue->operationCount(), 0u);
    EXPECT_TRUE(ops[2]->isFinished());
}

TEST(OperationQueue, CancellingASuspendedQueueEmptiesItAtOnce) {
    auto queue = OperationQueue::create("suspended", 1);
    queue->setSuspended(true);
    int ran = 0;
    auto first = queue->addOperation([&] { ++ran; });
    queue->addOperation([&] { ++ran; });
    queue->cancelAllOperations();
    // Cancelled operations are gone while the queue is still suspended.
    EXPECT_EQ(queue->operationCount(), 0u);
    EXPECT_TRUE(first->isCancelled());
    EXPECT_TRUE(first->isFinished());
    queue->addOperation([&] { ran += 10; });
    EXPECT_EQ(queue->operationCount(), 1u);
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 10);
}

TEST(OperationQueue, MainOperationQueueRunsOnTheMainThread) {
    bool onMain = false;
    bool currentIsMain = false;
    OperationQueue::main()->addOperation([&] {
        onMain = RunLoop::isMainThread();
        currentIsMain = OperationQueue::current() == OperationQueue::main();
    });
    EXPECT_TRUE(runMainUntil([&] { return onMain; }));
    EXPECT_TRUE(currentIsMain);
}

TEST(OperationQueue, DefaultWidthRunsConcurrently) {
    auto queue = OperationQueue::create("wide");
    std::atomic<int> inside{0};
    std::atomic<bool> together{false};
    // Each operation stays until two have been inside at once: a queue that
    // ran them one at a time would hold each until the suite's bound.
    const auto bound = std::chrono::steady_clock::now() +
                       std::chrono::duration<double>(platform::testing::kEventWaitSeconds);
    for (int i = 0; i < 8; ++i)
        queue->addOperation([&] {
            if (++inside > 1) together = true;
            while (!together && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --inside;
        });
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(together.load());
}

TEST(RunLoopTimer, OneShotTimerRunningTheLoopNestedDoesNotFireAgain) {
    ManualClockScope clock;
    int fired = 0;
    auto timer = Timer::create(1s, false, [&](auto&) {
        ++fired;
        RunLoop::main().runOnce();
        RunLoop::main().runOnce();
    });
    RunLoop::main().addTimer(timer);
    clock.advance(1s);
    RunLoop::main().runOnce();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST(DispatchQueue, ManyConcurrentBlocksSyncingOntoOneSerialQueueAllFinish) {
    // Each global block waits in sync for the serial queue, whose own drain
    // needs a worker of the same pool: none of them may be starved.
    auto serial = DispatchQueue::createSerial("com.kestrane.test.crowded");
    std::atomic<int> done{0};
    constexpr int kBlocks = 64;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < kBlocks; ++i) {
            serial->async([] {});
            DispatchQueue::global()->async([&] {
                serial->sync([] {});
                ++done;
            });
        }
    }
    EXPECT_TRUE(runMainUntil([&] { return done.load() == 20 * kBlocks; }));
}

// Thread starts the system refuses while a test asks (its limit of threads
// reached). The standard library reaches pthread_create through the dynamic
// linker, which finds this definition first.
std::atomic<bool> gRefuseThreads{false};
std::atomic<int> gRefusedThreads{0};

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (gRefuseThreads.load()) {
        ++gRefusedThreads;
        return EAGAIN;
    }
    return next(thread, attributes, start, argument);
}

TEST(DispatchQueue, ABlockNoThreadCanBeStartedForWaitsForAWorkerThatIsThere) {
    struct Held {
        std::mutex mutex;
        std::condition_variable condition;
        bool released = false;
        std::atomic<int> finished{0};
        void release() {
            {
                std::lock_guard lock(mutex);
                released = true;
            }
            condition.notify_all();
        }
    };
    auto held = std::make_shared<Held>();
    struct Guard {
        std::shared_ptr<Held> held;
        ~Guard() {
            gRefuseThreads = false;
            held->release();
        }
    } guard{held};

    // The pool has a worker (without any, the refusal is fatal).
    std::atomic<bool> ran{false};
    DispatchQueue::createSerial("com.kestrane.test.first")->async([&] { ran = true; });
    ASSERT_TRUE(runMainUntil([&] { return ran.load(); }));

    // Blocks that hold their worker, each on a queue of its own, until one
    // finds no idle worker and no thread can be started for it.
    gRefusedThreads = 0;
    gRefuseThreads = true;
    std::vector<std::shared_ptr<DispatchQueue>> queues;
    while (gRefusedThreads.load() == 0 && queues.size() < 1000) {
        queues.push_back(DispatchQueue::createSerial("com.kestrane.test.held." + std::to_string(queues.size())));
        queues.back()->async([held] {
            std::unique_lock lock(held->mutex);
            held->condition.wait(lock, [&] { return held->released; });
            ++held->finished;
        });
    }
    gRefuseThreads = false;
    ASSERT_GT(gRefusedThreads.load(), 0);

    // Once the workers are free again, every block has run.
    held->release();
    EXPECT_TRUE(runMainUntil([&] { return held->finished.load() == static_cast<int>(queues.size()); }));
}

// ---- the process's exit ----

namespace {

constexpr const char* kExitChildRole = "exit";

} // namespace

TEST(DispatchExitChild, WorkersUseTheSharedQueuesWhileTheProcessExits) {
    if (!platform::testing::isChildRole(kExitChildRole)) GTEST_SKIP() << "runs as a child of DispatchExit.SharedQueuesOutliveTheProcessStatics";
    std::atomic<bool> running{false};
    std::thread([&running] {
        running = true;
        for (;;) {
            auto main = DispatchQueue::main();
            auto global = DispatchQueue::global();
            auto operations = OperationQueue::main();
            auto center = NotificationCenter::defaultCenter();
        }
    }).detach();
    while (!running) std::this_thread::yield();
}

// A worker still reaching the shared queues and the notification center
// while the process's static objects are destroyed must find them alive
// (the address sanitizer fails the child otherwise).
TEST(DispatchExit, SharedQueuesOutliveTheProcessStatics) {
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(platform::testing::runChild("DispatchExitChild.WorkersUseTheSharedQueuesWhileTheProcessExits", kExitChildRole), 0);
}

namespace {

constexpr const char* kExitSyncChildRole = "exit-sync";

std::shared_ptr<DispatchQueue>& exitQueue() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(DispatchQueue::createSerial("com.kestrane.test.exit-sync"));
    return *queue;
}

// Runs among the exit handlers, after the main thread's thread-local objects
// are gone: what a save on application termination does.
void syncOntoAQueueAtExit() {
    int ran = 0;
    exitQueue()->async([&ran] { ++ran; });
    exitQueue()->sync([&ran] {
        if (!exitQueue()->isCurrent() || DispatchQueue::current() != exitQueue()) std::_Exit(3);
        ++ran;
    });
    if (ran != 2 || exitQueue()->isCurrent() || DispatchQueue::current() != DispatchQueue::main()) std::_Exit(4);
}

} // namespace

TEST(DispatchExitChild, SyncsOntoASerialQueueWhileTheProcessExits) {
    if (!platform::testing::isChildRole(kExitSyncChildRole)) GTEST_SKIP() << "runs as a child of DispatchExit.SyncOnTheMainThreadAtExit";
    // The main thread has run blocks before, so its record of them was in use.
    int value = 0;
    exitQueue()->sync([&value] { value = 1; });
    ASSERT_EQ(value, 1);
    std::atexit(syncOntoAQueueAtExit);
}

// A serial queue used synchronously from the main thread's exit handlers
// runs its blocks in order, knows which queue is current, and reads nothing
// freed (the address sanitizer fails the child otherwise).
TEST(DispatchExit, SyncOnTheMainThreadAtExit) {
    EXPECT_EQ(platform::testing::runChild("DispatchExitChild.SyncsOntoASerialQueueWhileTheProcessExits", kExitSyncChildRole), 0);
}
