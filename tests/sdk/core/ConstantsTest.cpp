// The SDK constants: what each one does to the user defaults and to live
// objects, the experiment ID string, and the per-load hand-over of the saved
// state and the constants call to the real page.
#include "BridgeBSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "sdk/mediation/DVAMConfig.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewResourceCollection.h"
#include "sdk/render/DVAMRAIDInterceptor.h"
#include "sdk/values/DVAAdSize.h"
#include "sdk/web/DVAWebKitWebView.h"
#include "sdk/web/DVAWebViewConfiguration.h"

#include <functional>
#include <map>
#include <sstream>

namespace {

using namespace bridgebtest;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// Drives the SDK constants from both ends and checks what the SDK then holds. The first tests skip
// the page: a dictionary goes straight into the controller's handler, and the results are read
// back from the user defaults, the controller and process-wide objects such as the MRAID
// interceptor. The later hand-over tests load a page from the test server and count the calls it
// receives. The user defaults, the interceptor, the greedy-collection flag and the experiment
// random source outlive a single controller, so several tests seed them first and put them back at
// the end. Table rows run in order, and some expect what an earlier row left behind.
class ConstantsTest : public OwnControllerTest {
protected:
    // The web view argument is null, so these tests exercise the handler without a page behind it.
    void apply(const Dictionary& constants) { controller_->SDKCoreZMSGHandlerDidLoadSDKConstants(nullptr, constants); }
    // Adds the prefix under which plain and structured constants are stored. The session time-out
    // and the experiment ID string live under keys of their own, so the tests read those from the
    // defaults directly.
    static Value stored(const std::string& name) { return platform::UserDefaults::standard()->objectForKey("/dovade/ads/" + name); }
};

TEST_F(ConstantsTest, PlainConstantsKeepTheirLastNonEmptyValue) {
    apply({{"foreground_ping_url", "https://a/ping"}, {"csi_reporting_url", "https://a/csi"}, {"mraid_banner_path", "m"}});
    EXPECT_EQ(stored("foreground_ping_url"), Value("https://a/ping"));
    // One call covers two ways of not giving a value: foreground_ping_url is sent empty and
    // csi_reporting_url is left out. Both must keep what the first call stored.
    apply({{"foreground_ping_url", ""}});
    EXPECT_EQ(stored("foreground_ping_url"), Value("https://a/ping"));
    EXPECT_EQ(stored("csi_reporting_url"), Value("https://a/csi"));
    // Live constants are not stored.
    for (const char* name : {"mraid_banner_path", "mraid_disable_redirect", "auto_collect_location", "sb_greedy",
                             "adapter_class_names", "dva:javascript_completion_timeout"})
        EXPECT_TRUE(stored(name).isNull()) << name;
}

TEST_F(ConstantsTest, StructuredConstants) {
    // The optional value keeps a missing constant apart from an empty one, because the two can end
    // differently: a missing click_ping_schema removes the stored list, while an empty one stores
    // a list holding one empty string.
    struct Case {
        std::string name;
        std::optional<std::string> value;  // nullopt: missing
        Value expected;                    // null: nothing stored
    };
    auto defaults = platform::UserDefaults::standard();
    // The seeds make both outcomes visible. "old" must be gone after the row that leaves its
    // constant out, while the two "kept" values must survive unusable input and also the earlier
    // rows that do not mention them at all.
    defaults->setObjectForKey(Value(Array{"old"}), "/dovade/ads/zads:sai:click_ping_schema");
    defaults->setObjectForKey(Value("kept"), "/dovade/ads/whitelisted_ad_request_domains");
    defaults->setObjectForKey(Value(Dictionary{{"x", "kept"}}), "/dovade/ads/clickthrough_confirm_schemes");
    // Comma lists keep their empty pieces, so "a,b,,c" becomes four entries. JSON lists and
    // dictionaries keep their string members: ["a.com", 3, null, "b.com"] becomes two entries. An
    // empty list is stored as such, but a dictionary left with no string value, like {"n": 1},
    // changes nothing. The chronicle config keeps its numbers and loses nulls at any depth: "a"
    // goes, and so do the null inside "b" and the nested "c". Broken text leaves it alone, while a
    // missing constant removes it.
    const std::vector<Case> cases{
        {"zads:sai:click_ping_schema", std::nullopt, Value()},
        {"zads:sai:click_ping_schema", "", Value(Array{""})},
        {"zads:sai:impression_ping_schema", "a,b,,c", Value(Array{"a", "b", "", "c"})},
        {"whitelisted_ad_request_domains", "{\"not\": \"a list\"}", Value("kept")},
        {"whitelisted_ad_request_domains", "[\"a.com\", 3, null, \"b.com\"]", Value(Array{"a.com", "b.com"})},
        {"whitelisted_ad_request_domains", "[]", Value(Array{})},
        {"clickthrough_confirm_schemes", "{\"n\": 1}", Value(Dictionary{{"x", "kept"}})},
        {"clickthrough_confirm_schemes", "[1]", Value(Dictionary{{"x", "kept"}})},
        {"clickthrough_confirm_schemes", "{\"tel\": \"1\", \"n\": 2}", Value(Dictionary{{"tel", "1"}})},
        {"zads:chronicle_config", "{\"a\": null, \"b\": [1, null, {\"c\": null, \"d\": 2}]}",
         Value(Dictionary{{"b", Array{1, Dictionary{{"d", 2}}}}})},
        {"zads:chronicle_config", "{broken", Value(Dictionary{{"b", Array{1, Dictionary{{"d", 2}}}}})},
        {"zads:chronicle_config", std::nullopt, Value()},
    };
    // The order of the rows matters, since they share the defaults: the "{broken" row expects the
    // dictionary that the row before it stored, and the last row then removes it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " = " + c.value.value_or("<missing>"));
        Dictionary constants;
        if (c.value) constants.set(c.name, *c.value);
        apply(constants);
        EXPECT_EQ(stored(c.name), c.expected);
    }
}

TEST_F(ConstantsTest, LiveConstants) {
    auto interceptor = DVAMRAIDInterceptor::sharedInstance();
    // The values arrive in mixed forms on purpose. refresh_intervals is JSON inside a string, with
    // one interval as text and the other as a number, and both must be read.
    apply({{"mraid_disable_redirect", "1"}, {"mraid_banner_path", "https://a/b.js"},
           {"dva:javascript_completion_timeout", "2.5"}, {kDVAAppSessionTimeoutKey, "300000"},
           {"active_view_unload_cache_size", "5"},
           {"refresh_intervals", R"({"active_view_sampling_interval": "0.25", "swipe_to_view_sampling_interval": 1})"}});
    EXPECT_FALSE(interceptor->canRedirect());
    EXPECT_EQ(interceptor->bannerImplementationURLString(), "https://a/b.js");
    EXPECT_EQ(controller_->SDKCoreJavaScriptCompletionBlockTimeoutInterval(), 2.5);
    // The constant is in milliseconds and the stored value in seconds: 300000 becomes 300.0.
    EXPECT_EQ(platform::UserDefaults::standard()->objectForKey(kDVAAppSessionTimeoutKey), Value(300.0));
    EXPECT_EQ(controller_->activeViewUnloadCacheMaxSize(), 5u);
    EXPECT_EQ(controller_->activeViewSamplingInterval(), 0.25);
    EXPECT_EQ(controller_->swipeToViewSamplingInterval(), 1.0);
    // The safe-browsing greediness changes only when the constant is there.
    EXPECT_TRUE(DVAAdViewResourceCollection::greedyCollectionEnabled());
    apply({{"sb_greedy", "0"}});
    EXPECT_FALSE(DVAAdViewResourceCollection::greedyCollectionEnabled());
    // Besides testing the way back, this leaves the flag on, as the check before the first
    // sb_greedy call found it. The flag is static, so a value left off would reach later tests in
    // the process.
    apply({{"sb_greedy", "1"}});
    EXPECT_TRUE(DVAAdViewResourceCollection::greedyCollectionEnabled());

    // The next answer without them: time-out back to 10 s, "true" is not "1",
    // a zero cache size and undecodable intervals change nothing, the session time-out stays.
    apply({{"mraid_disable_redirect", "true"}, {"active_view_unload_cache_size", "0"}, {"refresh_intervals", "[1]"}});
    EXPECT_TRUE(interceptor->canRedirect());
    // Leaving mraid_banner_path out clears the URL. This is unlike the plain stored constants,
    // which keep their last value when they are missing.
    EXPECT_EQ(interceptor->bannerImplementationURLString(), std::nullopt);
    EXPECT_EQ(controller_->SDKCoreJavaScriptCompletionBlockTimeoutInterval(), 10.0);
    EXPECT_EQ(controller_->activeViewUnloadCacheMaxSize(), 5u);
    EXPECT_EQ(controller_->activeViewSamplingInterval(), 0.25);
    EXPECT_EQ(platform::UserDefaults::standard()->objectForKey(kDVAAppSessionTimeoutKey), Value(300.0));
}

// Times from the page that are no positive finite number of seconds change
// nothing: the sampling interval stays, the completion time-out is the default
// 10 s. Past its limit the sampling interval stays too, while the completion
// time-out keeps to its minute (and to at least 1 s); ad-URL calls keep their own limit.
TEST_F(ConstantsTest, TimesThatAreNoPositiveFiniteNumberOfSecondsAreIgnored) {
    // Each value goes through both settings, which treat the same number differently. "0.25" is a
    // valid sampling interval but is raised to 1 s as a completion time-out. "1e12" is finite, so
    // the time-out is cut to 60 s. "1e39" lies beyond the range of a float, about 3.4e38, and is
    // expected to count as infinite, which gives the default 10 s.
    const struct {
        const char* value;
        double sampling;
        double completion;
    } rows[] = {{"0.25", 0.25, 1},  {"2.5", 2.5, 2.5}, {"0", 0.4, 10},   {"-1", 0.4, 10},  {"", 0.4, 10},
                {"abc", 0.4, 10},   {"nan", 0.4, 10},  {"inf", 0.4, 10}, {"1e39", 0.4, 10}, {"1e12", 0.4, 60}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        // Reset for each row, so that an ignored value shows as 0.4 and not as the interval an
        // earlier row set. The completion time-out needs no reset, because an unusable value puts
        // it back to 10 s.
        controller_->setActiveViewSamplingInterval(0.4);
        // The value is wrapped in quotes inside the JSON, since nan, inf and an empty value are
        // not JSON numbers and would make the whole text undecodable.
        apply({{"dva:javascript_completion_timeout", row.value},
               {"refresh_intervals", std::string(R"({"active_view_sampling_interval": ")") + row.value + "\"}"}});
        EXPECT_DOUBLE_EQ(controller_->activeViewSamplingInterval(), row.sampling);
        EXPECT_EQ(controller_->SDKCoreJavaScriptCompletionBlockTimeoutInterval(), row.completion);
        EXPECT_EQ(controller_->adURLCallTimeoutInterval(), kDVASDKCoreAdURLCallTimeout);
    }
    // As numbers too.
    controller_->setActiveViewSamplingInterval(0.4);
    apply({{"refresh_intervals", R"({"active_view_sampling_interval": 0})"}, {"dva:javascript_completion_timeout", 0}});
    EXPECT_EQ(controller_->activeViewSamplingInterval(), 0.4);
    EXPECT_EQ(controller_->SDKCoreJavaScriptCompletionBlockTimeoutInterval(), 10.0);
}

// Every server value that becomes a time, a count or a size is read within
// its bounds: what the SDK then uses, value by value.
TEST_F(ConstantsTest, ServerTimesCountsAndSizesKeepToTheirBounds) {
    auto defaults = platform::UserDefaults::standard();
    // Prints with the stream's default format of six significant digits, so the expected strings
    // in the table must be written the same way: "0.02", "300", "2.5".
    auto text = [](double number) {
        std::ostringstream out;
        out << number;
        return out.str();
    };
    // Maps a setting to a function that feeds one value in by the route that setting takes and
    // returns, as text, what the SDK then uses. A new bounded setting needs a reader here and rows
    // below.
    const std::map<std::string, std::function<std::string(const std::string&)>> readers = {
        {"wv_content_size_delay",
         [&](const std::string& value) {
             defaults->setObjectForKey(value, "/dovade/ads/wv_content_size_delay");
             return text(DVAAdView::contentSizeDelay());
         }},
        {"wv_request_poll_interval",
         [&](const std::string& value) {
             defaults->setObjectForKey(value, "/dovade/ads/wv_request_poll_interval");
             // The web view is made after the default is written, so the interval it reports
             // cannot come from the row before.
             auto webView = DVAWebKitWebView::create({0, 0, 10, 10});
             const auto interval = webView ? webView->requestPollInterval() : std::nullopt;
             return interval ? text(interval->count()) : std::string("no poll");
         }},
        {"active_view_unload_cache_size",
         [&](const std::string& value) {
             // Puts the limit at a known 3 first. Without this, the ignored "-1" after the row "5"
             // would show 5, and the result would depend on the order of the rows.
             apply({{"active_view_unload_cache_size", "3"}});
             apply({{"active_view_unload_cache_size", value}});
             return text(controller_->activeViewUnloadCacheMaxSize());
         }},
        {"dva:javascript_completion_timeout",
         [&](const std::string& value) {
             apply({{"dva:javascript_completion_timeout", value}});
             return text(controller_->SDKCoreJavaScriptCompletionBlockTimeoutInterval());
         }},
        {"ad_network_timeout_millis",
         [&](const std::string& value) {
             // This time-out comes from the mediation settings and not from the constants, so a
             // whole config is built around the value. Milliseconds become seconds: 2500 gives
             // 2.5.
             auto config = DVAMConfig::create(
                 "unit/bounds", Dictionary{{"settings", Dictionary{{"ad_network_timeout_millis", value}}}, {"ad_networks", Array{}}},
                 nullptr);
             return config ? text(config->adNetworkTimeout()) : std::string("no config");
         }},
        {kDVAAppSessionTimeoutKey,
         [&](const std::string& value) {
             // Stores 60 s first, so that an unusable value shows as 60 and not as the 300 of an
             // earlier row.
             apply({{kDVAAppSessionTimeoutKey, "60000"}});
             apply({{kDVAAppSessionTimeoutKey, value}});
             return text(defaults->doubleForKey(kDVAAppSessionTimeoutKey));
         }},
        {"x-zoro-ad-size, slot_sizes, default_slot_sz",
         [&](const std::string& value) {
             // The key of this entry is just a label that joins the rows to this reader; the value
             // goes straight to the size parser. One unusable side spoils the whole size, so
             // "nanx50" gives 0x0 and not 0x50.
             const platform::Size size = DVAUsableSizeFromSizeString(value);
             return text(size.width) + "x" + text(size.height);
         }},
    };
    // Out-of-range values are not handled alike. The content-size delay falls back to its default
    // of 0.02 when it is too large, whereas the poll interval is clamped: 1e-9 becomes 0.1 and 61
    // becomes 60. A poll interval that is zero, negative or not finite turns polling off.
    const struct {
        const char* setting;
        const char* value;
        const char* used;
    } rows[] = {
        // A negative delay takes the frame at once; one past a second, or none, is the default.
        {"wv_content_size_delay", "0.5", "0.5"},
        {"wv_content_size_delay", "-1", "-1"},
        {"wv_content_size_delay", "inf", "0.02"},
        {"wv_content_size_delay", "1e12", "0.02"},
        {"wv_content_size_delay", "nan", "0.02"},
        {"wv_content_size_delay", "", "0.02"},
        {"wv_request_poll_interval", "0.5", "0.5"},
        {"wv_request_poll_interval", "1e-9", "0.1"},
        {"wv_request_poll_interval", "0", "no poll"},
        {"wv_request_poll_interval", "-1", "no poll"},
        {"wv_request_poll_interval", "inf", "no poll"},
        {"wv_request_poll_interval", "61", "60"},
        {"wv_request_poll_interval", "1e12", "60"},
        {"wv_request_poll_interval", "nan", "no poll"},
        // Below one page the limit stays (3); large limits keep ten pages.
        {"active_view_unload_cache_size", "5", "5"},
        {"active_view_unload_cache_size", "-1", "3"},
        {"active_view_unload_cache_size", "0.5", "3"},
        {"active_view_unload_cache_size", "1000000", "10"},
        {"dva:javascript_completion_timeout", "0.001", "1"},
        {"dva:javascript_completion_timeout", "30", "30"},
        {"dva:javascript_completion_timeout", "61", "60"},
        {"dva:javascript_completion_timeout", "1e12", "60"},
        {"dva:javascript_completion_timeout", "inf", "10"},
        {"dva:javascript_completion_timeout", "-5", "10"},
        {"ad_network_timeout_millis", "2500", "2.5"},
        {"ad_network_timeout_millis", "-2500", "10"},
        {"ad_network_timeout_millis", "1e300", "3600"},
        // The session time-out is in milliseconds; an unusable one keeps the stored 60 s.
        {kDVAAppSessionTimeoutKey, "300000", "300"},
        {kDVAAppSessionTimeoutKey, "", "60"},
        {kDVAAppSessionTimeoutKey, "abc", "60"},
        {kDVAAppSessionTimeoutKey, "-1", "60"},
        {kDVAAppSessionTimeoutKey, "inf", "60"},
        {kDVAAppSessionTimeoutKey, "1e999", "60"},
        {"x-zoro-ad-size, slot_sizes, default_slot_sz", "320x50", "320x50"},
        {"x-zoro-ad-size, slot_sizes, default_slot_sz", "-320x-50", "0x0"},
        {"x-zoro-ad-size, slot_sizes, default_slot_sz", "1e999x50", "0x0"},
        {"x-zoro-ad-size, slot_sizes, default_slot_sz", "nanx50", "0x0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.setting) + " = \"" + row.value + "\"");
        // The lookup with at() throws for a setting without a reader, so a misspelt name in a row
        // fails the test instead of being skipped.
        EXPECT_EQ(readers.at(row.setting)(row.value), row.used);
    }
    // The process's other tests find the defaults as they were.
    defaults->removeObjectForKey("/dovade/ads/wv_content_size_delay");
    defaults->removeObjectForKey("/dovade/ads/wv_request_poll_interval");
    // An answer that leaves the session time-out out does not clear it, so the key has to be
    // removed by hand.
    defaults->removeObjectForKey(kDVAAppSessionTimeoutKey);
}

// Nothing is applied first, so these are the values in force until the server sends others. The
// other tests lean on them: 0.4 and 3 are also the starting values they reset to.
TEST_F(ConstantsTest, SamplingIntervalsStartAtTheirDefaults) {
    EXPECT_EQ(controller_->activeViewSamplingInterval(), 0.4);
    EXPECT_EQ(controller_->swipeToViewSamplingInterval(), 0.0);
    EXPECT_EQ(controller_->activeViewUnloadCacheMaxSize(), 3u);
}

TEST_F(ConstantsTest, ExperimentIDString) {
    const std::string key = kDVAExperimentIDStringKey;
    auto ids = [&] { return platform::UserDefaults::standard()->objectForKey(key); };
    apply({{"experiment_id_string", "x1,x2"}, {"a_experiment_id", "ignored"}});
    EXPECT_EQ(ids(), Value("x1,x2"));
    apply({{"experiment_id_string", ""}});
    EXPECT_TRUE(ids().isNull());
    // Without experiment_id_string, the values of the names ending in "_experiment_id" are joined
    // in the order of the dictionary, not sorted: b comes before a, which gives "7,3".
    // "experiment_ids" does not have that ending and is left out.
    apply({{"b_experiment_id", "7"}, {"other", "x"}, {"a_experiment_id", "3"}, {"experiment_ids", "no"}});
    EXPECT_EQ(ids(), Value("7,3"));
    apply({});
    EXPECT_TRUE(ids().isNull());

    // A process drawn into the web-view experiment adds its arm's ID.
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey(Value("ctl"), kDVAWebViewExperimentControlKey);
    // A source that returns 0 settles both random choices: the process is drawn into the
    // experiment, and it gets the control arm, whose ID was stored above. The controller is then
    // made anew, so that its draw uses this source and that ID.
    DVASDKCoreController::setExperimentRandomSourceForTesting([](std::uint32_t) { return 0u; });
    controller_ = DVASDKCoreController::create();
    apply({});
    EXPECT_EQ(ids(), Value("ctl"));
    apply({{"z_experiment_id", "9"}});
    // The arm's ID goes after the IDs from the server. It is also there when the server sends
    // none, as the check before shows.
    EXPECT_EQ(ids(), Value("9,ctl"));
}

TEST_F(ConstantsTest, WebViewExperimentDraw) {
    // draw decides whether the process takes part at all, and arm decides which side it lands on:
    // 1 for the experiment, 0 for the control.
    struct Case {
        std::optional<std::string> fraction;
        std::uint32_t draw;
        std::uint32_t arm;
        std::string classKey;
        std::optional<std::string> id;
    };
    // The fraction is compared in thousandths and the limit itself is included: 0.5 admits a draw
    // of 500 but not 501. The control arm and a process outside the experiment both get the "ui"
    // class; they differ in that the control arm reports an ID.
    const std::vector<Case> cases{
        {std::nullopt, 0, 1, "wk", "exp"},   // even a fraction of 0 admits a draw of 0
        {std::nullopt, 0, 0, "ui", "ctl"},
        {std::nullopt, 1, 1, "ui", std::nullopt},
        {"0.5", 500, 1, "wk", "exp"},
        {"0.5", 501, 1, "ui", std::nullopt},
        {"0.999", 999, 0, "ui", "ctl"},
    };
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey(Value("exp"), kDVAWebViewExperimentExperimentKey);
    defaults->setObjectForKey(Value("ctl"), kDVAWebViewExperimentControlKey);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction.value_or("<none>") + " " + std::to_string(c.draw));
        // A row without a fraction removes the key instead of skipping it, so that it tests a
        // missing value whatever an earlier row stored.
        if (c.fraction) defaults->setObjectForKey(Value(*c.fraction), kDVAWebViewExperimentFractionKey);
        else defaults->removeObjectForKey(kDVAWebViewExperimentFractionKey);
        // The two random choices are told apart by their bound: 1000 is the draw, and another
        // bound is the choice of arm. The row is captured by copy because the source stays
        // installed after this pass of the loop.
        DVASDKCoreController::setExperimentRandomSourceForTesting(
            [c](std::uint32_t bound) { return bound == 1000 ? c.draw : c.arm; });
        auto controller = DVASDKCoreController::create();
        EXPECT_EQ(controller->webViewConfiguration()->webViewClassKey(), c.classKey);
        EXPECT_EQ(controller->SDKCoreWebViewExperimentID(), c.id);
    }
    // Later tests in this process get the ordinary web view again.
    DVASDKCoreController::setExperimentRandomSourceForTesting(nullptr);
    for (const char* key : {kDVAWebViewExperimentExperimentKey, kDVAWebViewExperimentControlKey,
                            kDVAWebViewExperimentFractionKey})
        defaults->removeObjectForKey(key);
}

TEST_F(ConstantsTest, EveryApplicationPostsTheUpdateNotification) {
    int posted = 0;
    // A notification from this controller adds 1 and one from another object adds 100, so a total
    // of 2 proves both the number of posts and their sender.
    auto observer = platform::NotificationCenter::defaultCenter()->addObserverForName(
        kDVASDKCoreDidUpdateConstantsNotification, nullptr, nullptr,
        [&](const platform::Notification& note) { posted += note.object == controller_ ? 1 : 100; });
    apply({});
    apply({{"wv_class", "x"}});
    // Read with no wait in between, so the notification must be delivered before the handler
    // returns.
    EXPECT_EQ(posted, 2);
    platform::NotificationCenter::defaultCenter()->removeObserver(observer.get());
}

TEST(DVAAdapterClassNames, SplitOnCommasTrimmedNeverFailing) {
    // Unlike the ping schemas, this split drops empty pieces and trims spaces, tabs and line ends.
    // A missing text stays missing, while an empty one gives an empty list. The last row gives the
    // string its length, since a plain literal would end at the zero byte; that byte and the
    // invalid UTF-8 must come through unchanged.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::vector<std::string>>>> cases{
        {std::nullopt, std::nullopt},
        {"", std::vector<std::string>{}},
        {"A", std::vector<std::string>{"A"}},
        {" A , B,,\tC\n", std::vector<std::string>{"A", "B", "C"}},
        {",,, ,", std::vector<std::string>{}},
        {std::string("X\0Y", 3) + ",\xff\xfe", std::vector<std::string>{std::string("X\0Y", 3), "\xff\xfe"}},
    };
    for (const auto& [text, names] : cases) EXPECT_EQ(DVAAdapterClassNamesFromString(text), names);
}

// ---- The per-load hand-over against the page ----

class HandOverTest : public BridgeTest {
protected:
    // The scenario is set before the controller exists, so that the first load already follows it.
    // The ad-URL job is there to make the controller load its page. An answer to it says nothing
    // about the constants, which come separately, so callers wait for those themselves.
    std::shared_ptr<DVASDKCoreController> loaded(const std::string& scenario) {
        server_->setScenario(json(scenario));
        auto controller = DVASDKCoreController::create();
        auto delegate = std::make_shared<RecordingRequestDelegate>();
        controller->buildAdURL(delegate);
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(waitFor([&] { return delegate->answers() > 0; }));
        return controller;
    }
    // Counts plain text matches in the page's list of calls, so a longer function name that
    // contains the given one would count too.
    static int count(const std::string& calls, const std::string& name) {
        int found = 0;
        for (std::size_t at = calls.find(name); at != std::string::npos; at = calls.find(name, at + 1)) ++found;
        return found;
    }
};

TEST_F(HandOverTest, ConstantsAreAskedForOnceALoadedPageAnswers) {
    int posted = 0;
    // Registered before the page loads, so the notification cannot be missed.
    auto observer = platform::NotificationCenter::defaultCenter()->addObserverForName(
        kDVASDKCoreDidUpdateConstantsNotification, nullptr, nullptr, [&](const platform::Notification&) { ++posted; });
    auto controller = loaded(R"({"constants": {"foreground_ping_delay": "7", "zads:sai:click_ping_schema": "a,b"}})");
    ASSERT_TRUE(waitFor([&] { return posted == 1; }));
    EXPECT_EQ(platform::UserDefaults::standard()->objectForKey("/dovade/ads/foreground_ping_delay"), Value("7"));
    EXPECT_EQ(platform::UserDefaults::standard()->objectForKey("/dovade/ads/zads:sai:click_ping_schema"),
              Value(Array{"a", "b"}));
    // No saved state: only the constants call. Further notifications of the loaded page send nothing.
    auto page = controller->activeSDKCoreWebView();
    // Repeats the load notification by hand. The constants have arrived by now, so this must not
    // send the calls again.
    controller->didFinishLoadingSDKCoreInSDKCoreWebView(page);
    // A call that must not happen cannot be waited for, so the main loop runs briefly to give a
    // wrong second call time to reach the page.
    platform::testing::spinMain(0.1);
    std::string calls = pageState(page, "calls");
    EXPECT_EQ(count(calls, "ZORO_getSdkConstants"), 1) << calls;
    EXPECT_EQ(count(calls, "ZORO_reloadSavedState"), 0) << calls;
    // The block refers to the local counter, so the observer must go before the test returns.
    platform::NotificationCenter::defaultCenter()->removeObserver(observer.get());
}

TEST_F(HandOverTest, UntilTheConstantsArriveEveryNotificationRepeatsTheCallsAndTheSavedStateIsARefresh) {
    // Stored before the load, because the saved state is handed over when the page has loaded.
    platform::UserDefaults::standard()->setObjectForKey(Value(Dictionary{{"version", 1}, {"k", "s"}}),
                                                        kDVASDKCoreStateDefaultsKey);
    // The page never answers the constants call, which keeps the controller in the state where it
    // still has to ask.
    auto controller = loaded(R"({"misbehave": {"ZORO_getSdkConstants": "never"}})");
    auto page = controller->activeSDKCoreWebView();
    ASSERT_TRUE(waitFor([&] { return count(pageState(page, "calls"), "ZORO_getSdkConstants") == 1; }));
    // The first hand-over adds is_refresh 0 to the saved dictionary and leaves its other entries
    // as they were. The repeat below carries 1.
    EXPECT_EQ(pageState(page, "savedState"), R"({"version":1,"k":"s","is_refresh":0})");
    controller->didFinishLoadingSDKCoreInSDKCoreWebView(page);
    ASSERT_TRUE(waitFor([&] { return count(pageState(page, "calls"), "ZORO_getSdkConstants") == 2; }));
    // Checked without a wait of its own, so the saved state must reach the page no later than the
    // constants call that was just awaited.
    EXPECT_EQ(count(pageState(page, "calls"), "ZORO_reloadSavedState"), 2);
    EXPECT_EQ(pageState(page, "savedState"), R"({"version":1,"k":"s","is_refresh":1})");
}

} // namespace
