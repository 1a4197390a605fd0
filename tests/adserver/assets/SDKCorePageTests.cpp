// The SDK core page's script, run in a bare script context with a stand-in
// for the window: navigations are collected, timers run when the test says.
#include "TestHTTP.h"
#include "adserver/lib/AdServer.h"
#include "adserver/lib/Assets.h"
#include "platform/foundation/JSON.h"
#include "platform/web/ScriptContext.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <memory>

using adserver::AdServer;
using adserver::testing::HTTPRequest;
using adserver::testing::HTTPResult;
using adserver::testing::Message;
using adserver::testing::parseMessage;
using adserver::testing::perform;
using adserver::testing::parseJSON;

namespace {

// Assigning `location.href` stores the URL in `__sent` and navigates nowhere, so a test can read
// what the page would have sent. `setTimeout` ignores the delay and queues the callback, `__step`
// runs the oldest one and returns how many remain, and `__drain` steps until the queue is empty.
// The limit of 10000 steps keeps a page that arms a new timer from every timer from hanging the
// test.
constexpr const char* kWindowStandIn = R"(
var window = globalThis;
var __sent = [];
var __timers = [];
var location = { origin: 'https://127.0.0.1', set href(url) { __sent.push(url); }, get href() { return ''; } };
var document = { readyState: 'complete' };
function setTimeout(callback, delay) { __timers.push(callback); return __timers.length; }
function __step() { const timer = __timers.shift(); if (timer) timer(); return __timers.length; }
function __drain() { for (let count = 0; __timers.length && count < 10000; count += 1) __step(); }
)";

// One virtual machine for the process, never released (the web engine's leak
// suppressions cover what it holds at exit): tearing a machine down runs
// library code that the undefined-behaviour sanitizer misreads. It is the
// platform's, so the engine has the platform's options (set before its first
// use; under the thread sanitizer they leave out the compiler threads).
JSCContext* newContext() {
    // The static is a plain pointer, so no destructor runs for the machine at exit. Contexts made
    // here share the machine, but each has its own global object, so page state does not pass from
    // one to the next.
    static const auto* machine = new std::shared_ptr<platform::VirtualMachine>(platform::VirtualMachine::create());
    // The caller owns the returned reference and must release it with `g_object_unref`, as
    // `loadPage` and `TearDown` do.
    return jsc_context_new_with_virtual_machine((*machine)->engineMachine());
}

// Gives each test its own server and, once `loadPage` has run, a script context holding the page.
// `loadPage` must come before `evaluate`, `sent` or `call`, because `context_` is null until then.
// Messages pile up inside the script context and `sent` empties that list, so each check sees just
// what was sent since the previous one.
class SDKCorePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Error error;
        server_ = AdServer::start({}, &error);
        // A fatal failure in `SetUp` makes the test framework skip the test body, so no test runs
        // without a server.
        ASSERT_TRUE(server_) << error.description();
    }
    void TearDown() override {
        // `TearDown` runs even when `SetUp` failed or no page was loaded, hence the null check.
        if (context_) g_object_unref(context_);
    }

    // Loads the page the server serves for this scenario: its injected
    // configuration and its script. What it sends once loaded goes to *onLoad.
    void loadPage(const std::string& scenario = "{}", std::vector<Message>* onLoad = nullptr) {
        // The scenario must be in place before the page is requested, since the configuration is
        // read from the text of the page served.
        server_->setScenario(parseJSON(scenario));
        HTTPResult page = perform(HTTPRequest{"GET", server_->pageURL(), "", {}, server_->certificatePath()});
        ASSERT_EQ(page.status, 200) << page.error;
        const std::string marker = "<script>window.__kestraneSDKCoreConfig = ";
        auto start = page.body.find(marker);
        ASSERT_NE(start, std::string::npos);
        // The first `;</script>` after the marker ends the configuration, so the configuration
        // itself must not contain that text.
        auto end = page.body.find(";</script>", start);
        ASSERT_NE(end, std::string::npos);
        // The 8 is the length of `<script>`. With the marker at 100 and the end at 300, the text
        // taken starts at 108 and is 192 characters long: the whole assignment to `window`,
        // without the closing semicolon.
        std::string config = page.body.substr(start + 8, end - start - 8);

        // A test may load a page more than once; the old context goes first, so the new page
        // starts with no state from the old one.
        if (context_) g_object_unref(context_);
        context_ = newContext();
        evaluate(kWindowStandIn);
        evaluate(config + ";");
        evaluate(std::string(adserver::embeddedAsset("sdk-core.js")));
        drain();
        // Load-time messages are taken out of the queue even when the caller did not ask for them,
        // so that they are not counted among the answers to the test's first call.
        std::vector<Message> sentOnLoad = sent();
        if (onLoad) *onLoad = std::move(sentOnLoad);
    }

    // Runs code in the page and returns its value as text, which is why tests compare numbers with
    // strings such as "1". An undefined value gives an empty string. A script exception is
    // reported as a test failure, but the test goes on.
    std::string evaluate(const std::string& code) {
        JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
        // The context keeps ownership of the exception, so it is not released here; its message
        // has to be read before the exception is cleared.
        JSCException* exception = jsc_context_get_exception(context_);
        EXPECT_EQ(exception, nullptr) << (exception ? jsc_exception_get_message(exception) : "") << "\n in: " << code.substr(0, 200);
        // Left in place, the exception would be reported again by the next `evaluate`, blaming
        // code that ran without fault.
        if (exception) jsc_context_clear_exception(context_);
        std::string result;
        if (value && !jsc_value_is_undefined(value)) {
            // The text is a copy owned by the caller and must be freed with `g_free`, while the
            // value itself is released with `g_object_unref`.
            char* text = jsc_value_to_string(value);
            result = text ? text : "";
            g_free(text);
        }
        if (value) g_object_unref(value);
        return result;
    }

    void drain() { evaluate("__drain()"); }

    // The messages sent since the last call, parsed.
    std::vector<Message> sent() {
        // `splice(0)` returns the whole list and empties it in one step, so a message is handed
        // out once. The list crosses into C++ as JSON text because `evaluate` returns strings.
        platform::Value urls = parseJSON(evaluate("JSON.stringify(__sent.splice(0))"));
        std::vector<Message> messages;
        if (const platform::Array* array = urls.asArray()) {
            for (const platform::Value& url : *array) {
                EXPECT_TRUE(url.stringValue().starts_with("zmsg://")) << url.stringValue();
                messages.push_back(parseMessage(url.stringValue()));
            }
        }
        return messages;
    }

    // Calls a page function with the given argument text, runs the timers, returns what it sent.
    std::vector<Message> call(const std::string& expression) {
        // The value of the expression is dropped; the page answers through navigations, and some
        // of those leave from timers, so the queue has to be drained before `sent` is read.
        evaluate(expression);
        drain();
        return sent();
    }

    // These are the errors the page noted in its own state, apart from the exceptions that
    // `evaluate` reports. The text "[]" means there are none.
    std::string pageErrors() { return evaluate("JSON.stringify(KestraneSDKCore.state.errors)"); }

    std::unique_ptr<AdServer> server_;
    // An owned reference, null until `loadPage` has made a context.
    JSCContext* context_ = nullptr;
};

TEST_F(SDKCorePageTest, GetAdAnswersLoadAdURLPointingAtACreativeWithItsHeaders) {
    loadPage();
    std::vector<Message> messages = call(R"(ZORO_getAd({"request_id": "12", "slotname": "unit/1", "sz": "320x50", "quality_signals": {"app": {}}});)");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "loadAdURL");
    EXPECT_EQ(messages[0].parameters["request_id"], "12");
    EXPECT_EQ(messages[0].parameters["request_scenario"], "online_request");
    std::string url = messages[0].parameters["url"];
    ASSERT_TRUE(url.starts_with(server_->baseURL() + "/mads/zma?")) << url;
    // The request carried `quality_signals`, but the page must leave it out of the ad URL.
    EXPECT_EQ(url.find("quality_signals"), std::string::npos);

    HTTPResult ad = perform(HTTPRequest{"GET", url, "", {}, server_->certificatePath()});
    ASSERT_EQ(ad.status, 200) << ad.error;
    EXPECT_EQ(ad.header("x-zoro-ad-size"), "320x50");
    EXPECT_NE(ad.header("x-zoro-tracking-urls").find("request_id=12"), std::string::npos);
    EXPECT_NE(ad.body.find("<div id=\"ad\""), std::string::npos);
    // One hit shows that building the URL caused no request of its own; the fetch just above is
    // the one counted.
    ASSERT_EQ(server_->hits("/mads/zma").size(), 1u);
    // The slash in "unit/1" has to be percent-encoded to stay inside the query value, giving
    // "unit%2F1".
    EXPECT_NE(server_->hits("/mads/zma")[0].query.find("slotname=unit%2F1"), std::string::npos);
    EXPECT_EQ(pageErrors(), "[]");
}

// In a web view, a second assignment to the location can replace a navigation that has not started
// yet, which would lose a message. The page therefore sends the first message at once and the
// following ones from timers, in the order of the calls.
TEST_F(SDKCorePageTest, MessagesLeaveOneNavigationAtATime) {
    loadPage();
    evaluate(R"(ZORO_getAd({"request_id": "1", "slotname": "a"}); ZORO_getAd({"request_id": "2", "slotname": "a"}); ZORO_getSdkConstants({});)");
    // Three calls were made but one URL is out; a single timer step brings the count to 2, and
    // draining the rest brings it to 3.
    EXPECT_EQ(evaluate("__sent.length"), "1");
    evaluate("__step()");
    EXPECT_EQ(evaluate("__sent.length"), "2");
    drain();
    std::vector<Message> messages = sent();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].parameters["request_id"], "1");
    EXPECT_EQ(messages[1].parameters["request_id"], "2");
    EXPECT_EQ(messages[2].name, "loadSdkConstants");
}

TEST_F(SDKCorePageTest, NothingIsSentBeforeThePageHasLoaded) {
    loadPage();
    // `loadPage` has already run the script against a finished document. This puts the document
    // back to loading and catches the listener the script registers, so that running the script
    // again starts it in the waiting state.
    evaluate("document.readyState = 'loading'; var __load = null; window.addEventListener = (name, f) => { __load = f; };");
    evaluate(std::string(adserver::embeddedAsset("sdk-core.js")));
    evaluate(R"(ZORO_getAd({"request_id": "5", "slotname": "a"}))");
    drain();
    // The timers have been drained by now, so the message is waiting for the load event and not
    // for a timer.
    EXPECT_EQ(evaluate("__sent.length"), "0");
    // Calling the caught listener plays the part of the load event; the message queued before it
    // must then go out.
    evaluate("__load()");
    drain();
    std::vector<Message> messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].parameters["request_id"], "5");
}

TEST_F(SDKCorePageTest, ScenarioChoosesTheReplyPerAdUnit) {
    loadPage(R"({"ad_units": {
        "bad": {"get_ad": {"reply": "invalidRequest", "errors": "unknown ad unit"}},
        "opts": {"get_ad": {"options": {"enable_auto_click_protection": true, "interstitial_size_width": 320}}},
        "m": {"get_ad": {"adapterless_reply": "loadAdURL"}}}})");
    std::vector<Message> bad = call(R"(ZORO_getAd({"request_id": "3", "slotname": "bad"}))");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].name, "invalidRequest");
    EXPECT_EQ(bad[0].parameters["request_id"], "3");
    EXPECT_EQ(bad[0].parameters["errors"], "unknown ad unit");

    std::vector<Message> options = call(R"(ZORO_getAd({"request_id": "4", "slotname": "opts"}))");
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].name, "loadAdURL");
    // Message parameters are text: the scenario's `true` arrives as "1" and the number 320 as
    // "320".
    EXPECT_EQ(options[0].parameters["enable_auto_click_protection"], "1");
    EXPECT_EQ(options[0].parameters["interstitial_size_width"], "320");

    // The unit's `adapterless_reply` replaces the default for adapter-less requests, which is to
    // answer with `fetchHttpRequest`.
    std::vector<Message> mediation = call(R"(ZORO_getAdapterLessMediationAd({"request_id": "6", "slotname": "m"}))");
    ASSERT_EQ(mediation.size(), 1u);
    EXPECT_EQ(mediation[0].name, "loadAdURL");
    EXPECT_NE(mediation[0].parameters["url"].find("adapterless=1"), std::string::npos);
}

// An adapter-less mediation request carries the inner request under
// "request_param" and the network's credentials under "data": by default the
// page fetches the ad itself for the network's "pubid", sized by the inner
// request's bounds.
TEST_F(SDKCorePageTest, AdapterLessRequestsFetchTheNetworksAdByDefault) {
    loadPage(R"({})");
    std::vector<Message> fetch = call(R"(ZORO_getAdapterLessMediationAd({"request_id": "5", "network_id": "n1",
        "data": {"pubid": "net/unit"}, "dovade-ad-url-mediation": "1",
        "request_param": {"format": "banner", "ad_bounds": {"x": 0, "y": 0, "w": 300, "h": 250}}}))");
    ASSERT_EQ(fetch.size(), 1u);
    ASSERT_EQ(fetch[0].name, "fetchHttpRequest");
    // The `http_request` parameter is itself JSON text inside the message, so it has to be parsed
    // a second time to reach the URL.
    const std::string url = parseJSON(fetch[0].parameters["http_request"])["url"].stringValue();
    // The "pubid" value "net/unit" becomes `slotname=net%2Funit`, and the bounds with w 300 and h
    // 250 become `sz=300x250`.
    for (const char* field : {"adapterless=1", "slotname=net%2Funit", "format=banner", "network_id=n1", "sz=300x250"})
        EXPECT_NE(url.find(field), std::string::npos) << field << " in " << url;
    // Without a "pubid" the network's id names the ad unit.
    std::vector<Message> byId = call(R"(ZORO_getAdapterLessMediationAd({"request_id": "6", "network_id": "n2"}))");
    ASSERT_EQ(byId.size(), 1u);
    EXPECT_NE(parseJSON(byId[0].parameters["http_request"])["url"].stringValue().find("slotname=n2"), std::string::npos);
    EXPECT_EQ(pageErrors(), "[]");
}

TEST_F(SDKCorePageTest, LoadAdFetchesThroughNativeCodeAndAnswersWithTheFetchedAd) {
    loadPage(R"({"get_ad": {"reply": "loadAd"}, "ad": {"refresh_rate": 60}})");
    std::vector<Message> fetch = call(R"(ZORO_getAd({"request_id": "8", "slotname": "u"}))");
    ASSERT_EQ(fetch.size(), 1u);
    ASSERT_EQ(fetch[0].name, "fetchHttpRequest");
    platform::Value request = parseJSON(fetch[0].parameters["http_request"]);
    // This ID ties the native answer to the waiting ad request, so it must come back unchanged in
    // the response.
    std::string fetchId = request["http_request_id"].stringValue();
    ASSERT_FALSE(fetchId.empty());

    // Act as the native side: fetch the URL and hand the answer back.
    HTTPResult ad = perform(HTTPRequest{"GET", request["url"].stringValue(), "", {}, server_->certificatePath()});
    ASSERT_EQ(ad.status, 200);
    // The ad's HTML and headers may hold quotes and line breaks, so they are written as JSON
    // strings before being pasted into the answer. A bare string is not an object or array, which
    // is why `allowFragments` is set.
    auto quoted = [](const std::string& text) {
        platform::JSONWriteOptions options;
        options.allowFragments = true;
        return platform::jsonWrite(platform::Value(text), nullptr, options).value_or("\"\"");
    };
    std::string headers;
    for (const auto& [key, value] : ad.headers) {
        // Builds the elements of a JSON array, one object with "key" and "value" per header; the
        // comma goes in front of every element but the first.
        headers += (headers.empty() ? "" : ",") + std::string("{\"key\":") + quoted(key) + ",\"value\":" + quoted(value) + "}";
    }
    std::string answer = R"({"success": "true", "response": {"response_code": 200, "body": )" + quoted(ad.body) +
                         R"(, "http_request_id": )" + quoted(fetchId) + R"(, "headers": [)" + headers + "]}}";
    // An answer for another fetch is ignored.
    EXPECT_TRUE(call(R"(ZORO_ReceiveMessage('fetchHttpRequestCompleted', {"success": "true", "response": {"http_request_id": "other"}}))").empty());
    std::vector<Message> loaded = call("ZORO_ReceiveMessage('fetchHttpRequestCompleted', " + answer + ")");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name, "loadAd");
    EXPECT_EQ(loaded[0].parameters["request_id"], "8");
    platform::Value fetched = parseJSON(loaded[0].parameters["fetched_ad"]);
    EXPECT_EQ(fetched["ad_html"].stringValue(), ad.body);
    // The request named no size, so 320x50 is the size the ad was served with by default; the
    // refresh rate of 60 comes from the scenario.
    EXPECT_EQ(fetched["ad_size"].stringValue(), "320x50");
    EXPECT_EQ(fetched["refresh_rate"].integerValue(), 60);
    ASSERT_TRUE(fetched["impression_urls"].isArray());
    EXPECT_NE(fetched["impression_urls"][0].stringValue().find("/imp?"), std::string::npos);

    // A failed fetch leaves the loading to native code: the ad carries only its URL.
    call(R"(ZORO_getAd({"request_id": "9", "slotname": "u"}))");
    // This time the answer is passed as JSON text and not as an object, so both forms are covered.
    // The ID "fetch-2" relies on the page numbering its fetches: request 8 made the first one and
    // request 9 makes the second, so another fetch added earlier in this test would break the
    // match.
    std::vector<Message> failed = call(R"(ZORO_ReceiveMessage('fetchHttpRequestCompleted', JSON.stringify({"success": "false", "reason": "x", "response": {"http_request_id": "fetch-2", "body": ""}})))");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].parameters["request_id"], "9");
    EXPECT_TRUE(parseJSON(failed[0].parameters["fetched_ad"])["ad_url"].stringValue().starts_with(server_->baseURL()));
    EXPECT_EQ(pageErrors(), "[]");
}

TEST_F(SDKCorePageTest, MisbehaviourForReliabilityTests) {
    // Each ad unit has its own fault, so one page serves the whole test and the unit named in the
    // request picks the behaviour.
    loadPage(R"({"ad_units": {"never": {"misbehave": {"ZORO_getAd": "never"}},
                              "twice": {"misbehave": {"ZORO_getAd": "twice"}},
                              "stranger": {"misbehave": {"ZORO_getAd": "unknown_id"}},
                              "slow": {"reply_delay_ms": {"ZORO_getAd": 500}},
                              "held": {"reply_hold": {"ZORO_getAd": "k"}}}})");
    EXPECT_TRUE(call(R"(ZORO_getAd({"request_id": "1", "slotname": "never"}))").empty());
    std::vector<Message> twice = call(R"(ZORO_getAd({"request_id": "2", "slotname": "twice"}))");
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0].parameters["request_id"], "2");
    EXPECT_EQ(twice[1].parameters["request_id"], "2");
    std::vector<Message> stranger = call(R"(ZORO_getAd({"request_id": "3", "slotname": "stranger"}))");
    ASSERT_EQ(stranger.size(), 1u);
    // The request had ID 3, but the answer carries "0", an ID that belongs to no request made
    // here.
    EXPECT_EQ(stranger[0].parameters["request_id"], "0");

    // A delayed answer waits for its own timer.
    evaluate(R"(ZORO_getAd({"request_id": "4", "slotname": "slow"}))");
    EXPECT_EQ(evaluate("__sent.length"), "0");
    drain();
    std::vector<Message> slow = sent();
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].parameters["request_id"], "4");

    // A held answer waits until its key is released, and goes once.
    evaluate(R"(ZORO_getAd({"request_id": "5", "slotname": "held"}))");
    drain();
    // Draining the timers did not free the answer, which sets a hold apart from a delay.
    EXPECT_EQ(evaluate("__sent.length"), "0");
    // `release` returns how many answers it let go: 0 for a key nobody waits on, 1 for "k", then 0
    // because that answer has already gone.
    EXPECT_EQ(evaluate("KestraneSDKCore.release('other')"), "0");
    EXPECT_EQ(evaluate("KestraneSDKCore.release('k')"), "1");
    EXPECT_EQ(evaluate("KestraneSDKCore.release('k')"), "0");
    drain();
    std::vector<Message> held = sent();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].parameters["request_id"], "5");
}

TEST_F(SDKCorePageTest, ConstantsAndAppSettingsComeFromTheScenario) {
    loadPage(R"({"constants": {"foreground_ping_delay": 5, "refresh_intervals": {"active_view_sampling_interval": 0.5},
                               "prefetch_enabled": true, "ping_url": "${http_base}/ping"},
                 "app_settings": {"status": 1, "ad_unit": "x"}})");
    std::vector<Message> constants = call("ZORO_getSdkConstants({\"js\": \"kestrane\"});");
    ASSERT_EQ(constants.size(), 1u);
    EXPECT_EQ(constants[0].name, "loadSdkConstants");
    EXPECT_EQ(constants[0].parameters["foreground_ping_delay"], "5");
    // A nested object travels as compact JSON text, while the `true` below it becomes "1".
    EXPECT_EQ(constants[0].parameters["refresh_intervals"], R"({"active_view_sampling_interval":0.5})");
    EXPECT_EQ(constants[0].parameters["prefetch_enabled"], "1");
    // The page receives the URL with `${http_base}` already replaced by the server's plain HTTP
    // address.
    EXPECT_EQ(constants[0].parameters["ping_url"], server_->httpBaseURL() + "/ping");
    // The scenario does not set this constant, so a default pointing at the server is sent along
    // with the scenario's own.
    EXPECT_EQ(constants[0].parameters["csi_reporting_url"], server_->baseURL() + "/csi");

    // Here the call is itself wrapped in a timer; `call` drains the queue, so it runs before the
    // messages are collected.
    std::vector<Message> settings = call(R"(setTimeout(function(){ZORO_fetchAppSettings({"app_id": "app-1", "pn": "x"});}, 1);)");
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].name, "appSettingsFetched");
    // Success is spelled "true" or "false" in this message, unlike the "1" used for true in the
    // constants.
    EXPECT_EQ(settings[0].parameters["isSuccessful"], "true");
    // Both sides are parsed before comparing, so the layout of the JSON text does not matter.
    EXPECT_EQ(parseJSON(settings[0].parameters["appSettingsJson"]), parseJSON(R"({"status": 1, "ad_unit": "x"})"));

    // Without an `app_id` the page still answers, with a failure and a reason, so the native side
    // is not left waiting.
    std::vector<Message> missing = call(R"(ZORO_fetchAppSettings({"pn": "x"}))");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].parameters["isSuccessful"], "false");
    EXPECT_FALSE(missing[0].parameters["errorMessage"].empty());

    evaluate(R"(ZORO_reloadSavedState({"k": "v", "is_refresh": 0});)");
    EXPECT_EQ(evaluate("KestraneSDKCore.state.savedState.k"), "v");
}

TEST_F(SDKCorePageTest, ExportedCommandsAnswerWithResultOrFail) {
    loadPage(R"({"commands": {"ZORO_echoTest": {"result": {"ok": true}}, "ZORO_failTest": {"fail": "no way"}}})");
    std::vector<Message> ok = call(R"(ZORO_echoTest({"request_id": "21", "return_result": 1, "args": {}}))");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].name, "result");
    EXPECT_EQ(ok[0].parameters["request_id"], "21");
    EXPECT_EQ(ok[0].parameters["result"], R"({"ok":true})");
    // On success the `fail` parameter is absent altogether, not sent as "0".
    EXPECT_EQ(ok[0].parameters.count("fail"), 0u);

    std::vector<Message> failed = call(R"(ZORO_failTest({"request_id": "22", "return_result": 1, "args": {}}))");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].parameters["request_id"], "22");
    EXPECT_EQ(failed[0].parameters["fail"], "1");
    EXPECT_EQ(failed[0].parameters["fail_reason"], "no way");

    // With `return_result` 0 the caller wants no answer, and the page must send nothing.
    EXPECT_TRUE(call(R"(ZORO_echoTest({"request_id": "23", "return_result": 0, "args": {}}))").empty());
}

TEST_F(SDKCorePageTest, ZCacheAsksNativeCodeToCacheAndThenAnswersWhereTheFileLies) {
    loadPage(R"({"zcache": {"https://fixed.test/v.mp4": {"fileurl": "file:///tmp/fixed.zcache", "content-type": "video/mp4", "content-length": 5}}})");
    const std::string ask = R"(ZORO_ZCache({"request_id": "%", "return_result": 1, "args": {"zcache_url": "zcache://c?url=https%3A%2F%2Fcdn.test%2Fv.mp4", "environment": {}}}))";
    auto askWith = [&](const std::string& id) {
        std::string text = ask;
        // `find` stops at the first '%', which is the placeholder for the request ID; the percent
        // signs of the encoded URL come later and stay as they are.
        return call(text.replace(text.find('%'), 1, id));
    };
    std::vector<Message> first = askWith("31");
    // The first request for an uncached file gives two messages: one asking native code to
    // download it, then a failed result for request 31, so the asker is answered without waiting
    // for the download.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].name, "cacheResource");
    EXPECT_EQ(first[0].parameters["url"], "https://cdn.test/v.mp4");
    std::string cacheId = first[0].parameters["cache_id"];
    ASSERT_FALSE(cacheId.empty());
    EXPECT_FALSE(first[0].parameters["request_id"].empty());
    EXPECT_EQ(first[1].name, "result");
    EXPECT_EQ(first[1].parameters["request_id"], "31");
    EXPECT_EQ(first[1].parameters["fail"], "1");

    // Still running: no second download is asked for.
    std::vector<Message> running = askWith("32");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].parameters["fail"], "1");

    // Plays the native side reporting a finished download. The cache ID links it to the earlier
    // `cacheResource` message; the `Content-Type` header and the size of 1234 come back in the
    // next result as "content-type" and "content-length".
    call("ZORO_resourceCache({\"cache\": {\"cache_id\": \"" + cacheId +
         "\", \"status\": \"succeed\", \"headers\": {\"Content-Type\": \"video/mp4\"}}, \"file\": {\"fileurl\": "
         "\"file:///tmp/v.zcache\", \"size\": 1234, \"creation_timestamp_in_seconds\": 1}, \"environment\": {}})");
    std::vector<Message> cached = askWith("33");
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].parameters["request_id"], "33");
    EXPECT_EQ(parseJSON(cached[0].parameters["result"]),
              parseJSON(R"({"fileurl": "file:///tmp/v.zcache", "content-type": "video/mp4", "content-length": 1234})"));

    // The scenario already lists this file, so the first request succeeds with a single message
    // and no `cacheResource`.
    std::vector<Message> fixed = call(R"(ZORO_ZCache({"request_id": "34", "return_result": 1, "args": {"zcache_url": "zcache://c?url=https%3A%2F%2Ffixed.test%2Fv.mp4"}}))");
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(parseJSON(fixed[0].parameters["result"])["fileurl"].stringValue(), "file:///tmp/fixed.zcache");
    EXPECT_EQ(pageErrors(), "[]");
}

TEST_F(SDKCorePageTest, ActiveViewReportsVisibilityChangesAndTheEnd) {
    loadPage();
    std::vector<Message> visible = call(R"(ZORO_updateActiveView({"hashCode": 7, "isVisible": "1"}))");
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].name, "visibilityChanged");
    EXPECT_EQ(visible[0].parameters["hashCode"], "7");
    EXPECT_EQ(visible[0].parameters["isVisible"], "1");
    // Repeating the same state for the same `hashCode` sends nothing; a message goes out when
    // visibility changes.
    EXPECT_TRUE(call(R"(ZORO_updateActiveView({"hashCode": 7, "isVisible": "1"}))").empty());
    std::vector<Message> hidden = call(R"(ZORO_updateActiveView({"hashCode": 7, "isVisible": "0"}))");
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].parameters["isVisible"], "0");
    // Visibility is unchanged here, but a `doneReasonCode` ends the tracking, so the one message
    // is the untracking.
    std::vector<Message> done = call(R"(ZORO_updateActiveView({"hashCode": 7, "isVisible": "0", "doneReasonCode": "u"}))");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].name, "untrackActiveViewUnit");
    EXPECT_EQ(done[0].parameters["hashCode"], "7");
}

TEST_F(SDKCorePageTest, ActiveViewTakesTheUnitsListRecordsItAndCanUntrackTwice) {
    loadPage(R"({"active_view": {"untrack_twice": true},
                 "messages": [{"when": "active_view", "name": "untrackActiveViewUnit", "params": {"hashCode": "999"}}]})");
    std::vector<Message> first = call(R"(ZORO_updateActiveView({"units": [{"hashCode": 3, "isVisible": "1"}]}))");
    // The scenario's scripted message comes before the visibility change it accompanies, so the
    // indexes below depend on that order.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].name, "untrackActiveViewUnit") << "the scenario's message for an unknown ID";
    EXPECT_EQ(first[0].parameters["hashCode"], "999");
    EXPECT_EQ(first[1].name, "visibilityChanged");
    EXPECT_EQ(first[1].parameters["hashCode"], "3");
    std::vector<Message> done =
        call(R"(ZORO_updateActiveView({"units": [{"hashCode": 3, "isVisible": "0", "doneReasonCode": "u"}, 5]}))");
    // `untrack_twice` doubles the message for unit 3; the stray 5 in the list is skipped and adds
    // none.
    ASSERT_EQ(done.size(), 2u);
    for (Message message : done) {
        EXPECT_EQ(message.name, "untrackActiveViewUnit");
        EXPECT_EQ(message.parameters["hashCode"], "3");
    }
    // The page adds a record for every update of a unit, so unit 3 appears twice, and the 5 left
    // no record.
    EXPECT_EQ(parseJSON(evaluate("JSON.stringify(KestraneSDKCore.state.activeViewUnits.map(function (u) { return u.hashCode; }))")),
              parseJSON("[3, 3]"));
    EXPECT_EQ(pageErrors(), "[]");
}

TEST_F(SDKCorePageTest, ScriptedMessagesGoOutWhenTheScenarioSays) {
    std::vector<Message> onLoad;
    loadPage(R"({"messages": [
        {"when": "load", "name": "saveState", "params": {"key": "k", "state": "s"}},
        {"when": "get_ad", "name": "sdkCoreRefresh", "params": {"refresh": "pause", "request_id": "1"}},
        {"when": "constants", "name": "requestReload"},
        {"when": "load", "name": "javascript:void"}]})",
             &onLoad);
    // Two entries are marked for loading, but the one named "javascript:void" is not sent.
    ASSERT_EQ(onLoad.size(), 1u);
    EXPECT_EQ(onLoad[0].name, "saveState");
    EXPECT_EQ(onLoad[0].parameters["state"], "s");

    std::vector<Message> afterAd = call(R"(ZORO_getAd({"request_id": "1", "slotname": "u"}))");
    // The first message is the ad answer itself, and the scripted one follows it.
    ASSERT_EQ(afterAd.size(), 2u);
    EXPECT_EQ(afterAd[1].name, "sdkCoreRefresh");
    EXPECT_EQ(afterAd[1].parameters["refresh"], "pause");
    std::vector<Message> afterConstants = call("ZORO_getSdkConstants({})");
    ASSERT_EQ(afterConstants.size(), 2u);
    EXPECT_EQ(afterConstants[1].name, "requestReload");
}

// `evaluate` turns a script exception into a failure, so running each case also proves that it
// does not throw. Calls that owe an answer must still give one: arguments that cannot be used
// yield an error message, while a valid request passed as JSON text is accepted like an object.
TEST_F(SDKCorePageTest, MalformedArgumentsNeverThrow) {
    loadPage();
    struct Case {
        const char* call;
        const char* reply;  // "" when no message is expected
        const char* check;  // the parameter that must be present
    } cases[] = {
        {"ZORO_getAd()", "invalidRequest", "errors"},
        {"ZORO_getAd('{bad json')", "invalidRequest", "errors"},
        {"ZORO_getAd(42)", "invalidRequest", "errors"},
        {"ZORO_getAd(null)", "invalidRequest", "errors"},
        {"ZORO_getAd([1, 2])", "invalidRequest", "errors"},
        {"ZORO_getAd({})", "invalidRequest", "errors"},
        {"ZORO_getAd({\"request_id\": 5})", "invalidRequest", "request_id"},
        {"ZORO_getAd({\"request_id\": {}, \"slotname\": \"u\"})", "invalidRequest", "errors"},
        {"ZORO_getAd('{\"request_id\": \"5\", \"slotname\": \"u\"}')", "loadAdURL", "url"},
        {"ZORO_getAdapterLessMediationAd(undefined)", "invalidRequest", "errors"},
        {"ZORO_ZCache()", "result", "fail"},
        {"ZORO_ZCache('nope')", "result", "fail"},
        {"ZORO_ZCache({\"request_id\": \"1\", \"return_result\": 1})", "result", "fail"},
        {"ZORO_ZCache({\"request_id\": \"1\", \"return_result\": 1, \"args\": {\"zcache_url\": 7}})", "result", "fail"},
        {"ZORO_ZCache({\"request_id\": \"1\", \"return_result\": 1, \"args\": {\"zcache_url\": \"::\"}})", "result", "fail"},
        {"ZORO_ZCache({\"request_id\": \"1\", \"return_result\": 1, \"args\": {\"zcache_url\": \"https://x?url=https://y\"}})", "result", "fail"},
        {"ZORO_ZCache({\"request_id\": \"1\", \"return_result\": 1, \"args\": {\"zcache_url\": \"zcache://x?url=javascript:1\"}})", "result", "fail"},
        {"ZORO_fetchAppSettings('[')", "appSettingsFetched", "errorMessage"},
        {"ZORO_getSdkConstants('garbage')", "loadSdkConstants", ""},
        {"ZORO_reloadSavedState('{')", "", ""},
        {"ZORO_ReceiveMessage()", "", ""},
        {"ZORO_ReceiveMessage('fetchHttpRequestCompleted', '{')", "", ""},
        {"ZORO_ReceiveMessage('fetchHttpRequestCompleted', {\"response\": 3})", "", ""},
        {"ZORO_ReceiveMessage(5, 5)", "", ""},
        {"ZORO_resourceCache('x')", "", ""},
        {"ZORO_resourceCache({\"cache\": 1, \"file\": null})", "", ""},
        {"ZORO_updateActiveView([])", "", ""},
        {"ZORO_updateActiveView({\"hashCode\": {}})", "", ""},
    };
    for (const Case& c : cases) {
        // Adds the call to any failure message; without it, a failure in the loop would not say
        // which case it came from.
        SCOPED_TRACE(c.call);
        // The previous case's messages were already taken out, so the count below belongs to this
        // call alone.
        std::vector<Message> messages = call(std::string(c.call) + ";");
        if (*c.reply == '\0') {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].name, c.reply);
            if (*c.check) {
                EXPECT_EQ(messages[0].parameters.count(c.check), 1u);
            }
        }
    }
    EXPECT_EQ(pageErrors(), "[]");
}

// The page lives as long as the app: its records of what it did keep their
// newest entries only, and every call is still answered.
TEST_F(SDKCorePageTest, ItsRecordsKeepTheNewestEntriesOnlyHoweverManyCallsCome) {
    loadPage();
    // Each round makes two page calls, 500 in total. The 250 answers leave through timers, well
    // within the 10000 steps that one drain allows.
    std::vector<Message> answers = call(R"(for (let i = 1; i <= 250; i += 1) {
        ZORO_getAd({"request_id": String(i), "slotname": "unit/1"});
        ZORO_ReceiveMessage('event' + i, '{}');
    })");
    ASSERT_EQ(answers.size(), 250u);
    EXPECT_EQ(answers.back().parameters["request_id"], "250");
    for (const char* list : {"calls", "sent", "received"})
        EXPECT_EQ(evaluate(std::string("KestraneSDKCore.state.") + list + ".length"), "100") << list;
    EXPECT_EQ(evaluate("KestraneSDKCore.state.adRequests.length"), "20");
    // With 100 entries kept, index 99 is the last one; finding "event250" there shows that the
    // oldest entries are the ones dropped.
    EXPECT_EQ(evaluate("KestraneSDKCore.state.received[99].name"), "event250");
    EXPECT_NE(evaluate("KestraneSDKCore.state.sent[99]").find("request_id=250"), std::string::npos);
    EXPECT_EQ(pageErrors(), "[]");
}

} // namespace
