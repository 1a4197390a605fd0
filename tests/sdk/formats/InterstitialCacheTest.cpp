// The interstitial cache without loads (pool depth 0): the LRU list and its
// eviction, the saved keys and their restoring at the next launch, the refill
// policy switch, and settings out of range.
#include "InterstitialTestSupport.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/formats/DVAInterstitialCache.h"
#include "sdk/formats/DVAInterstitialPool.h"
#include "sdk/formats/DVAInterstitialPoolRefillOnPopPolicy.h"
#include "sdk/formats/DVAInterstitialPoolRefillWhenIdlePolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Value;

// Each test plays one or more launches: creating a cache stands for a launch, and the standard
// defaults carry the settings and the saved keys from one cache to the next.
class InterstitialCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clearing comes first; in the other order it could take away the zero depth set
        // below.
        interstitialtest::removeInterstitialCacheSettings();
        // No pool loads anything here: the tests are about keys and pools.
        defaults_->setObjectForKey(Value(std::int64_t{0}), kDVAInterstitialPoolMaxPoolDepthKey);
    }
    // The key is built from the same kind of plain request that access() sends, so it equals the
    // key the cache derives for that unit.
    static Value keyOf(const std::string& unit) { return DVAInterstitialCacheKeyForRequest(DVARequest::request(), unit); }
    // The order of the units is kept, so comparing with requestKeys() checks the order of use,
    // oldest first, as well as the content.
    static std::vector<Value> keysOf(std::initializer_list<const char*> units) {
        std::vector<Value> keys;
        for (const char* unit : units) keys.push_back(keyOf(unit));
        return keys;
    }
    // Each load counts as a use of its key, so the order of the list decides which pool is evicted
    // first.
    static void access(const std::shared_ptr<DVAInterstitialCache>& cache, std::initializer_list<const char*> units) {
        for (const char* unit : units) cache->loadRequestAdUnitID(DVARequest::request(), unit);
    }
    // The saved value, as the next launch reads it.
    Value saved() const {
        // Absent data and data that does not unarchive both give a null Value. An empty saved list
        // would not be null.
        auto data = defaults_->dataForKey(kDVAInterstitialRequestsToPreloadKey);
        if (!data) return Value();
        return platform::KeyedUnarchiver::unarchiveObjectWithData(*data).value_or(Value());
    }

    // The member is initialised before SetUp() runs, which already needs it. It is the same shared
    // object that the cache reads its settings from.
    std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::standard();
};

TEST_F(InterstitialCacheTest, TheLeastRecentlyUsedPoolGoesAtMaxPools) {
    auto cache = DVAInterstitialCache::create();
    // No maximum is set, so the default of three pools applies and these three just fit.
    access(cache, {"unit/a", "unit/b", "unit/c"});
    EXPECT_EQ(cache->requestKeys(), keysOf({"unit/a", "unit/b", "unit/c"}));
    // Holding the pool keeps its address in use, so the comparison at the end cannot succeed by
    // accident with a new pool created in its place.
    auto poolA = cache->poolForKey(keyOf("unit/a"));
    ASSERT_TRUE(poolA);
    EXPECT_EQ(poolA->adUnitID(), "unit/a");

    // From a, b, c the access to a gives b, c, a. Adding d makes four, one over the limit, so b
    // goes and c, a, d remain.
    access(cache, {"unit/a", "unit/d"});  // a is used again: b is now the oldest
    EXPECT_EQ(cache->requestKeys(), keysOf({"unit/c", "unit/a", "unit/d"}));
    EXPECT_FALSE(cache->poolForKey(keyOf("unit/b")));
    EXPECT_EQ(cache->poolForKey(keyOf("unit/a")), poolA) << "an access keeps the key's pool";
}

TEST_F(InterstitialCacheTest, MaxPoolsOfZeroKeepsNoPoolAndHandsOutNothing) {
    defaults_->setObjectForKey(Value(std::int64_t{0}), kDVAInterstitialCacheMaxPoolsKey);
    auto cache = DVAInterstitialCache::create();
    // The request is made twice because a pool left by the first call would be there for the
    // second to find.
    EXPECT_FALSE(cache->cacheEntryForRequestAdUnitID(DVARequest::request(), "unit/a"));
    EXPECT_FALSE(cache->cacheEntryForRequestAdUnitID(DVARequest::request(), "unit/a"));
    EXPECT_TRUE(cache->requestKeys().empty());
    EXPECT_FALSE(cache->poolForKey(keyOf("unit/a")));
}

TEST_F(InterstitialCacheTest, RequestsWithoutAKeyLeaveNoTrace) {
    defaults_->setObjectForKey(Value("^excluded/"), kDVAInterstitialCacheAdUnitExclusionsKey);
    auto cache = DVAInterstitialCache::create();
    // Both ways into the cache are tried, asking for an entry and loading, with an excluded ad
    // unit and with an empty one. Neither ad unit has a key.
    EXPECT_FALSE(cache->cacheEntryForRequestAdUnitID(DVARequest::request(), "excluded/a"));
    access(cache, {"excluded/b", ""});
    EXPECT_TRUE(cache->requestKeys().empty());
    // Null means that not even an empty list was written.
    EXPECT_TRUE(saved().isNull());
}

TEST_F(InterstitialCacheTest, OnlyTheKeysOfTheListAreSavedAndTheNextLaunchRestoresThem) {
    {
        // The inner scope drops this handle before the second cache is created, as a launch ends
        // before the next one starts.
        auto first = DVAInterstitialCache::create();
        access(first, {"unit/a", "unit/b", "unit/c", "unit/d", "unit/e"});
        // Five accesses with room for three evict a and then b.
        EXPECT_EQ(first->requestKeys(), keysOf({"unit/c", "unit/d", "unit/e"}));
    }
    const Value stored = saved();
    ASSERT_TRUE(stored.isArray());
    EXPECT_EQ(stored.asArray()->size(), 3u) << "evicted keys are not saved";

    // The keys and their pools are expected straight after creation, before any access.
    auto second = DVAInterstitialCache::create();
    EXPECT_EQ(second->requestKeys(), keysOf({"unit/c", "unit/d", "unit/e"}));
    for (const char* unit : {"unit/c", "unit/d", "unit/e"}) EXPECT_TRUE(second->poolForKey(keyOf(unit))) << unit;
    // A first access after the launch keeps the restored keys in what is saved.
    access(second, {"unit/f"});
    // Restored keys count as older than new accesses: c, d, e with f added is one too many, so c
    // is dropped.
    EXPECT_EQ(second->requestKeys(), keysOf({"unit/d", "unit/e", "unit/f"}));
    // A save that wrote only what this launch accessed would leave one key here, not three.
    EXPECT_EQ(saved().asArray()->size(), 3u);
}

TEST_F(InterstitialCacheTest, ALaunchRestoresAtMostMaxPoolsOfTheNewestKeys) {
    // The first launch has room for all five keys, so more keys are saved than the second launch
    // may restore.
    defaults_->setObjectForKey(Value(std::int64_t{5}), kDVAInterstitialCacheMaxPoolsKey);
    auto first = DVAInterstitialCache::create();
    access(first, {"unit/a", "unit/b", "unit/c", "unit/d", "unit/e"});
    first->requestKeys();
    first.reset();

    defaults_->setObjectForKey(Value(std::int64_t{2}), kDVAInterstitialCacheMaxPoolsKey);
    auto second = DVAInterstitialCache::create();
    // The list is saved from oldest to newest, so a limit of two keeps its end: d and e of the
    // five.
    EXPECT_EQ(second->requestKeys(), keysOf({"unit/d", "unit/e"}));
}

TEST_F(InterstitialCacheTest, DamagedSavedKeysRestoreNothingOrOnlyTheSoundOnes) {
    // A saved item is a pair: the key, itself an ad unit with its fields, and a dictionary of the
    // request's values. An empty dictionary is enough for a plain request.
    const Value sound = Value(platform::Array{keyOf("unit/ok"), Value(platform::Dictionary{})});
    struct Case {
        const char* what;
        std::optional<Value> stored;  // archived; nullopt: bytes that are no archive
        std::size_t restored;
    };
    // The wrong shapes are text in place of a pair, a pair of numbers, and a pair whose key has an
    // empty ad unit. Each is skipped on its own, so the sound item after them is still restored.
    // The expected counts stay below the default limit of three pools, so eviction cannot hide an
    // item restored by mistake.
    const std::vector<Case> cases = {
        {"no archive", std::nullopt, 0},
        {"a dictionary", Value(platform::Dictionary{{"unit/a", "x"}}), 0},
        {"items of the wrong shape",
         Value(platform::Array{Value("x"), Value(platform::Array{Value(1), Value(2)}),
                               Value(platform::Array{Value(platform::Array{Value(""), Value(platform::Dictionary{})}),
                                                     Value(platform::Dictionary{})}),
                               sound}),
         1},
        {"the same key twice", Value(platform::Array{sound, sound}), 1},
        // Such a request is never saved: its prefetched ads would show the
        // stored creative, never asking the server.
        {"a request with an ad of its own",
         Value(platform::Array{Value(platform::Array{keyOf("unit/inline"),
                                                     Value(platform::Dictionary{
                                                         {"extras", platform::Dictionary{{"_ad", platform::Dictionary{
                                                                        {"html", "<p>stored</p>"}}}}}})}),
                               sound}),
         1},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            auto data = platform::KeyedArchiver::archivedDataWithRootObject(*c.stored);
            ASSERT_TRUE(data) << c.what;
            defaults_->setObjectForKey(Value(*data), kDVAInterstitialRequestsToPreloadKey);
        } else {
            defaults_->setObjectForKey(Value(platform::Data{'K', 'S', 'T', 0, 1, 2}), kDVAInterstitialRequestsToPreloadKey);
        }
        // Saved keys are read when a cache is created, so each row needs a new one after its data
        // is stored.
        auto cache = DVAInterstitialCache::create();
        EXPECT_EQ(cache->requestKeys().size(), c.restored) << c.what;
    }
}

TEST_F(InterstitialCacheTest, TheRefillPolicyFollowsTheSettingAtEachConstantsUpdate) {
    auto cache = DVAInterstitialCache::create();
    access(cache, {"unit/a", "unit/b"});
    // With no policy set, the cache starts with on-pop.
    auto initial = cache->refillPolicy();
    EXPECT_TRUE(std::dynamic_pointer_cast<DVAInterstitialPoolRefillOnPopPolicy>(initial));

    auto center = platform::NotificationCenter::defaultCenter();
    defaults_->setObjectForKey(Value("whenIdle"), kDVAInterstitialPoolRefillPolicyKey);
    // Storing the setting is not enough; the cache takes it up when this notification is posted.
    center->post(kDVASDKCoreDidUpdateConstantsNotification);
    auto idle = std::dynamic_pointer_cast<DVAInterstitialPoolRefillWhenIdlePolicy>(cache->refillPolicy());
    ASSERT_TRUE(idle);
    // Pools created before the switch must be moved to the new policy too, or they would go on
    // reporting to the old one.
    for (const char* unit : {"unit/a", "unit/b"})
        EXPECT_EQ(cache->poolForKey(keyOf(unit))->delegate(), cache->refillPolicy()) << unit;
    // Pools are registered with this policy asynchronously, so the count of two is waited for and
    // not read at once.
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return idle->poolReferenceCount() == 2; }));

    center->post(kDVASDKCoreDidUpdateConstantsNotification);
    // The object itself is compared, not its type: a new policy of the same kind would have lost
    // the pools registered with this one.
    EXPECT_EQ(cache->refillPolicy(), idle) << "no change, the same policy";

    defaults_->setObjectForKey(Value("sometimes"), kDVAInterstitialPoolRefillPolicyKey);
    center->post(kDVASDKCoreDidUpdateConstantsNotification);
    // The policy in force is when-idle at this point, so the fallback is the fixed default and not
    // whatever was set before.
    EXPECT_TRUE(std::dynamic_pointer_cast<DVAInterstitialPoolRefillOnPopPolicy>(cache->refillPolicy()))
        << "an unknown setting means on-pop";
}

TEST_F(InterstitialCacheTest, SettingsOutOfRangeAreBounded) {
    struct Case {
        // These are Values so that a row can give a number, a number as text, or nothing at all.
        Value depth, timeLimit, maxPools;
        std::int64_t expectedDepth;
        double expectedTimeLimit;
        std::size_t expectedPools;
    };
    // Negative settings become 0 and huge ones are capped. A time limit of 0.001 is raised to the
    // minimum, but 0.0 stays 0.0, so the minimum applies only to positive limits. The texts "3"
    // and "4" are read as numbers, and null stands for a missing setting, which gives the
    // defaults.
    const std::vector<Case> cases = {
        {Value(std::int64_t{-3}), Value(-1.0), Value(std::int64_t{-2}), 0, 0.0, 0},
        {Value(std::int64_t{1000000000}), Value(0.001), Value(std::int64_t{1000000000}), kDVAInterstitialPoolMaxDepth,
         kDVAInterstitialPoolMinTimeLimit, static_cast<std::size_t>(kDVAInterstitialCacheMaxPools)},
        {Value("3"), Value(0.0), Value("4"), 3, 0.0, 4},
        {Value(), Value(), Value(), kDVAInterstitialPoolDefaultDepth, kDVAInterstitialPoolDefaultTimeLimit, 3},
    };
    for (const auto& c : cases) {
        // A null value removes the setting instead of storing null, which also clears what the row
        // before had set.
        auto set = [&](const Value& value, const char* key) {
            if (value.isNull()) defaults_->removeObjectForKey(key);
            else defaults_->setObjectForKey(value, key);
        };
        set(c.depth, kDVAInterstitialPoolMaxPoolDepthKey);
        set(c.timeLimit, kDVAInterstitialPoolTimeLimitKey);
        set(c.maxPools, kDVAInterstitialCacheMaxPoolsKey);
        // Depth and time limit must be checked before the depth is overwritten with zero for the
        // pool count below.
        EXPECT_EQ(DVAInterstitialPool::maxPoolDepth(), c.expectedDepth);
        EXPECT_DOUBLE_EQ(DVAInterstitialPool::timeLimit(), c.expectedTimeLimit);
        // The cache's own bound shows in how many pools it keeps (nothing loads: depth 0).
        defaults_->setObjectForKey(Value(std::int64_t{0}), kDVAInterstitialPoolMaxPoolDepthKey);
        auto cache = DVAInterstitialCache::create();
        // The units are distinct and must be at least as many as the upper limit on pools. With
        // fewer, the count would show the number of units and not the limit, so raising
        // kDVAInterstitialCacheMaxPools above 15 means raising this number too.
        for (int unit = 0; unit < 15; ++unit) cache->loadRequestAdUnitID(DVARequest::request(), "unit/" + std::to_string(unit));
        EXPECT_EQ(cache->requestKeys().size(), c.expectedPools);
        // Without this, the next row's cache would start with the keys this one saved.
        defaults_->removeObjectForKey(kDVAInterstitialRequestsToPreloadKey);
    }
}

} // namespace
