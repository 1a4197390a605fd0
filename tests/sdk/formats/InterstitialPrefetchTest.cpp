// Interstitial prefetching end to end against the reference servers: pools
// filling and refilling by their policies, expiry on the manual clock, the
// cache timing reports, the saved keys of a second launch, an interstitial
// served from the pool without a request of its own, and settings that must
// not turn into a stream of ad requests.
#include "tests/sdk/formats/InterstitialTestSupport.h"
#include "tests/sdk/foundation/ApplicationTestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/ui/Application.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/formats/DVAInterstitialCache.h"
#include "sdk/formats/DVAInterstitialCacheEntry.h"
#include "sdk/formats/DVAInterstitialPool.h"
#include "sdk/formats/DVAInterstitialPoolRefillOnDismissPolicy.h"
#include "sdk/formats/DVAInterstitialPoolRefillOnPopPolicy.h"
#include "sdk/foundation/DVAStartupTrigger.h"
#include "sdk/request/DVASlot.h"
#include "sdk/telemetry/DVACSIConfiguration.h"

#include <atomic>

using namespace std::chrono_literals;

namespace {

using interstitialtest::InterstitialTest;
using platform::Value;

// Hears the pool's changes and answers nothing.
class RecordingPoolDelegate : public DVAInterstitialPoolDelegate {
public:
    bool interstitialPoolDidAddEntry(const std::shared_ptr<DVAInterstitialPool>&) override { return ++added, true; }
    bool interstitialPoolDidRemoveEntry(const std::shared_ptr<DVAInterstitialPool>&) override { return ++removed, true; }
    std::atomic<int> added{0};
    std::atomic<int> removed{0};
};

class InterstitialPrefetchTest : public InterstitialTest {
protected:
    void SetUp() override {
        InterstitialTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        defaults_->setObjectForKey(Value(1.0), kDVACSIReportingProbabilityKey);
    }
    // The test's pools, policies and caches go here, with the timing reports
    // off: an entry that goes reports its discard, and a report sent now would
    // reach the next test's server (the same address); a cache lets its pools
    // go on the main queue.
    void TearDown() override {
        defaults_->setObjectForKey(Value(0.0), kDVACSIReportingProbabilityKey);
        std::vector<std::weak_ptr<void>> going(kept_.begin(), kept_.end());
        for (const auto& cache : caches_) {
            going.push_back(cache);
            for (const Value& key : cache->requestKeys()) going.push_back(cache->poolForKey(key));
        }
        kept_.clear();
        caches_.clear();
        EXPECT_TRUE(waitFor([&] {
            return std::all_of(going.begin(), going.end(), [](const auto& object) { return object.expired(); });
        })) << "the test's pools and caches are gone";
        pingtest::drainMain();  // and so are their entries
        defaults_->removeObjectForKey(kDVACSIReportingProbabilityKey);
        InterstitialTest::TearDown();
    }
    // Kept until the test ends (see TearDown).
    template <typename T> std::shared_ptr<T> keep(std::shared_ptr<T> object) {
        kept_.push_back(object);
        return object;
    }
    std::shared_ptr<DVAInterstitialCache> keep(std::shared_ptr<DVAInterstitialCache> cache) {
        caches_.push_back(cache);
        return cache;
    }
    std::size_t adRequests() const { return server_->hitCount(adserver::kAdPath); }
    // The cache timing reports received, each as its decoded query.
    std::vector<std::string> cacheReports() const {
        std::vector<std::string> reports;
        for (const auto& hit : server_->hits(kDVACSIPath)) {
            const std::string query = platform::removingPercentEncoding(hit.query).value_or(hit.query);
            if (query.find(std::string("action=") + kDVAInterstitialCacheRequestAction) != std::string::npos)
                reports.push_back(query);
        }
        return reports;
    }
    static bool has(const std::string& report, const std::string& timing) {
        return report.find(timing + ".") != std::string::npos;
    }
    // Waits with the clock moving on a millisecond per look, so that the
    // cache timings (which only count lengths above zero) have lengths.
    bool ticking(const std::function<bool()>& predicate) {
        return waitFor([&] {
            clock_.advance(0.001s);
            return predicate();
        });
    }
    // The pool holds `count` entries, and `requests` ad requests went out
    // (with the clock still, or moving on as the cache timings need it).
    enum class Clock { Still, Ticking };
    bool poolHolds(const std::shared_ptr<DVAInterstitialPool>& pool, std::size_t count, std::size_t requests,
                   Clock clock = Clock::Still) {
        auto holds = [&] { return pool->entryCount() == count && adRequests() == requests; };
        return clock == Clock::Ticking ? ticking(holds) : waitFor(holds);
    }

    std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::standard();

private:
    std::vector<std::shared_ptr<void>> kept_;
    std::vector<std::shared_ptr<DVAInterstitialCache>> caches_;
};

TEST_F(InterstitialPrefetchTest, AnOnPopPoolFillsToItsDepthAndRefillsAfterAHandOut) {
    auto pool = keep(DVAInterstitialPool::createWithRequest(DVARequest::request(), "unit/interstitial"));
    auto policy = keep(DVAInterstitialPoolRefillOnPopPolicy::create());
    pool->setDelegate(policy);
    policy->addPool(pool);
    ASSERT_TRUE(poolHolds(pool, 2, 2, Clock::Ticking)) << pool->entryCount() << " entries, " << adRequests() << " requests";

    auto entry = pool->nextEntry();
    ASSERT_TRUE(entry);
    EXPECT_TRUE(ticking([&] { return entry->loaded() || entry->error(); }));
    EXPECT_TRUE(entry->loaded());
    EXPECT_TRUE(poolHolds(pool, 2, 3, Clock::Ticking)) << "one refill after the hand-out";

    // Handed to an interstitial, the entry closes its report with "cache:pop".
    auto interstitial = DVAInterstitial::createWithAdUnitID("unit/interstitial");
    interstitial->setDelegate(delegate_);
    interstitial->loadSlotFromCacheEntry(entry);
    EXPECT_EQ(delegate_->count("did receive"), 1) << "a loaded entry is reported at once";
    EXPECT_TRUE(interstitial->isReady());
    ASSERT_TRUE(waitFor([&] { return !cacheReports().empty(); }));
    const std::string report = cacheReports().front();
    EXPECT_TRUE(has(report, "cache:load") && has(report, "cache:pop")) << report;
    EXPECT_FALSE(has(report, "cache:fail") || has(report, "cache:discard")) << report;
    EXPECT_EQ(adRequests(), 3u);
}

TEST_F(InterstitialPrefetchTest, AnExpiredEntryIsRemovedTheDelegateToldAndItsDiscardReported) {
    defaults_->setObjectForKey(Value(std::int64_t{1}), kDVAInterstitialPoolMaxPoolDepthKey);
    defaults_->setObjectForKey(Value(90.0), kDVAInterstitialPoolTimeLimitKey);
    auto pool = keep(DVAInterstitialPool::createWithRequest(DVARequest::request(), "unit/interstitial"));
    auto delegate = std::make_shared<RecordingPoolDelegate>();
    pool->setDelegate(delegate);
    pool->fill();
    ASSERT_TRUE(poolHolds(pool, 1, 1));
    EXPECT_TRUE(waitFor([&] { return delegate->added == 1; }));

    clock_.advance(89.0s);
    platform::testing::spinMain(0.05);
    EXPECT_EQ(pool->entryCount(), 1u) << "not yet";
    clock_.advance(2.0s);
    EXPECT_TRUE(waitFor([&] { return pool->entryCount() == 0 && delegate->removed == 1; }));
    ASSERT_TRUE(waitFor([&] { return !cacheReports().empty(); })) << "the discarded entry reports";
    const std::string report = cacheReports().front();
    EXPECT_TRUE(has(report, "cache:discard")) << report;
    EXPECT_FALSE(has(report, "cache:pop")) << report;
    EXPECT_FALSE(pool->nextEntry()) << "an empty pool hands out nothing";
    EXPECT_EQ(delegate->removed, 1) << "and tells nobody";
}

TEST_F(InterstitialPrefetchTest, TwoQuickFillsOneShortOfTheDepthMakeTwoEntriesAndKeepOne) {
    defaults_->setObjectForKey(Value(std::int64_t{1}), kDVAInterstitialPoolMaxPoolDepthKey);
    auto pool = keep(DVAInterstitialPool::createWithRequest(DVARequest::request(), "unit/interstitial"));
    auto delegate = std::make_shared<RecordingPoolDelegate>();
    pool->setDelegate(delegate);
    pool->fill();
    pool->fill();
    EXPECT_TRUE(waitFor([&] { return delegate->added == 2; })) << "both additions are told";
    EXPECT_EQ(pool->entryCount(), 1u);
    // The surplus entry is discarded: it reports, and never as handed out.
    ASSERT_TRUE(ticking([&] { return !cacheReports().empty(); }));
    EXPECT_EQ(cacheReports().size(), 1u);
    EXPECT_FALSE(has(cacheReports().front(), "cache:pop"));
}

TEST_F(InterstitialPrefetchTest, AnOnDismissPoolFillsOnlyWhenAFullScreenAdCloses) {
    auto pool = keep(DVAInterstitialPool::createWithRequest(DVARequest::request(), "unit/interstitial"));
    auto policy = keep(DVAInterstitialPoolRefillOnDismissPolicy::create());
    pool->setDelegate(policy);
    policy->addPool(pool);
    policy->poolReferenceCount();
    EXPECT_EQ(pool->entryCount(), 0u);
    platform::NotificationCenter::defaultCenter()->post(kDVAAdModalViewControllerDidDismissFullScreenNotification);
    EXPECT_TRUE(poolHolds(pool, 2, 2));
}

TEST_F(InterstitialPrefetchTest, WithPoolingOnAnInterstitialTakesALoadedEntryWithoutARequestOfItsOwn) {
    defaults_->setObjectForKey(Value("true"), kDVAInterstitialPoolEnabledKey);
    // The first interstitial loads on its own slot and starts the pool for its key.
    auto first = loadedInterstitial();
    auto key = DVAInterstitialCacheKeyForRequest(nullptr, "unit/interstitial");
    auto pool = DVAInterstitialCache::sharedInstance()->poolForKey(key);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(poolHolds(pool, 2, 3));
    ASSERT_TRUE(waitFor([&] { return cacheReports().empty() && pool->entryCount() == 2; }))
        << cacheReports().size() << " cache reports (" << (cacheReports().empty() ? "" : cacheReports().front())
        << "), " << pool->entryCount() << " entries";
    // No refill after the hand-out, so that the request log shows the interstitial's own requests only.
    defaults_->setObjectForKey(Value(std::int64_t{0}), kDVAInterstitialPoolMaxPoolDepthKey);

    delegate_->events.clear();
    auto second = DVAInterstitial::createWithAdUnitID("unit/interstitial");
    second->setDelegate(delegate_);
    second->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return delegate_->count("did receive") + delegate_->count("did fail to receive") > 0; }));
    EXPECT_EQ(delegate_->count("did receive"), 1);
    EXPECT_TRUE(second->isReady());
    EXPECT_EQ(pool->entryCount(), 1u);
    EXPECT_EQ(adRequests(), 3u) << "no new ad request";
    EXPECT_TRUE(presentAndSettle(second)) << "the prefetched ad shows";
}

// Slots load nothing while the application is in the background: an entry
// made then (a refill, or the saved keys of a launch into the background)
// holds a slot that never asked for its ad. The interstitial that takes it
// asks for its ad itself instead of waiting for a load that never comes.
TEST_F(InterstitialPrefetchTest, AnEntryMadeInTheBackgroundIsLoadedByTheInterstitialThatTakesIt) {
    defaults_->setObjectForKey(Value("true"), kDVAInterstitialPoolEnabledKey);
    defaults_->setObjectForKey(Value(std::int64_t{1}), kDVAInterstitialPoolMaxPoolDepthKey);
    auto application = platform::Application::sharedApplication();
    applicationtest::ApplicationInBackground inBackground;
    ASSERT_FALSE(DVAApplication::sharedInstance()->active());
    const std::string unit = "unit/prefetched-in-background";
    DVAInterstitialCache::sharedInstance()->loadRequestAdUnitID(DVARequest::request(), unit);
    const auto key = DVAInterstitialCacheKeyForRequest(nullptr, unit);
    std::shared_ptr<DVAInterstitialPool> pool;
    ASSERT_TRUE(waitFor([&] {
        pool = DVAInterstitialCache::sharedInstance()->poolForKey(key);
        return pool && pool->entryCount() == 1;
    }));
    platform::testing::spinMain(0.2);
    EXPECT_EQ(adRequests(), 0u) << "nothing loads in the background";

    application->enterForeground();
    ASSERT_TRUE(DVAApplication::sharedInstance()->active());
    defaults_->setObjectForKey(Value(std::int64_t{0}), kDVAInterstitialPoolMaxPoolDepthKey);  // no refill
    auto interstitial = DVAInterstitial::createWithAdUnitID(unit);
    interstitial->setDelegate(delegate_);
    interstitial->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return delegate_->count("did receive") + delegate_->count("did fail to receive") > 0; }))
        << "the interstitial never heard of its load";
    EXPECT_EQ(delegate_->count("did receive"), 1);
    EXPECT_EQ(pool->entryCount(), 0u) << "it took the entry";
    EXPECT_EQ(adRequests(), 1u);
    EXPECT_TRUE(interstitial->isReady());
}

TEST_F(InterstitialPrefetchTest, ASecondLaunchStartsPrefetchingTheSavedKeys) {
    defaults_->setObjectForKey(Value(std::int64_t{1}), kDVAInterstitialPoolMaxPoolDepthKey);
    {
        // The first launch sees two ad units; pools of depth 0 meanwhile, so that it loads nothing.
        defaults_->setObjectForKey(Value(std::int64_t{0}), kDVAInterstitialPoolMaxPoolDepthKey);
        auto first = DVAInterstitialCache::create();
        first->loadRequestAdUnitID(DVARequest::request(), "unit/interstitial");
        first->loadRequestAdUnitID(DVARequest::request(), "unit/other");
        EXPECT_EQ(first->requestKeys().size(), 2u);
    }
    EXPECT_EQ(adRequests(), 0u);
    defaults_->setObjectForKey(Value(std::int64_t{1}), kDVAInterstitialPoolMaxPoolDepthKey);
    auto second = keep(DVAInterstitialCache::create());
    EXPECT_TRUE(waitFor([&] { return adRequests() == 2; })) << "each saved key's pool fills at launch";
    for (const char* unit : {"unit/interstitial", "unit/other"}) {
        auto pool = second->poolForKey(DVAInterstitialCacheKeyForRequest(nullptr, unit));
        ASSERT_TRUE(pool) << unit;
        EXPECT_TRUE(waitFor([&] { return pool->entryCount() == 1; })) << unit;
    }
}

TEST_F(InterstitialPrefetchTest, TheStartUpRestoresTheSavedKeysAndTheirAdsServeTheFirstInterstitial) {
    {
        // An earlier launch saw the ad unit (its pools loaded nothing).
        defaults_->setObjectForKey(Value(std::int64_t{0}), kDVAInterstitialPoolMaxPoolDepthKey);
        auto earlier = DVAInterstitialCache::create();
        earlier->loadRequestAdUnitID(DVARequest::request(), "unit/interstitial");
        earlier->requestKeys();
    }
    defaults_->setObjectForKey(Value(std::int64_t{1}), kDVAInterstitialPoolMaxPoolDepthKey);
    defaults_->setObjectForKey(Value("true"), kDVAInterstitialPoolEnabledKey);
    DVAStartEarlyActivities();
    auto key = DVAInterstitialCacheKeyForRequest(nullptr, "unit/interstitial");
    std::shared_ptr<DVAInterstitialPool> pool;
    ASSERT_TRUE(waitFor([&] {
        pool = DVAInterstitialCache::sharedInstance()->poolForKey(key);
        return pool && pool->entryCount() == 1 && adRequests() == 1;
    })) << "the saved key's pool fills at start-up";

    defaults_->setObjectForKey(Value(std::int64_t{0}), kDVAInterstitialPoolMaxPoolDepthKey);  // no refill
    auto interstitial = DVAInterstitial::createWithAdUnitID("unit/interstitial");
    interstitial->setDelegate(delegate_);
    interstitial->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return delegate_->count("did receive") + delegate_->count("did fail to receive") > 0; }));
    EXPECT_EQ(delegate_->count("did receive"), 1);
    EXPECT_EQ(adRequests(), 1u) << "the first interstitial of the launch is served from the pool";
}

TEST_F(InterstitialPrefetchTest, AnEvictedPoolGoesWithItsLoadedEntriesOnTheMainThread) {
    defaults_->setObjectForKey(Value(std::int64_t{1}), kDVAInterstitialPoolMaxPoolDepthKey);
    defaults_->setObjectForKey(Value(std::int64_t{1}), kDVAInterstitialCacheMaxPoolsKey);
    auto cache = keep(DVAInterstitialCache::create());
    cache->loadRequestAdUnitID(DVARequest::request(), "unit/interstitial");
    std::weak_ptr<DVAInterstitialPool> evicted = cache->poolForKey(DVAInterstitialCacheKeyForRequest(nullptr, "unit/interstitial"));
    ASSERT_TRUE(ticking([&] { auto pool = evicted.lock(); return pool && pool->entryCount() == 1 && adRequests() == 1; }));
    ASSERT_TRUE(cacheReports().empty());

    // The next ad unit takes the only place: the first pool goes, with its
    // entry and the entry's slot and web view, and the entry reports its discard.
    defaults_->setObjectForKey(Value(std::int64_t{0}), kDVAInterstitialPoolMaxPoolDepthKey);
    cache->loadRequestAdUnitID(DVARequest::request(), "unit/other");
    EXPECT_TRUE(ticking([&] { return evicted.expired() && cacheReports().size() == 1; }));
    EXPECT_TRUE(has(cacheReports().front(), "cache:discard")) << cacheReports().front();
    EXPECT_EQ(cache->requestKeys().size(), 1u);
}

TEST_F(InterstitialPrefetchTest, SettingsOutOfRangeCannotStartAStreamOfAdRequests) {
    defaults_->setObjectForKey(Value(std::int64_t{1000000}), kDVAInterstitialPoolMaxPoolDepthKey);
    defaults_->setObjectForKey(Value(0.001), kDVAInterstitialPoolTimeLimitKey);
    defaults_->setObjectForKey(Value(std::int64_t{1000000}), kDVAInterstitialCacheMaxPoolsKey);
    auto cache = keep(DVAInterstitialCache::create());
    cache->loadRequestAdUnitID(DVARequest::request(), "unit/interstitial");
    auto pool = cache->poolForKey(DVAInterstitialCacheKeyForRequest(nullptr, "unit/interstitial"));
    ASSERT_TRUE(pool);
    const std::size_t depth = static_cast<std::size_t>(kDVAInterstitialPoolMaxDepth);
    ASSERT_TRUE(poolHolds(pool, depth, depth));

    // Within a minute on the clock nothing expires; at the minute every entry
    // goes and is replaced once: at most two depths of requests per minute.
    clock_.advance(platform::Seconds(kDVAInterstitialPoolMinTimeLimit - 1.0));
    platform::testing::spinMain(0.2);
    EXPECT_EQ(adRequests(), depth);
    clock_.advance(2.0s);
    EXPECT_TRUE(poolHolds(pool, depth, 2 * depth));
    platform::testing::spinMain(0.2);
    EXPECT_EQ(adRequests(), 2 * depth);
}

} // namespace
