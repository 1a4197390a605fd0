/*
 * Exercises how a logger turns events into commands for the hub's executor. Until an executor is
 * loaded, a logger keeps its events in its own buffer; the first report made after that sends the
 * environment, the experiment ids if there are some, the buffered events and then the new event,
 * all under the logger's id. Reporters that exist before a logger buffer on their own and hand
 * their events over later. The tests write settings to the user defaults first, then create
 * loggers, and install a recording script at the moment from which commands should get through.
 * The last test checks the dictionary builders alone, without a hub.
 */
#include "tests/sdk/telemetry/ChronicleTestSupport.h"

#include "sdk/ad/DVARequest.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVATime.h"
#include "sdk/telemetry/DVABufferedChronicleLogger.h"
#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVAChronicleParameters.h"

using namespace std::chrono_literals;
using namespace chronicletest;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Gives for example {"slot": {"a": 1}}. The builder returns nothing for an empty category, so
// callers must pass a non-empty one or the dereference is undefined.
Dictionary event(const std::string& category, const std::string& name) {
    return *DVAChronicleIntegerParameter(category, name);
}

class ChronicleLogger : public ChronicleFixture {};

} // namespace

TEST_F(ChronicleLogger, NoLoggerOrBufferWithoutEnabledSettings) {
    EXPECT_FALSE(DVAChronicleLogger::create()) << "no settings";
    EXPECT_FALSE(DVABufferedChronicleLogger::create());
    // A value is present under the right key but is a string, which is refused like missing
    // settings.
    platform::UserDefaults::standard()->setObjectForKey(Value("enabled"), kDVAChronicleConfigKey);
    EXPECT_FALSE(DVAChronicleLogger::create()) << "settings that are no dictionary";
    // The script address is filled in, so the refusal comes from the flag alone.
    setSettings({{"enabled", false}, {"script_url", "https://127.0.0.1:9/chronicle.js"}});
    EXPECT_FALSE(DVAChronicleLogger::create());
    EXPECT_FALSE(DVABufferedChronicleLogger::create());
}

// The numbers 1 and 2 can be expected because the fixture's SetUp discards the hub, so counting
// starts over for each test.
TEST_F(ChronicleLogger, LoggerIdsCountUpUnderTheApplicationUUID) {
    setSettings(enabledSettings());
    auto first = DVAChronicleLogger::create();
    auto second = DVAChronicleLogger::create();
    ASSERT_TRUE(first && second);
    const std::string prefix = DVAApplication::sharedInstance()->UUIDString() + ":";
    EXPECT_EQ(first->loggerID(), prefix + "1");
    EXPECT_EQ(second->loggerID(), prefix + "2");
}

TEST_F(ChronicleLogger, TheFirstDirectReportSendsEnvironmentExperimentsBufferThenTheEvent) {
    // With the clock under manual control, time stands still between calls and the 5 second gap
    // below can be compared exactly.
    platform::testing::ManualClockScope clock;
    setSettings(Dictionary{{"enabled", true}, {"js_config", "{\"k\":1}"}});
    auto logger = DVAChronicleLogger::create();
    ASSERT_TRUE(logger);
    logger->reportEvent(event("slot", "loading_started"));
    // Read with no clock step since the report above, so it equals the time stored in that event.
    const double bufferedAt = DVATime::sharedInstance()->timeIntervalSinceBoot();
    // Time moves on before the script arrives, so an event stamped when flushed would differ from
    // one stamped when reported.
    clock.advance(5s);

    auto executor = installRecordingScript();
    // Set after the logger was made: the ids are looked up when an event is reported, not when the
    // logger is created.
    platform::UserDefaults::standard()->setObjectForKey(Value("11,22"), kDVAExperimentIDStringKey);
    logger->reportEvent(event("slot", "loading_succeeded"));

    const Array commands = received(executor);
    // The logger puts "chronicle.created" into its buffer when it is made, which is why it comes
    // before the first reported event.
    EXPECT_EQ(eventNames(commands), (std::vector<std::string>{"env", "experiments", "chronicle.created",
                                                              "slot.loading_started", "slot.loading_succeeded"}));
    for (const auto& command : commands) EXPECT_EQ(command["id"].stringValue(), logger->loggerID()) << "ids rewritten";
    // The indexing below needs all five commands, so a wrong count has to stop the test here.
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[2]["params"]["chronicle"]["created"]["js_config"], Value("{\"k\":1}"));
    EXPECT_EQ(commands[1]["params"]["experiments"], Value("11,22"));
    EXPECT_TRUE(commands[0]["params"]["env"]["device"].isDictionary());
    EXPECT_TRUE(commands[0]["params"]["env"]["network"].isDictionary());
    EXPECT_EQ(commands[0]["params"]["env"]["sdk_version"], Value(DVARequest::sdkVersion()));
    // Buffered events keep the clocks of the moment they happened.
    EXPECT_DOUBLE_EQ(commands[3]["timeinterval_since_boot_sec"].doubleValue(), bufferedAt);
    // The direct event was reported after the 5 second step, so it carries the later time although
    // both were delivered together.
    EXPECT_DOUBLE_EQ(commands[4]["timeinterval_since_boot_sec"].doubleValue(), bufferedAt + 5);

    // Later events go straight through; env and experiments are not sent again.
    logger->reportEvent(event("slot", "url_fetching_started"));
    EXPECT_EQ(eventNames(received(executor)).back(), "slot.url_fetching_started");
    EXPECT_EQ(received(executor).size(), 6u);
}

TEST_F(ChronicleLogger, MissingExperimentIdsAreTriedAgainAtEveryEvent) {
    setSettings(enabledSettings());
    auto executor = installRecordingScript();
    // Even with the script already loaded, "chronicle.created" waits in the buffer until the first
    // report.
    auto logger = DVAChronicleLogger::create();
    logger->reportEvent(event("slot", "a"));
    logger->reportEvent(event("slot", "b"));
    platform::UserDefaults::standard()->setObjectForKey(Value("7"), kDVAExperimentIDStringKey);
    logger->reportEvent(event("slot", "c"));
    logger->reportEvent(event("slot", "d"));
    // The environment goes out with "slot.a" although no ids exist yet. The ids stored after
    // "slot.b" are sent just before "slot.c", and once only, since "slot.d" follows without them.
    EXPECT_EQ(eventNames(received(executor)),
              (std::vector<std::string>{"env", "chronicle.created", "slot.a", "slot.b", "experiments", "slot.c", "slot.d"}));
}

TEST_F(ChronicleLogger, FinishIsSentOnReleaseAndNeverBuffered) {
    setSettings(enabledSettings());
    auto early = DVAChronicleLogger::create();
    early->reportEvent(event("slot", "a"));
    early.reset();  // before the script is ready: dropped

    auto executor = installRecordingScript();
    auto logger = DVAChronicleLogger::create();
    // Copied now, because the logger is gone by the time its last command is checked.
    const std::string id = logger->loggerID();
    logger.reset();  // nothing reported yet: the buffered "created" goes with the logger, "finish" goes out
    const Array commands = received(executor);
    ASSERT_EQ(eventNames(commands), (std::vector<std::string>{"chronicle.finish"}));
    EXPECT_EQ(commands[0]["id"].stringValue(), id);
}

TEST_F(ChronicleLogger, TheBufferKeepsTheFirstEventsUpToItsBound) {
    // A table of settings and the buffer's bound they give.
    const std::vector<std::pair<Value, std::size_t>> cases{
        {Value(), 100}, {Value(3), 3}, {Value("4"), 4}, {Value(0), 100}, {Value(-5), 100},
        {Value("lots"), 100}, {Value(1e12), static_cast<std::size_t>(kDVAChronicleBufferSizeLimit)},
    };
    // Numbers and numeric text set the bound, while a missing, zero, negative or non-numeric
    // setting gives 100, and a huge one is cut to the limit.
    for (const auto& [setting, bound] : cases) {
        Dictionary settings = enabledSettings();
        // A null setting stands for a key that is left out altogether.
        if (!setting.isNull()) settings.set("max_buffer_size", setting);
        setSettings(settings);
        auto buffered = DVABufferedChronicleLogger::create();
        ASSERT_TRUE(buffered);
        EXPECT_EQ(buffered->maxBufferedCommandSize(), static_cast<std::int64_t>(bound)) << setting.description();
        // Offers 20 events more than fit: with a bound of 3, e0 to e22 are offered and only e0 to
        // e2 stay.
        for (std::size_t i = 0; i < bound + 20; ++i) buffered->bufferEvent(event("slot", "e" + std::to_string(i)));
        const Array kept = buffered->bufferedParameters();
        ASSERT_EQ(kept.size(), bound) << setting.description();
        EXPECT_EQ(eventNames({kept.front()}).front(), "slot.e0") << "the oldest events are kept";
        // Outside a logger there is no logger id yet, so a buffered event carries this placeholder
        // until it is sent.
        EXPECT_EQ(kept.front()["id"].stringValue(), "buffered");
    }
}

TEST_F(ChronicleLogger, AReporterHandsItsBufferToTheLoggerUnderTheLoggersId) {
    setSettings(enabledSettings());
    auto reporter = DVABufferedChronicleLogger::create();
    reporter->bufferEvent(event("interstitial", "loading_started"));
    reporter->bufferEvent({});  // empty events are ignored
    auto logger = DVAChronicleLogger::create();

    // Not ready: the reporter's events move into the logger's own buffer.
    reporter->reportBufferedEventsToLogger(logger);
    EXPECT_TRUE(reporter->bufferedParameters().empty());
    // One is the logger's own "chronicle.created", the other the event taken over; the empty event
    // was never stored.
    EXPECT_EQ(logger->bufferedLogger()->bufferedParameters().size(), 2u);

    auto executor = installRecordingScript();
    logger->reportEvent(event("slot", "x"));
    const Array commands = received(executor);
    // No experiment ids are stored here, so "env" is followed directly by the buffer, with the
    // logger's own event ahead of the one taken over.
    EXPECT_EQ(eventNames(commands), (std::vector<std::string>{"env", "chronicle.created", "interstitial.loading_started",
                                                              "slot.x"}));
    for (const auto& command : commands) EXPECT_EQ(command["id"].stringValue(), logger->loggerID());
    reporter->reportBufferedEventsToLogger(nullptr);  // nothing happens
}

TEST(ChronicleParameters, BuildersGiveTheirDictionariesOrNothing) {
    EXPECT_EQ(DVAChronicleIntegerParameter("bannerview", "loading_succeeded"),
              (Dictionary{{"bannerview", Dictionary{{"loading_succeeded", 1}}}}));
    EXPECT_FALSE(DVAChronicleIntegerParameter("", "loading_succeeded"));
    EXPECT_EQ(DVAChronicleStringParameter("url", Value("u")), (Dictionary{{"url", "u"}}));
    EXPECT_FALSE(DVAChronicleStringParameter("", Value("u")));
    EXPECT_FALSE(DVAChronicleStringParameter("url", Value()));
    EXPECT_FALSE(DVAChronicleEventDictionary("", event("a", "b")));
    EXPECT_FALSE(DVAChronicleEventDictionary("id", {}));
    auto parameters = DVAChronicleEventDictionary("id", event("a", "b"));
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->keys(), (std::vector<std::string>{"id", "params", "awake_timeinterval_since_boot_sec",
                                                            "timeinterval_since_boot_sec"}));
    EXPECT_EQ(DVAVideoPlayerURLLoggingParameters(platform::URL::create("zcache://v/1.mp4")),
              (Dictionary{{"url", "zcache://v/1.mp4"}, {"is_zcache", 1}}));
    // The scheme is matched with its case, so the upper-case form gives 0. The flag is present as
    // 0 rather than left out.
    EXPECT_EQ(DVAVideoPlayerURLLoggingParameters(platform::URL::create("ZCACHE://v/1.mp4"))->get("is_zcache"), Value(0));
    EXPECT_EQ(DVAVideoPlayerURLLoggingParameters(platform::URL::create("https://v.example/1.mp4"))->get("is_zcache"), Value(0));
    EXPECT_FALSE(DVAVideoPlayerURLLoggingParameters(nullptr));
    const Dictionary error = DVAChronicleErrorParameters(platform::Error::withDescription("d", 7, "Broken."));
    EXPECT_EQ(error.get("error_code"), Value(7));
    EXPECT_NE(error.get("error_message").stringValue().find("Broken."), std::string::npos);
}
