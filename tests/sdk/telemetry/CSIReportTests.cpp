// CSI timing reports: the sampling draw, the report URL, the hub, and reports
// arriving at the reference server's sink.
#include "CSITestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/SystemIdentification.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/telemetry/DVACSI.h"
#include "sdk/telemetry/DVACSIReporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using platform::Dictionary;
using platform::testing::ManualClockScope;
using platform::testing::runMainUntil;

namespace {

// The hub gives this text to the recorders it makes twice, as the sdkVersion parameter and as the
// first experiment ID. The expected URLs below spell it out in full, so a new version must be
// changed there as well as here.
constexpr const char* kSDKVersion = "zoro-sdk-i-v7.17.0";

// Takes effect on configurations and hubs made afterwards, so the tests call it before they create
// one.
void setReportingProbability(double probability) {
    platform::UserDefaults::standard()->setDoubleForKey(probability, kDVACSIReportingProbabilityKey);
}

// Starts a variable, lets `seconds` pass and ends it. The end reads the
// clock when its queued step runs, so wait for it before time moves on.
void timeVariable(DVACSITimeRecorder& recorder, ManualClockScope& clock, const std::string& name, double seconds) {
    recorder.startTimingVariableWithName(name);
    clock.advance(platform::Seconds(seconds));
    recorder.endTimingVariableWithName(name);
    // The result is dropped on purpose: the call is here for its wait, so that a later advance of
    // the clock cannot lengthen the variable just ended.
    recorder.ongoingVariables();
}

Dictionary queryOf(const platform::URLPtr& url) { return dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, false); }

// Tests of what the timing settings in the user defaults do: each starts
// without them, as a new process does.
class CSISettingsTest : public ::testing::Test {
protected:
    // The defaults outlive a test, so they are cleared before each one and a test may leave its
    // own settings behind. A fixture that overrides this must call it first.
    void SetUp() override {
        auto defaults = platform::UserDefaults::standard();
        defaults->removeObjectForKey(kDVACSIReportingURLKey);
        defaults->removeObjectForKey(kDVACSIReportingProbabilityKey);
    }
};
class CSIConfigurationTest : public CSISettingsTest {};
class CSIHubTest : public CSISettingsTest {};

// Pins the bounds of the sampling rule: the draw counts in thousandths, and reporting stays on
// when it lies below the probability times 1000.
TEST_F(CSIConfigurationTest, SamplingDraw) {
    struct Case {
        float probability;
        std::uint32_t draw;
        bool enabled;
    };
    // With 0.05 the bound is 50, so draw 49 reports and 50 does not; with 0.5 it is 500. A
    // probability above 1 acts like 1, and zero or a negative one turns reporting off even for
    // draw 0.
    const Case cases[] = {
        {0.05f, 0, true},   {0.05f, 49, true},  {0.05f, 50, false}, {0.5f, 499, true}, {0.5f, 500, false},
        {1.0f, 999, true},  {7.0f, 999, true},  {0.0f, 0, false},   {-1.0f, 0, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.probability) + " draw " + std::to_string(test.draw));
        // Set before the configuration is made, so that the fixed draw is in place whichever step
        // asks for it, and replaced again for the next row.
        platform::Random::ScopedSource random(csitest::drawSource(test.draw));
        auto configuration = DVACSIConfiguration::createWithServiceName("zmob_sdk");
        // A new configuration reports whatever the draw is, 999 included; it is setting a
        // probability that can switch it off.
        EXPECT_TRUE(configuration->reportingEnabled());
        configuration->setReportingProbability(test.probability);
        EXPECT_EQ(configuration->reportingEnabled(), test.enabled);
    }
}

TEST_F(CSIConfigurationTest, DefaultConfigurationReadsTheUserDefaults) {
    // The base address ends in a slash, yet the server expected below has a single slash before
    // csi.
    platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, "https://ads.test:9000/");
    {
        platform::Random::ScopedSource random(csitest::drawSource(49));
        auto configuration = DVACSIConfiguration::defaultConfiguration();
        EXPECT_TRUE(configuration->reportingEnabled());  // 5 % by default
        EXPECT_EQ(configuration->server(), "https://ads.test:9000/csi");
        EXPECT_EQ(configuration->serviceName(), "zmob_sdk");
        EXPECT_EQ(configuration->version(), 3);
    }
    {
        platform::Random::ScopedSource random(csitest::drawSource(50));
        EXPECT_FALSE(DVACSIConfiguration::defaultConfiguration()->reportingEnabled());
    }
    // Half moves the bound from 50 to 500, hence the draws 499 and 500 below. The stored address
    // is used whole, with its own query, and wins over the base address that is still overridden
    // here.
    setReportingProbability(0.5);
    platform::UserDefaults::standard()->setObjectForKey("https://timing.test/csi?x=1", kDVACSIReportingURLKey);
    {
        platform::Random::ScopedSource random(csitest::drawSource(499));
        auto configuration = DVACSIConfiguration::defaultConfiguration();
        EXPECT_TRUE(configuration->reportingEnabled());
        EXPECT_EQ(configuration->server(), "https://timing.test/csi?x=1");
    }
    {
        platform::Random::ScopedSource random(csitest::drawSource(500));
        EXPECT_FALSE(DVACSIConfiguration::defaultConfiguration()->reportingEnabled());
    }
    // Without the override the built-in address comes back, and the tests that follow do not
    // inherit this one.
    platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, std::nullopt);
    EXPECT_EQ(DVACSIConfiguration::builtInServer(), kDVACSIBuiltInServer);
}

// Follows each source into the user agent: the machine Phone8,1 becomes Phone/8.1, the locale
// de_CH becomes de-CH, and the bundle's name and version close the text as Kestrane/2.4.
TEST_F(CSIConfigurationTest, UserAgentAndDeviceVersion) {
    const std::string bundle = platform::testing::containerDirectory() + "/Test.app";
    std::filesystem::create_directories(bundle);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the bundle path is set.
    std::ofstream(bundle + "/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           R"(<key>CFBundleName</key><string>Kestrane</string><key>CFBundleVersion</key><string>2.4</string>)"
           R"(</dict></plist>)";
    platform::Bundle::setMainBundlePath(bundle);
    platform::Locale::setCurrent("de_CH");
    platform::SystemIdentification::setMachine("Phone8,1");
    auto configuration = DVACSIConfiguration::createWithServiceName("zmob_sdk");
    EXPECT_EQ(configuration->userAgent(), "DovadeCsi/1.0 (Phone/8.1; U; CPU iOS 9_3; de-CH) Kestrane/2.4");

    // A slash goes in before the first digit and a comma becomes a dot, while an underscore stays.
    // A name without digits is unchanged, and an empty one gives Unknown.
    const std::pair<const char*, const char*> machines[] = {
        {"Pad4,1", "Pad/4.1"}, {"x86_64", "x/86_64"}, {"Watch", "Watch"}, {"", "Unknown"}};
    for (const auto& [machine, expected] : machines) {
        platform::SystemIdentification::setMachine(machine);
        EXPECT_EQ(DVACSIConfiguration::deviceVersionString(), expected);
    }
    platform::SystemIdentification::setMachine(std::nullopt);
    platform::Bundle::setMainBundlePath("");
}

// Builds report URLs without sending anything. The members are made in the order they are
// declared, so the clock is already under control and the configuration has its server before the
// reporter is made from it.
class CSIReportURLTest : public ::testing::Test {
protected:
    ManualClockScope clock;
    std::shared_ptr<DVACSIConfiguration> configuration = [] {
        auto configuration = DVACSIConfiguration::createWithServiceName("zmob_sdk");
        configuration->setServer("https://timing.test/csi");
        return configuration;
    }();
    std::shared_ptr<DVACSIReporter> reporter = DVACSIReporter::createWithConfiguration(configuration);
    std::shared_ptr<DVACSITimeRecorder> recorder = DVACSITimeRecorder::createWithAction("load_ad_ios");
};

// Lengths are reported in whole milliseconds: 0.1234 s gives 123, 1.5 s gives 1500 and 0.0004 s
// gives 0. The variables come out ordered by name, so awr_ios stands before ttc_ios although it
// was timed last; experiment IDs keep the order they were added in.
TEST_F(CSIReportURLTest, ParametersAndTimings) {
    recorder->setCustomizedParameterValueForKey(kSDKVersion, "sdkVersion");
    recorder->addExperimentID(kSDKVersion);
    recorder->addExperimentID("e1");
    timeVariable(*recorder, clock, "arf_ios", 0.1234);
    timeVariable(*recorder, clock, "ttc_ios", 1.5);
    timeVariable(*recorder, clock, "awr_ios", 0.0004);

    // Building the URL also takes the reported variables out of the recorder, so a caller that
    // drops the URL loses those timings.
    auto url = reporter->URLForTimeRecorder(recorder);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(),
              "https://timing.test/csi?s=zmob_sdk&v=3&action=load_ad_ios&sdkVersion=zoro-sdk-i-v7.17.0"
              "&e=zoro-sdk-i-v7.17.0%2Ce1&it=arf_ios.123%2Cawr_ios.0%2Cttc_ios.1500");
    // Reported variables are gone; nothing is left to report.
    EXPECT_TRUE(recorder->completedVariables().empty());
    EXPECT_EQ(reporter->URLForTimeRecorder(recorder), nullptr);
}

// A completed variable with length 0 or a negative start is left out of the timings but stays in
// the recorder. Validity is judged before the conversion to milliseconds: the 0.0004 s of the test
// above is reported as 0, while a true zero is not reported.
TEST_F(CSIReportURLTest, InvalidVariablesStayAndCustomParametersWin) {
    // Only running variables: no report.
    recorder->startTimingVariableWithName("nwl_ios");
    EXPECT_EQ(reporter->URLForTimeRecorder(recorder), nullptr);

    // No wait is needed after this end, since the clock does not move again in this test.
    recorder->endTimingVariableWithName("nwl_ios");  // no time passed: length 0
    // The length of 2 would be valid by itself; the negative start is what rules this variable
    // out.
    auto invalidated = DVACSIVariableTiming::createWithNameStartTime("rur_ios", -1.0);
    invalidated->setLength(2);
    recorder->addCompletedVariable(invalidated);
    // A custom parameter named like a built-in one replaces its value in place, so action and v
    // appear once each in the URL.
    recorder->setCustomizedParameterValueForKey("make_wv", "action");
    recorder->setCustomizedParameterValueForKey("4", "v");

    // The second round shows that the first removed nothing: the same URL comes back, its it key
    // bare because no timing qualifies.
    for (int report = 0; report < 2; ++report) {
        auto url = reporter->URLForTimeRecorder(recorder);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), "https://timing.test/csi?s=zmob_sdk&v=4&action=make_wv&it");
        EXPECT_EQ(recorder->completedVariables().size(), 2u);
    }
}

TEST_F(CSIHubTest, RecordersLabelsAndQueryID) {
    ManualClockScope clock;
    setReportingProbability(1.0);
    auto csi = DVACSI::create();
    auto recorder = csi->timeRecorderForAction("load_ad_ios");
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->action(), "load_ad_ios");
    EXPECT_EQ(recorder->customizedParameters(), (Dictionary{{"sdkVersion", kSDKVersion}}));
    EXPECT_EQ(recorder->experimentIDs(), std::vector<std::string>{kSDKVersion});
    // The hub keeps one recorder for an action and hands out the same object again, so code in
    // different places can add to one report.
    EXPECT_EQ(csi->timeRecorderForAction("load_ad_ios"), recorder);
    EXPECT_NE(csi->timeRecorderForAction("make_wv"), recorder);

    csi->setGWSQueryID("query-7");
    // Asking for the action again comes before the check; the query ID is then found under gqi in
    // the recorder handed out earlier.
    csi->timeRecorderForAction("load_ad_ios");
    EXPECT_EQ(recorder->customizedParameters()["gqi"], platform::Value("query-7"));

    csi->recordTimestampForLabel("tick");
    csi->setTimestampForLabel(42, "tock");
    // The label is stamped in milliseconds from the manual clock, which this test never advances,
    // so an exact value can be expected. An unknown label answers 0, which cannot be told from a
    // label set to 0.
    EXPECT_EQ(csi->timestampForLabel("tick"), 1767225600000);
    EXPECT_EQ(csi->timestampForLabel("tock"), 42);
    EXPECT_EQ(csi->timestampForLabel("none"), 0);
    csi->sendReport();  // nothing completed: no request, but the labels go
    EXPECT_EQ(csi->timestampForLabel("tick"), 0);
    EXPECT_EQ(csi->timestampForLabel("tock"), 0);
}

class CSISinkTest : public CSISettingsTest {
protected:
    // The base step must run, since a reporting address left in the defaults would win over the
    // test server's. A failed assertion here keeps the test body from running without a server.
    void SetUp() override {
        CSISettingsTest::SetUp();
        server = csitest::startTrustedServer();
        ASSERT_TRUE(server);
    }
    void TearDown() override { platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, std::nullopt); }

    std::vector<adserver::Hit> csiHits() const { return server->hits("/csi"); }

    ManualClockScope clock;
    std::unique_ptr<adserver::AdServer> server;
};

TEST_F(CSISinkTest, SampledHubSendsOneGETPerAction) {
    setReportingProbability(1.0);
    platform::SystemIdentification::setMachine("Phone8,1");
    auto csi = DVACSI::create();
    EXPECT_EQ(csi->configuration()->server(), server->baseURL() + "/csi");
    auto load = csi->timeRecorderForAction("load_ad_ios");
    timeVariable(*load, clock, "arf_ios", 0.1234);
    timeVariable(*load, clock, "ttc_ios", 1.5);
    auto mediation = csi->timeRecorderForAction("load_med");
    mediation->setCustomizedParameterValueForKey("net_a", "mediation_network_succeed");
    timeVariable(*mediation, clock, "mls", 0.25);
    csi->timeRecorderForAction("make_wv")->startTimingVariableWithName("still_running");

    csi->sendReport();
    ASSERT_TRUE(runMainUntil([&] { return csiHits().size() >= 2; }));

    // Keyed by action, because the requests may arrive in either order.
    std::map<std::string, std::string> queries;
    for (const auto& hit : csiHits()) {
        EXPECT_EQ(hit.method, "GET");
        EXPECT_EQ(hit.path, "/csi");
        EXPECT_EQ(hit.body, "");
        // The comparison stops before the locale, which this test does not set.
        EXPECT_TRUE(hit.header("User-Agent").starts_with("DovadeCsi/1.0 (Phone/8.1; U; CPU iOS 9_3; "))
            << hit.header("User-Agent");
        // The hit holds only the query, so a made-up address is put in front to parse it; nothing
        // is sent there.
        auto action = queryOf(platform::URL::create("https://sink/csi?" + hit.query))["action"].stringValue();
        queries[action] = hit.query;
    }
    EXPECT_EQ(queries["load_ad_ios"], "s=zmob_sdk&v=3&action=load_ad_ios&sdkVersion=zoro-sdk-i-v7.17.0"
                                      "&e=zoro-sdk-i-v7.17.0&it=arf_ios.123%2Cttc_ios.1500");
    EXPECT_EQ(queries["load_med"], "s=zmob_sdk&v=3&action=load_med&sdkVersion=zoro-sdk-i-v7.17.0"
                                   "&mediation_network_succeed=net_a&e=zoro-sdk-i-v7.17.0&it=mls.250");
    EXPECT_EQ(queries.size(), 2u);  // the action with only a running variable sends nothing

    // The reported variables are gone: a second report sends only what completed since.
    EXPECT_TRUE(load->completedVariables().empty());
    EXPECT_TRUE(mediation->completedVariables().empty());
    // This variable was already started before the first report, but the test has not advanced the
    // clock since, so its length is 500 ms whichever start counts.
    timeVariable(*csi->timeRecorderForAction("make_wv"), clock, "still_running", 0.5);
    csi->sendReport();
    ASSERT_TRUE(runMainUntil([&] { return csiHits().size() >= 3; }));
    EXPECT_EQ(csiHits().size(), 3u);
    EXPECT_EQ(csiHits().back().query, "s=zmob_sdk&v=3&action=make_wv&sdkVersion=zoro-sdk-i-v7.17.0"
                                      "&e=zoro-sdk-i-v7.17.0&it=still_running.500");
}

TEST_F(CSISinkTest, UnsampledReportsSendNothing) {
    setReportingProbability(0.0);
    auto csi = DVACSI::create();
    EXPECT_FALSE(csi->configuration()->reportingEnabled());
    // An unsampled hub hands out no recorder, so callers must be ready for null.
    EXPECT_EQ(csi->timeRecorderForAction("load_ad_ios"), nullptr);
    csi->sendReport();

    // A recorder held outside a hub, reported through an unsampled configuration.
    auto recorder = DVACSITimeRecorder::createWithAction("cache_rq");
    timeVariable(*recorder, clock, "cache:load", 0.3);
    // Checked only after the second report has been answered, which gives a late call time to show
    // up.
    bool called = false;
    DVACSIReporter::createWithConfiguration(csi->configuration())
        ->reportTimeRecorderCompletionBlock(recorder, [&](auto&, auto&) { called = true; });
    EXPECT_EQ(recorder->completedVariables().size(), 1u);  // never even built into a report

    // The same recorder through a sampled configuration arrives alone, and its block runs on the main thread.
    auto sampled = DVACSIConfiguration::createWithServiceName("zmob_sdk");
    platform::URLResponsePtr response;
    bool onMain = false;
    // This configuration reports although the stored probability is 0, because no probability was
    // set on it. The block writes to locals by reference, so the test waits for the answer before
    // it goes on.
    DVACSIReporter::createWithConfiguration(sampled)->reportTimeRecorderCompletionBlock(
        recorder, [&](const platform::URLResponsePtr& answer, const std::optional<platform::Error>& error) {
            // The description is read only when the check fails, that is, when there is an error
            // to read it from.
            EXPECT_FALSE(error) << error->description();
            response = answer;
            onMain = platform::RunLoop::isMainThread();
        });
    ASSERT_TRUE(runMainUntil([&] { return response != nullptr; }));
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(called);
    ASSERT_EQ(csiHits().size(), 1u);
    // The recorder did not come from a hub, so sdkVersion and e are absent. The colon in the name
    // is escaped as %3A, and 0.3 s gives 300.
    EXPECT_EQ(csiHits()[0].query, "s=zmob_sdk&v=3&action=cache_rq&it=cache%3Aload.300");
}

} // namespace
