/*
 * Runs the hub against a local reference server, from the download of the script to the upload of
 * events. Settings name the script's address and version; making or updating the hub starts the
 * download, and an executor appears once the script has been accepted. The tests wait on the main
 * loop for that state, then look at the server's hit counts, at the commands in its sink or at the
 * script context. Refused downloads, missing versions, unparsable scripts and unusable addresses
 * each get a case.
 */
#include "tests/sdk/telemetry/ChronicleTestSupport.h"

#include "sdk/telemetry/DVAChronicleLogger.h"

using namespace chronicletest;
using platform::Dictionary;
using platform::Value;

namespace {
class ChronicleTest : public ReferenceServerTest {};
} // namespace

TEST_F(ChronicleTest, TheConfiguredScriptIsDownloadedRunAndUploadsTheEventsInOrder) {
    setSettings(serverSettings(*server_, true));
    auto hub = DVAChronicle::sharedInstance();  // starts the download
    ASSERT_TRUE(waitFor([&] { return hub->isLoaded(); }));
    EXPECT_EQ(server_->hitCount(adserver::kChronicleScriptPath), 1u);
    hub->updateIfNeeded();  // loaded: nothing more to do
    EXPECT_EQ(server_->hitCount(adserver::kChronicleScriptPath), 1u);

    auto logger = DVAChronicleLogger::create();
    for (const char* name : {"a", "b", "c"}) logger->reportEvent({{"slot", Dictionary{{name, 1}}}});
    const std::string id = logger->loggerID();
    // Releasing the logger sends "chronicle.finish", the last command expected in the sink.
    logger.reset();
    ASSERT_TRUE(waitFor([&] { return eventNames(sinkCommands(*server_)).size() >= 5; }));
    const auto commands = sinkCommands(*server_);
    EXPECT_EQ(eventNames(commands),
              (std::vector<std::string>{"env", "chronicle.created", "slot.a", "slot.b", "slot.c", "chronicle.finish"}));
    // Both counts agree only if no uploaded command carries another id, "env" and the buffered
    // "created" included.
    EXPECT_EQ(commandsOfLogger(commands, id).size(), commands.size());
}

TEST_F(ChronicleTest, AScriptThatCannotBeLoadedLeavesNoExecutorAndIsTriedAgain) {
    // The length is given because the text contains a zero byte; without it the string would end
    // after two bytes.
    const std::string invalidUTF8("\xff\xfe\x00garbage", 10);
    // The 404 answer has a usable script as its body, so it is the status that causes the refusal.
    server_->setScenario(Value(Dictionary{{"sinks", Dictionary{
        {"/sink/missing.js", Dictionary{{"status", 404}, {"body", "function ZORO_Chronicle() {}"}}},
        {"/sink/binary.js", Dictionary{{"body", invalidUTF8}}},
    }}}));
    // A failed download is fetched again at the next attempt; a download that
    // is no text stays cached under its version and is refused again.
    const std::vector<std::pair<std::string, std::size_t>> cases{{"/sink/missing.js", 3}, {"/sink/binary.js", 1}};
    for (const auto& [path, downloads] : cases) {
        Dictionary settings = serverSettings(*server_, true);
        settings.set("script_url", server_->baseURL() + path);
        setSettings(settings);
        auto hub = DVAChronicle::sharedInstance();
        for (int attempt = 0; attempt < 3; ++attempt) {
            hub->updateIfNeeded();
            // Each attempt has to finish before the next begins, otherwise the download counts
            // below would not match the number of attempts.
            ASSERT_TRUE(waitFor([&] { return !hub->isUpdating(); })) << path;
            EXPECT_FALSE(hub->commandExecutor()) << path;
        }
        EXPECT_EQ(server_->hitCount(path), downloads) << path;
        EXPECT_FALSE(hub->isLoaded());
        // With no executor there is nobody to take the command; the call just returns.
        hub->asynchronouslyExecuteCommands({Dictionary{{"id", "dropped"}}});
    }
}

TEST_F(ChronicleTest, AScriptWithoutAVersionIsFetchedAgainAtEachStart) {
    server_->setScenario(Value(Dictionary{{"sinks", Dictionary{
        {"/sink/one.js", Dictionary{{"body", "var which = 1; function ZORO_Chronicle() {}"}}},
        {"/sink/two.js", Dictionary{{"body", "var which = 2; function ZORO_Chronicle() {}"}}},
    }}}));
    // No version, or one that is no text: what the last start cached is no
    // reason to keep it, so a new script address takes effect at the next start.
    for (const Value& version : {Value(), Value(3)}) {
        for (const auto& [path, which] : std::vector<std::pair<std::string, std::int64_t>>{{"/sink/one.js", 1},
                                                                                            {"/sink/two.js", 2}}) {
            DVAChronicle::resetSharedInstanceForTesting();  // a new start; the cached script stays
            Dictionary settings = serverSettings(*server_, true);
            // The shared settings come with version "1", which has to go first so that a null case
            // really means no version.
            settings.remove("version");
            if (!version.isNull()) settings.set("version", version);
            settings.set("script_url", server_->baseURL() + path);
            setSettings(settings);
            auto hub = DVAChronicle::sharedInstance();
            ASSERT_TRUE(waitFor([&] { return !hub->isUpdating(); })) << path;
            auto executor = installedScriptExecutor();
            ASSERT_TRUE(executor) << path;
            // Each script sets a different global, so reading it back tells which of the two files
            // is running.
            EXPECT_EQ(executor->context()->objectForKeyedSubscript("which").toValue().integerValue(), which)
                << version.description() << " " << path;
        }
    }
    // Each address is visited once per version case, and two cases give two downloads; a cached
    // script would have left the count lower.
    EXPECT_EQ(server_->hitCount("/sink/one.js"), 2u);
    EXPECT_EQ(server_->hitCount("/sink/two.js"), 2u);
}

TEST_F(ChronicleTest, ScriptGarbageStillGivesAnExecutorThatGoesNowhere) {
    server_->setScenario(Value(Dictionary{{"sinks", Dictionary{{"/sink/garbage.js", Dictionary{{"body", "}{ not script"}}}}}}));
    Dictionary settings = serverSettings(*server_, true);
    settings.set("script_url", server_->baseURL() + "/sink/garbage.js");
    setSettings(settings);
    auto hub = DVAChronicle::sharedInstance();
    // Text that is no valid script is still text, so the download is accepted and an executor is
    // made, unlike the undecodable bytes in the test above.
    ASSERT_TRUE(waitFor([&] { return hub->commandExecutor() != nullptr; }));
    auto logger = DVAChronicleLogger::create();
    logger->reportEvent({{"slot", Dictionary{{"a", 1}}}});
    EXPECT_EQ(server_->hitCount(adserver::kChronicleUploadPath), 0u);
}

TEST_F(ChronicleTest, NoDownloadWithoutAnHttpsScriptURL) {
    for (const Dictionary& settings : {Dictionary{{"enabled", true}},
                                       Dictionary{{"enabled", true}, {"script_url", server_->httpBaseURL() + adserver::kChronicleScriptPath}}}) {
        setSettings(settings);
        DVAChronicle::sharedInstance()->updateIfNeeded();
        // Loggers still exist and keep their events.
        auto logger = DVAChronicleLogger::create();
        ASSERT_TRUE(logger);
        logger->reportEvent({{"slot", Dictionary{{"a", 1}}}});
        // The two are the logger's own "chronicle.created" and "slot.a", both held because no
        // executor ever loads.
        EXPECT_EQ(logger->bufferedLogger()->bufferedParameters().size(), 2u);
    }
    // Gives a download started by mistake time to reach the server before the hits are counted.
    platform::testing::spinMain(0.2);
    EXPECT_EQ(server_->hitCount(), 0u);
}
