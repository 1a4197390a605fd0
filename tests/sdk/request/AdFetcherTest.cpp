/*
 * Runs ad fetches against loopback servers and checks the ad, error and response code they end
 * with. Most tests put a Route on own_ or foreign_, call the fixture's fetch and read its result;
 * the others start a DVAAdFetcher themselves with a recording delegate and turn the main loop
 * until it is called. Headers are applied response by response along a redirect chain, so a later
 * answer can replace or keep what an earlier one set on the ad. Some headers also change settings
 * of the whole process, and for those it matters which server sent them.
 */
#include "FetchTestSupport.h"

#include "platform/runtime/ClassRegistry.h"
#include "platform/services/LocationManager.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/ad/DVAContentHashing.h"
#include "sdk/foundation/DVALocationService.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVATime.h"
#include "sdk/net/DVASafeBrowsingReporter.h"
#include "sdk/values/DVASwipeToViewControllerConfigurations.h"

#include <vector>

using namespace std::chrono_literals;

namespace fetchtest {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// A page without any SDK headers is the simplest case: its body becomes the ad's HTML unchanged.
// The base URL is the full request URL, query included, and one request is enough to get there.
TEST_F(FetchFixture, HtmlResponseIsType1WithBodyAndBaseURL) {
    Route route = Route::text("<html>ad</html>");
    route.contentType = "text/html; charset=utf-8";
    own_.route("/ad", route);
    auto result = fetch(own_.url("/ad?slotname=s"));
    ASSERT_TRUE(result->ad);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(result->ad->responseType(), DVAAdResponseType::HTML);
    EXPECT_EQ(result->ad->adHTML(), "<html>ad</html>");
    ASSERT_TRUE(result->ad->adBaseURL());
    EXPECT_EQ(result->ad->adBaseURL()->absoluteString(), own_.url("/ad?slotname=s"));
    ASSERT_TRUE(result->ad->originalRequest());
    ASSERT_EQ(own_.requestCount(), 1u);
    EXPECT_EQ(own_.requests()[0].header("User-Agent"), "KestraneSDK-Test/1.0");
}

// The two requests differ only in correlator (1, then 2), so a cache that compared whole URLs
// would miss on the second one. The response may be kept for 300 seconds, far longer than the test
// runs.
TEST_F(FetchFixture, MediationResponseIsType2AndARepeatedFetchIsAnsweredFromTheMemoryCache) {
    // Both routes are built alike except for the body, so the network number in the body tells
    // which of the two answers was delivered.
    auto mediation = [](const std::string& body) {
        Route route = Route::text(body);
        route.contentType = "application/json; charset=utf-8";
        route.headers = {{"X-Zoro-Mediation", "true"}, {"Cache-Control", "max-age=300"}};
        return route;
    };
    own_.route("/med", mediation(R"({"ad_networks":[1]})"));
    auto first = fetch(own_.url("/med?slotname=unit&correlator=1"));
    ASSERT_TRUE(first->ad);
    EXPECT_FALSE(first->error);
    EXPECT_EQ(first->ad->responseType(), DVAAdResponseType::Mediation);
    EXPECT_EQ(first->ad->adHTML(), R"({"ad_networks":[1]})");

    // Same slot name, other parameters: the stored response is delivered in place of the new body.
    own_.route("/med", mediation(R"({"ad_networks":[2]})"));
    auto second = fetch(own_.url("/med?slotname=unit&correlator=2"));
    ASSERT_TRUE(second->ad);
    EXPECT_EQ(second->ad->responseType(), DVAAdResponseType::Mediation);
    EXPECT_EQ(second->ad->adHTML(), R"({"ad_networks":[1]})");
}

// The mediation flag alone is not enough: the answer must also be declared as JSON. The body {}
// would parse, but the content type Route::text gives does not count, so the fetch fails.
TEST_F(FetchFixture, MediationWithoutJsonContentTypeIsInvalidWithCode3) {
    Route route = Route::text("{}");
    route.headers = {{"x-zoro-mediation", "1"}};
    own_.route("/med", route);
    auto result = fetch(own_.url("/med"));
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code, 3);
    // This failure lies in the content and not in the HTTP exchange, so the response code stays 0.
    // The ad still comes along with the error, marked Invalid.
    EXPECT_EQ(result->responseCode, 0);
    EXPECT_EQ(result->ad->responseType(), DVAAdResponseType::Invalid);
}

// The hop and the last answer share one header, the refresh rate, and the hop has two that the
// last answer lacks. That separates three outcomes: replaced, dropped and kept.
TEST_F(FetchFixture, OnARedirectChainTheLastResponseDecides) {
    Route hop = Route::redirect("/final");
    hop.headers = {{"x-zoro-refresh-rate", "10"},
                   {"x-zoro-activeview", R"({"unit": 1})"},
                   {"x-zoro-orientation", "portrait"}};
    own_.route("/start", hop);
    Route final = Route::text("<p>final</p>");
    // The name is in capitals here and in small letters on the hop; it must still be taken as the
    // same header.
    final.headers = {{"X-ZORO-REFRESH-RATE", "45"}};
    own_.route("/final", final);

    auto result = fetch(own_.url("/start"));
    ASSERT_TRUE(result->ad);
    EXPECT_FALSE(result->error);
    const auto& ad = *result->ad;
    // The hop's 10 is replaced by the last answer's 45.
    EXPECT_EQ(ad.reloadInterval(), 45);
    // The hop's active view configuration does not outlive a last answer without that header,
    // although the header itself remains in the merged response headers checked next.
    EXPECT_FALSE(ad.activeViewConfigurations());
    ASSERT_TRUE(ad.responseHeaders());
    EXPECT_TRUE(ad.responseHeaders()->contains("x-zoro-activeview"));
    EXPECT_EQ(ad.responseHeaders()->get("x-zoro-refresh-rate").stringValue(), "45");
    // Unlike the active view configuration, the orientation is kept: the last answer names none,
    // so the hop's portrait (6) stands instead of the default of 30.
    EXPECT_EQ(ad.supportedOrientations(), 6u);
    ASSERT_EQ(ad.redirects().size(), 1u);
    // A redirect is recorded with the request it leads to, not the one that was redirected, so one
    // hop from /start gives one entry for /final.
    EXPECT_EQ(ad.redirects()[0]->request().URLString(), own_.url("/final"));
    EXPECT_EQ(ad.adBaseURL()->absoluteString(), own_.url("/final"));
}

// The last response's refresh rate sets the ad's reload interval; -1 (or
// another negative rate) leaves the interval a redirect hop set unchanged.
TEST_F(FetchFixture, TheRefreshRateSetsTheIntervalAndMinusOneLeavesItUnchanged) {
    struct Case {
        const char* rate;  // none: no header
        double interval;
    };
    // The hop's 10 is applied first, so an expected 10 means the last answer changed nothing. Zero
    // is a real rate and does replace it, whereas -1, -30 and a missing header do not.
    for (const Case& c : {Case{"45", 45}, Case{"0", 0}, Case{"-1", 10}, Case{"-30", 10}, Case{nullptr, 10}}) {
        SCOPED_TRACE(c.rate ? c.rate : "no header");
        Route hop = Route::redirect("/rated");
        hop.headers = {{"x-zoro-refresh-rate", "10"}};
        own_.route("/hop", hop);
        Route final = Route::text("<p>rated</p>");
        if (c.rate) final.headers = {{"x-zoro-refresh-rate", c.rate}};
        own_.route("/rated", final);
        auto result = fetch(own_.url("/hop"));
        ASSERT_TRUE(result->ad);
        EXPECT_FALSE(result->error);
        EXPECT_EQ(result->ad->reloadInterval(), c.interval);
    }
}

// An HTTP status and the error code the fetch must report for it.
struct StatusCase {
    int status;
    std::int64_t code;
};

TEST_F(FetchFixture, ErrorStatusesMapToRequestErrorCodes) {
    // The statuses 404 and 500 share code 3, while 400 and 304 have codes of their own. A 304 is
    // an error here too, as it brings no ad content.
    for (const StatusCase& c : {StatusCase{400, 0}, StatusCase{404, 3}, StatusCase{500, 3}, StatusCase{304, 2}}) {
        SCOPED_TRACE(c.status);
        Route route = Route::text("", c.status);
        route.headers = {{"x-zoro-refresh-rate", "60"}};
        own_.route("/status", route);
        CaptureStderr();
        auto result = fetch(own_.url("/status"));
        // The logger has to finish before the capture is read, or a message still on its way would
        // be missing from the text and the check for 400 would fail.
        DVALogger::sharedInstance()->waitForLogging();
        std::string log = GetCapturedStderr();
        ASSERT_TRUE(result->error);
        EXPECT_EQ(result->error->code, c.code);
        EXPECT_EQ(result->responseCode, c.status);
        EXPECT_FALSE(result->ad->adHTML());
        // The failing response's headers were applied.
        EXPECT_EQ(result->ad->reloadInterval(), 60);
        // A 400 is treated apart from the rest: it carries no HttpStatus entry and logs the hint
        // about the ad unit ID instead. The other three carry the entry and must not log the hint.
        EXPECT_EQ(result->error->userInfo.contains("HttpStatus"), c.status != 400);
        EXPECT_EQ(log.find("Server rejected ad parameters. Typically this is because the ad unit ID is incorrect.") !=
                      std::string::npos,
                  c.status == 400);
    }
}

TEST_F(FetchFixture, TransportFailureWithoutAnHttpStatusIsCode13) {
    int closedPort;
    {
        // The server lives only for this block. Its port was free a moment ago and has no listener
        // once the server is gone, so the connection fails before any HTTP answer exists.
        LoopbackServer gone;
        closedPort = gone.port();
    }
    auto result = fetch("http://127.0.0.1:" + std::to_string(closedPort) + "/ad");
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code, 13);
    // With no answer there is no status to report, and -1 stands for that; it differs from the 0
    // of an answer refused for its content.
    EXPECT_EQ(result->responseCode, -1);
}

TEST_F(FetchFixture, AFetcherUsedTwiceRefusesWithCode2) {
    own_.route("/ad", Route::text("<p>x</p>"));
    // This uses up fetcher_, which the second start below then tries again.
    fetch(own_.url("/ad"));
    auto delegate = std::make_shared<RecordingFetcherDelegate>();
    platform::Error error;
    // The refusal is reported through the return value and the error argument only. The delegate
    // passed in is not told, so a caller must check the result and not wait for a callback.
    EXPECT_FALSE(fetcher_->fetchRequestURLDelegateError(platform::URLRequest::withURLString(own_.url("/ad")), delegate,
                                                        &error));
    EXPECT_EQ(error.domain, "com.dovade.ads");
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.localizedDescription(), "Could not start fetch. This object has already been used to fetch.");
    // Turning the main loop gives a callback that was wrongly scheduled the chance to arrive
    // before the calls are counted.
    platform::testing::spinMain();
    EXPECT_EQ(delegate->calls, 0);
    EXPECT_EQ(own_.requestCount(), 1u);
}

// An ad that already has its HTML needs no load, yet its headers are still applied. The ad URL is
// set on purpose: a fetcher that went to the network anyway would show up in the server's request
// count.
TEST_F(FetchFixture, AnAdWithHtmlCompletesOnTheNextMainTurnWithoutNetwork) {
    auto ad = DVAAd::create();
    ad->setAdHTML("<p>inline</p>");
    ad->setAdURL(platform::URL::create(own_.url("/never")));
    auto delegate = std::make_shared<RecordingFetcherDelegate>();
    auto fetcher = DVAAdFetcher::create();
    EXPECT_TRUE(fetcher->fetchRemainingContentForAdHeadersDelegateError(
        ad, platform::Dictionary{{"X-Zoro-Refresh-Rate", "12"}}, delegate, nullptr));
    // The delegate must not be called from inside the start call; completion comes on a later turn
    // of the main loop, so the caller can finish its own setup first.
    EXPECT_EQ(delegate->calls, 0);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->calls > 0; }));
    EXPECT_EQ(delegate->ad, ad);
    EXPECT_FALSE(delegate->error);
    EXPECT_EQ(ad->reloadInterval(), 12);
    EXPECT_EQ(own_.requestCount(), 0u);
}

// Headers handed in with the ad come from the SDK itself, where a flag may
// be a number: the SDK core page's mediation ad carries "x-zoro-mediation" = 1.
TEST_F(FetchFixture, AHandedInMediationFlagThatIsANumberMakesAMediationResponse) {
    struct Case {
        const char* name;
        platform::Value flag;
        DVAAdResponseType type;
    };
    // The content type is JSON in each case, so the flag alone decides. A number 0 means not set,
    // and the same body is then delivered as plain HTML without an error.
    const std::vector<Case> cases = {
        {"the number 1", platform::Value(1), DVAAdResponseType::Mediation},
        {"true", platform::Value(true), DVAAdResponseType::Mediation},
        {"the text 1", platform::Value("1"), DVAAdResponseType::Mediation},
        {"the number 0", platform::Value(0), DVAAdResponseType::HTML},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ad = DVAAd::create();
        ad->setAdHTML("{\"ad_networks\": []}");
        auto delegate = std::make_shared<RecordingFetcherDelegate>();
        // A fetcher can be used for one fetch only, so each case needs a new one.
        auto fetcher = DVAAdFetcher::create();
        EXPECT_TRUE(fetcher->fetchRemainingContentForAdHeadersDelegateError(
            ad, platform::Dictionary{{"x-zoro-mediation", c.flag}, {"Content-Type", "application/json"}}, delegate,
            nullptr));
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->calls > 0; }));
        EXPECT_FALSE(delegate->error);
        EXPECT_EQ(ad->responseType(), c.type);
    }
}

// Of the 13.5 seconds the clock moves, only the 1.5 between start and completion count: the 10
// before the start and the 2 after the completion must not appear in the 1500 ms.
TEST_F(FetchFixture, TheFetchIsTimedFromItsStartToItsCompletion) {
    platform::testing::ManualClockScope clock;
    auto ad = DVAAd::create();
    ad->setAdHTML("<p>inline</p>");
    auto delegate = std::make_shared<RecordingFetcherDelegate>();
    auto fetcher = DVAAdFetcher::create();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // What follows 0x is left unchecked.
    EXPECT_EQ(fetcher->timer()->category().rfind("DVAAdFetcher (0x", 0), 0u) << fetcher->timer()->category();
    // A start timestamp of 0 means the timer is not running yet; creating the fetcher does not
    // start it.
    EXPECT_EQ(fetcher->timer()->startTimestamp(), 0u);
    clock.advance(10.0s);
    ASSERT_TRUE(fetcher->fetchRemainingContentForAdHeadersDelegateError(ad, std::nullopt, delegate, nullptr));
    clock.advance(1.5s);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->calls > 0; }));
    clock.advance(2.0s);  // the timer stopped with the completion
    EXPECT_EQ(fetcher->timer()->elapsedMilliseconds(), 1500u);
}

TEST_F(FetchFixture, CancelStopsEveryReport) {
    Route slow = Route::text("<p>late</p>");
    slow.delaySeconds = 0.3;
    own_.route("/slow", slow);
    auto delegate = std::make_shared<RecordingFetcherDelegate>();
    auto fetcher = DVAAdFetcher::create();
    ASSERT_TRUE(fetcher->fetchRequestURLDelegateError(platform::URLRequest::withURLString(own_.url("/slow")), delegate,
                                                      nullptr));
    fetcher->cancel();
    // The answer would come after 0.3 seconds and the wait lasts 0.6, so silence means the cancel
    // held. A cancelled fetch does not report an error either.
    EXPECT_FALSE(platform::testing::runMainUntil([&] { return delegate->calls > 0; }, 0.6));
}

TEST_F(FetchFixture, EveryHeaderFromTheOwnServerHasItsEffect) {
    // The default is cleared first so that the true found later can only come from the header.
    platform::UserDefaults::standard()->removeObjectForKey(kDVAUseHTTPSDefaultsKey);
    Route route = Route::text("<p>x</p>");
    // The flags are deliberately written in different ways, as 1, true and YES, and each spelling
    // must switch its effect on.
    route.headers = {
        {"x-zoro-click-tracking-urls", "https://c.example/1  https://c.example/2"},
        {"x-zoro-tracking-urls", "https://i.example/1"},
        {"x-zoro-manual-tracking-urls", "https://m.example/1"},
        {"x-zoro-content-url-opted-out", "false"},
        {"x-zoro-render-in-browser", "1"},
        {"x-zoro-activeview", R"({"enabled": true})"},
        {"x-zoro-use-displayed-impression", "true"},
        {"x-zoro-orientation", "landscape"},
        {"x-zoro-refresh-rate", "0"},
        {"x-zoro-debug-dialog", "dialog text"},
        {"x-zoro-ad-size", "300x250"},
        {"x-zoro-disable-activation-and-scroll", "YES"},
        {"x-zoro-use-https", "true"},
        {"x-zoro-fluid", "HEIGHT"},
        {"x-zoro-zws-query-id", "q-1"},
        {"x-zoro-auto-collect-location", "1"},
        {"x-zoro-debug-signals", "signals"},
        {"x-zoro-safe-browsing", R"({"report_url": "https://sb.example/report", "click_string": "cs-1"})"},
        {"x-zoro-swipe-to-view-controller", R"({"app_store_product_id": 42, "animation_transition_duration": 0.5})"},
        {"x-zoro-auto-protection-configuration",
         R"({"enable_protection": true, "reporting_urls": ["https://r.example/?u={NAVIGATION_URL}"]})"},
        {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
    };
    own_.route("/ad", route);
    auto result = fetch(own_.url("/ad"));
    ASSERT_TRUE(result->ad);
    ASSERT_FALSE(result->error);
    const auto& ad = *result->ad;
    // The two URLs are separated by two spaces; the gap must not produce a third, empty entry.
    EXPECT_EQ(ad.clickURLs().size(), 2u);
    EXPECT_EQ(ad.impressionURLs().size(), 1u);
    EXPECT_EQ(ad.manualImpressionURLs().size(), 1u);
    // The header says opted out, the setting says enabled, so the value is turned round: "false"
    // stores true.
    EXPECT_EQ(defaultValue(kDVAContentURLEnabledDefaultsKey), platform::Value(true));
    // Content hashing does not have to be running when the fetch completes, so the test waits for
    // it, for 60 seconds at most.
    EXPECT_TRUE(
        platform::testing::runMainUntil([] { return DVAContentHashing::sharedInstance()->isContentHashing(); }, 60.0));
    EXPECT_EQ(defaultValue(kDVARenderInBrowserDefaultsKey), platform::Value(true));
    EXPECT_EQ(ad.activeViewConfigurations(), (platform::Dictionary{{"enabled", true}}));
    EXPECT_EQ(ad.impressionDefinition(), DVAImpressionDefinitionVisible);
    // Landscape gives 24 and portrait 6; together, 24 | 6 = 30, they make the value an ad has
    // without the header.
    EXPECT_EQ(ad.supportedOrientations(), 24u);
    EXPECT_EQ(ad.reloadInterval(), 0);
    EXPECT_EQ(ad.debugDialogString(), "dialog text");
    EXPECT_EQ(ad.customAdSizeString(), "300x250");
    EXPECT_FALSE(ad.scrollEnabled());
    EXPECT_EQ(defaultValue(kDVAUseHTTPSDefaultsKey), platform::Value(true));
    EXPECT_TRUE(ad.fluid());
    EXPECT_EQ(ad.GWSQueryID(), "q-1");
    EXPECT_EQ(ad.debugSignalInformation(), "signals");
    ASSERT_TRUE(ad.safeBrowsingReporter());
    EXPECT_EQ(ad.safeBrowsingReporter()->reportURL()->absoluteString(), "https://sb.example/report");
    EXPECT_EQ(ad.safeBrowsingReporter()->clickString(), "cs-1");
    ASSERT_TRUE(ad.swipeToViewControllerConfigurations());
    // The product ID is a JSON number in the header but is handed out as text.
    EXPECT_EQ(ad.swipeToViewControllerConfigurations()->swipeableInAppStoreProductID(), "42");
    ASSERT_TRUE(ad.autoClickProtection());
    EXPECT_TRUE(ad.autoClickProtection()->enabled());
    EXPECT_EQ(ad.autoClickProtection()->reportingURLStringTemplates(),
              (std::vector<std::string>{"https://r.example/?u={NAVIGATION_URL}"}));
    double serverTime = 0;
    ASSERT_TRUE(DVATime::sharedInstance()->getServerTimeIntervalSince1970(&serverTime));
    // The Date header is 784111777 seconds after 1970. The server time runs on from there, hence
    // the tolerance of five seconds.
    EXPECT_NEAR(serverTime, 784111777.0, 5.0);
}

// A platform without a location service: the location header is read and dropped.
TEST_F(FetchFixture, WithoutALocationServiceTheLocationHeaderChangesNothing) {
    auto& registry = platform::ClassRegistry::shared();
    // The registry is shared by the whole process, so the class is kept here and registered again
    // at the end; later tests would otherwise find no location manager.
    auto info = registry.classNamed(platform::kLocationManagerClassName);
    ASSERT_TRUE(info);
    registry.removeClass(platform::kLocationManagerClassName);
    // This is the condition the test depends on: without the platform class there is no service
    // object, and code that handles the header must cope with null.
    ASSERT_FALSE(DVALocationService::sharedInstance());
    Route route = Route::text("<p>x</p>");
    route.headers = {{"x-zoro-auto-collect-location", "1"}};
    own_.route("/ad", route);
    auto result = fetch(own_.url("/ad"));
    ASSERT_TRUE(result->ad);
    EXPECT_FALSE(result->error);
    registry.registerClass(*info);
}

TEST_F(FetchFixture, AbsentHeadersTakeTheirDefaults) {
    // Both settings start out switched on, the opposite of what is expected, so the test can tell
    // a reset from a value that was simply left alone.
    platform::UserDefaults::standard()->setBoolForKey(true, kDVAContentURLEnabledDefaultsKey);
    DVAContentHashing::sharedInstance()->startContentHashing();
    own_.route("/ad", Route::text("<p>x</p>"));
    auto result = fetch(own_.url("/ad"));
    ASSERT_TRUE(result->ad);
    EXPECT_TRUE(defaultValue(kDVAContentURLEnabledDefaultsKey).isNull());
    EXPECT_TRUE(
        platform::testing::runMainUntil([] { return !DVAContentHashing::sharedInstance()->isContentHashing(); }, 60.0));
    EXPECT_TRUE(defaultValue(kDVARenderInBrowserDefaultsKey).isNull());
    // Here a missing header writes false, whereas the content URL and browser settings are removed
    // and read back as null. Code that reads these defaults meets both forms.
    EXPECT_EQ(defaultValue(kDVAUseHTTPSDefaultsKey), platform::Value(false));
    EXPECT_TRUE(result->ad->scrollEnabled());
    EXPECT_EQ(result->ad->supportedOrientations(), 30u);
    EXPECT_FALSE(result->ad->customAdSizeString());
}

// The limit depends on the host of each response, not on where the chain began: the own hop may
// change the settings, the foreign answer that follows it may not.
TEST_F(FetchFixture, AForeignHostCannotChangeProcessWideSettings) {
    // The own server's hop opts content collection in; the foreign final response tries the rest.
    Route hop = Route::redirect(foreignURL("/final"));
    hop.headers = {{"x-zoro-content-url-opted-out", "false"}};
    own_.route("/start", hop);
    Route final = Route::text("<p>foreign</p>");
    final.headers = {{"x-zoro-use-https", "1"},
                     {"x-zoro-render-in-browser", "1"},
                     {"x-zoro-auto-collect-location", "1"},
                     {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
                     {"x-zoro-refresh-rate", "20"}};
    foreign_.route("/final", final);

    auto result = fetch(own_.url("/start"));
    ASSERT_TRUE(result->ad);
    ASSERT_FALSE(result->error);
    // Makes sure the foreign server was really asked; otherwise the unchanged settings below would
    // prove nothing.
    EXPECT_EQ(foreign_.requestCount(), 1u);
    // The foreign answer has no opt-out header. From the own server that absence would remove the
    // setting, but a foreign answer must not reset it either, so the hop's value stays.
    EXPECT_EQ(defaultValue(kDVAContentURLEnabledDefaultsKey), platform::Value(true));
    EXPECT_EQ(defaultValue(kDVAUseHTTPSDefaultsKey), platform::Value(false));
    EXPECT_TRUE(defaultValue(kDVARenderInBrowserDefaultsKey).isNull());
    double serverTime = 0;
    // The foreign Date header is not taken as the server time, so there is still none to return.
    EXPECT_FALSE(DVATime::sharedInstance()->getServerTimeIntervalSince1970(&serverTime));
    // Per-ad effects apply from every host.
    EXPECT_EQ(result->ad->reloadInterval(), 20);
}

// The chain the other way round: ending on the own server does not give the foreign hop before it
// any say over the settings.
TEST_F(FetchFixture, AForeignRedirectHopCannotChangeProcessWideSettings) {
    Route hop = Route::redirect(own_.url("/final"));
    hop.headers = {{"x-zoro-use-https", "1"}, {"x-zoro-render-in-browser", "1"}};
    foreign_.route("/hop", hop);
    own_.route("/final", Route::text("<p>own</p>"));
    auto result = fetch(foreignURL("/hop"));
    ASSERT_TRUE(result->ad);
    EXPECT_EQ(defaultValue(kDVAUseHTTPSDefaultsKey), platform::Value(false));
    EXPECT_TRUE(defaultValue(kDVARenderInBrowserDefaultsKey).isNull());
}

TEST_F(FetchFixture, MalformedHeadersAndBodiesGiveErrorsOrDefaults) {
    // The hop sets a refresh rate and an orientation; the final answer's
    // malformed values must leave them as they are, not reset them.
    Route hop = Route::redirect("/ad");
    hop.headers = {{"x-zoro-refresh-rate", "10"}, {"x-zoro-orientation", "portrait"}};
    own_.route("/start", hop);
    Route route = Route::text("<p>x</p>");
    // The values fail in different ways: broken JSON, valid JSON that is not an object, a list of
    // blanks only, a number too large for a double and a word with the wrong capital.
    route.headers = {{"x-zoro-ad-size", "9999999999999999999x-1e400"},
                     {"x-zoro-activeview", "{not json"},
                     {"x-zoro-refresh-rate", "1e400"},
                     {"x-zoro-orientation", "Portrait"},
                     {"x-zoro-safe-browsing", "[1,2]"},
                     {"x-zoro-click-tracking-urls", " \t "},
                     {"x-zoro-swipe-to-view-controller", "null"},
                     {"x-zoro-auto-protection-configuration", "{\"enable_protection\": "}};
    own_.route("/ad", route);
    auto result = fetch(own_.url("/start"));
    ASSERT_TRUE(result->ad);
    EXPECT_FALSE(result->error);
    ASSERT_TRUE(result->ad->responseHeaders());
    EXPECT_EQ(result->ad->responseHeaders()->get("x-zoro-refresh-rate").stringValue(), "1e400");
    // The ad size is passed on as text exactly as received; its numbers are not checked at this
    // stage, so whoever reads them must expect values out of range.
    EXPECT_EQ(result->ad->customAdSizeString(), "9999999999999999999x-1e400");
    EXPECT_FALSE(result->ad->activeViewConfigurations());
    // 1e400 is beyond the range of a double, so the hop's 10 stays in force.
    EXPECT_EQ(result->ad->reloadInterval(), 10) << "a rate that is no finite number is ignored";
    // Orientation values are compared with regard to case, unlike header names: "Portrait" is
    // unknown, and the hop's 6 remains.
    EXPECT_EQ(result->ad->supportedOrientations(), 6u) << "an orientation it does not know is ignored";
    EXPECT_TRUE(result->ad->clickURLs().empty());
    EXPECT_FALSE(result->ad->safeBrowsingReporter());
    EXPECT_FALSE(result->ad->swipeToViewControllerConfigurations());
    EXPECT_FALSE(result->ad->autoClickProtection());

    Route notText;
    // These bytes are not valid UTF-8: 0xff cannot occur in it at all, and 0xc3 needs a
    // continuation byte, which 0x28 is not. Such a body is an error, not an ad with damaged text.
    notText.body = std::string("\xff\xfe<p>\xc3\x28</p>", 9);
    own_.route("/binary", notText);
    auto binary = fetch(own_.url("/binary"));
    ASSERT_TRUE(binary->error);
    EXPECT_EQ(binary->error->code, 1);

    // 5 MB is large for an ad but below the 8 MB limit, so it must arrive whole and not cut short.
    std::string large(5 * 1024 * 1024, 'a');
    own_.route("/large", Route::text(large));
    auto big = fetch(own_.url("/large"));
    ASSERT_TRUE(big->ad);
    EXPECT_FALSE(big->error);
    ASSERT_TRUE(big->ad->adHTML());
    EXPECT_EQ(big->ad->adHTML()->size(), large.size());
}

// A hostile server's answer larger than any ad, or one that never ends, is
// not held in memory: the load fails with a network error once it passes the
// limit; an answer of the limit itself is taken.
TEST_F(FetchFixture, AResponseBodyBeyondTheLimitFailsTheLoadAsANetworkError) {
    constexpr std::size_t kLimit = 8u << 20;  // 8 MB
    Route fits = Route::text(std::string(kLimit, 'a'));
    fits.contentType = "text/html; charset=utf-8";
    own_.route("/fits", fits);
    // One byte over the limit, against exactly the limit above, pins down the boundary: 8388608
    // bytes pass and 8388609 do not.
    Route tooLarge = Route::text(std::string(kLimit + 1, 'a'));
    tooLarge.contentType = "text/html; charset=utf-8";
    own_.route("/large", tooLarge);
    Route unending;
    unending.contentType = "text/html; charset=utf-8";
    // Twelve pieces of 1 MB make 12 MB, so the limit is passed within the ninth piece, while the
    // body is still arriving.
    for (int piece = 0; piece < 12; ++piece) unending.chunks.push_back({std::string(1 << 20, 'b')});
    unending.closeAfterChunks = true;  // the body is never ended
    own_.route("/unending", unending);

    auto taken = fetch(own_.url("/fits?slotname=s"));
    ASSERT_FALSE(taken->error);
    EXPECT_EQ(taken->ad->adHTML()->size(), kLimit);
    // Both must end in an error; a body cut off at the limit and delivered as an ad would be
    // wrong.
    for (const char* path : {"/large?slotname=s", "/unending?slotname=s"}) {
        auto refused = fetch(own_.url(path));
        ASSERT_TRUE(refused->error) << path;
        EXPECT_EQ(refused->error->code, kDVAErrorNetworkError) << path;
    }
}

} // namespace
} // namespace fetchtest
