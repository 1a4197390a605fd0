/*
 * Exercises a statistics dictionary that applies changes on its own serial queue, and a store that
 * saves such data in the user defaults under a key made from an identifier. A change to the
 * dictionary travels from the calling thread to that queue, then through a notification step to
 * the delegate's queue, so the tests must wait at each stage before they check a result. The
 * helpers record deliveries, hold a queue shut, and wait for both queues in the right order. The
 * store tests share the process-wide defaults, which the fixture clears first, and use reads to
 * wait for queued saves.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/telemetry/DVAStatisticsCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Counts the notifications it receives on a serial queue of its own.
class RecordingStatisticsDelegate : public DVAStatisticDictionaryDelegate {
public:
    // Passing false leaves the queue null, which models a delegate that cannot be told anything.
    // Such an instance must never be drained or called back, because both paths dereference the
    // queue.
    explicit RecordingStatisticsDelegate(bool withQueue = true)
        : queue_(withQueue ? platform::DispatchQueue::createSerial("test.statistics-delegate") : nullptr) {}
    std::shared_ptr<platform::DispatchQueue> notificationQueue() override { return queue_; }
    void didUpdateStatisticDictionary(const std::shared_ptr<DVAStatisticDictionary>& dictionary) override {
        // Comparing this count with the total shows whether each delivery arrived on the
        // delegate's own queue rather than on the dictionary's.
        if (queue_->isCurrent()) onQueue++;
        calls++;
        last = dictionary;
    }
    // Waits until everything queued for the delegate so far has been delivered.
    void drain() { queue_->sync([] {}); }

    std::atomic<int> calls{0};
    std::atomic<int> onQueue{0};
    // Unlike the counters this is not atomic, so read it only after drain(), whose sync puts the
    // delivery's write before the read.
    std::shared_ptr<DVAStatisticDictionary> last;

private:
    std::shared_ptr<platform::DispatchQueue> queue_;
};

// Holds a serial queue up until release(), so that changes pile up behind it.
class QueueGate {
public:
    // The block owns a copy of the shared future and never touches the gate itself, so it does not
    // depend on the gate's lifetime. A shared future also keeps the block copyable, which a plain
    // future would not.
    explicit QueueGate(const std::shared_ptr<platform::DispatchQueue>& queue) {
        queue->async([future = open_.get_future().share()] { future.wait(); });
    }
    ~QueueGate() { release(); }
    void release() {
        // Only the first caller sets the promise. A second set_value would throw, and the
        // destructor calls this again after an explicit release().
        if (!released_.exchange(true)) open_.set_value();
    }

private:
    std::promise<void> open_;
    std::atomic<bool> released_{false};
};

// Waits until every queued change has run and every notification it caused has been delivered.
void settle(DVAStatisticDictionary& statistics, RecordingStatisticsDelegate& delegate) {
    // Both syncs must come before the drain. Draining first could return before the delivery had
    // even been queued, and a later check would miss it.
    statistics.serialQueue()->sync([] {});  // the changes; a notification step they queued runs after
    statistics.serialQueue()->sync([] {});  // the notification step, which queues the delivery
    delegate.drain();
}

} // namespace

// Eight threads make 100 increments each while the queue is held, so all 800 changes are waiting
// before the first one runs. They must then collapse into a single delivery.
TEST(DVAStatisticDictionary, BurstFromEightThreadsGivesOneNotification) {
    auto delegate = std::make_shared<RecordingStatisticsDelegate>();
    auto statistics = DVAStatisticDictionary::createWithDelegate(delegate);
    {
        // The gate outlives the joins below, so the increments have to return without waiting for
        // the queue; if they waited, the joins would never finish.
        QueueGate gate(statistics->serialQueue());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 100; ++i) statistics->incrementNumberForKeyShouldNotifyDelegate("clicks", true);
            });
        }
        // Join inside the scope: the threads use the local pointer by reference, and destroying a
        // joinable thread ends the process.
        for (auto& thread : threads) thread.join();
    }
    // This read is queued behind the changes, so it sees all 8 * 100 = 800 without a separate
    // wait.
    EXPECT_EQ(statistics->objectForKeyedSubscript("clicks").integerValue(), 800);
    settle(*statistics, *delegate);
    EXPECT_EQ(delegate->calls, 1);
    EXPECT_EQ(delegate->onQueue, 1);
    EXPECT_EQ(delegate->last, statistics);

    // A notifying change after the notification step has run is told again;
    // a silent one is not.
    statistics->setObjectForKeyShouldNotifyDelegate("x", "silent", false);
    statistics->incrementNumberForKeyShouldNotifyDelegate("clicks", true);
    settle(*statistics, *delegate);
    // One earlier delivery plus one for the increment makes 2; the silent change adds none.
    EXPECT_EQ(delegate->calls, 2);
}

TEST(DVAStatisticDictionary, ChangesFollowTheTypeRules) {
    struct Case {
        const char* name;
        std::function<void(DVAStatisticDictionary&)> change;
        // A null value here means that the key must be absent afterwards.
        Value expected;
    };
    const std::vector<Case> cases = {
        {"decrement of an absent key", [](auto& s) { s.decrementNumberForKeyShouldNotifyDelegate("k", false); }, -1},
        {"add to an absent key", [](auto& s) { s.addNumberToNumberForKeyShouldNotifyDelegate(5, "k", false); }, 5},
        {"add to a real", [](auto& s) {
             // The sum comes out whole: 2.7 and 3 give 5, not 5.7 or 6.
             s.setObjectForKeyedSubscript(2.7, "k");
             s.addNumberToNumberForKeyShouldNotifyDelegate(3, "k", false);
         }, 5},
        {"string blocks add", [](auto& s) {
             // A value that is not a number is left as it was instead of being replaced by a
             // count.
             s.setObjectForKeyedSubscript("text", "k");
             s.incrementNumberForKeyShouldNotifyDelegate("k", false);
         }, "text"},
        {"string blocks append", [](auto& s) {
             s.setObjectForKeyedSubscript("text", "k");
             s.addObjectToArrayWithKeyShouldNotifyDelegate(1, "k", false);
         }, "text"},
        {"append makes and grows an array", [](auto& s) {
             // The first append finds no value and creates the array, the second extends it, and
             // the elements may be of different kinds.
             s.addObjectToArrayWithKeyShouldNotifyDelegate("a", "k", false);
             s.addObjectToArrayWithKeyShouldNotifyDelegate(Dictionary{{"b", 1}}, "k", false);
         }, Array{"a", Dictionary{{"b", 1}}}},
        {"number blocks append", [](auto& s) {
             // The absent key counts as 0, so the increment stores 1. That number then stops the
             // append, since it is not an array.
             s.incrementNumberForKeyShouldNotifyDelegate("k", false);
             s.addObjectToArrayWithKeyShouldNotifyDelegate("a", "k", false);
         }, 1},
        {"null removes", [](auto& s) {
             s.setObjectForKeyedSubscript(7, "k");
             s.setObjectForKeyShouldNotifyDelegate(nullptr, "k", false);
         }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case works on the same key, so each needs a dictionary of its own.
        auto statistics = DVAStatisticDictionary::create();
        c.change(*statistics);
        EXPECT_EQ(statistics->objectForKeyedSubscript("k"), c.expected);
        // Checking the snapshot as well tells a removed key from one that is still present with a
        // null value.
        EXPECT_EQ(statistics->dictionary().contains("k"), !c.expected.isNull());
    }
}

TEST(DVAStatisticDictionary, ChangesAfterFinishingAreDroppedAndTheDelegateIsReleased) {
    auto delegate = std::make_shared<RecordingStatisticsDelegate>();
    auto statistics = DVAStatisticDictionary::createWithQueueLabel("test.statistics", delegate);
    EXPECT_EQ(statistics->serialQueue()->label(), "test.statistics");
    statistics->setObjectForKeyShouldNotifyDelegate(1, "k", true);
    // No settle() comes before the checks below, so this call itself has to wait for the queued
    // change and for its delivery.
    statistics->didFinishModifying();
    // The notification queued before the end has been delivered.
    EXPECT_EQ(delegate->calls, 1);
    EXPECT_FALSE(statistics->allowDictionaryModification());
    EXPECT_EQ(statistics->delegate(), nullptr);

    statistics->setObjectForKeyShouldNotifyDelegate(2, "k", true);
    statistics->addObjectToArrayWithKeyShouldNotifyDelegate("a", "list", true);
    // Neither the overwrite with 2 nor the new list got in; the value from before the end is still
    // readable.
    EXPECT_EQ(statistics->dictionary(), (Dictionary{{"k", 1}}));
    settle(*statistics, *delegate);
    EXPECT_EQ(delegate->calls, 1);
}

TEST(DVAStatisticDictionary, ADelegateThatIsGoneOrHasNoQueueIsNotTold) {
    auto withoutQueue = std::make_shared<RecordingStatisticsDelegate>(false);
    auto statistics = DVAStatisticDictionary::createWithDelegate(withoutQueue);
    statistics->incrementNumberForKeyShouldNotifyDelegate("k", true);
    // The change itself still counts; only the notification is left out.
    EXPECT_EQ(statistics->objectForKeyedSubscript("k").integerValue(), 1);
    EXPECT_EQ(withoutQueue->calls, 0);

    {
        // This block holds the only owner outside the dictionary, so the delegate disappears at
        // its end provided the dictionary does not keep it alive.
        auto gone = std::make_shared<RecordingStatisticsDelegate>();
        statistics->setDelegate(gone);
    }
    statistics->incrementNumberForKeyShouldNotifyDelegate("k", true);
    EXPECT_EQ(statistics->objectForKeyedSubscript("k").integerValue(), 2);
    // Finishing must also return normally when the delegate no longer exists.
    statistics->didFinishModifying();
}

TEST(DVAStatisticDictionary, DescriptionShowsQueueAndStatistics) {
    auto statistics = DVAStatisticDictionary::create();
    statistics->setObjectForKeyedSubscript(3, "preqs");
    const std::string text = statistics->description();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The address after it differs between runs and is not compared.
    EXPECT_EQ(text.rfind("<DVAStatisticDictionary: 0x", 0), 0u) << text;
    EXPECT_NE(text.find(">\nqueue: com.dovade.zizad.statistics\nstatistics: {"), std::string::npos) << text;
    EXPECT_NE(text.find("\"preqs\": 3"), std::string::npos) << text;
}

// ---- DVAStatisticsCore ----

// Set in a process the relaunch test starts again.
constexpr const char* kRelaunchedVariable = "KESTRANE_TEST_RELAUNCHED";

// No saved statistics, as on a fresh install, whatever earlier tests of the
// process saved (a relaunched process keeps what the first one saved).
class DVAStatisticsCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing here would erase the very statistics the relaunched process is meant to find.
        if (std::getenv(kRelaunchedVariable)) return;
        auto defaults = platform::UserDefaults::standard();
        for (const auto& [key, value] : defaults->dictionaryRepresentation())
            if (key.rfind(kDVAStatisticsCoreUserDefaultsKeyPrefix, 0) == 0) defaults->removeObjectForKey(key);
    }
};

TEST_F(DVAStatisticsCoreTest, WithoutIdentifierDataStayInMemory) {
    auto core = DVAStatisticsCore::create();
    core->appendStringToArrayForKey(std::string("a"), "k");
    // A missing string or dictionary adds nothing, not even a null element, so the array below
    // holds just "a".
    core->appendStringToArrayForKey(std::nullopt, "k");
    core->appendDictionaryToArrayForKey(std::nullopt, "k");
    EXPECT_EQ(core->arrayForKey("k"), (Array{"a"}));
    EXPECT_EQ(core->arrayForKey("absent"), std::nullopt);
    // The fixture removed every key with this prefix, so finding one now would mean that this core
    // had saved without an identifier.
    for (const auto& [key, value] : platform::UserDefaults::standard()->dictionaryRepresentation())
        EXPECT_NE(key.rfind(kDVAStatisticsCoreUserDefaultsKeyPrefix, 0), 0u) << key;
}

TEST_F(DVAStatisticsCoreTest, ChangesAreSavedUnderTheAdUnit) {
    auto core = DVAStatisticsCore::create();
    core->setIdentifier("unit-1");
    core->appendStringToArrayForKey(std::string("s"), "strings");
    core->appendDictionaryToArrayForKey(Dictionary{{"t", 1}}, "dicts");
    core->appendDictionaryToArrayForKey(Dictionary{{"t", 2}}, "dicts");
    core->removeObjectForKey("strings");
    // Called for its effect: it waits for the queued changes and their save. Without it the
    // defaults could be read too early.
    core->statistics();
    EXPECT_EQ(platform::UserDefaults::standard()->objectForKey("dovade_stats_unit-1"),
              Value(Dictionary{{"dicts", Array{Dictionary{{"t", 1}}, Dictionary{{"t", 2}}}}}));
}

// Changes queued one after another are saved together, by the last of them:
// ten thousand entries in a row (a long waterfall's) cost a few writes of the
// file, not ten thousand writes of a growing one, and every entry is saved.
TEST_F(DVAStatisticsCoreTest, TenThousandChangesInARowAreAllSaved) {
    auto core = DVAStatisticsCore::create();
    core->setIdentifier("busy-unit");
    for (int index = 0; index < 10000; ++index)
        core->appendDictionaryToArrayForKey(Dictionary{{"entry", std::to_string(index)}}, "entries");
    const auto entries = core->arrayForKey("entries");
    // Both assertions stop the test before the entry at index 9999 is read from a missing or short
    // array.
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 10000u);
    EXPECT_EQ((*entries)[9999], Value(Dictionary{{"entry", "9999"}}));
    EXPECT_EQ(platform::UserDefaults::standard()->objectForKey("dovade_stats_busy-unit"),
              Value(Dictionary{{"entries", *entries}}));
}

TEST_F(DVAStatisticsCoreTest, AppendingToANonArrayReplacesIt) {
    // The stored value is a dictionary, and the append discards it for a new array.
    // DVAStatisticDictionary differs: there a value of another type blocks the append.
    platform::UserDefaults::standard()->setObjectForKey(Dictionary{{"k", Dictionary{{"x", 1}}}}, "dovade_stats_u");
    auto core = DVAStatisticsCore::create();
    core->setIdentifier("u");
    core->appendStringToArrayForKey(std::string("a"), "k");
    EXPECT_EQ(core->arrayForKey("k"), (Array{"a"}));
}

TEST_F(DVAStatisticsCoreTest, SettingAnIdentifierMergesStoredDataOverUnassignedData) {
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey(Dictionary{{"k", Array{"stored"}}, {"other", Array{"o"}}}, "dovade_stats_unit");
    auto core = DVAStatisticsCore::create();
    core->appendStringToArrayForKey(std::string("early"), "k");
    core->appendStringToArrayForKey(std::string("kept"), "mine");
    core->setIdentifier("unit");
    // For "k" the stored array wins and "early" is lost, while "mine" and "other" exist on one
    // side only and both stay.
    EXPECT_EQ(core->statistics(),
              (Dictionary{{"k", Array{"stored"}}, {"mine", Array{"kept"}}, {"other", Array{"o"}}}));

    // The same identifier again does not load again.
    core->appendStringToArrayForKey(std::string("more"), "k");
    defaults->setObjectForKey(Dictionary{{"k", Array{"changed elsewhere"}}}, "dovade_stats_unit");
    core->setIdentifier("unit");
    // The value written behind the core's back is ignored, because the data in memory were not
    // loaded again.
    EXPECT_EQ(core->arrayForKey("k"), (Array{"stored", "more"}));
}

TEST_F(DVAStatisticsCoreTest, AnotherAdUnitsStatisticsReplaceTheCurrentOnes) {
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey(Dictionary{{"k", Array{"b"}}}, "dovade_stats_B");
    auto core = DVAStatisticsCore::create();
    core->setIdentifier("A");
    core->appendStringToArrayForKey(std::string("a"), "k");
    core->appendStringToArrayForKey(std::string("a only"), "onlyA");
    core->setIdentifier("B");
    // Data collected under A are not merged into B, unlike data collected before any identifier
    // was set, so "onlyA" is gone here.
    EXPECT_EQ(core->statistics(), (Dictionary{{"k", Array{"b"}}}));
    core->appendStringToArrayForKey(std::string("b2"), "k");
    core->statistics();
    // A's changes were saved under A's own key although the switch to B followed at once.
    EXPECT_EQ(defaults->objectForKey("dovade_stats_A"), Value(Dictionary{{"k", Array{"a"}}, {"onlyA", Array{"a only"}}}));
    EXPECT_EQ(defaults->objectForKey("dovade_stats_B"), Value(Dictionary{{"k", Array{"b", "b2"}}}));

    // Leaving every unit starts empty and writes nowhere.
    core->setIdentifier("");
    EXPECT_TRUE(core->statistics().empty());
    core->appendStringToArrayForKey(std::string("x"), "k");
    core->statistics();
    EXPECT_EQ(defaults->objectForKey("dovade_stats_B"), Value(Dictionary{{"k", Array{"b", "b2"}}}));
}

TEST_F(DVAStatisticsCoreTest, StatisticsSurviveARelaunch) {
    // The relaunched process runs this test again: only the first run writes.
    if (!std::getenv(kRelaunchedVariable)) {
        auto core = DVAStatisticsCore::create();
        core->setIdentifier("relaunch-unit");
        for (int i = 0; i < 20; ++i) core->appendStringToArrayForKey(std::to_string(i), "seq");
        // The process is about to end: the queued saves complete first.
        platform::NotificationCenter::defaultCenter()->post(platform::kApplicationWillTerminateNotification);
        // Set this only after the data are saved. The child process inherits it, and so skips both
        // the clearing and the writing.
        setenv(kRelaunchedVariable, "1", 1);
    }
    // This style starts the test program afresh instead of only forking it, so the child has no
    // memory of the first core and must read what was saved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto relaunched = DVAStatisticsCore::create();
            relaunched->setIdentifier("relaunch-unit");
            auto seq = relaunched->arrayForKey("seq");
            bool ok = seq && seq->size() == 20 && (*seq)[0] == Value("0") && (*seq)[19] == Value("19");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Later tests in this process would otherwise skip the clearing in SetUp.
    unsetenv(kRelaunchedVariable);
}
