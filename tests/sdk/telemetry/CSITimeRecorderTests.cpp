// CSI time recorders: variables started, ended, restarted, cancelled and
// invalidated when the application resigns active.
#include "CSITestSupport.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using platform::testing::ManualClockScope;

namespace {

std::vector<std::string> keysOf(const DVACSITimeRecorder::Variables& variables) {
    std::vector<std::string> keys;
    for (const auto& [key, variable] : variables) keys.push_back(key);
    return keys;
}

TEST(CSITimeRecorderTest, ARestartedVariableIsKeptUnderARandomSuffix) {
    ManualClockScope clock;
    platform::Random::ScopedSource random(csitest::constantSource(0xfffffff9u));  // -7 as a signed 32-bit value
    auto recorder = DVACSITimeRecorder::createWithAction("load_ad_ios");
    recorder->startTimingVariableWithName("arf_ios");
    clock.advance(0.5s);
    recorder->endTimingVariableWithName("arf_ios");
    recorder->ongoingVariables();  // the queued end has run: it read the clock then
    recorder->startTimingVariableWithName("arf_ios");
    clock.advance(0.25s);
    EXPECT_EQ(recorder->durationAfterEndTimingVariableWithName("arf_ios"), 250);

    auto completed = recorder->completedVariables();
    EXPECT_EQ(keysOf(completed), (std::vector<std::string>{"arf_ios", "arf_ios-7"}));
    EXPECT_NEAR(completed["arf_ios"]->length(), 0.5, 1e-9);
    EXPECT_EQ(completed["arf_ios-7"]->name(), "arf_ios");
    EXPECT_NEAR(completed["arf_ios-7"]->length(), 0.25, 1e-9);
    EXPECT_TRUE(recorder->ongoingVariables().empty());

    // A third run draws again: a positive draw has no sign.
    platform::Random::ScopedSource positive(csitest::constantSource(12345));
    recorder->startTimingVariableWithName("arf_ios");
    recorder->endTimingVariableWithName("arf_ios");
    EXPECT_TRUE(recorder->completedVariables().contains("arf_ios12345"));
}

TEST(CSITimeRecorderTest, StartEndAndCancel) {
    ManualClockScope clock;
    auto recorder = DVACSITimeRecorder::createWithAction("load_ad_ios");

    // A second start replaces the first: the later start counts.
    recorder->startTimingVariableWithName("ttc_ios");
    clock.advance(1s);
    recorder->startTimingVariableWithName("ttc_ios");
    EXPECT_EQ(recorder->ongoingVariables().size(), 1u);
    clock.advance(0.5s);
    EXPECT_EQ(recorder->durationAfterEndTimingVariableWithName("ttc_ios"), 500);

    // Ending, or timing, what is not running changes nothing.
    EXPECT_EQ(recorder->durationAfterEndTimingVariableWithName("never"), 0);
    recorder->endTimingVariableWithName("never");
    EXPECT_EQ(recorder->completedVariables().size(), 1u);

    // An empty name starts nothing; cancelling drops only the running variable.
    recorder->startTimingVariableWithName("");
    recorder->startTimingVariableWithName("nwl_ios");
    recorder->cancelTimingVariableWithName("nwl_ios");
    recorder->cancelTimingVariableWithName("ttc_ios");
    EXPECT_TRUE(recorder->ongoingVariables().empty());
    EXPECT_EQ(keysOf(recorder->completedVariables()), std::vector<std::string>{"ttc_ios"});

    // A separate key files the variable apart from its name.
    recorder->startTimingVariableWithNameKey("rur_ios", "second");
    recorder->endTimingVariableWithNameKey("rur_ios", "second");
    EXPECT_EQ(recorder->completedVariables()["second"]->name(), "rur_ios");
    recorder->removeCompletedVariableForKey("second");
    EXPECT_FALSE(recorder->completedVariables().contains("second"));
}

TEST(CSITimeRecorderTest, ResigningActiveInvalidatesRunningVariablesOnly) {
    ManualClockScope clock;
    auto application = platform::Application::sharedApplication();
    application->resetForTesting();  // not yet launched, as at process start
    ASSERT_TRUE(application->launch());
    auto recorder = DVACSITimeRecorder::createWithAction("load_ad_ios");
    recorder->startTimingVariableWithName("arf_ios");
    clock.advance(0.2s);
    recorder->endTimingVariableWithName("arf_ios");
    recorder->startTimingVariableWithName("ttc_ios");
    recorder->ongoingVariables();  // both queued steps have run

    application->resignActive();
    clock.advance(0.3s);
    application->becomeActive();
    // Still ends and moves to the completed variables, but can never be valid, and measures nothing.
    EXPECT_EQ(recorder->durationAfterEndTimingVariableWithName("ttc_ios"), 0);
    auto completed = recorder->completedVariables();
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_TRUE(completed["arf_ios"]->isValid());
    EXPECT_NEAR(completed["arf_ios"]->length(), 0.2, 1e-9);
    EXPECT_FALSE(completed["ttc_ios"]->isValid());
    EXPECT_EQ(completed["ttc_ios"]->start(), -1.0);
    EXPECT_EQ(completed["ttc_ios"]->length(), 0.0);
}

TEST(CSITimeRecorderTest, ExperimentIDsAndParameters) {
    auto recorder = DVACSITimeRecorder::createWithAction("cache_rq");
    for (const char* id : {"a", "b", "a", "c"}) recorder->addExperimentID(id);
    EXPECT_EQ(recorder->experimentIDs(), (std::vector<std::string>{"a", "b", "a", "c"}));
    recorder->removeExperimentID("a");
    EXPECT_EQ(recorder->experimentIDs(), (std::vector<std::string>{"b", "c"}));
    // A page that keeps sending new ids: the first ones stay, the rest are left out.
    for (int index = 0; index < 1000; ++index) recorder->addExperimentID("page-" + std::to_string(index));
    ASSERT_EQ(recorder->experimentIDs().size(), kDVACSIMaximumExperimentIDCount);
    EXPECT_EQ(recorder->experimentIDs()[1], "c");
    EXPECT_EQ(recorder->experimentIDs().back(), "page-" + std::to_string(kDVACSIMaximumExperimentIDCount - 3));

    recorder->setCustomizedParameterValueForKey("x", "");
    recorder->setCustomizedParameterValueForKey(platform::Value(), "rqe");
    EXPECT_TRUE(recorder->customizedParameters().empty());
    recorder->setCustomizedParameterValueForKey(1, "rqe");
    recorder->setCustomizedParameterValueForKey(2, "rqe");
    EXPECT_EQ(recorder->customizedParameters(), (platform::Dictionary{{"rqe", 2}}));

    // A completed variable added from outside is filed under its name; a nameless one is not filed.
    recorder->addCompletedVariable(DVACSIVariableTiming::createWithNameStartTime("cache:pop", 10));
    recorder->addCompletedVariable(DVACSIVariableTiming::createWithNameStartTime("", 10));
    recorder->addCompletedVariable(nullptr);
    EXPECT_EQ(keysOf(recorder->completedVariables()), std::vector<std::string>{"cache:pop"});
}

} // namespace
