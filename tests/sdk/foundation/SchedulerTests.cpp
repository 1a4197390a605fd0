/*
 * Checks block timers, the scheduler that runs tasks on their own queues, the notifications shared
 * by interval, and the block invocation helper. Timing tests put a manual clock in place before a
 * timer starts, advance it to make the timer due, and then run the main loop until the effect is
 * seen. Where nothing may happen, they spin the loop for a while and check that the count has not
 * moved. Timers fire on the main thread, so blocks queued there from other threads must run before
 * the clock is advanced.
 */
#include "sdk/foundation/DVABlockInvocation.h"
#include "sdk/foundation/DVABlockTimerTarget.h"
#include "sdk/foundation/DVAScheduledNotification.h"
#include "sdk/foundation/DVAScheduler.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

using namespace std::chrono_literals;
using platform::testing::ManualClockScope;
using platform::testing::runMainUntil;
using platform::testing::runQueuedMainBlocks;
using platform::testing::spinMain;

namespace {

// Counts the notifications of one name posted on the default centre.
class NotificationCounter {
public:
    // The observer block keeps a plain pointer to this object, so the counter must stay where it
    // was made until its destructor removes the observer.
    explicit NotificationCounter(const std::string& name) {
        token_ = platform::NotificationCenter::defaultCenter()->addObserverForName(
            name, nullptr, nullptr, [this](const platform::Notification& note) {
                count_ += 1;
                // Once one notification arrives off the main thread this stays false, however many
                // correct ones follow.
                onMain_ = onMain_ && platform::RunLoop::isMainThread();
                sender_ = note.object;
            });
    }
    ~NotificationCounter() { platform::NotificationCenter::defaultCenter()->removeObserver(token_.get()); }
    int count() const { return count_; }
    bool allOnMain() const { return onMain_; }
    platform::ObjectPtr sender() const { return sender_; }

private:
    platform::ObjectPtr token_;
    int count_ = 0;
    bool onMain_ = true;
    platform::ObjectPtr sender_;
};

} // namespace

TEST(DVATimerWithBlock, FiresOnTheMainLoopInTheCommonModes) {
    ManualClockScope clock;
    int fired = 0;
    auto timer = DVATimerWithBlock(2.0s, true, 0.2s, [&](const std::shared_ptr<platform::Timer>&) {
        EXPECT_TRUE(platform::RunLoop::isMainThread());
        fired += 1;
    });
    EXPECT_DOUBLE_EQ(timer->tolerance().count(), 0.2);
    EXPECT_TRUE(timer->repeats());
    // With the clock not yet moved, running the loop must not fire the timer: a repeating timer
    // waits out its first interval too.
    spinMain();
    EXPECT_EQ(fired, 0);
    clock.advance(2.0s);
    ASSERT_TRUE(runMainUntil([&] { return fired == 1; }));
    // The tracking mode is one of the common modes.
    clock.advance(2.0s);
    // Runs the loop in the tracking mode alone, so a timer added just to the default mode would
    // never reach 2 here.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return fired == 2; }, platform::testing::kEventWaitSeconds, platform::kTrackingRunLoopMode));
    // The timer repeats and its block refers to a local variable, so it is stopped before that
    // goes away.
    timer->invalidate();
}

// A tolerance of zero leaves the timer's own at 0 instead of choosing one for it.
TEST(DVATimerWithBlock, NoToleranceUnlessPositive) {
    auto timer = DVATimerWithBlock(1.0s, false, 0s, [](const std::shared_ptr<platform::Timer>&) {});
    EXPECT_DOUBLE_EQ(timer->tolerance().count(), 0.0);
    timer->invalidate();
}

TEST(DVATimerWithBlock, MadeOnAnotherThreadStillFiresOnMain) {
    ManualClockScope clock;
    std::atomic<bool> firedOnMain{false};
    std::shared_ptr<platform::Timer> timer;
    // The thread ends without ever running a loop of its own, so the timer can fire only if it was
    // put on the main one.
    std::thread([&] {
        timer = DVATimerWithBlock(1.0s, false, 0s, [&](const std::shared_ptr<platform::Timer>&) {
            firedOnMain = platform::RunLoop::isMainThread();
        });
    }).join();
    clock.advance(1.0s);
    ASSERT_TRUE(runMainUntil([&] { return firedOnMain.load(); }));
    EXPECT_FALSE(timer->isValid());  // a one-shot timer is done after firing
}

TEST(DVATimerWithBlock, InvalidatedFromItsOwnBlockReleasesTheBlock) {
    ManualClockScope clock;
    // The weak pointer shows when the block is released: after captured.reset() the copy inside
    // the block is the one that keeps the number alive.
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watch = captured;
    int fired = 0;
    auto timer = DVATimerWithBlock(1.0s, true, 0s, [&fired, captured](const std::shared_ptr<platform::Timer>& self) {
        fired += 1;
        if (fired == 2) self->invalidate();
        // On the second firing this runs after invalidate(), so the timer must not destroy the
        // block until it has returned.
        EXPECT_EQ(*captured, 7);  // still alive while its block runs
    });
    captured.reset();
    EXPECT_FALSE(watch.expired());  // the timer keeps its block alive
    clock.advance(1.0s);
    ASSERT_TRUE(runMainUntil([&] { return fired == 1; }));
    clock.advance(1.0s);
    ASSERT_TRUE(runMainUntil([&] { return fired == 2; }));
    EXPECT_FALSE(timer->isValid());
    // The test still holds the timer, so the block's release comes from the invalidation and not
    // from the timer's destruction.
    EXPECT_TRUE(watch.expired());
    clock.advance(5.0s);
    spinMain();
    EXPECT_EQ(fired, 2);
}

TEST(DVABlockTimerTarget, RunsItsBlockWithTheTimerAndToleratesNone) {
    DVABlockTimerTarget target;
    target.timerFired(nullptr);  // no block: nothing happens
    std::shared_ptr<platform::Timer> seen;
    target.setBlock([&](const std::shared_ptr<platform::Timer>& timer) { seen = timer; });
    // Made only to have something to pass: the target is called by hand and has to hand the same
    // timer on to its block.
    auto timer = platform::Timer::create(1.0s, false, nullptr);
    target.timerFired(timer);
    EXPECT_EQ(seen, timer);
}

TEST(DVAScheduler, TaskIDsIncreaseAndAreNeverReused) {
    auto scheduler = DVAScheduler::create(1.0s);
    auto queue = platform::DispatchQueue::createSerial("com.dovade.zizad.test");
    EXPECT_EQ(scheduler->taskIDScheduledOnQueue(queue, [] {}), 1);
    EXPECT_EQ(scheduler->taskIDScheduledOnQueue(queue, [] {}), 2);
    // A missing block or queue is refused with -1 and uses up no number, since the next valid task
    // below gets 3.
    EXPECT_EQ(scheduler->taskIDScheduledOnQueue(queue, nullptr), -1);
    EXPECT_EQ(scheduler->taskIDScheduledOnQueue(nullptr, [] {}), -1);
    EXPECT_EQ(scheduler->taskCount(), 2u);
    scheduler->unscheduleTaskWithID(2);
    scheduler->unscheduleTaskWithID(42);  // unknown: nothing
    EXPECT_EQ(scheduler->taskCount(), 1u);
    // Task 2 is gone, but its number is not given out again. A caller that still holds the old
    // number therefore cannot remove someone else's task.
    EXPECT_EQ(scheduler->taskIDScheduledOnQueue(queue, [] {}), 3);
}

TEST(DVAScheduler, EachTickRunsEveryTaskOnItsOwnQueue) {
    ManualClockScope clock;
    auto scheduler = DVAScheduler::create(0.5s);
    auto first = platform::DispatchQueue::createSerial("com.dovade.zizad.test.first");
    auto second = platform::DispatchQueue::createSerial("com.dovade.zizad.test.second");
    std::atomic<int> firstRuns{0}, secondRuns{0};
    std::atomic<bool> rightQueues{true};
    scheduler->taskIDScheduledOnQueue(first, [&] {
        // Clears the flag if the task ever runs off its queue, and a later correct run cannot set
        // it again.
        rightQueues = rightQueues && first->isCurrent();
        firstRuns += 1;
    });
    // Shares a queue with a task that stays, so removal has to go by number and not by queue. If
    // it ran even once, the flag would fall.
    int removed = scheduler->taskIDScheduledOnQueue(first, [&] { rightQueues = false; });
    scheduler->taskIDScheduledOnQueue(second, [&] {
        rightQueues = rightQueues && second->isCurrent();
        secondRuns += 1;
    });
    scheduler->unscheduleTaskWithID(removed);

    scheduler->start();
    scheduler->start();  // already running: still one timer
    EXPECT_TRUE(scheduler->isRunning());
    clock.advance(0.5s);
    ASSERT_TRUE(runMainUntil([&] { return firstRuns == 1 && secondRuns == 1; }));
    clock.advance(0.5s);
    ASSERT_TRUE(runMainUntil([&] { return firstRuns == 2 && secondRuns == 2; }));
    // Both queues are serial, so an empty synchronous block returns after whatever was queued
    // earlier. A surplus run from a second timer would be in the counts by then.
    first->sync([] {});
    second->sync([] {});
    EXPECT_EQ(firstRuns, 2);
    EXPECT_TRUE(rightQueues.load());

    // Stopped: no ticks; tasks stay registered for the next start.
    scheduler->stop();
    EXPECT_FALSE(scheduler->isRunning());
    // Four intervals pass while stopped; they must neither run tasks now nor be made up after the
    // next start, which brings the count to 3 and not beyond.
    clock.advance(2.0s);
    spinMain();
    EXPECT_EQ(firstRuns, 2);
    scheduler->start();
    clock.advance(0.5s);
    ASSERT_TRUE(runMainUntil([&] { return firstRuns == 3 && secondRuns == 3; }));
    scheduler->stop();
}

TEST(DVAScheduler, ReleasedWhileRunningStopsFiring) {
    ManualClockScope clock;
    std::atomic<int> runs{0};
    auto queue = platform::DispatchQueue::main();
    auto scheduler = DVAScheduler::create(1.0s);
    scheduler->taskIDScheduledOnQueue(queue, [&] { runs += 1; });
    scheduler->start();
    clock.advance(1.0s);
    ASSERT_TRUE(runMainUntil([&] { return runs == 1; }));
    // Drops the test's only reference. A timer that kept the scheduler alive would go on ticking,
    // and runs would pass 1 in the three seconds that follow.
    scheduler.reset();
    clock.advance(3.0s);
    spinMain();
    EXPECT_EQ(runs, 1);
}

// A scheduler started on a test's manual clock has its timer invalidated
// when that clock ends (it would fire at a meaningless time); started
// again, it ticks on the new clock.
TEST(DVAScheduler, StartedAgainAfterItsClockEndedItTicks) {
    std::atomic<int> runs{0};
    auto scheduler = DVAScheduler::create(1.0s);
    scheduler->taskIDScheduledOnQueue(platform::DispatchQueue::main(), [&] { runs += 1; });
    {
        // This clock lives only to the end of the block, so the scheduler is left with a timer
        // whose clock is gone.
        ManualClockScope clock;
        scheduler->start();
    }
    spinMain();
    EXPECT_FALSE(scheduler->isRunning());
    ManualClockScope next;
    // Works only if the scheduler has noticed that its old timer is dead. If it still counted as
    // running, start() would do nothing and no tick would come.
    scheduler->start();
    next.advance(1.0s);
    ASSERT_TRUE(runMainUntil([&] { return runs == 1; }));
    scheduler->stop();
}

TEST(DVAScheduler, Description) {
    auto scheduler = DVAScheduler::create(2.5s);
    scheduler->taskIDScheduledOnQueue(platform::DispatchQueue::main(), [] {});
    char expected[128];
    // The interval is printed with six decimals, so 2.5 reads 2.500000, and the word "blocks"
    // stays plural for one task.
    std::snprintf(expected, sizeof expected, "DVAScheduler %p: 1 blocks, 2.500000 interval",
                  static_cast<const void*>(scheduler.get()));
    EXPECT_EQ(scheduler->description(), expected);
}

TEST(DVAScheduledNotification, NormalizesAndNamesIntervals) {
    struct Case {
        double interval;
        // Rounded to hundredths, halves away from zero: 1.004 is 100.4 hundredths and gives 1.00,
        // 0.005 is half of one and gives 0.01, -0.005 gives -0.01. A value such as 0.004 falls to
        // 0.
        double normalized;
    } cases[] = {{1.004, 1.0}, {0.996, 1.0}, {1.5, 1.5}, {0.005, 0.01}, {0.004, 0.0}, {-0.005, -0.01}, {2.345, 2.35}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(DVAScheduledNotification::normalizedInterval(c.interval), c.normalized) << c.interval;

    EXPECT_EQ(DVAScheduledNotification::notificationNameForIntervalString("1.50"), "DVAScheduledNotificationForInterval1.50");
    // Goes from name back to interval text. A prefix that occurs twice is removed both times, as
    // the next check shows.
    EXPECT_EQ(DVAScheduledNotification::intervalStringForNotificationName("DVAScheduledNotificationForInterval1.50"), "1.50");
    EXPECT_EQ(DVAScheduledNotification::intervalStringForNotificationName(
                  "DVAScheduledNotificationForIntervalDVAScheduledNotificationForInterval2.00"),
              "2.00");
}

TEST(DVAScheduledNotification, RejectsIntervalsThatCannotTick) {
    auto shared = DVAScheduledNotification::sharedInstance();
    // 0.004 is positive but rounds to 0.00, so it is refused like zero itself. The others are
    // negative, not a number or infinite, and give no usable interval.
    for (double interval : {0.0, -1.0, 0.004, std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(shared->notificationNameForInterval(interval), std::nullopt) << interval;
    }
    // No timer was started: nothing ever posts.
    ManualClockScope clock;
    NotificationCounter counter("");
    clock.advance(10.0s);
    spinMain();
    EXPECT_EQ(counter.count(), 0);
}

TEST(DVAScheduledNotification, OneTimerPerIntervalCountedByItsUsers) {
    ManualClockScope clock;
    auto shared = DVAScheduledNotification::sharedInstance();
    // 1.004 and 0.996 both round to 1.00, so the two requests get the same name and make two users
    // of one timer.
    auto name = shared->notificationNameForInterval(1.004);
    ASSERT_EQ(name, "DVAScheduledNotificationForInterval1.00");
    EXPECT_EQ(shared->notificationNameForInterval(0.996), name);
    NotificationCounter counter(*name);

    clock.advance(1.0s);
    // One post for two users: with a timer for each request the count would reach 2 in this
    // second.
    ASSERT_TRUE(runMainUntil([&] { return counter.count() == 1; }));
    EXPECT_TRUE(counter.allOnMain());
    EXPECT_EQ(counter.sender(), shared);

    // Neither an unknown name nor a missing one may lower the count of a name in use, or the timer
    // would stop too early below.
    shared->stopObservingNotificationWithName("DVAScheduledNotificationForInterval9.99");  // never given out
    shared->stopObservingNotificationWithName(std::nullopt);
    // Give-backs are counted against requests. The first brings the users from two to one and the
    // timer keeps ticking; the second brings them to none and ends it.
    shared->stopObservingNotificationWithName(name);  // one user left
    clock.advance(1.0s);
    ASSERT_TRUE(runMainUntil([&] { return counter.count() == 2; }));

    shared->stopObservingNotificationWithName(name);  // the last user
    clock.advance(3.0s);
    spinMain();
    EXPECT_EQ(counter.count(), 2);

    // A later request starts a fresh timer under the same name.
    EXPECT_EQ(shared->notificationNameForInterval(1.0), name);
    clock.advance(1.0s);
    ASSERT_TRUE(runMainUntil([&] { return counter.count() == 3; }));
    // The shared object outlives the test, so the last request is given back here.
    shared->stopObservingNotificationWithName(name);
}

TEST(DVAScheduledNotification, RequestsFromAnotherThreadShareOneTimerThatTheyCanStop) {
    ManualClockScope clock;
    auto shared = DVAScheduledNotification::sharedInstance();
    NotificationCounter counter("DVAScheduledNotificationForInterval0.50");
    std::optional<std::string> a, b;
    // Both requests and both give-backs happen before the main thread has made the timer.
    std::thread([&] {
        // The users are counted on the calling thread, before any timer exists: two requests, then
        // two give-backs, leave none. The join keeps the main thread from making the timer in
        // between.
        a = shared->notificationNameForInterval(0.5);
        b = shared->notificationNameForInterval(0.5);
        shared->stopObservingNotificationWithName(a);
        shared->stopObservingNotificationWithName(b);
    }).join();
    EXPECT_EQ(a, "DVAScheduledNotificationForInterval0.50");
    EXPECT_EQ(a, b);
    ASSERT_TRUE(runQueuedMainBlocks());  // the main thread makes the timer and finds nobody wants it
    clock.advance(2.0s);
    spinMain();
    // Two seconds are four intervals of 0.5 s, so a timer left behind would have posted by now.
    EXPECT_EQ(counter.count(), 0);
}

TEST(DVAScheduledNotification, RequestFromAnotherThreadTicksOnMain) {
    ManualClockScope clock;
    auto shared = DVAScheduledNotification::sharedInstance();
    std::optional<std::string> name;
    std::thread([&] { name = shared->notificationNameForInterval(0.25); }).join();
    ASSERT_TRUE(name);
    NotificationCounter counter(*name);
    // Has to come before the advance. A timer made after it would be due 0.25 s later still, and
    // the wait below would fail.
    ASSERT_TRUE(runQueuedMainBlocks());  // the timer is made on the main thread, due 0.25 s on from now
    clock.advance(0.25s);
    ASSERT_TRUE(runMainUntil([&] { return counter.count() == 1; }));
    EXPECT_TRUE(counter.allOnMain());
    shared->stopObservingNotificationWithName(name);
    clock.advance(1.0s);
    spinMain();
    EXPECT_EQ(counter.count(), 1);
}

TEST(DVABlockInvocation, InvokesItsBlockWithTheObject) {
    platform::Value seen;
    DVABlockInvocation invocation([&](const platform::Value& object) { seen = object; });
    invocation.invokeBlockWithObject(platform::Value("frame"));
    EXPECT_EQ(seen, platform::Value("frame"));
}

TEST(DVABlockInvocation, StopsOnlyAThreadsOwnRunLoop) {
    // The block is empty because this test is about stopCurrentRunLoop() alone.
    DVABlockInvocation invocation([](const platform::Value&) {});
    // On a worker thread the loop stops and the thread can end.
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        auto& loop = platform::RunLoop::current();
        // Queued before run(), so the stop is asked for from inside the running loop, on the
        // thread that owns it.
        loop.performBlock([&] { invocation.stopCurrentRunLoop(); });
        loop.run();
        returned = true;
    });
    // Returns only if the loop was really stopped; otherwise the test would hang here.
    worker.join();
    EXPECT_TRUE(returned.load());

    // On the main thread it does nothing: the loop keeps running until told otherwise.
    int step = 0;
    // The second block is queued after the call that must have no effect. If that call had stopped
    // the main loop, run() would return with step at 1; reaching 2 shows that the loop went on
    // until its own stop().
    platform::DispatchQueue::main()->async([&] {
        invocation.stopCurrentRunLoop();
        step = 1;
        platform::DispatchQueue::main()->async([&] {
            step = 2;
            platform::RunLoop::main().stop();
        });
    });
    platform::RunLoop::main().run();
    EXPECT_EQ(step, 2);
}
