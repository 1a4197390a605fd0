// Timings and the timing manager: elapsed time in each state, persistence in
// the user defaults, and timings restored in a later process, whose clock
// began again at 1, that never report a wrapped value.
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/telemetry/DVATiming.h"
#include "sdk/telemetry/DVATimingManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

using namespace std::chrono_literals;
using platform::Dictionary;
using platform::testing::ManualClockScope;

namespace {

// The timing manager's tests start without saved timings, as a new app container does.
class TimingManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto defaults = platform::UserDefaults::standard();
        for (const auto& [key, value] : defaults->dictionaryRepresentation())
            if (key.starts_with(kDVATimingUserDefaultsKeyPrefix)) defaults->removeObjectForKey(key);
    }
};

TEST(TimingTest, ElapsedTimeInEachState) {
    ManualClockScope clock;
    DVAAbsoluteAwakeTimeInMilliseconds();  // the process's clock has begun

    struct Case {
        const char* name;
        bool explicitEnd;
        std::function<void(DVATiming&, ManualClockScope&)> steps;
        unsigned long expected;
    };
    const Case cases[] = {
        {"never started", false, [](DVATiming&, ManualClockScope& c) { c.advance(1s); }, 0},
        {"end without start", false, [](DVATiming& t, ManualClockScope& c) { c.advance(1s); t.end(); c.advance(1s); }, 0},
        {"running", false, [](DVATiming& t, ManualClockScope& c) { t.start(); c.advance(0.25s); }, 250},
        {"running, explicit end", true, [](DVATiming& t, ManualClockScope& c) { t.start(); c.advance(0.25s); }, 0},
        {"ended", true,
         [](DVATiming& t, ManualClockScope& c) { t.start(); c.advance(0.3s); t.end(); c.advance(5s); }, 300},
        {"ended twice keeps the later end", false,
         [](DVATiming& t, ManualClockScope& c) { t.start(); c.advance(0.1s); t.end(); c.advance(0.2s); t.end(); }, 300},
        {"start after end clears the end", false,
         [](DVATiming& t, ManualClockScope& c) {
             t.start(); c.advance(0.1s); t.end(); c.advance(1s); t.start(); c.advance(0.04s);
         }, 40},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto timing = DVATiming::createWithCategory("phase");
        timing->setExplicitEnd(test.explicitEnd);
        test.steps(*timing, clock);
        EXPECT_EQ(timing->elapsedMilliseconds(), test.expected);
        EXPECT_EQ(timing->elapsedMillisecondsString(), std::to_string(test.expected));
    }
}

TEST(TimingTest, CategoryAndDictionaryForm) {
    auto unnamed = DVATiming::create();
    EXPECT_TRUE(unnamed->category().starts_with("DVATiming (0x")) << unnamed->category();

    auto timing = DVATiming::createWithDictionaryRepresentation(
        {{"category", "load"}, {"start", 40}, {"end", 100}, {"explicitEnd", true}});
    EXPECT_EQ(timing->category(), "load");
    EXPECT_EQ(timing->startTimestamp(), 40u);
    EXPECT_EQ(timing->endTimestamp(), 100u);
    EXPECT_TRUE(timing->explicitEnd());
    EXPECT_EQ(timing->dictionaryRepresentation(),
              (Dictionary{{"category", "load"}, {"start", 40}, {"end", 100}, {"explicitEnd", true}}));

    // Missing and negative stamps read as 0 rather than as huge unsigned numbers.
    auto damaged = DVATiming::createWithDictionaryRepresentation({{"start", -5}});
    EXPECT_EQ(damaged->startTimestamp(), 0u);
    EXPECT_EQ(damaged->endTimestamp(), 0u);
    EXPECT_FALSE(damaged->explicitEnd());
    EXPECT_EQ(damaged->elapsedMilliseconds(), 0u);
}

TEST(TimingTest, ARunningTimingThatStartsInTheFutureReadsZero) {
    // A start stamped by an earlier process, whose clock had run longer than this one's.
    ManualClockScope clock;
    auto timing = DVATiming::createWithCategory("restored");
    timing->setStartTimestamp(DVAAbsoluteAwakeTimeInMilliseconds() + 3'600'000);
    EXPECT_EQ(timing->elapsedMilliseconds(), 0u);
    clock.advance(3600.5s);
    EXPECT_EQ(timing->elapsedMilliseconds(), 500u);
}

TEST_F(TimingManagerTest, TimingsPersistUnderTheIdentifier) {
    ManualClockScope clock;
    DVAAbsoluteAwakeTimeInMilliseconds();
    auto manager = DVATimingManager::create();
    manager->setIdentifier("slot-1");
    auto request = manager->addTimingWithCategory("request");
    request->start();
    clock.advance(0.2s);
    request->end();
    auto render = manager->addTimingWithCategory("render");
    render->setExplicitEnd(true);
    render->start();
    manager->addTiming(nullptr);  // saves the starts and ends above
    manager->applicationWillTerminate({});

    auto stored = platform::UserDefaults::standard()->dictionaryForKey("dovade_timing_slot-1");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["request"], request->dictionaryRepresentation());
    EXPECT_EQ((*stored)["render"], render->dictionaryRepresentation());
    EXPECT_TRUE((*stored)["render"]["explicitEnd"].boolValue());

    // Another manager for the same slot restores them with their stamps.
    auto restored = DVATimingManager::create();
    restored->setIdentifier("slot-1");
    ASSERT_EQ(restored->timings().size(), 2u);
    EXPECT_EQ(restored->timingForCategory("request")->elapsedMilliseconds(), 200u);
    EXPECT_EQ(restored->timingForCategory("request")->startTimestamp(), request->startTimestamp());
    EXPECT_TRUE(restored->timingForCategory("render")->explicitEnd());
    EXPECT_EQ(restored->timingForCategory("render")->elapsedMilliseconds(), 0u);

    // A new timing of a restored category replaces it; a removed one is gone, and not saved away.
    auto replacement = restored->addTimingWithCategory("request");
    EXPECT_EQ(restored->timingForCategory("request"), replacement);
    EXPECT_EQ(replacement->startTimestamp(), 0u);
    restored->removeTimingForCategory("render");
    EXPECT_EQ(restored->timingForCategory("render"), nullptr);
    EXPECT_EQ(restored->categories(), std::vector<std::string>{"request"});

    // Other slots keep their own.
    auto other = DVATimingManager::create();
    other->setIdentifier("slot-2");
    EXPECT_TRUE(other->timings().empty());
}

TEST_F(TimingManagerTest, WillTerminateWaitsForPendingSaves) {
    auto manager = DVATimingManager::create();
    manager->setIdentifier("slot-t");
    for (int index = 0; index < 50; ++index) manager->addTimingWithCategory("c" + std::to_string(index));
    platform::Application::sharedApplication()->terminate();
    auto stored = platform::UserDefaults::standard()->dictionaryForKey("dovade_timing_slot-t");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 50u);
}

TEST_F(TimingManagerTest, AManagerMadeRightAfterAnotherForTheSameSlotLoadsItsLastSave) {
    constexpr int kTimings = 100;
    {
        auto manager = DVATimingManager::create();
        manager->setIdentifier("slot-next");
        for (int index = 0; index < kTimings; ++index) manager->addTimingWithCategory("c" + std::to_string(index));
    }
    auto next = DVATimingManager::create();
    next->setIdentifier("slot-next");
    EXPECT_EQ(next->timings().size(), static_cast<std::size_t>(kTimings));
}

// A save with a later one queued behind it leaves the writing to that one:
// a slot that times ten thousand networks in a row, one "adapter" timing
// after another, writes the file a few times, not ten thousand times, and
// what is saved is the newest timing.
TEST_F(TimingManagerTest, TenThousandTimingsInARowSaveTheNewest) {
    auto manager = DVATimingManager::create();
    manager->setIdentifier("slot-busy");
    std::shared_ptr<DVATiming> newest;
    for (int index = 0; index < 10000; ++index) {
        manager->removeTimingForCategory("adapter");
        newest = manager->addTimingWithCategory("adapter");
        newest->setExplicitEnd(index % 2 == 1);
        newest->start();
    }
    manager->applicationWillTerminate({});
    auto stored = platform::UserDefaults::standard()->dictionaryForKey("dovade_timing_slot-busy");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (Dictionary{{"adapter", newest->dictionaryRepresentation()}}));
    EXPECT_TRUE((*stored)["adapter"]["explicitEnd"].boolValue());
}

TEST_F(TimingManagerTest, WithoutAnIdentifierNothingIsSaved) {
    auto manager = DVATimingManager::create();
    manager->addTimingWithCategory("alone");
    manager->applicationWillTerminate({});
    EXPECT_EQ(manager->timings().size(), 1u);
    for (const auto& [key, value] : platform::UserDefaults::standard()->dictionaryRepresentation())
        EXPECT_FALSE(key.starts_with("dovade_timing_")) << key;
}

// The first run of the relaunch test: runs only in the child process. Its
// clock has run for an hour when it starts and saves the timings.
constexpr const char* kRelaunchVariable = "KESTRANE_TEST_TIMING_RELAUNCH";

TEST(TimingRelaunch, DISABLED_FirstRunSavesTimings) {
    if (!std::getenv(kRelaunchVariable)) GTEST_SKIP() << "runs as the first run of TimingRelaunch.TimingsSurviveARelaunchAndNeverReportAWrappedValue";
    ManualClockScope clock;
    DVAAbsoluteAwakeTimeInMilliseconds();
    clock.advance(3600s);
    auto manager = DVATimingManager::create();
    manager->setIdentifier("slot-r");
    manager->addTimingWithCategory("running")->start();
    auto waiting = manager->addTimingWithCategory("waiting");
    waiting->setExplicitEnd(true);
    waiting->start();
    auto ended = manager->addTimingWithCategory("ended");
    ended->start();
    clock.advance(0.75s);
    ended->end();
    manager->addTiming(nullptr);
    platform::NotificationCenter::defaultCenter()->post(platform::kApplicationWillTerminateNotification);
    ASSERT_TRUE(platform::UserDefaults::standard()->synchronize());
}

TEST(TimingRelaunch, TimingsSurviveARelaunchAndNeverReportAWrappedValue) {
    // The first run: a new process of this program on the same app container.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "KESTRANE_CONTAINER='" + platform::testing::containerDirectory() + "' " +
                                kRelaunchVariable + "=1 '" + program +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=TimingRelaunch.DISABLED_FirstRunSavesTimings >/dev/null 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // This process's clock has only just begun: the stored starts lie an hour in its future.
    ManualClockScope clock;
    DVAAbsoluteAwakeTimeInMilliseconds();
    clock.advance(1s);
    auto manager = DVATimingManager::create();
    manager->setIdentifier("slot-r");
    ASSERT_EQ(manager->timings().size(), 3u);
    auto running = manager->timingForCategory("running");
    auto waiting = manager->timingForCategory("waiting");
    auto ended = manager->timingForCategory("ended");
    EXPECT_GT(running->startTimestamp(), DVAAbsoluteAwakeTimeInMilliseconds());
    EXPECT_EQ(running->elapsedMilliseconds(), 0u);
    EXPECT_EQ(running->elapsedMillisecondsString(), "0");
    EXPECT_TRUE(waiting->explicitEnd());
    EXPECT_EQ(waiting->elapsedMilliseconds(), 0u);
    EXPECT_EQ(ended->elapsedMilliseconds(), 750u);
    EXPECT_EQ(ended->elapsedMillisecondsString(), "750");
}

} // namespace
