/*
 * Runs small scripts in DVAChronicleJSCoreCommandExecutor and checks the network function it hands
 * them, and what becomes of an executor whose script misbehaves. In the network tests the script
 * keeps options.netIOFn at init, io() calls it, and its callbacks push tagged results into a
 * script array. The C++ side waits for that array to reach the expected length, then compares it
 * with the requests the reference server saw. A refused call must therefore show up twice: as a
 * failed result, and as no hit on the server.
 */
#include "tests/sdk/telemetry/ChronicleTestSupport.h"

#include "platform/runtime/ClassRegistry.h"


using namespace chronicletest;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Script helpers: "io(params)" calls the native function and records each
// callback's argument, tagged "ok" or "fail", in `results`.
constexpr const char* kNetworkScript =
    "var results = []; var netIO = null;"
    "function ZORO_ChronicleInit(options) { netIO = options.netIOFn; }"
    "function ZORO_Chronicle(commands) {}"
    "function io(params) {"
    "  netIO(params, function (r) { r.tag = 'ok'; results.push(r); }, function (r) { r.tag = 'fail'; results.push(r); });"
    "}";

// Each test must assign executor_ before it uses a helper, since the helpers dereference it
// unchecked; the script has to define io() and results as kNetworkScript does.
class ScriptExecutorTest : public ReferenceServerTest {
protected:

    Array results() const { return received("results"); }
    // A global that is missing or not an array reads as an empty array, so a caller sees no
    // results rather than an error.
    Array received(const std::string& global) const {
        Value value = executor_->context()->objectForKeyedSubscript(global).toValue();
        return value.isArray() ? *value.asArray() : Array{};
    }
    void io(const Dictionary& parameters) {
        // The JSON text is pasted into the source as an object literal. Parameters that cannot be
        // written as JSON become {}, which still makes a call, but one without a URL.
        executor_->context()->evaluateScript("io(" + platform::jsonWrite(Value(parameters)).value_or("{}") + ")");
    }
    // Counts in the script: each check reads only the array's length (reading
    // the whole array at every main-loop pass made a thousand results cost
    // their square).
    bool waitForResults(std::size_t count) {
        // Passes at count or more, so a test that needs an exact number has to check it
        // afterwards.
        return waitFor([&] {
            return executor_->context()->evaluateScript("results.length").toValue().integerValue() >=
                   static_cast<std::int64_t>(count);
        });
    }

    std::shared_ptr<DVAChronicleJSCoreCommandExecutor> executor_;
};

} // namespace

TEST(ChronicleJSCoreCommandExecutor, RunsTheScriptAndHandsItTheNetworkFunction) {
    EXPECT_FALSE(DVAChronicleJSCoreCommandExecutor::createWithScript(""));
    auto executor = DVAChronicleJSCoreCommandExecutor::createWithScript(kRecordingScript);
    ASSERT_TRUE(executor);
    EXPECT_TRUE(executor->isLoaded());
    EXPECT_TRUE(executor->context()->evaluateScript("typeof initOptions.netIOFn").toValue() == Value("function"));
    executor->asynchronouslyExecuteCommands({Dictionary{{"beacon", Dictionary{{"time_interval_sec", 60.0}}}}});
    EXPECT_EQ(received(executor), (Array{Dictionary{{"beacon", Dictionary{{"time_interval_sec", 60.0}}}}}));
}

TEST(ChronicleJSCoreCommandExecutor, NotMadeWithoutTheScriptEngine) {
    auto saved = platform::ClassRegistry::shared().classNamed("JSContext");
    ASSERT_TRUE(saved);
    platform::ClassRegistry::shared().removeClass("JSContext");
    // An EXPECT rather than an ASSERT: the test must go on after a failure, or JSContext would
    // stay unregistered for the tests that follow in this process.
    EXPECT_FALSE(DVAChronicleJSCoreCommandExecutor::createWithScript(kRecordingScript));
    platform::ClassRegistry::shared().registerClass(*saved);
}

TEST_F(ScriptExecutorTest, TheNetworkFunctionSendsBodiesAndCallsBackOnTheMainThread) {
    executor_ = DVAChronicleJSCoreCommandExecutor::createWithScript(kNetworkScript);
    ASSERT_TRUE(executor_);
    server_->setScenario(platform::Value(Dictionary{{"sinks", Dictionary{
        {"/sink/missing", Dictionary{{"status", 404}, {"body", "gone"}}},
    }}}));
    const std::string base = server_->baseURL();
    io({{"url", base + "/sink/string"}, {"body", "abc"}, {"body_type", "string"}, {"request_type", "POST"},
        {"request_headers", Dictionary{{"X-Kestrane", "1"}}}});
    // Byte values are cut to their low eight bits: 355 - 256 = 99, the letter c, so the server
    // receives "abc" here too.
    io({{"url", base + "/sink/bytes"}, {"body", Array{97, 98, 355}}, {"body_type", "byte_array"}, {"request_type", "PUT"}});
    io({{"url", base + "/sink/missing"}});
    ASSERT_TRUE(waitForResults(3));

    // Returns an empty Hit when nothing arrived, so a lost request fails the comparisons below
    // instead of calling front() on an empty list.
    auto hit = [&](const std::string& path) {
        auto hits = server_->hits(path);
        EXPECT_EQ(hits.size(), 1u) << path;
        return hits.empty() ? adserver::Hit{} : hits.front();
    };
    EXPECT_EQ(hit("/sink/string").body, "abc");
    EXPECT_EQ(hit("/sink/string").method, "POST");
    EXPECT_EQ(hit("/sink/string").header("X-Kestrane"), "1");
    EXPECT_EQ(hit("/sink/bytes").body, "abc");
    EXPECT_EQ(hit("/sink/bytes").method, "PUT");
    EXPECT_EQ(hit("/sink/missing").method, "GET");

    int successes = 0;
    // Results are told apart by tag, not by position, because the three replies may arrive in any
    // order.
    for (const auto& result : results()) {
        if (result["tag"].stringValue() == "ok") {
            ++successes;
            EXPECT_EQ(result["status_code"], Value(200));
            EXPECT_EQ(result["response"], Value("")) << "no body reads as an empty text";
        } else {
            EXPECT_EQ(result["status_code"], Value(404));
            // An answer with a failing status has error code 2 and keeps its status and body;
            // calls refused before sending, in the tests below, have code 3 and status 0.
            EXPECT_EQ(result["error_code"], Value(2));
            EXPECT_NE(result["error_message"].stringValue().find("Invalid response received."), std::string::npos);
            EXPECT_EQ(result["response"], Value("gone"));
        }
    }
    EXPECT_EQ(successes, 2);
}

TEST_F(ScriptExecutorTest, TheNetworkFunctionRefusesEveryURLButHttpAndHttps) {
    executor_ = DVAChronicleJSCoreCommandExecutor::createWithScript(kNetworkScript);
    for (const char* url : {"file:///etc/passwd", "data:text/plain,secret", "zcache://x", "not a url", ""}) io({{"url", url}});
    io({{"request_type", "GET"}});  // no URL at all
    ASSERT_TRUE(waitForResults(6));
    for (const auto& result : results()) {
        EXPECT_EQ(result["tag"], Value("fail"));
        EXPECT_EQ(result["status_code"], Value(0));
        EXPECT_EQ(result["response"], Value(""));
        EXPECT_EQ(result["error_code"], Value(3));
    }
    EXPECT_EQ(server_->hitCount(), 0u);
}

TEST_F(ScriptExecutorTest, TheNetworkFunctionRefusesARequestTypeThatIsNoMethod) {
    executor_ = DVAChronicleJSCoreCommandExecutor::createWithScript(kNetworkScript);
    // The URL is one the function accepts, so only the request type can be the cause of a refusal.
    const std::string url = server_->baseURL() + "/sink/typed";
    // The first would put a request of the script's own making on the wire.
    for (const char* type : {"GET /sink/smuggled HTTP/1.1\r\nHost: other.example\r\n\r\nGET", "PO ST", "GET\n", "G\u00c9T"})
        io({{"url", url}, {"request_type", type}});
    ASSERT_TRUE(waitForResults(4));
    for (const auto& result : results()) {
        EXPECT_EQ(result["tag"], Value("fail"));
        EXPECT_EQ(result["status_code"], Value(0));
        EXPECT_EQ(result["error_code"], Value(3));
    }
    EXPECT_EQ(server_->hitCount(), 0u);
}

// Under a one-byte character set the C library counts the bytes of "ê" and
// "ª" in UTF-8 as letters; a method stays a token of ASCII characters.
TEST_F(ScriptExecutorTest, TheNetworkFunctionRefusesAMethodWithUTF8LettersUnderAOneByteCharacterSet) {
    platform::testing::ThreadLocaleScope userLocale("de_DE.ISO-8859-1");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    executor_ = DVAChronicleJSCoreCommandExecutor::createWithScript(kNetworkScript);
    const std::string url = server_->baseURL() + "/sink/typed";
    // Both letters encode to bytes that ISO-8859-1 counts as letters: "ê" is C3 AA and "ª" is C2
    // AA. The "É" of the test above would not do, as its second byte, 89, is a control character
    // there.
    for (const char* type : {"G\u00eaT", "\u00aaGET"}) io({{"url", url}, {"request_type", type}});
    ASSERT_TRUE(waitForResults(2));
    for (const auto& result : results()) {
        EXPECT_EQ(result["tag"], Value("fail"));
        EXPECT_EQ(result["error_code"], Value(3));
    }
    EXPECT_EQ(server_->hitCount(), 0u);
}

TEST_F(ScriptExecutorTest, AThousandCallsKeepABoundedNumberOfRequestsInFlight) {
    executor_ = DVAChronicleJSCoreCommandExecutor::createWithScript(kNetworkScript);
    server_->setScenario(platform::Value(Dictionary{{"sinks", Dictionary{{"/sink/slow", Dictionary{{"delay_ms", 200}}}}}}));
    // All thousand calls are made within one evaluation, while the 200 ms delay holds the accepted
    // requests open. The count read right after it is thus taken with the slots still in use.
    executor_->context()->evaluateScript("for (var i = 0; i < 1000; i++) io({url: '" + server_->baseURL() + "/sink/slow'});");
    EXPECT_LE(executor_->requestsInFlight(), kDVAChronicleMaxRequestsInFlight);
    ASSERT_TRUE(waitForResults(1000)) << results().size() << " results, " << executor_->requestsInFlight() << " in flight";
    int refused = 0;
    std::vector<std::string> failed;  // failures other than the refusal, by their message
    for (const auto& result : results()) {
        if (result["tag"].stringValue() != "fail") continue;
        const std::string message = result["error_message"].stringValue();
        if (message.find("Too many requests in flight.") != std::string::npos) ++refused;
        else failed.push_back(message);
    }
    // The count is exact because no slot comes free while the loop runs: the first calls fill the
    // limit and the rest are refused. Refused calls are not queued for later, so the server sees
    // just the limit's worth of hits.
    EXPECT_EQ(refused, 1000 - kDVAChronicleMaxRequestsInFlight);
    EXPECT_EQ(failed, std::vector<std::string>{});
    EXPECT_EQ(server_->hitCount("/sink/slow"), static_cast<std::size_t>(kDVAChronicleMaxRequestsInFlight));
    EXPECT_EQ(executor_->requestsInFlight(), 0);
}

TEST(ChronicleJSCoreCommandExecutor, AScriptThatThrowsLeavesAnExecutorThatDropsItsCommands) {
    for (const char* script : {"throw new Error('broken at load');", "this is not a script",
                               "function ZORO_Chronicle(c) { throw new TypeError('broken per call'); }",
                               "var ZORO_ChronicleInit = 5; var ZORO_Chronicle = 'no function';"}) {
        // The four scripts fail in different places: while running at load, while being parsed, at
        // each command, and by defining the two entry points as values that are not functions.
        // None of them prevents creation or unloads the executor, unlike a script that loops.
        auto executor = DVAChronicleJSCoreCommandExecutor::createWithScript(script);
        ASSERT_TRUE(executor) << script;
        executor->asynchronouslyExecuteCommands({Dictionary{{"id", "x"}}});
        EXPECT_TRUE(executor->isLoaded()) << script;
    }
}

TEST(ChronicleJSCoreCommandExecutor, AScriptThatLoopsIsEndedAtTheTimeLimitAndRetired) {
    // Looping while loaded, and looping at each command.
    for (const char* script : {"var calls = 0; while (true) {}", "var calls = 0; function ZORO_Chronicle(c) { calls++; for (;;) {} }"}) {
        auto executor = DVAChronicleJSCoreCommandExecutor::createWithScript(script);
        ASSERT_TRUE(executor);
        executor->asynchronouslyExecuteCommands({Dictionary{{"id", "x"}}});
        EXPECT_FALSE(executor->isLoaded()) << script;
        // Retired: later commands are dropped instead of looping again.
        executor->asynchronouslyExecuteCommands({Dictionary{{"id", "y"}}});
        // The counter shows whether the script was entered again. The second script raises it to 1
        // on command "x" and would reach 2 if "y" were delivered; the first loops before any
        // command and leaves it at 0.
        EXPECT_LE(executor->context()->objectForKeyedSubscript("calls").toValue().integerValue(), 1) << script;
    }
}

