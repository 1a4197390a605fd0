// The slot's small services: click URLs and the ad-server test, the
// correlator, the slot statistics strings and auto-click protection.
#include "SlotTestSupport.h"

#include "platform/foundation/Random.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVAAdServerHosts.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/ad/DVASignals.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/request/DVASlotStatistics.h"
#include "sdk/values/DVACorrelator.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using slottest::SlotTest;

// Tests several small services around a slot, some as plain values and some through a running slot
// with a server and web pages. Table-driven tests cover host matching, click signing and
// protection settings; scripted random numbers and a manual clock make correlation IDs and adapter
// timings exact. The slot fixture is used where a result depends on the slot or the SDK core page,
// and there the tests wait for a condition before reading what arrived. Host lists, random sources
// and statistics stores outlive single objects, so the tests set them explicitly or choose fresh
// names.
platform::URLPtr url(const std::string& text) { return platform::URL::create(text); }

// ---- Click URLs ----

TEST(SlotAdServerTest, HostsMatchTheDomainSuffixesExactly) {
    auto defaults = platform::UserDefaults::standard();
    struct Row {
        // A configured list replaces the built-in one instead of extending it: with ".example.org"
        // set, ads.dovade.com is no longer an own host.
        const char* domains;  // nullptr: the built-in list
        const char* url;
        bool own;
    } rows[] = {
        {nullptr, "https://ads.dovade.com/mads/zma", true},
        {nullptr, "https://x.y.zizad.net/a", true},
        {nullptr, "https://dovade.com/a", false},  // the entry without its dot
        {nullptr, "https://ADS.DOVADE.COM/a", false},  // case-sensitive
        {nullptr, "https://evil.example/?next=.dovade.com", false},
        {nullptr, "https://ads.dovade.com.evil.example/a", false},
        {"", "https://ads.dovade.com/a", true},  // empty: the built-in list
        {".example.org", "https://a.example.org/a", true},
        {".example.org", "https://ads.dovade.com/a", false},
        {".example.org,,.other.net", "https://b.other.net/", true},
        {".example.org,,.other.net", "https://nothing.test/", false},
    };
    for (const Row& row : rows) {
        // Each row sets or removes the key itself, so a null row does not inherit the list of the
        // row before it. The rows with two commas show that the empty entry is ignored; taken as a
        // suffix, it would match any host, nothing.test included.
        if (row.domains) defaults->setObjectForKey(std::string(row.domains), kDVAAdServerDomainsKey);
        else defaults->removeObjectForKey(kDVAAdServerDomainsKey);
        EXPECT_EQ(DVASlot::isDovadeAdURL(url(row.url)), row.own) << row.url << " with " << (row.domains ? row.domains : "(built-in)");
    }
    EXPECT_FALSE(DVASlot::isDovadeAdURL(nullptr));
}

TEST_F(SlotTest, ClickURLsGetTheClickSignalOnlyOnTheSDKsOwnHostsWithAnAIValue) {
    // The this-> is needed: the local name is already in scope in its own initializer and hides
    // the method.
    const auto& slot = this->slot();
    const std::string own = "https://ads.dovade.com/click?ai=abc";
    EXPECT_EQ(slot->gestureClickURLWithURL(url(own))->absoluteString(), own) << "no signal before the library starts";
    // The unsigned check above has to come before this call, because from here on matching URLs
    // get a signal.
    DVASignalsStart(DVARequest::sdkVersion());
    struct Row {
        std::string url;
        // The trailing underscore avoids the keyword "signed". A URL needs an own host as well as
        // a non-empty ai value; each unsigned row lacks at least one of them.
        bool signed_;
    } rows[] = {
        {"about:blank", false},
        {"zmsg://sdk/click?ai=abc", false},
        {"https://ads.dovade.com/click?ai=abc&adurl=https%3A%2F%2Flanding.example", true},
        {"https://ads.dovade.com/click?ai=", false},
        {"https://ads.dovade.com/click?x=1", false},
        {"https://landing.example/click?ai=abc", false},
    };
    for (const Row& row : rows) {
        auto result = slot->gestureClickURLWithURL(url(row.url));
        ASSERT_TRUE(result) << row.url;
        const std::string text = result->absoluteString();
        if (!row.signed_) {
            // A URL that gets no signal must come back unchanged, character for character, not
            // parsed and written out anew.
            EXPECT_EQ(text, row.url);
            continue;
        }
        EXPECT_NE(text.find("&csg="), std::string::npos) << text;
        EXPECT_NE(text.find("ai=abc"), std::string::npos) << text;
        // The signal is inserted before adurl rather than appended. The comparison means something
        // only for a URL that contains adurl=, as the signed row does, because a failed search
        // yields the largest possible position.
        EXPECT_GT(text.rfind("adurl="), text.find("csg=")) << "the landing URL stays last: " << text;
    }
    EXPECT_EQ(slot->gestureClickURLWithURL(nullptr), nullptr);
}

TEST_F(SlotTest, AClickURLsImpressionTicketGoesIntoTheAdsStatistics) {
    const auto& slot = this->slot();
    auto ad = DVAAd::create();
    slot->finishedLoadingAdResponse(ad);
    // The returned URL is not needed here, only the effect on the ad the slot has just received.
    // Of the path, the two segments after /ad/ become the ticket, and "rest" and the query are
    // left out.
    slot->gestureClickURLWithURL(url("https://ads.dovade.com/ad/conversion/TICKET/rest?x=1"));
    // The ticket may be recorded after the call has returned, so the test waits for the key before
    // reading its value.
    EXPECT_TRUE(waitFor([&] { return ad->statistics()->dictionary().contains("pit"); }));
    EXPECT_EQ(ad->statistics()->dictionary().get("pit").stringValue(), "conversion/TICKET");
}

// ---- Correlator ----

// A random source that hands out the given 32-bit values, then 3, 4, 5, …
class ScriptedRandom {
public:
    // The source's lambda captures this object, so the object must stay where it is for as long as
    // the source is installed.
    explicit ScriptedRandom(std::vector<std::uint32_t> values)
        : values_(values.begin(), values.end()),
          scope_([this](std::uint8_t* bytes, std::size_t count) {
              // Random bytes may be requested from several threads, and both the queue and the
              // counter change with each draw.
              std::lock_guard lock(mutex_);
              // Bytes are filled four at a time and the last copy is cut to what remains: a
              // request for 6 bytes takes one whole value and two bytes of the next.
              for (std::size_t done = 0; done < count; done += 4) {
                  // The value is copied before the queue is popped. Once the script runs out the
                  // counter takes over, so draws never fail and stay predictable.
                  std::uint32_t value = values_.empty() ? next_++ : values_.front();
                  if (!values_.empty()) values_.pop_front();
                  std::memcpy(bytes + done, &value, std::min<std::size_t>(4, count - done));
              }
          }) {}

private:
    std::mutex mutex_;
    std::deque<std::uint32_t> values_;
    std::uint32_t next_ = 3;
    // Declared last, so it is installed when the mutex, queue and counter already exist, and
    // removed before they are destroyed.
    platform::Random::ScopedSource scope_;
};

TEST(SlotCorrelatorTest, IDsStayBetweenTwoAndTwoToTheThirtySecondMinusTwo) {
    // uniform() answers the value modulo 2^32 − 3 (values below 3 are drawn again).
    const std::uint32_t bound = 4294967293u;
    // Each ID uses up one value, so the order of the script is the order of the checks. The
    // remainders r are 0, 4294967292, 2, 3, 4 and 7, and the ID is r + 2 unless r + 1 equals the
    // current ID. With r at most 2^32 − 4, the highest ID is 2^32 − 2. The source must be
    // installed before the first correlator draws.
    ScriptedRandom random({bound, bound - 1, 0xFFFFFFFFu, 3, 4, 7});
    auto lowest = DVACorrelator::create();
    EXPECT_EQ(lowest->correlationID(), 2u);
    lowest->reset();
    EXPECT_EQ(lowest->correlationID(), 4294967294u) << "2^32 − 2 is the highest id";
    lowest->reset();
    EXPECT_EQ(lowest->correlationID(), 4u);
    auto other = DVACorrelator::create();
    EXPECT_EQ(other->correlationID(), 5u);
    other->reset();  // r = 4: r + 1 is the current id, which stays
    EXPECT_EQ(other->correlationID(), 5u);
    // The value 7 gives 7 + 2 = 9: after a draw that kept the ID, the next reset changes it as
    // usual.
    other->reset();
    EXPECT_EQ(other->correlationID(), 9u);
}

TEST(SlotCorrelatorTest, ASharedCorrelatorIsSafeFromManyThreads) {
    auto correlator = DVACorrelator::create();
    std::vector<std::thread> threads;
    std::atomic<int> outOfRange{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Each thread resets at i = 0, 3, … 198, which is 67 times, so reads and resets
                // overlap across the eight threads.
                if (i % 3 == 0) correlator->reset();
                std::uint32_t id = correlator->correlationID();
                // Bad values are counted in an atomic and checked once after the threads have
                // ended. A torn or half-written ID could show up here as a value below 2 or above
                // 2^32 − 2.
                if (id < 2 || id > 4294967294u) ++outOfRange;
            }
        });
    }
    // The threads hold references to the locals of this test, so all of them must be joined before
    // it returns.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(outOfRange.load(), 0);
}

TEST_F(SlotTest, SlotsSharingACorrelatorSendTheSameCorrelationID) {
    auto correlator = DVACorrelator::create();
    const auto& first = this->slot();
    auto second = DVASlot::create();
    first->setCorrelator(correlator);
    second->setCorrelator(correlator);
    auto a = first->requestParameters(), b = second->requestParameters();
    ASSERT_TRUE(a.contains("correlation_id"));
    EXPECT_EQ(a.get("correlation_id").integerValue(), b.get("correlation_id").integerValue());
    // The cast brings the number to the ID's unsigned 32-bit type, so IDs above 2147483647 compare
    // correctly too.
    EXPECT_EQ(static_cast<std::uint32_t>(a.get("correlation_id").integerValue()), correlator->correlationID());
    // Without a correlator the key is left out altogether; no zero or stale ID is sent.
    second->setCorrelator(nullptr);
    EXPECT_FALSE(second->requestParameters().contains("correlation_id"));
}

// ---- Slot statistics ----

TEST(SlotStatisticsTest, AdapterExitCodesDurationsAndFillStatuses) {
    platform::testing::ManualClockScope clock;
    // Readings a quarter millisecond into a millisecond, so whole-millisecond runs measure exactly.
    DVAAbsoluteAwakeTimeInMilliseconds();
    // Keeps readings away from whole-millisecond boundaries, where a tiny floating-point error in
    // a sum such as 0.120 + 0.045 could shift a duration by one.
    clock.advance(0.00025s);
    auto statistics = DVASlotStatistics::create();
    EXPECT_EQ(statistics->adapterExitCodesParameter(), "");
    // With nothing recorded, exit codes give an empty string but fill statuses give no value at
    // all, so the two need different checks.
    EXPECT_FALSE(statistics->adapterFillStatusParameter());
    EXPECT_FALSE(statistics->adapterFillStatusParameterOrderedByAllocationIDs({"a"}));

    // Starts the timing, lets the run's time pass on the manual clock and then ends it in
    // whichever way the caller supplies; the recorded duration is the time advanced.
    auto runAdapter = [&](double seconds, auto end) {
        statistics->startTimingAdapter();
        clock.advance(platform::Seconds(seconds));
        end();
    };
    runAdapter(0.120, [&] { statistics->endTimingAdapterWithExitCode(0); });
    runAdapter(0.045, [&] { statistics->endTimingAdapterWithExitCode(3); });
    EXPECT_EQ(statistics->adapterExitCodesParameter(), "0,3");
    // Durations are in milliseconds and line up with the exit codes by position: code 0 took 120,
    // code 3 took 45.
    EXPECT_EQ(statistics->adapterDurationsParameter(), "120,45");

    runAdapter(0.010, [&] { statistics->endTimingAdapterWithFillStatusAllocationID(1, "a"); });
    runAdapter(0.020, [&] { statistics->endTimingAdapterWithFillStatusAllocationID(0, "b"); });
    runAdapter(0.030, [&] { statistics->endTimingAdapterWithFillStatusAllocationID(2, std::nullopt); });  // not recorded
    // Each entry is allocation ID, status and milliseconds joined by dots, and underscores
    // separate entries. The 30 ms run had no allocation ID and so leaves no trace.
    EXPECT_EQ(statistics->adapterFillStatusParameter(), "a.1.10_b.0.20");
    // The given list sets the order, and "c", which has no record, is passed over without leaving
    // a gap.
    EXPECT_EQ(statistics->adapterFillStatusParameterOrderedByAllocationIDs({"b", "c", "a"}), "b.0.20_a.1.10");
    runAdapter(0.040, [&] { statistics->endTimingAdapterWithFillStatusAllocationID(5, "a"); });  // a later "a" wins
    EXPECT_EQ(statistics->adapterFillStatusParameterOrderedByAllocationIDs({"a", "b"}), "a.5.40_b.0.20");

    statistics->resetTimingAdapters();
    EXPECT_EQ(statistics->adapterExitCodesParameter(), "");
    EXPECT_EQ(statistics->adapterDurationsParameter(), "");
    EXPECT_TRUE(statistics->adapterFillStatusParameter()) << "fill statuses have their own reset";
    statistics->resetFillStatus();
    EXPECT_FALSE(statistics->adapterFillStatusParameter());
}

TEST(SlotStatisticsTest, TheStoreFollowsTheAdUnit) {
    // Units no earlier run of the process used: the stores live for the process.
    static int runs = 0;
    // The initializer of a is complete before that of b begins, so both names carry the same new
    // number, such as unit/a1 and unit/b1.
    const std::string a = "unit/a" + std::to_string(++runs), b = "unit/b" + std::to_string(runs);
    auto statistics = DVASlotStatistics::create();
    statistics->setIdentifier(a);
    statistics->startTimingAdapter();
    statistics->endTimingAdapterWithExitCode(7);
    // Switching units selects another store and erases nothing: b starts empty, and the 7 is there
    // again when a returns.
    statistics->setIdentifier(b);
    EXPECT_EQ(statistics->adapterExitCodesParameter(), "");
    statistics->setIdentifier(a);
    EXPECT_EQ(statistics->adapterExitCodesParameter(), "7");
    // A separate string object with equal text, so "the same unit" has to be decided by value.
    std::string same = a;
    statistics->setIdentifier(same);  // the same unit changes nothing
    EXPECT_EQ(statistics->adapterExitCodesParameter(), "7");
}

// ---- Auto-click protection ----

TEST(AutoClickProtectionTest, SettingsFromDictionaries) {
    struct Row {
        const char* json;
        bool enabled;
        // No value means no usable list, which differs from an empty list: text in place of an
        // array gives no value, [] gives 0, and the list containing the number 5 gives 2 because
        // that entry is dropped.
        std::optional<std::size_t> templates;
    } rows[] = {
        {R"({})", false, std::nullopt},
        {R"({"enable_protection": true})", true, std::nullopt},
        {R"({"enable_protection": "1", "reporting_urls": []})", true, 0},
        {R"({"enable_protection": 0, "reporting_urls": ["https://r.example/a", 5, "https://r.example/b"]})", false, 2},
        {R"({"reporting_urls": "https://r.example/a"})", false, std::nullopt},
    };
    for (const Row& row : rows) {
        // The parsed value is a temporary that lasts until the end of this statement, so the
        // dictionary it owns may be used only within the call.
        auto protection = DVAAutoClickProtection::createWithDictionary(*bridgetest::json(row.json).asDictionary());
        EXPECT_EQ(protection->enabled(), row.enabled) << row.json;
        // A fatal check, because the size check below dereferences the optional.
        ASSERT_EQ(protection->reportingURLStringTemplates().has_value(), row.templates.has_value()) << row.json;
        if (row.templates) {
            EXPECT_EQ(protection->reportingURLStringTemplates()->size(), *row.templates) << row.json;
        }
    }
    auto on = DVAAutoClickProtection::createWithAutoClickProtectionEnabled(true);
    // An open action is blocked only when protection is enabled and the ad view was not touched;
    // the two lines after this one each change one of those conditions.
    EXPECT_TRUE(on->shouldBlockOpenActionForTouchedAdView(false));
    EXPECT_FALSE(on->shouldBlockOpenActionForTouchedAdView(true));
    EXPECT_FALSE(DVAAutoClickProtection::createWithAutoClickProtectionEnabled(false)->shouldBlockOpenActionForTouchedAdView(false));
}

TEST(AutoClickProtectionTest, ReportingURLsCarryTheEscapedNavigationURL) {
    auto protection = DVAAutoClickProtection::createWithDictionary(*bridgetest::json(
        R"({"enable_protection": true, "reporting_urls": ["https://r.example/blocked?u={NAVIGATION_URL}&again={NAVIGATION_URL}", "https://r.example/plain"]})")
                                                                        .asDictionary());
    auto urls = protection->reportingURLStringsForNavigationURLString("https://landing.example/?a=1&b=2");
    ASSERT_EQ(urls.size(), 2u);
    // The whole address is escaped, including its ampersand; left raw, "&b=2" would read as a
    // parameter of the reporting URL.
    const std::string escaped = "https%3A%2F%2Flanding.example%2F%3Fa%3D1%26b%3D2";
    // Each occurrence of the placeholder is replaced, not just the first.
    EXPECT_EQ(urls[0], "https://r.example/blocked?u=" + escaped + "&again=" + escaped);
    EXPECT_EQ(urls[1], "https://r.example/plain");
    EXPECT_TRUE(DVAAutoClickProtection::createWithDictionary({{"reporting_urls", platform::Array{}}})
                    ->reportingURLStringsForNavigationURLString("https://x.example")
                    .empty());
}

TEST(AutoClickProtectionTest, EveryAdCarriesProtection) {
    // An ad made from an empty dictionary still has a protection object, merely disabled, which is
    // why these lines use it without a null check.
    EXPECT_FALSE(DVAAd::createWithDictionary({})->autoClickProtection()->enabled());
    EXPECT_TRUE(DVAAd::createWithDictionary({{"_native_sdk_auto_protection", true}})->autoClickProtection()->enabled());
    auto configured = DVAAd::createWithDictionary(
        {{"auto_protection_configuration", platform::Dictionary{{"enable_protection", true}}},
         {"_native_sdk_auto_protection", false}});
    // The configuration takes precedence over the plain flag: enabled there, it stays enabled
    // although the flag says false.
    EXPECT_TRUE(configured->autoClickProtection()->enabled());
}

TEST_F(SlotTest, ABlockedNavigationWithoutTemplatesIsReportedToTheSDKCorePage) {
    auto controller = DVASDKCoreController::sharedInstance();
    controller->attemptToRefreshActiveWebViewSDKCore();
    // Reports go to the active page, so the test sends none until that page has finished loading.
    ASSERT_TRUE(waitFor([&] {
        auto page = controller->activeSDKCoreWebView();
        return page && page->state() == DVASDKCoreWebViewStateLoaded;
    }));
    auto protection = DVAAutoClickProtection::createWithAutoClickProtectionEnabled(true);
    ASSERT_TRUE(protection->shouldBlockOpenActionForTouchedAdView(false));
    protection->reportSpamOpenActionWithAdDebugDialogStringNavigationURLString(std::nullopt, "https://landing.example/");
    protection->reportSpamOpenActionWithAdDebugDialogStringNavigationURLString("dialog", "https://other.example/");
    // Waiting for the second address means that both reports have arrived before the record is
    // read, since they were sent in that order.
    ASSERT_TRUE(waitFor([&] { return pageState(controller->activeSDKCoreWebView(), "received").find("other.example") != std::string::npos; }));
    auto received = bridgetest::json(pageState(controller->activeSDKCoreWebView(), "received"));
    // A fatal check, because the lines below index both entries.
    ASSERT_EQ(received.asArray()->size(), 2u);
    EXPECT_EQ(received[0]["name"].stringValue(), "navigationBlocked");
    EXPECT_EQ(received[0]["payload"].asDictionary()->size(), 1u) << "no debug dialog, no key for it";
    EXPECT_EQ(received[0]["payload"]["navigationURL"].stringValue(), "https://landing.example/");
    EXPECT_EQ(received[1]["payload"]["debugDialog"].stringValue(), "dialog");
}

TEST_F(SlotTest, ThePagesAnswerGivesTheAdItsProtectionAndSize) {
    const auto& slot = this->slot();
    // Numbers are accepted both as numbers and as text: the width is 300, the height "250". The
    // slot name is percent-encoded because the unit contains a slash.
    slot->loadAdURLWithParameters({{"url", server_->baseURL() + "/mads/zma?slotname=unit%2Fbanner"},
                                   {"enable_auto_click_protection", "1"},
                                   {"interstitial_size_width", 300},
                                   {"interstitial_size_height", "250"},
                                   {"cropped_content_threshold", 12.5}});
    // The loading ad is there as soon as the call returns, with its settings taken from the
    // parameters and not from the server's answer.
    const auto& ad = slot->loadingAd();
    ASSERT_TRUE(ad);
    EXPECT_TRUE(ad->autoClickProtection()->enabled());
    EXPECT_EQ(ad->size().width, 300);
    EXPECT_EQ(ad->size().height, 250);
    EXPECT_FLOAT_EQ(ad->croppedContentThreshold(), 12.5f);
    // Checked before any waiting, while the request is still under way; the wait that follows lets
    // the answer arrive and move the slot on to rendering.
    EXPECT_EQ(slot->state(), DVASlotState::Fetching);
    ASSERT_TRUE(waitForState(DVASlotState::Rendering));
}

} // namespace
