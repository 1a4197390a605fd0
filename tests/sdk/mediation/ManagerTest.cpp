// The waterfall: exit codes, fill statuses and durations as the pings carry
// them, the per-network time-out on the manual clock, networks without an
// adapter, the failure codes 8 and 9, cancel, the off-main request after a
// cancel, the CSI "load_med" parameters, and networks that misbehave.
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "adserver/lib/AdServer.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/TrustSettings.h"
#include "platform/web/UIKitWebView.h"
#include "sdk/request/DVASlotStatistics.h"
#include "sdk/telemetry/DVACSI.h"
#include "sdk/telemetry/DVACSIConfiguration.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/values/DVARequestError.h"

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace mediationtest;

namespace {

class ManagerTest : public MediationSlotTest {
protected:
    ManagerTest() : MediationSlotTest("unit/mediation") {}

    platform::testing::ManualClockScope clock_;
};

TEST_F(ManagerTest, FirstNetworkWithoutFillThenSecondFillsRecordsBothAndPingsFillOnce) {
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) { adapter.failNoFill(); };
    TestAdapter::scripts()[kSecondTestAdapter] = [](TestAdapter& adapter) {
        adapter.deliverView(platform::View::create({0, 0, 320, 50}));
    };
    mediate(response({fillingNetwork("a", kTestAdapter), fillingNetwork("b", kSecondTestAdapter)}));

    EXPECT_EQ(owner_->count("finished"), 1);
    EXPECT_EQ(owner_->views.size(), 1u);
    EXPECT_EQ(slot_->state(), DVASlotState::ValidAd);
    ASSERT_TRUE(waitForHits("/imp", 1));
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    EXPECT_EQ(parameter("/imp", "aec"), "1,0");
    EXPECT_TRUE(std::regex_match(parameter("/imp", "adt"), std::regex(R"(\d+,\d+)"))) << parameter("/imp", "adt");
    EXPECT_EQ(parameter("/imp", "ad_network_id"), "b");
    EXPECT_EQ(parameter("/sink/fill", "net"), "b");
    EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-a.1_alloc-b.0");
    platform::testing::spinMain(0.2);
    EXPECT_EQ(server_->hitCount("/sink/fill"), 1u);
    EXPECT_EQ(server_->hitCount("/nofill"), 0u);
}

TEST_F(ManagerTest, NetworkWithoutAdapterIsSkippedAtOnce) {
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) {
        adapter.deliverView(platform::View::create({0, 0, 320, 50}));
    };
    // Neither a missing class, an old-API class nor a class that is no adapter can serve a network.
    mediate(response({fillingNetwork("missing", "KestraneNoSuchAdapter"), fillingNetwork("old", kOldAPIAdapter),
                      fillingNetwork("other", kNotAnAdapter), fillingNetwork("a", kTestAdapter)}));
    // No clock time passed: nobody waited for a time-out.
    EXPECT_EQ(owner_->count("finished"), 1) << (owner_->failures.empty() ? "" : owner_->failures[0].localizedDescription());
    ASSERT_TRUE(waitForHits("/imp", 1));
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    EXPECT_EQ(parameter("/imp", "aec"), "4,4,4,0");
    EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-missing.3_alloc-old.3_alloc-other.3_alloc-a.0");
    EXPECT_TRUE(TestAdapter::made(kOldAPIAdapter).empty());
}

// A network whose class gives no adapter that serves the kind asked for
// fails at once (code 11: exit code 2, fill status 6) instead of timing out.
TEST_F(ManagerTest, NetworkWhoseClassCannotServeTheKindFailsAtOnce) {
    for (const bool interstitial : {false, true}) {
        SCOPED_TRACE(interstitial ? "interstitial" : "banner");
        TestAdapter::live().clear();
        server_->clearHits();
        owner_->events.clear();
        owner_->interstitial = interstitial;
        slot_->setAdType(interstitial ? DVAAdType::interstitialAdType()
                                      : DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
        TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) {
            if (adapter.calls.back() == "interstitial") adapter.deliverInterstitial();
            else adapter.deliverView(platform::View::create({0, 0, 320, 50}));
        };
        mediate(response({fillingNetwork("video", kRewardVideoOnlyNetwork), fillingNetwork("a", kTestAdapter)}));
        // No clock time passed.
        EXPECT_EQ(owner_->count("finished"), 1);
        ASSERT_TRUE(waitForHits("/sink/fill", 1));
        EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-video.6_alloc-a.0");
        if (!interstitial) {
            ASSERT_TRUE(waitForHits("/imp", 1));
            EXPECT_EQ(parameter("/imp", "aec"), "2,0");
        }
    }
}

// A response that lists ten thousand networks, each answering from inside
// the request for its ad: its first hundred are tried, one after another
// without the request calling into the next network from there, and what the
// waterfall recorded is saved under the slot's ad unit, in the user defaults
// and in their file.
TEST_F(ManagerTest, TenThousandNetworksAreCutToTheFirstHundredAndTheirStatisticsSaved) {
    struct Case {
        const char* name;
        bool hundredthFills;
    };
    constexpr const char* kSavedStatistics = "dovade_stats_unit/mediation";
    auto defaults = platform::UserDefaults::standard();
    for (const Case test : {Case{"every network fails", false}, Case{"the hundredth fills", true}}) {
        SCOPED_TRACE(test.name);
        defaults->removeObjectForKey(kSavedStatistics);  // only the waterfall saves them again
        TestAdapter::live().clear();
        server_->clearHits();
        owner_->failures.clear();
        owner_->events.clear();
        TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) { adapter.failNoFill(); };
        TestAdapter::scripts()[kSecondTestAdapter] = [](TestAdapter& adapter) {
            adapter.deliverView(platform::View::create({0, 0, 320, 50}));
        };
        std::vector<std::string> networks;
        for (int index = 0; index < 10000; ++index)
            networks.push_back(network("n" + std::to_string(index),
                                       test.hundredthFills && index == 99 ? kSecondTestAdapter : kTestAdapter));
        mediate(response(networks));
        ASSERT_TRUE(platform::testing::runMainUntil(
            [&] { return owner_->count(test.hundredthFills ? "finished" : "failed") == 1; }));
        EXPECT_EQ(TestAdapter::live().size(), kDVAMMaximumAdNetworks);
        EXPECT_EQ(DVAMAdManager::ofSlot(*slot_)->requestingConnector() != nullptr, test.hundredthFills);
        EXPECT_EQ(DVAMAdManager::ofSlot(*slot_)->requestInProgress(), false);

        std::string exitCodes;
        for (int index = 0; index < 99; ++index) exitCodes += "1,";
        exitCodes += test.hundredthFills ? "0" : "1";
        const std::string ping = test.hundredthFills ? "/imp" : "/nofill";
        ASSERT_TRUE(waitForHits(ping, 1));
        EXPECT_EQ(parameter(ping, "aec"), exitCodes);

        // The entries went out with the ping; the statistics saved are the ones left.
        const platform::Dictionary statistics = slot_->slotStats()->statistics();
        EXPECT_FALSE(statistics.contains(kDVASlotStatisticsAdapterExitKey));
        EXPECT_EQ(defaults->objectForKey(kSavedStatistics), statistics);
        auto file = platform::FileManager::defaultManager()->contentsAtPath(defaults->filePath());
        ASSERT_TRUE(file);
        auto saved = platform::plistParse(*file);
        ASSERT_TRUE(saved);
        EXPECT_EQ((*saved)[kSavedStatistics], statistics);
    }
}

TEST_F(ManagerTest, SilentNetworkTimesOutAtAdNetworkTimeoutAndItsLateAnswerIsIgnored) {
    auto manager = mediate(response({fillingNetwork("a", kTestAdapter), fillingNetwork("b", kSecondTestAdapter)},
                                    R"({"ad_network_timeout_millis": 2500})"));
    ASSERT_EQ(TestAdapter::made(kTestAdapter).size(), 1u);
    auto silent = TestAdapter::made(kTestAdapter)[0];
    EXPECT_TRUE(manager->requestInProgress());

    clock_.advance(2.4s);
    platform::testing::spinMain(0.05);
    EXPECT_TRUE(TestAdapter::made(kSecondTestAdapter).empty()) << "timed out early";
    clock_.advance(0.2s);
    ASSERT_TRUE(platform::testing::runMainUntil([] { return !TestAdapter::made(kSecondTestAdapter).empty(); }));
    EXPECT_EQ(silent->count("stop"), 1);

    // The late answer changes nothing, not even the second network's timer.
    silent->deliverView(platform::View::create({0, 0, 320, 50}));
    EXPECT_TRUE(owner_->views.empty());
    EXPECT_EQ(owner_->count("finished"), 0);
    clock_.advance(2.6s);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return owner_->count("failed") == 1; }));
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorMediationNoFill);
    ASSERT_TRUE(waitForHits("/nofill", 1));
    EXPECT_EQ(parameter("/nofill", "aec"), "3,3");
    // The clock jumped past the first time-out: it ended at 2.6 s.
    EXPECT_EQ(parameter("/nofill", "adt"), "2600,2600");
    EXPECT_EQ(parameter("/nofill", "ad_loc"), "unit/mediation");
}

// A banner network that answers without a view has failed: before it showed
// an ad the next network is asked (exit code 2, fill status 6); once it shows
// one, the slot hears the banner fail (code 3) and keeps no empty banner.
TEST_F(ManagerTest, ABannerAnswerWithoutAViewIsTheNetworksFailure) {
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) { adapter.deliverView(nullptr); };
    TestAdapter::scripts()[kSecondTestAdapter] = [](TestAdapter& adapter) {
        adapter.deliverView(platform::View::create({0, 0, 320, 50}));
    };
    mediate(response({fillingNetwork("a", kTestAdapter), fillingNetwork("b", kSecondTestAdapter)}));
    EXPECT_EQ(owner_->count("finished"), 1);
    ASSERT_EQ(owner_->views.size(), 1u);
    EXPECT_TRUE(owner_->views[0]);
    ASSERT_TRUE(waitForHits("/imp", 1));
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    EXPECT_EQ(parameter("/imp", "aec"), "2,0");
    EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-a.6_alloc-b.0");

    // The shown network's own refresh without a view.
    TestAdapter::made(kSecondTestAdapter).at(0)->deliverView(nullptr);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return owner_->count("failed") == 1; }));
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorServerError);
    EXPECT_EQ(owner_->views.size(), 1u);
    EXPECT_EQ(owner_->count("finished"), 1);
}

TEST_F(ManagerTest, WaterfallEndsWithTheRightCode) {
    struct Case {
        const char* name;
        std::function<std::string(ManagerTest&)> response;
        bool makesConnectors;
        std::int64_t code;
        const char* exitCodes;
        std::size_t adaptersMade;
    };
    const Case cases[] = {
        {"every network fails",
         [](ManagerTest& test) {
             return response({test.fillingNetwork("a", kTestAdapter), test.fillingNetwork("b", kSecondTestAdapter)});
         },
         true, kDVAErrorMediationNoFill, "1,2", 2},
        {"no networks", [](ManagerTest&) { return response({}); }, true, kDVAErrorMediationNoFill, "", 0},
        {"no connector", [](ManagerTest& test) { return response({test.fillingNetwork("a", kTestAdapter)}); }, false,
         kDVAErrorMediationAdapterError, "", 0},
    };
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) { adapter.failNoFill(); };
    TestAdapter::scripts()[kSecondTestAdapter] = [](TestAdapter& adapter) {
        adapter.fail(platform::Error("com.example.network", 7));
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TestAdapter::live().clear();
        server_->clearHits();
        owner_->failures.clear();
        owner_->events.clear();
        owner_->makesConnectors = test.makesConnectors;
        mediate(test.response(*this));
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return owner_->count("failed") == 1; }));
        EXPECT_EQ(owner_->failures[0].code, test.code);
        EXPECT_EQ(TestAdapter::live().size(), test.adaptersMade);
        ASSERT_TRUE(waitForHits("/nofill", 1));
        EXPECT_EQ(parameter("/nofill", "aec"), test.exitCodes);
        EXPECT_EQ(parameter("/nofill", "qdata"), "q1");
        EXPECT_EQ(server_->hitCount("/imp"), 0u);
    }
}

TEST_F(ManagerTest, CancelWhileAskingRecordsStatusFourWithAFillPingAndDropsTheAnswer) {
    auto manager = mediate(response({fillingNetwork("a", kTestAdapter), fillingNetwork("b", kSecondTestAdapter)}));
    auto asked = TestAdapter::made(kTestAdapter).at(0);
    manager->cancel();
    EXPECT_EQ(asked->count("stop"), 1);
    EXPECT_FALSE(manager->requestingConnector());
    EXPECT_FALSE(manager->requestInProgress());
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    EXPECT_EQ(parameter("/sink/fill", "net"), "a");
    EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-a.4");

    asked->deliverView(platform::View::create({0, 0, 320, 50}));
    asked->failNoFill();
    clock_.advance(30s);
    platform::testing::spinMain(0.1);
    EXPECT_TRUE(owner_->events.empty());
    EXPECT_TRUE(TestAdapter::made(kSecondTestAdapter).empty());
}

// A shown banner network stays the requesting connector for its own
// refreshes, but it is no longer being asked: cancelling (the slot's next
// load) sends no "cancelled" fill status for it.
TEST_F(ManagerTest, CancelAfterABannerFilledReportsNoCancelledNetwork) {
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) {
        adapter.deliverView(platform::View::create({0, 0, 320, 50}));
    };
    auto manager = mediate(response({fillingNetwork("a", kTestAdapter)}));
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    ASSERT_TRUE(manager->requestingConnector());
    manager->cancel();
    TestAdapter::scripts()[kSecondTestAdapter] = [](TestAdapter& adapter) {
        adapter.deliverView(platform::View::create({0, 0, 320, 50}));
    };
    mediate(response({fillingNetwork("b", kSecondTestAdapter)}));
    ASSERT_TRUE(waitForHits("/sink/fill", 2));
    platform::testing::spinMain(0.3);
    ASSERT_EQ(server_->hitCount("/sink/fill"), 2u);
    std::multiset<std::string> reported{statuses(parameter("/sink/fill", "st", 0)),
                                        statuses(parameter("/sink/fill", "st", 1))};
    EXPECT_EQ(reported, (std::multiset<std::string>{"alloc-a.0", "alloc-b.0"}));
}

TEST_F(ManagerTest, OffMainRequestRunsUnlessCancelledInBetween) {
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "not cancelled");
        owner_->events.clear();
        // One silent network: the next request finds the queue empty and ends the waterfall.
        auto manager = mediate(response({fillingNetwork("a", kTestAdapter)}));
        std::thread([manager] { manager->makeAdRequest(); }).join();
        if (cancelled) manager->cancelPendingActions();
        const bool ended = platform::testing::runMainUntil([&] { return owner_->count("failed") > 0; }, cancelled ? 0.3 : 10);
        EXPECT_EQ(ended, !cancelled);
        manager->cancel();
    }
}

// A web process that ends takes the slot's own page with it, but a mediated
// banner is the network's view: it stays shown and nothing is reported.
TEST_F(ManagerTest, AShownNetworkViewOutlivesTheWebProcessOfTheSlotsPage) {
    struct Ended : platform::UIKitWebViewDelegate {
        bool heard = false;
        bool webViewWebContentProcessDidTerminate(const std::shared_ptr<platform::UIKitWebView>&,
                                                  const platform::Error&) override {
            return heard = true;
        }
    };
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) {
        adapter.deliverView(platform::View::create({0, 0, 320, 50}));
    };
    mediate(response({network("a", kTestAdapter)}));
    ASSERT_EQ(owner_->views.size(), 1u);
    ASSERT_EQ(slot_->state(), DVASlotState::ValidAd);
    ASSERT_TRUE(slot_->adView());
    // A page of the same process as the slot's, to hear when the process has ended.
    auto witness = platform::UIKitWebView::create({0, 0, 10, 10});
    ASSERT_TRUE(witness);
    auto ended = std::make_shared<Ended>();
    witness->setDelegate(ended);
    witness->loadHTMLStringBaseURL("<p>x</p>", nullptr);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !witness->isLoading(); }));

    platform::testing::killWebProcesses();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return ended->heard; }));
    platform::testing::spinMain(0.5);
    EXPECT_TRUE(owner_->failures.empty()) << owner_->failures[0].localizedDescription();
    EXPECT_EQ(slot_->state(), DVASlotState::ValidAd);
    EXPECT_EQ(slot_->adNetworkClassName(), std::optional<std::string>(kTestAdapter));
}

TEST_F(ManagerTest, NetworkRefreshThenFailureGivesCodeThreeAndNoFurtherNetwork) {
    auto manager = mediate(response({fillingNetwork("a", kTestAdapter), fillingNetwork("b", kSecondTestAdapter)}));
    auto adapter = TestAdapter::made(kTestAdapter).at(0);
    adapter->deliverView(platform::View::create({0, 0, 320, 50}));
    auto connector = std::dynamic_pointer_cast<DVAMAdNetworkConnectorBanner>(manager->receivedConnector());
    ASSERT_TRUE(connector);
    EXPECT_FALSE(connector->didNetworkRefresh());
    // The network's own refresh.
    adapter->deliverView(platform::View::create({0, 0, 320, 50}));
    EXPECT_TRUE(connector->didNetworkRefresh());
    EXPECT_EQ(owner_->views.size(), 2u);
    ASSERT_TRUE(waitForHits("/imp", 2));
    // The pings travel independently: their order at the server is not theirs to keep.
    std::multiset<std::string> refreshFlags{parameter("/imp", "nr", 0), parameter("/imp", "nr", 1)};
    EXPECT_EQ(refreshFlags, (std::multiset<std::string>{"0", "1"}));

    adapter->fail(platform::Error::withDescription("com.example.network", 5, "The network went away."));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return owner_->count("failed") == 1; }));
    EXPECT_EQ(owner_->failures[0].code, kDVAErrorServerError);
    EXPECT_EQ(owner_->failures[0].localizedDescription(), "The network went away.");
    EXPECT_TRUE(slot_->hasAutoRefreshed());
    EXPECT_TRUE(TestAdapter::made(kSecondTestAdapter).empty());
}

TEST_F(ManagerTest, NetworkThatAnswersTwiceIsHeardOnce) {
    // Two failures in a row, then a second network that fills and fills again through the first's adapter.
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) {
        adapter.failNoFill();
        adapter.failNoFill();
    };
    TestAdapter::scripts()[kSecondTestAdapter] = [](TestAdapter& adapter) {
        adapter.deliverView(platform::View::create({0, 0, 320, 50}));
    };
    mediate(response({fillingNetwork("a", kTestAdapter), fillingNetwork("b", kSecondTestAdapter)}));
    TestAdapter::made(kTestAdapter).at(0)->deliverView(platform::View::create({0, 0, 320, 50}));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return owner_->count("finished") == 1; }));
    ASSERT_TRUE(platform::testing::runQueuedMainBlocks());
    EXPECT_EQ(owner_->count("finished"), 1);
    EXPECT_EQ(owner_->count("failed"), 0);
    EXPECT_EQ(owner_->views.size(), 1u);
    ASSERT_TRUE(waitForHits("/imp", 1));
    EXPECT_EQ(parameter("/imp", "aec"), "1,0");
}

TEST_F(ManagerTest, CSIReportsFailedAndSucceededNetworksWithTheirDurations) {
    slot_->CSI()->configuration()->setReportingEnabled(true);
    auto manager = mediate(response({network("a", kTestAdapter), network("b", kSecondTestAdapter)}));
    auto recorder = slot_->CSI()->timeRecorderForAction(kDVAMCSIAction);
    ASSERT_TRUE(recorder);
    clock_.advance(0.12s);
    TestAdapter::made(kTestAdapter).at(0)->failNoFill();
    clock_.advance(0.08s);
    TestAdapter::made(kSecondTestAdapter).at(0)->deliverView(platform::View::create({0, 0, 320, 50}));
    const auto& parameters = recorder->customizedParameters();
    EXPECT_EQ(parameters.get("mediation_networks_fail").stringValue(), std::string(kTestAdapter) + ".120");
    EXPECT_EQ(parameters.get("mediation_network_succeed").stringValue(), std::string(kSecondTestAdapter) + ".80");
}

TEST_F(ManagerTest, InterstitialNetworkFillsAndPresentsThroughItsAdapter) {
    slot_->setAdType(DVAAdType::interstitialAdType());
    owner_->interstitial = true;
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) { adapter.deliverInterstitial(); };
    auto manager = mediate(response({fillingNetwork("a", kTestAdapter)}));
    EXPECT_EQ(owner_->count("finished"), 1);
    EXPECT_FALSE(manager->requestingConnector());
    ASSERT_TRUE(manager->receivedConnector());
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-a.0");
    auto root = platform::ViewController::create();
    slot_->presentMediatedInterstitialFromRootViewController(root);
    EXPECT_EQ(TestAdapter::made(kTestAdapter).at(0)->count("present"), 1);
}

} // namespace
