/*
 * Checks a key-value store that keeps a priority with its values: a write takes effect when its
 * priority is at least the recorded one, and a null value removes the entry while its priority
 * stays recorded. Effective changes are reported to a weakly held delegate on a background queue,
 * so the fixture counts the calls under a lock and waits for them from the main thread. The later
 * tests send a configuration through an archive, and one pair of tests does so across two
 * processes that share the archived bytes through user defaults.
 */
#include "sdk/foundation/DVAConfiguration.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using platform::Dictionary;
using platform::Value;
using platform::testing::runMainUntil;
using platform::testing::spinMain;

namespace {

// Short names for the two levels used below; the server's is the lower one, so a publisher's value
// wins over it.
constexpr std::int64_t kServer = kDVAConfigurationServerPriority;
constexpr std::int64_t kPublisher = kDVAConfigurationPublisherPriority;

// Counts the change notifications and remembers where they arrived and for which configuration.
// The calls come from another thread than the one that runs the test, so the fields are written
// under the mutex.
class RecordingDelegate : public DVAConfigurationDelegate {
public:
    void configurationDidUpdate(const std::shared_ptr<DVAConfiguration>& configuration) override {
        std::lock_guard lock(mutex);
        calls += 1;
        // Sticky: a single call on the main thread leaves it true, whatever thread the later calls
        // use.
        onMain = onMain || platform::RunLoop::isMainThread();
        // A strong reference back to the configuration. It makes no cycle because the
        // configuration holds its delegate weakly.
        last = configuration;
    }
    int callCount() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::mutex mutex;
    // Never reset, so the numbers given to expectCalls are totals since the start of the test.
    int calls = 0;
    bool onMain = false;
    std::shared_ptr<DVAConfiguration> last;
};

// Gives each test a fresh configuration with a recording delegate attached before the first write,
// so that no change goes uncounted.
class DVAConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override { configuration->setDelegate(delegate); }
    // Waits for `expected` calls, then gives stray calls a moment to show up.
    void expectCalls(int expected) {
        configuration->objectForKeyedSubscript("");  // every earlier write has been applied
        // Waits for at least the expected number, so a surplus call ends the wait instead of
        // letting it run out; the equality check below then reports the surplus.
        EXPECT_TRUE(runMainUntil([&] { return delegate->callCount() >= expected; }));
        spinMain();
        EXPECT_EQ(delegate->callCount(), expected);
    }

    std::shared_ptr<DVAConfiguration> configuration = DVAConfiguration::create();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

} // namespace

// Traces one key through five writes: a is stored, b outranks it, c is refused, d replaces b
// because an equal priority is enough, and e at -1 is refused.
TEST_F(DVAConfigurationTest, LowerPriorityNeverOverwritesHigher) {
    struct Step {
        const char* value;
        std::int64_t priority;
        const char* expected;
    } steps[] = {{"a", kServer, "a"}, {"b", kPublisher, "b"}, {"c", kServer, "b"}, {"d", kPublisher, "d"}, {"e", -1, "d"}};
    for (const auto& step : steps) {
        configuration->setObjectForKeyPriority(step.value, "k", step.priority);
        // Read straight after the write, so this also shows that a read sees the writes made
        // before it on the same thread.
        EXPECT_EQ(configuration->objectForKeyedSubscript("k"), Value(step.expected)) << step.value;
    }
    expectCalls(3);  // a, b and d changed something
    // Can be read without the lock here: expectCalls has just taken the mutex after the last
    // notification, and no write is pending.
    EXPECT_EQ(delegate->last, configuration);
    EXPECT_FALSE(delegate->onMain);  // told on a global queue
}

TEST_F(DVAConfigurationTest, SameValueAtHigherPriorityKeepsTheOldPriority) {
    configuration->setObjectForKeyPriority("a", "k", kServer);
    expectCalls(1);
    // The value is equal, so the whole write is dropped: no notification, and the higher priority
    // is not recorded either. Otherwise the server's b below would be refused.
    configuration->setObjectForKeyPriority("a", "k", kPublisher);
    expectCalls(1);
    configuration->setObjectForKeyPriority("b", "k", kServer);  // still priority 500
    EXPECT_EQ(configuration->objectForKeyedSubscript("k"), Value("b"));
    expectCalls(2);
    // Numbers are equal across their kinds.
    configuration->setObjectForKeyPriority(1, "n", kServer);
    // 1.0 equals the stored 1, so only the first of the two writes counts and the total goes from
    // 2 to 3.
    configuration->setObjectForKeyPriority(1.0, "n", kServer);
    expectCalls(3);
}

TEST_F(DVAConfigurationTest, BatchGivesOneCall) {
    configuration->setObjectForKeyPriority("kept", "a", kServer);
    expectCalls(1);
    // One entry is unchanged and two are new. The batch is reported once, not once per entry, so
    // the total rises by one.
    configuration->addEntriesFromDictionaryPriority(Dictionary{{"a", "kept"}, {"b", 2}, {"c", true}}, kServer);
    expectCalls(2);
    EXPECT_EQ(configuration->objectForKeyedSubscript("b"), Value(2));
    EXPECT_EQ(configuration->objectForKeyedSubscript("c"), Value(true));
    // Neither a batch that changes nothing nor an empty one notifies the delegate.
    configuration->addEntriesFromDictionaryPriority(Dictionary{{"a", "kept"}, {"b", 2}}, kServer);
    configuration->addEntriesFromDictionaryPriority(Dictionary{}, kServer);
    expectCalls(2);
    // A batch at a lower priority loses wholesale.
    configuration->addEntriesFromDictionaryPriority(Dictionary{{"a", "x"}, {"b", 3}}, kServer - 1);
    EXPECT_EQ(configuration->objectForKeyedSubscript("a"), Value("kept"));
    expectCalls(2);
}

TEST_F(DVAConfigurationTest, NoValueRemovesAndRecordsThePriority) {
    // Removing a key that was never set still records the publisher's priority, which is why it is
    // reported and why the server's write to the key is refused next.
    configuration->setObjectForKeyPriority(Value(), "never", kPublisher);  // no value before: still a change
    expectCalls(1);
    configuration->setObjectForKeyPriority("server", "never", kServer);  // the recorded priority holds
    EXPECT_TRUE(configuration->objectForKeyedSubscript("never").isNull());

    configuration->setObjectForKeyPriority("v", "k", kServer);
    configuration->setObjectForKeyPriority(Value(), "k", kServer);
    EXPECT_TRUE(configuration->objectForKeyedSubscript("k").isNull());
    // Counts the removal of the unset key, the storing of v and its removal. The refused server
    // write adds nothing.
    expectCalls(3);
    // The removed key still carries the server's priority. A lower write is ignored, while the
    // equal one after it brings the key back and makes the fourth call.
    configuration->setObjectForKeyPriority(Value(), "k", kServer - 1);  // lower: nothing
    configuration->setObjectForKeyPriority("w", "k", kServer);
    EXPECT_EQ(configuration->objectForKeyedSubscript("k"), Value("w"));
    expectCalls(4);
}

// A dictionary is cut off from its source in both directions: changing the one passed in, or the
// one read out, leaves the stored entry with x alone.
TEST_F(DVAConfigurationTest, ValuesAreCopies) {
    Dictionary stored{{"x", 1}};
    configuration->setObjectForKeyPriority(stored, "d", kServer);
    stored.set("y", 2);
    Value read = configuration->objectForKeyedSubscript("d");
    read.asDictionary()->set("z", 3);
    EXPECT_EQ(configuration->objectForKeyedSubscript("d"), Value(Dictionary{{"x", 1}}));
}

TEST_F(DVAConfigurationTest, WritesFromOneThreadApplyInOrder) {
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) configuration->setObjectForKeyPriority(i, "counter", kServer);
        // The read has to wait for the 200 writes queued before it by this thread; a read that
        // overtook them would give a smaller number than 199.
        EXPECT_EQ(configuration->objectForKeyedSubscript("counter"), Value(199));
    });
    writer.join();
}

TEST_F(DVAConfigurationTest, DelegateIsWeakAndNotCopied) {
    EXPECT_EQ(configuration->delegate(), delegate);
    configuration->setObjectForKeyPriority("a", "k", kServer);
    // The copy takes over values and priorities but starts without a delegate, so the writes to it
    // below are not reported to the recorder.
    auto copied = configuration->copy();
    EXPECT_EQ(copied->delegate(), nullptr);
    EXPECT_EQ(copied->objectForKeyedSubscript("k"), Value("a"));
    // The copy keeps the priorities and is independent of the original.
    copied->setObjectForKeyPriority("b", "k", kServer - 1);
    copied->setObjectForKeyPriority("c", "other", kServer);
    EXPECT_EQ(copied->objectForKeyedSubscript("k"), Value("a"));
    EXPECT_TRUE(configuration->objectForKeyedSubscript("other").isNull());
    // Must come before the delegate is released below, since expectCalls reads the fixture's
    // delegate.
    expectCalls(1);

    std::weak_ptr<RecordingDelegate> watch = delegate;
    delegate.reset();
    // The fixture held the last strong reference. A configuration that kept its own would hold the
    // recorder alive here.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(configuration->delegate(), nullptr);
    configuration->setObjectForKeyPriority("z", "k", kServer);  // nobody to tell
    EXPECT_EQ(configuration->objectForKeyedSubscript("k"), Value("z"));
}

TEST(DVAConfiguration, FillingIgnoresEntriesWithoutANumericPriority) {
    auto configuration = DVAConfiguration::create();
    // Values and priorities are matched by key. Only a has both a value and a numeric priority; b
    // and c have priorities of the wrong kind, d has none, and e has a priority without a value.
    configuration->addEntriesFromDictionaryPriorities(
        Dictionary{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}},
        Dictionary{{"a", 999}, {"b", "high"}, {"c", platform::Array{}}, {"e", 500}});
    EXPECT_EQ(configuration->objectForKeyedSubscript("a"), Value(1));
    EXPECT_TRUE(configuration->objectForKeyedSubscript("b").isNull());
    EXPECT_TRUE(configuration->objectForKeyedSubscript("c").isNull());
    EXPECT_TRUE(configuration->objectForKeyedSubscript("d").isNull());  // no priority given
    // "e" has a priority and no value: a lower priority cannot set it.
    configuration->setObjectForKeyPriority("low", "e", 499);
    EXPECT_TRUE(configuration->objectForKeyedSubscript("e").isNull());
    // An equal priority is enough, also for a key whose priority was recorded before it had a
    // value.
    configuration->setObjectForKeyPriority("server", "e", 500);
    EXPECT_EQ(configuration->objectForKeyedSubscript("e"), Value("server"));
}

namespace {

std::shared_ptr<DVAConfiguration> unarchive(const platform::Data& data) {
    auto restored = platform::KeyedUnarchiver::unarchiveObjectWithData(data);
    // Null when nothing can be unarchived, so callers can pass the result on to matchesSample,
    // which treats null as a mismatch.
    return restored ? restored->asObjectOf<DVAConfiguration>() : nullptr;
}

// The publisher's and the server's values, as the application state keeps them.
std::shared_ptr<DVAConfiguration> sampleConfiguration() {
    // The publisher's entries go in first, so the server's app_id is refused and pub-1 stays. The
    // other values cover a fraction, a boolean and a mixed list, to show that each kind survives
    // archiving.
    auto configuration = DVAConfiguration::create();
    configuration->addEntriesFromDictionaryPriority(Dictionary{{"app_id", "pub-1"}, {"last_requested_ad_unit_id", "a15c903e7b21d4f"}},
                                                    kPublisher);
    configuration->addEntriesFromDictionaryPriority(
        Dictionary{{"app_id", "server"}, {"app_config_last_refresh_timestamp", 1767225600.5}, {"ratio", 0.25},
                   {"app_config_refreshed_since_app_start", true}, {"list", platform::Array{1, "two"}}},
        kServer);
    return configuration;
}

// Whether a restored configuration holds the sample's values with their priorities.
bool matchesSample(const std::shared_ptr<DVAConfiguration>& configuration) {
    // A restored configuration that has a delegate fails the match; this is how the archive test
    // sees that the delegate was left out.
    if (!configuration || configuration->delegate()) return false;
    // Evaluated before the writes below, which change ratio. Because of those writes a
    // configuration can be matched only once: a second call would find 0.5 where 0.25 is expected.
    bool same = configuration->objectForKeyedSubscript("app_id") == Value("pub-1") &&
                configuration->objectForKeyedSubscript("last_requested_ad_unit_id") == Value("a15c903e7b21d4f") &&
                configuration->objectForKeyedSubscript("app_config_last_refresh_timestamp") == Value(1767225600.5) &&
                configuration->objectForKeyedSubscript("ratio") == Value(0.25) &&
                configuration->objectForKeyedSubscript("app_config_refreshed_since_app_start") == Value(true) &&
                configuration->objectForKeyedSubscript("list") == Value(platform::Array{1, "two"});
    // The publisher's priority survives: the server cannot take "app_id" over;
    // the server's own value it can still update.
    configuration->setObjectForKeyPriority("server", "app_id", kServer);
    configuration->setObjectForKeyPriority(0.5, "ratio", kServer);
    return same && configuration->objectForKeyedSubscript("app_id") == Value("pub-1") &&
           configuration->objectForKeyedSubscript("ratio") == Value(0.5);
}

// Shared by the parent and the child process of the relaunch test; both have to use the same key.
constexpr const char* kDefaultsKey = "/dovade/ads/test_configuration";

} // namespace

TEST_F(DVAConfigurationTest, ArchiveKeepsValuesAndPrioritiesNotTheDelegate) {
    // Hides the fixture's configuration on purpose of this test: the recorder is attached to the
    // sample, so the archived object really has a delegate to leave out.
    auto configuration = sampleConfiguration();
    configuration->setDelegate(delegate);
    platform::Error error;
    auto data = platform::KeyedArchiver::archivedDataWithRootObject(Value(configuration), &error);
    ASSERT_TRUE(data) << error.description();
    EXPECT_TRUE(matchesSample(unarchive(*data)));
}

// Decoding succeeds with whatever is usable. A value whose priority is missing or not a number is
// dropped, so key a reads as null in each case, and a malformed archive is no failure.
TEST(DVAConfiguration, DecodingToleratesMissingAndMistypedEntries) {
    struct Case {
        const char* name;
        Dictionary fields;
    } cases[] = {
        {"nothing", {}},
        {"not dictionaries", {{"parameters", "x"}, {"priorities", 5}}},
        {"values without priorities", {{"parameters", Dictionary{{"a", 1}}}}},
        {"a priority that is not a number", {{"parameters", Dictionary{{"a", 1}}}, {"priorities", Dictionary{{"a", "high"}}}}},
    };
    for (const auto& c : cases) {
        auto configuration = DVAConfiguration::create();
        platform::KeyedUnarchiver coder(c.fields);
        EXPECT_TRUE(configuration->initWithCoder(coder)) << c.name;
        EXPECT_TRUE(configuration->objectForKeyedSubscript("a").isNull()) << c.name;
    }
    // Priorities without values: nothing to read, but the priorities hold.
    auto configuration = DVAConfiguration::create();
    // The reverse of the cases above: a priority without a value is kept, and at 999 it refuses
    // the server's write.
    platform::KeyedUnarchiver coder(Dictionary{{"priorities", Dictionary{{"a", 999}}}});
    ASSERT_TRUE(configuration->initWithCoder(coder));
    configuration->setObjectForKeyPriority("server", "a", kServer);
    EXPECT_TRUE(configuration->objectForKeyedSubscript("a").isNull());
}

// Passed by the parent and tested by the child. A mismatch would make the child skip its check,
// and a skipped test also ends with exit code 0.
constexpr const char* kRelaunchRole = "configuration-relaunch";

// The second half of the relaunch test. In an ordinary run it skips itself, because the defaults
// it reads are written by the parent just before it starts the child.
TEST(DVAConfigurationChild, ReadsTheArchivedConfiguration) {
    if (!platform::testing::isChildRole(kRelaunchRole)) GTEST_SKIP() << "runs as a child of the relaunch test";
    auto stored = platform::UserDefaults::standard()->dataForKey(kDefaultsKey);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(matchesSample(unarchive(*stored)));
}

TEST(DVAConfiguration, RelaunchRestoresTheArchivedConfiguration) {
    auto data = platform::KeyedArchiver::archivedDataWithRootObject(Value(sampleConfiguration()));
    ASSERT_TRUE(data);
    auto defaults = platform::UserDefaults::standard();
    ASSERT_TRUE(defaults->setObjectForKey(Value(*data), kDefaultsKey));
    // Has to finish before the child starts, since the child can see only what has been stored
    // outside this process.
    ASSERT_TRUE(defaults->synchronize());

    // A new process on the same app container, which writes nothing itself, reads it back.
    EXPECT_EQ(platform::testing::runChild("DVAConfigurationChild.ReadsTheArchivedConfiguration", kRelaunchRole), 0);
}
