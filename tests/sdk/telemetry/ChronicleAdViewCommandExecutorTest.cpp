#include "tests/sdk/core/BridgeTestSupport.h"
#include "tests/sdk/telemetry/ChronicleTestSupport.h"

#include "sdk/render/DVAChronicleAdViewCommandExecutor.h"
#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/web/DVAWebKitWebView.h"

using namespace chronicletest;
using platform::Dictionary;

namespace {

class ChronicleAdViewTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        startFromANewProcessState();
    }
    // Settings that name the reference server's event-log script; returns
    // once the hub has loaded it in its hidden ad view.
    void loadAdViewExecutor(std::shared_ptr<DVAChronicleAdViewCommandExecutor>& executor) {
        setSettings(serverSettings(*server_, false));
        auto hub = DVAChronicle::sharedInstance();
        ASSERT_TRUE(waitFor([&] { return hub->isLoaded(); }));
        auto wrapper = std::dynamic_pointer_cast<DVAChronicleTimerCommandExecutor>(hub->commandExecutor());
        ASSERT_TRUE(wrapper);
        executor = std::dynamic_pointer_cast<DVAChronicleAdViewCommandExecutor>(wrapper->executor());
        ASSERT_TRUE(executor);
    }
};

} // namespace

TEST_F(ChronicleAdViewTest, NoExecutorForAnEmptyScript) {
    EXPECT_FALSE(DVAChronicleAdViewCommandExecutor::createWithScriptBaseURL("", platform::URL::create("https://a.example/")));
}

// The script is the server's: a closing tag inside one of its strings (in
// any case) is text of the script, and does not end the page's script
// element before the script's end.
TEST_F(ChronicleAdViewTest, AClosingTagInTheScriptIsTextOfTheScript) {
    const std::string closing = "</script><p>shown</p></SCRIPT\t></Script/>";
    auto executor = DVAChronicleAdViewCommandExecutor::createWithScriptBaseURL(
        "window.ran = '" + closing + "';", platform::URL::create(server_->baseURL() + "/"));
    ASSERT_TRUE(executor);
    ASSERT_TRUE(waitFor([&] { return executor->isLoaded(); }));
    auto result = std::make_shared<std::optional<std::string>>();
    const std::string expression = "String(window.ran) + '|' + document.body.innerText";
    auto webView = executor->adView()->webView();
    if (auto webKit = std::dynamic_pointer_cast<DVAWebKitWebView>(webView)) {
        webKit->platformWebView()->evaluateJavaScriptCompletionHandler(
            expression, [result](platform::Value value, std::optional<platform::Error>) { *result = value.stringValue(); });
        ASSERT_TRUE(waitFor([&] { return result->has_value(); }));
    } else {
        *result = std::static_pointer_cast<DVAUIKitWebView>(webView)->platformWebView()->stringByEvaluatingJavaScriptFromString(
            expression);
    }
    EXPECT_EQ(**result, closing + "|");
}

TEST_F(ChronicleAdViewTest, TheScriptRunsInAHiddenAdViewAndUploadsFromThePage) {
    std::shared_ptr<DVAChronicleAdViewCommandExecutor> executor;
    ASSERT_NO_FATAL_FAILURE(loadAdViewExecutor(executor));
    auto hub = DVAChronicle::sharedInstance();
    EXPECT_EQ(executor->adView()->frame().size.width, 0);
    EXPECT_EQ(executor->adView()->URL()->absoluteString(), server_->baseURL() + "/");

    auto logger = DVAChronicleLogger::create();
    const std::string id = logger->loggerID();
    // Values JSON cannot carry are made safe; a quote or a closing tag stays text.
    logger->reportEvent({{"slot", Dictionary{{"a", "</script>\"'"}}}});
    logger->reportEvent({{"slot", Dictionary{{"b", platform::URL::create("https://x.example/p")}}}});
    logger.reset();
    ASSERT_TRUE(waitFor([&] { return sinkCommands(*server_).size() >= 5; }));
    const auto commands = sinkCommands(*server_);
    EXPECT_EQ(eventNames(commands), (std::vector<std::string>{"env", "chronicle.created", "slot.a", "slot.b", "chronicle.finish"}));
    EXPECT_EQ(commands[2]["params"]["slot"]["a"].stringValue(), "</script>\"'");
    EXPECT_EQ(commands[3]["params"]["slot"]["b"].stringValue(), "https://x.example/p");
    EXPECT_EQ(commandsOfLogger(commands, id).size(), 5u);

    // The page's own requests stay on its origin.
    for (const auto& hit : server_->hits(adserver::kChronicleUploadPath)) EXPECT_EQ(hit.method, "POST");
}

TEST_F(ChronicleAdViewTest, APageWhoseWebProcessEndedLoadsAgainAndTheEventsGoOn) {
    std::shared_ptr<DVAChronicleAdViewCommandExecutor> executor;
    ASSERT_NO_FATAL_FAILURE(loadAdViewExecutor(executor));
    auto hub = DVAChronicle::sharedInstance();
    const auto wrapper = hub->commandExecutor();

    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    // Events are held back while the page is gone, then the page is back.
    ASSERT_TRUE(waitFor([&] { return !hub->isLoaded(); }));
    auto logger = DVAChronicleLogger::create();
    const std::string id = logger->loggerID();
    logger->reportEvent({{"slot", Dictionary{{"while_gone", 1}}}});
    ASSERT_TRUE(waitFor([&] { return hub->isLoaded(); }));
    EXPECT_EQ(hub->commandExecutor(), wrapper) << "the same executor, with its page loaded again";

    logger->reportEvent({{"slot", Dictionary{{"after", 1}}}});
    logger.reset();
    ASSERT_TRUE(waitFor([&] { return commandsOfLogger(sinkCommands(*server_), id).size() >= 5; }));
    EXPECT_EQ(eventNames(commandsOfLogger(sinkCommands(*server_), id)),
              (std::vector<std::string>{"env", "chronicle.created", "slot.while_gone", "slot.after", "chronicle.finish"}));
}

namespace {

struct ProcessLosses {
    const char* name;
    bool apart;    // each loss long after the reload before it
    int reloaded;  // of the limit's worth of losses and one more, the ones after which the page is loaded again
};

class ChronicleAdViewLossTest : public ChronicleAdViewTest, public ::testing::WithParamInterface<ProcessLosses> {};

} // namespace

// The system reclaims the page's process: now and then (each time long
// after the page came back), the page is loaded again each time; in a row
// (however slowly the machine brings the page back: the clock stands still),
// it is given up after the reload limit.
TEST_P(ChronicleAdViewLossTest, APageThatLosesItsProcessIsLoadedAgainUnlessTheLossesComeInARow) {
    const ProcessLosses& row = GetParam();
    std::shared_ptr<DVAChronicleAdViewCommandExecutor> executor;
    ASSERT_NO_FATAL_FAILURE(loadAdViewExecutor(executor));
    auto hub = DVAChronicle::sharedInstance();
    platform::testing::ManualClockScope clock;
    for (int loss = 1; loss <= kDVAChronicleAdViewPageReloadLimit + 1; ++loss) {
        SCOPED_TRACE(loss);
        ASSERT_FALSE(platform::testing::killWebProcesses().empty());
        // The end is heard (and the reload decided) before the executor reads not loaded.
        ASSERT_TRUE(waitFor([&] { return !hub->isLoaded(); }));
        if (loss > row.reloaded) continue;
        ASSERT_TRUE(waitFor([&] { return hub->isLoaded(); }));
        EXPECT_EQ(executor->pageReloads(), loss);
        if (row.apart) clock.advance(platform::Seconds(kDVAChronicleAdViewQuickReloadIntervalMilliseconds / 1000.0));
    }
    EXPECT_EQ(executor->pageReloads(), row.reloaded);
}

INSTANTIATE_TEST_SUITE_P(Losses, ChronicleAdViewLossTest,
                         ::testing::Values(ProcessLosses{"NowAndThen", true, kDVAChronicleAdViewPageReloadLimit + 1},
                                           ProcessLosses{"InARow", false, kDVAChronicleAdViewPageReloadLimit}),
                         [](const ::testing::TestParamInfo<ProcessLosses>& info) { return std::string(info.param.name); });
