// The page's instrumentation ("instrument"): ticks against their start
// label, experiment IDs and extra parameters of the "make_wv" report.
#include "sdk/render/DVACSIZMSGHandler.h"

#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/telemetry/DVACSI.h"
#include "sdk/telemetry/DVACSIReporter.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/telemetry/DVACSIVariableTiming.h"

#include <gtest/gtest.h>

namespace {

struct CSIOwner : DVACSIZMSGHandlerDelegate {
    CSIOwner() { csi->configuration()->setReportingEnabled(true); }  // not left to the sampling draw
    std::shared_ptr<DVACSI> csi = DVACSI::create();
    std::shared_ptr<DVACSI> CSIForZMSGHandler(const std::shared_ptr<DVAZMSGHandler>&) override { return csi; }
};

bool instrument(const std::shared_ptr<DVACSIZMSGHandler>& handler, platform::Dictionary parameters) {
    return handler->handleNotificationAdView(DVANotification::createWithNameParameters("instrument", std::move(parameters)),
                                             nullptr);
}

TEST(CSIZMSGHandlerTest, TicksAreTimedFromTheirStartLabel) {
    auto owner = std::make_shared<CSIOwner>();
    auto handler = DVACSIZMSGHandler::create();
    handler->setCSIDelegate(owner);
    owner->csi->setTimestampForLabel(1000, "native:view_create");
    owner->csi->setTimestampForLabel(5000, "page:start");
    const struct {
        const char* label;
        std::optional<std::string> startLabel;
        std::string timestamp;
        std::optional<double> length;  // of the variable added, if one is
    } rows[] = {
        {"from-create", std::nullopt, "1250", 0.25},
        {"from-page", "page:start", "5500", 0.5},
        {"equal", "page:start", "5000", 0.0},
        {"before-start", "page:start", "4000", std::nullopt},
        {"never-started", "page:never", "9000", std::nullopt},
    };
    for (const auto& row : rows) {
        platform::Dictionary parameters{{"action", "tick"}, {"label", row.label}, {"timestamp", row.timestamp}};
        if (row.startLabel) parameters.set("start_label", *row.startLabel);
        EXPECT_TRUE(instrument(handler, parameters));
    }
    auto variables = owner->csi->timeRecorderForAction(kDVACSIMakeWebViewAction)->completedVariables();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Every tick's own timestamp is stored.
        EXPECT_EQ(owner->csi->timestampForLabel(row.label), std::stoll(row.timestamp));
        auto found = variables.find(row.label);
        ASSERT_EQ(found != variables.end(), row.length.has_value());
        if (row.length) {
            EXPECT_DOUBLE_EQ(found->second->length(), *row.length);
        }
    }
    // Without a label or a timestamp nothing is stored.
    EXPECT_TRUE(instrument(handler, {{"action", "tick"}, {"label", "no-time"}}));
    EXPECT_TRUE(instrument(handler, {{"action", "tick"}, {"timestamp", "7"}}));
    EXPECT_EQ(owner->csi->timestampForLabel("no-time"), 0);
}

TEST(CSIZMSGHandlerTest, ExperimentsAndExtrasGoToTheWebViewReport) {
    auto owner = std::make_shared<CSIOwner>();
    auto handler = DVACSIZMSGHandler::create();
    handler->setCSIDelegate(owner);
    EXPECT_TRUE(instrument(handler, {{"action", "experiment"}, {"value", "exp-1"}}));
    EXPECT_TRUE(instrument(handler, {{"action", "experiment"}}));
    EXPECT_TRUE(instrument(handler, {{"action", "extra"}, {"name", "creative"}, {"value", "7"}}));
    EXPECT_TRUE(instrument(handler, {{"action", "extra"}, {"name", "half"}}));
    EXPECT_TRUE(instrument(handler, {{"action", "unknown"}}));
    EXPECT_TRUE(instrument(handler, {}));
    auto recorder = owner->csi->timeRecorderForAction(kDVACSIMakeWebViewAction);
    // After the SDK version, which every recorder carries.
    EXPECT_EQ(recorder->experimentIDs(), (std::vector<std::string>{DVARequest::sdkVersion(), "exp-1"}));
    EXPECT_EQ(recorder->customizedParameters().get("creative").stringValue(), "7");
    EXPECT_FALSE(recorder->customizedParameters().find("half"));
}

// The page is outside input: its extras cannot replace the report's service,
// version or action, whatever it sends.
TEST(CSIZMSGHandlerTest, ExtrasCannotReplaceTheReportsOwnFields) {
    auto owner = std::make_shared<CSIOwner>();
    auto handler = DVACSIZMSGHandler::create();
    handler->setCSIDelegate(owner);
    owner->csi->setTimestampForLabel(1000, "native:view_create");
    EXPECT_TRUE(instrument(handler, {{"action", "tick"}, {"label", "page_load"}, {"timestamp", "1400"}}));
    for (const char* name : {"s", "v", "action"})
        EXPECT_TRUE(instrument(handler, {{"action", "extra"}, {"name", name}, {"value", "forged"}}));
    EXPECT_TRUE(instrument(handler, {{"action", "extra"}, {"name", "slot"}, {"value", "top"}}));
    // Names that would be more than one name in the query (or cut it short)
    // are sent as the text they are.
    const char* const hostileNames[] = {"x&s=forged", "%73", "a=b;v=forged", "cut#action=forged", "sp ace"};
    for (const char* name : hostileNames)
        EXPECT_TRUE(instrument(handler, {{"action", "extra"}, {"name", name}, {"value", name}}));

    auto recorder = owner->csi->timeRecorderForAction(kDVACSIMakeWebViewAction);
    auto url = DVACSIReporter::createWithConfiguration(owner->csi->configuration())->URLForTimeRecorder(recorder);
    ASSERT_TRUE(url);
    EXPECT_FALSE(url->fragment());
    const platform::Dictionary query = dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, false);
    EXPECT_EQ(query.get("s").stringValue(), "zmob_sdk");
    EXPECT_EQ(query.get("v").stringValue(), "3");
    EXPECT_EQ(query.get("action").stringValue(), kDVACSIMakeWebViewAction);
    EXPECT_EQ(query.get("slot").stringValue(), "top");
    EXPECT_EQ(query.get("it").stringValue(), "page_load.400");
    for (const char* name : hostileNames) EXPECT_EQ(query.get(name).stringValue(), name) << name;
}

// A page that keeps sending new tick labels and extra names, for as long as
// its slot lives: the first ones are kept and still change, later new ones
// are left out, and the SDK's own labels still get in.
TEST(CSIZMSGHandlerTest, APageAddsABoundedNumberOfLabelsAndExtras) {
    auto owner = std::make_shared<CSIOwner>();
    auto handler = DVACSIZMSGHandler::create();
    handler->setCSIDelegate(owner);
    owner->csi->setTimestampForLabel(1000, "native:view_create");
    for (int index = 0; index < 1000; ++index) {
        const std::string n = std::to_string(index);
        instrument(handler, {{"action", "tick"}, {"label", "tick-" + n}, {"timestamp", std::to_string(1001 + index)}});
        instrument(handler, {{"action", "extra"}, {"name", "extra-" + n}, {"value", n}});
    }
    EXPECT_EQ(owner->csi->timestampCount(), kDVACSIMaximumPageEntryCount);
    auto recorder = owner->csi->timeRecorderForAction(kDVACSIMakeWebViewAction);
    const auto variables = recorder->completedVariables();
    EXPECT_EQ(variables.size(), kDVACSIMaximumPageEntryCount - 1);
    EXPECT_TRUE(variables.contains("tick-0"));
    EXPECT_FALSE(variables.contains("tick-999"));
    EXPECT_EQ(recorder->customizedParameters().size(), kDVACSIMaximumPageEntryCount);
    EXPECT_EQ(recorder->customizedParameters().get("extra-0").stringValue(), "0");
    EXPECT_FALSE(recorder->customizedParameters().find("extra-999"));

    // Known ones still change; the SDK records its own labels past the limit.
    instrument(handler, {{"action", "tick"}, {"label", "tick-0"}, {"timestamp", "3000"}});
    instrument(handler, {{"action", "extra"}, {"name", "extra-0"}, {"value", "again"}});
    EXPECT_EQ(owner->csi->timestampForLabel("tick-0"), 3000);
    EXPECT_DOUBLE_EQ(recorder->completedVariables().at("tick-0")->length(), 2.0);
    EXPECT_EQ(recorder->customizedParameters().get("extra-0").stringValue(), "again");
    owner->csi->recordTimestampForLabel("native:view_show");
    EXPECT_NE(owner->csi->timestampForLabel("native:view_show"), 0);
}

// Without a delegate, or once the delegate has no recorder any more, the
// messages are still taken, and nothing reaches the recorder it gave before.
TEST(CSIZMSGHandlerTest, WithoutARecorderMessagesAreTakenAndDoNothing) {
    auto handler = DVACSIZMSGHandler::create();
    EXPECT_TRUE(instrument(handler, {{"action", "tick"}, {"label", "alone"}, {"timestamp", "5"}}));
    auto owner = std::make_shared<CSIOwner>();
    handler->setCSIDelegate(owner);
    const auto earlier = owner->csi;
    EXPECT_TRUE(instrument(handler, {{"action", "tick"}, {"label", "with"}, {"timestamp", "5"}}));
    ASSERT_EQ(earlier->timestampForLabel("with"), 5) << "the delegate's recorder is used while there is one";

    owner->csi = nullptr;
    EXPECT_TRUE(instrument(handler, {{"action", "tick"}, {"label", "without"}, {"timestamp", "6"}}));
    EXPECT_TRUE(instrument(handler, {{"action", "experiment"}, {"value", "exp-2"}}));
    EXPECT_TRUE(instrument(handler, {{"action", "extra"}, {"name", "a"}, {"value", "b"}}));
    EXPECT_EQ(earlier->timestampForLabel("alone"), 0);
    EXPECT_EQ(earlier->timestampForLabel("without"), 0);
    auto recorder = earlier->timeRecorderForAction(kDVACSIMakeWebViewAction);
    EXPECT_EQ(recorder->experimentIDs(), std::vector<std::string>{DVARequest::sdkVersion()});
    EXPECT_FALSE(recorder->customizedParameters().find("a"));
}

} // namespace
