// The slot's event log end to end: the SDK core page's constants carry the
// event-log settings, the SDK downloads the reference server's event-log
// script, and a slot's load reports its events, which the script uploads to
// the server's sink in order.
#include "tests/sdk/request/SlotTestSupport.h"
#include "tests/sdk/telemetry/ChronicleTestSupport.h"

#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"

using namespace chronicletest;
using platform::Dictionary;
using platform::Value;

namespace {

class SlotEventLogTest : public slottest::SlotTest, public ::testing::WithParamInterface<bool> {
protected:
    // The settings reach the SDK as the page's "zads:chronicle_config" constant.
    void useEventLogSettingsFromThePage() {
        const std::string settings = platform::jsonWrite(Value(serverSettings(*server_, GetParam()))).value_or("{}");
        server_->setScenario(Value(Dictionary{{"constants", Dictionary{{"zads:chronicle_config", settings}}}}));
    }
    DVASlotPtr makeSlot() {
        auto slot = DVASlot::create({0, 0, 320, 50});
        slot->setAdUnitID("unit/banner");
        slot->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
        slot->setSlotDelegate(owner_);
        slot->setAdLoadDelegate(owner_);
        return slot;
    }
};

} // namespace

TEST_P(SlotEventLogTest, ASlotLoadReportsItsEventsToTheSinkInOrder) {
    useEventLogSettingsFromThePage();
    // The first load brings the SDK core page, whose constants start the script download.
    const auto& first = slot();
    first->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([] { return DVAChronicle::sharedInstance()->isLoaded(); }));
    EXPECT_EQ(server_->hitCount(adserver::kChronicleScriptPath), 1u);

    // The slot is the root of its load's hierarchy: its ad view finds the slot's logger.
    auto second = makeSlot();
    second->loadRequest(nullptr);
    ASSERT_TRUE(second->logger());
    const std::string id = second->logger()->loggerID();
    EXPECT_EQ(DVALoggingHierarchy::sharedInstance()->loggerForObject(second->adView().get()), second->logger());
    ASSERT_TRUE(waitFor([&] { return second->state() == DVASlotState::ValidAd; }));

    const std::vector<std::string> expected{
        "env", "chronicle.created", "slot.ad_context", "slot.loading_started", "slot.url_build_request_started",
        "slot.url_build_request_completed", "slot.url_fetching_started", "slot.url_fetching_succeeded",
        "slot.ad_processing_started", "slot.loading_succeeded"};
    auto namesInSink = [&] { return eventNames(commandsOfLogger(sinkCommands(*server_), id)); };
    ASSERT_TRUE(waitFor([&] { return namesInSink().size() >= expected.size(); })) << ::testing::PrintToString(namesInSink());
    EXPECT_EQ(namesInSink(), expected);

    const auto commands = commandsOfLogger(sinkCommands(*server_), id);
    EXPECT_EQ(commands[2]["params"]["slot"]["ad_context"]["ad_unit_id"], Value("unit/banner"));
    EXPECT_NE(commands[6]["params"]["slot"]["url_fetching_started"]["url"].stringValue().find(adserver::kAdPath),
              std::string::npos);
    EXPECT_EQ(commands[8]["params"]["slot"]["ad_processing_started"]["response_type"], Value(1));

    // A released slot lets its logger go, which says it has finished, although its ad view lives on (and
    // took the logger for its content); the ad view no longer finds a logger.
    auto adView = second->adView();
    EXPECT_EQ(adView->logger(), second->logger());
    second->cancelPendingAndFutureActions();
    second.reset();
    EXPECT_FALSE(DVALoggingHierarchy::sharedInstance()->loggerForObject(adView.get()));
    ASSERT_TRUE(waitFor([&] { return namesInSink().size() > expected.size(); }));
    EXPECT_EQ(namesInSink().back(), "chronicle.finish");
}

INSTANTIATE_TEST_SUITE_P(Executors, SlotEventLogTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ScriptContext" : "AdView"; });
