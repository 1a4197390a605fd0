/*
 * Checks DVAURLConnection and the memory cache its connections share, then follows one banner
 * through DVAAdFetcher. The cache tests put entries in by hand under cacheKeyForURL and look them
 * up again, moving a manual clock where expiry matters. The network tests start a connection
 * against a local server, run the main loop until the delegate is done, and compare the names of
 * the callbacks in the order they came. Since the cache outlives a connection, a test that expects
 * it to be empty has to clear it first.
 */
#include "../request/FetchTestSupport.h"

#include "adserver/lib/AdServer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSON.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/TrustSettings.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace fetchtest {
namespace {

// Writes a short name for each callback into one list, so a test can compare the exact sequence,
// including callbacks that should not have come. The answers it gives are set through allowCache
// and refusal before the load starts.
struct RecordingConnectionDelegate : DVAURLConnectionDelegate {
    bool allowCache = true;
    // Empty lets a redirect go on; an error set here refuses it.
    std::optional<platform::Error> refusal;
    std::vector<std::string> events;
    // Empty before the end of a load and also when the load finishes without text, so the events
    // are needed to tell the two apart.
    std::optional<std::string> body;
    // Set on finish and on failure alike, so a wait ends either way and the test must then look at
    // which of the two happened.
    bool done = false;

    std::optional<platform::Error> connectionShouldRedirectToURL(const std::shared_ptr<DVAURLConnection>&,
                                                                 const platform::URLPtr&) override {
        events.push_back("shouldRedirect");
        return refusal;
    }
    void connectionWillPerformRedirect(const std::shared_ptr<DVAURLConnection>&,
                                       const std::shared_ptr<DVAURLConnectionRedirect>&) override {
        events.push_back("willRedirect");
    }
    bool connectionLoadShouldUseCacheForResponse(const std::shared_ptr<DVAURLConnection>&,
                                                 const platform::URLResponsePtr&) override {
        events.push_back("shouldUseCache");
        return allowCache;
    }
    void connectionLoadDidReceiveCachedResponse(const std::shared_ptr<DVAURLConnection>&,
                                                const platform::URLResponsePtr&) override {
        events.push_back("cached");
    }
    void connectionLoadDidFinishBaseURL(const std::shared_ptr<DVAURLConnection>&, const std::optional<std::string>& text,
                                        const platform::URLPtr&) override {
        events.push_back("finish");
        body = text;
        done = true;
    }
    // The status becomes part of the event name, so -1 reads "fail -1"; the error itself is not
    // kept.
    void connectionLoadDidFailHttpStatusCode(const std::shared_ptr<DVAURLConnection>&,
                                             const std::optional<platform::Error>&, std::int64_t status) override {
        events.push_back("fail " + std::to_string(status));
        done = true;
    }
};

// The memory cache is the process's: each test starts and ends with it empty.
class URLConnectionCacheTest : public ::testing::Test {
protected:
    void SetUp() override { DVAURLConnection::clearCache(); }
    void TearDown() override { DVAURLConnection::clearCache(); }
};

TEST_F(URLConnectionCacheTest, KeyUsesHostPathAndSlotNameOnly) {
    auto key = [](const char* url) { return DVAURLConnection::cacheKeyForURL(platform::URL::create(url)); };
    // The extra parameter and the order of the query make no difference once a slotname is there.
    EXPECT_EQ(key("https://a.example/ad?slotname=u&x=1"), key("https://a.example/ad?x=2&slotname=u"));
    EXPECT_NE(key("https://a.example/ad?slotname=u"), key("https://a.example/ad?slotname=v"));
    // With no slotname the rest of the query does count: x=1 and x=2 give different keys.
    EXPECT_NE(key("https://a.example/ad?x=1"), key("https://a.example/ad?x=2"));
    EXPECT_EQ(key("https://a.example/ad?slotname=u").size(), 16u);
}

TEST_F(URLConnectionCacheTest, AnEntryExpiringNowIsRemovedOnLookup) {
    platform::testing::ManualClockScope clock;
    auto response = platform::HTTPURLResponse::create(platform::URL::create("https://a.example/ad"), 200, "HTTP/1.1", {});
    auto url = platform::URL::create("https://a.example/ad?slotname=u");
    // Stored under the key of the URL that is looked up below, slotname included; the URL inside
    // the response has no slotname and plays no part in finding the entry.
    DVAURLConnection::memoryCache().setObjectForKey(
        DVACachedURLResponse::createWithResponseDataExpirationDateDestinationURL(
            response, platform::Data{'x'}, platform::Date{clock.clock().wall() + 10}, nullptr),
        DVAURLConnection::cacheKeyForURL(url));
    auto connection = DVAURLConnection::create();
    EXPECT_TRUE(connection->cachedResponseForURL(url));
    // The clock now stands exactly at the expiry time, start + 10, and that already counts as
    // expired.
    clock.advance(10s);
    EXPECT_FALSE(connection->cachedResponseForURL(url));
    // The failed lookup also took the entry out, otherwise the count would still be 1.
    EXPECT_EQ(DVAURLConnection::memoryCache().count(), 0u);
    // Absent data gives no entry at all. Empty data is different: the 25-entry test below stores
    // entries with it.
    EXPECT_FALSE(DVACachedURLResponse::createWithResponseDataExpirationDateDestinationURL(response, std::nullopt,
                                                                                          platform::Date{1}, nullptr));
}

TEST_F(URLConnectionCacheTest, AClockSetBackDoesNotLengthenAnEntrysLife) {
    platform::testing::ManualClockScope clock;
    auto response = platform::HTTPURLResponse::create(platform::URL::create("https://a.example/ad"), 200, "HTTP/1.1", {});
    auto url = platform::URL::create("https://a.example/ad?slotname=u");
    DVAURLConnection::memoryCache().setObjectForKey(
        DVACachedURLResponse::createWithResponseDataExpirationDateDestinationURL(
            response, platform::Data{'x'}, platform::Date{clock.clock().wall() + 60}, nullptr),
        DVAURLConnection::cacheKeyForURL(url));
    auto connection = DVAURLConnection::create();
    // The user sets the device's time back a day: the answer's 60 seconds
    // are still 60 seconds.
    clock.clock().setWall(clock.clock().wall() - 86400);
    clock.advance(59s);
    EXPECT_TRUE(connection->cachedResponseForURL(url));
    // 59 + 1 seconds have now been advanced, which is the full 60 whatever the wall time says.
    clock.advance(1s);
    EXPECT_FALSE(connection->cachedResponseForURL(url));
    EXPECT_EQ(DVAURLConnection::memoryCache().count(), 0u);
}

TEST_F(URLConnectionCacheTest, TheCacheHoldsAtMost25Entries) {
    auto response = platform::HTTPURLResponse::create(platform::URL::create("https://a.example/ad"), 200, "HTTP/1.1", {});
    // Thirty slot names make thirty keys, so five entries must go. The bodies are empty and the
    // expiry date is far ahead, which leaves the entry limit as the reason.
    for (int i = 0; i < 30; ++i) {
        DVAURLConnection::memoryCache().setObjectForKey(
            DVACachedURLResponse::createWithResponseDataExpirationDateDestinationURL(response, platform::Data{},
                                                                                      platform::Date{4e9}, nullptr),
            DVAURLConnection::cacheKeyForURL(platform::URL::create("https://a.example/ad?slotname=" + std::to_string(i))));
    }
    EXPECT_EQ(DVAURLConnection::memoryCache().count(), 25u);
}

// The bodies held are bounded too: the least recently used go first, and a
// body larger than the whole limit is not kept.
TEST_F(URLConnectionCacheTest, TheCacheHoldsAtMostItsByteLimitOfBodies) {
    auto response = platform::HTTPURLResponse::create(platform::URL::create("https://a.example/ad"), 200, "HTTP/1.1", {});
    auto& cache = DVAURLConnection::memoryCache();
    auto key = [](int i) {
        return DVAURLConnection::cacheKeyForURL(platform::URL::create("https://a.example/ad?slotname=" + std::to_string(i)));
    };
    auto store = [&](int i, std::size_t bytes) {
        cache.setObjectForKey(DVACachedURLResponse::createWithResponseDataExpirationDateDestinationURL(
                                  response, platform::Data(bytes, 'b'), platform::Date{4e9}, nullptr),
                              key(i));
    };
    // Rounded down, so three bodies fit within the limit and a fourth does not: storing 0, 1, 2
    // and then 3 pushes out 0.
    const std::size_t third = kDVAURLConnectionMemoryCacheBytesLimit / 3;
    for (int i = 0; i < 4; ++i) store(i, third);
    EXPECT_EQ(cache.count(), 3u);
    EXPECT_LE(cache.totalBytes(), kDVAURLConnectionMemoryCacheBytesLimit);
    EXPECT_FALSE(cache.objectForKey(key(0))) << "the oldest went";
    EXPECT_TRUE(cache.objectForKey(key(3)));
    // One byte over the limit, under a key not used before. Had the cache made room first, the
    // three bodies already held would have been lost for nothing.
    store(9, kDVAURLConnectionMemoryCacheBytesLimit + 1);
    EXPECT_FALSE(cache.objectForKey(key(9)));
    EXPECT_EQ(cache.count(), 3u) << "nothing went for a body that is not kept";
}

TEST_F(FetchFixture, ASecondLoadOnTheSameConnectionIsAnsweredFromTheCacheWithoutNetwork) {
    Route route = Route::text("cached body");
    // Makes the answer one that may be stored; without cache headers the second load would have to
    // go to the network.
    route.headers = {{"Cache-Control", "max-age=60"}};
    own_.route("/c", route);
    // The cache holds an answer for the slot that is fresh when the first
    // load starts and has expired by the time its response arrives: the
    // first load of a new connection never reads the cache before then.
    platform::testing::ManualClockScope clock;
    const auto earlier = platform::HTTPURLResponse::create(platform::URL::create(own_.url("/c")), 200, "HTTP/1.1", {});
    DVAURLConnection::memoryCache().setObjectForKey(
        DVACachedURLResponse::createWithResponseDataExpirationDateDestinationURL(
            earlier, platform::Data{'o', 'l', 'd'}, platform::Date{clock.clock().wall() + 1}, nullptr),
        DVAURLConnection::cacheKeyForURL(platform::URL::create(own_.url("/c?slotname=a"))));
    auto connection = DVAURLConnection::create();
    auto delegate = std::make_shared<RecordingConnectionDelegate>();
    ASSERT_TRUE(connection->startWithRequestURLDelegateError(
        platform::URLRequest::withURLString(own_.url("/c?slotname=a")), delegate, nullptr));
    EXPECT_TRUE(connection->isInProgress());
    // A cached answer is delivered inside the start call, as the second load below shows, so an
    // empty list here means the cache was not used.
    EXPECT_TRUE(delegate->events.empty()) << "answered from the cache at the start";
    // Two seconds pass the one-second life of the old entry before the main loop runs and the
    // response is handled.
    clock.advance(2s);
    platform::Error busy;
    // A start during a load is refused with an error and leaves the running load alone: the first
    // delegate still gets a single "finish".
    EXPECT_FALSE(connection->startWithRequestURLDelegateError(
        platform::URLRequest::withURLString(own_.url("/c?slotname=a")), delegate, &busy));
    EXPECT_EQ(busy.code, 2);
    EXPECT_EQ(busy.localizedDescription(), "Ignoring -- Currently loading " + own_.url("/c?slotname=a"));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->done; }));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"shouldUseCache", "finish"}));
    EXPECT_FALSE(connection->isInProgress());
    EXPECT_TRUE(connection->allowCache());

    auto second = std::make_shared<RecordingConnectionDelegate>();
    // The URL differs by more=1 but has the same slotname, hence the same key as the first load.
    ASSERT_TRUE(connection->startWithRequestURLDelegateError(
        platform::URLRequest::withURLString(own_.url("/c?slotname=a&more=1")), second, nullptr));
    // Checked without running the main loop, so both callbacks must have come during the start
    // call.
    EXPECT_EQ(second->events, (std::vector<std::string>{"cached", "finish"}));
    // The network answer took the place of the "old" body stored under the same key.
    EXPECT_EQ(second->body, "cached body");
    EXPECT_EQ(own_.requestCount(), 1u);
}

TEST_F(FetchFixture, AResponseWithoutCacheHeadersIsNeverStored) {
    // An earlier test may have left an entry, and the count of 0 below would then fail for the
    // wrong reason.
    DVAURLConnection::clearCache();
    own_.route("/c", Route::text("plain"));
    auto connection = DVAURLConnection::create();
    auto delegate = std::make_shared<RecordingConnectionDelegate>();
    ASSERT_TRUE(connection->startWithRequestURLDelegateError(
        platform::URLRequest::withURLString(own_.url("/c?slotname=b")), delegate, nullptr));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->done; }));
    // The delegate allows caching by default, so it is the missing headers that keep the answer
    // out.
    EXPECT_EQ(DVAURLConnection::memoryCache().count(), 0u);
}

// A server error that carries cache headers is not kept: the next fetch of
// the slot goes to the network instead of being handed the error body.
TEST_F(FetchFixture, OnlySuccessfulAnswersAreStored) {
    for (int status : {404, 503}) {
        SCOPED_TRACE(status);
        DVAURLConnection::clearCache();
        Route route = Route::text("error body", status);
        // The same header that gets a successful answer stored above, so only the status can keep
        // this one out.
        route.headers = {{"Cache-Control", "max-age=60"}};
        own_.route("/e", route);
        // The server's count runs on over both statuses, so each round compares with its own
        // start.
        const std::size_t before = own_.requestCount();
        auto connection = DVAURLConnection::create();
        // Both loads use one connection, because the first load of a new connection does not read
        // the cache at its start; the second would reveal a stored error body.
        for (int load = 0; load < 2; ++load) {
            auto delegate = std::make_shared<RecordingConnectionDelegate>();
            ASSERT_TRUE(connection->startWithRequestURLDelegateError(
                platform::URLRequest::withURLString(own_.url("/e?slotname=s")), delegate, nullptr));
            ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->done; }));
            EXPECT_EQ(std::count(delegate->events.begin(), delegate->events.end(), "cached"), 0);
        }
        EXPECT_EQ(DVAURLConnection::memoryCache().count(), 0u);
        EXPECT_EQ(own_.requestCount() - before, 2u);
    }
}

TEST_F(FetchFixture, ARefusedRedirectFailsAndIsStillReported) {
    own_.route("/r", Route::redirect("/elsewhere"));
    auto connection = DVAURLConnection::create();
    auto delegate = std::make_shared<RecordingConnectionDelegate>();
    delegate->refusal = platform::Error("test", 1);
    ASSERT_TRUE(connection->startWithRequestURLDelegateError(platform::URLRequest::withURLString(own_.url("/r")),
                                                             delegate, nullptr));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->done; }));
    // "willRedirect" comes after the failure that sets done, so the loop runs a little longer
    // before the list is compared.
    platform::testing::spinMain(0.1);
    // The failure carries -1 and not the status of the redirect answer.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"shouldRedirect", "fail -1", "willRedirect"}));
    EXPECT_FALSE(connection->isInProgress());
}

TEST_F(FetchFixture, NonUTF8BodyArrivesAsNoText) {
    Route route;
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the body
    // cannot be decoded.
    route.body = std::string("\xc3\x28", 2);
    own_.route("/b", route);
    auto connection = DVAURLConnection::create();
    auto delegate = std::make_shared<RecordingConnectionDelegate>();
    ASSERT_TRUE(connection->startWithRequestURLDelegateError(platform::URLRequest::withURLString(own_.url("/b")),
                                                             delegate, nullptr));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->done; }));
    // The load still counts as finished, not failed. This check is needed because body would be
    // empty after a failure too.
    EXPECT_EQ(delegate->events.back(), "finish");
    EXPECT_FALSE(delegate->body);
}

// The reference ad server over HTTPS: a banner answer with its "x-zoro-" headers, through two redirects.
TEST(ReferenceServerFetchTest, BannerResponseThroughRedirectsFillsTheAd) {
    platform::Error error;
    auto server = adserver::AdServer::start({}, &error);
    ASSERT_TRUE(server) << error.description();
    // The HTTPS fetch below depends on this certificate being trusted, so it is added before the
    // request is made.
    ASSERT_TRUE(platform::TrustSettings::shared().addTrustedCertificatesPEM(server->certificatePEM()));
    // Points the ads base URL at the local server for this test; the call with nullopt at the end
    // takes the setting away again.
    platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, server->baseURL());
    // Set before the fetch, since these values are what the checks below look for: two redirects,
    // a reload interval of 45 and the two extra headers.
    server->setScenario(*platform::jsonParse(R"({"ad": {"redirects": 2, "refresh_rate": 45,
        "headers": {"x-zoro-use-https": "1", "x-zoro-orientation": "portrait"}}})"));

    auto delegate = std::make_shared<RecordingFetcherDelegate>();
    auto fetcher = DVAAdFetcher::create();
    auto request = dva_requestForURL(
        platform::URL::create(server->baseURL() + adserver::kAdPath + "?slotname=unit-1&sz=320x50"), std::nullopt,
        std::nullopt, std::nullopt);
    ASSERT_TRUE(fetcher->fetchRequestURLDelegateError(*request, delegate, nullptr));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->calls > 0; }));
    // The delegate is called for a failure as well, so the error is ruled out before the ad is
    // read.
    ASSERT_FALSE(delegate->error) << delegate->error->description();
    const auto& ad = *delegate->ad;
    EXPECT_EQ(ad.responseType(), DVAAdResponseType::HTML);
    ASSERT_TRUE(ad.adHTML());
    EXPECT_FALSE(ad.adHTML()->empty());
    EXPECT_EQ(ad.redirects().size(), 2u);
    EXPECT_EQ(ad.customAdSizeString(), "320x50");
    EXPECT_EQ(ad.reloadInterval(), 45);
    EXPECT_EQ(ad.supportedOrientations(), 6u);
    EXPECT_EQ(ad.clickURLs().size(), 1u);
    EXPECT_EQ(ad.impressionURLs().size(), 1u);
    // The use-https header shows up in the standard user defaults and not in the ad, so its effect
    // reaches beyond this one answer.
    EXPECT_EQ(platform::UserDefaults::standard()->objectForKey(kDVAUseHTTPSDefaultsKey), platform::Value(true));
    platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, std::nullopt);
    server->stop();
}

} // namespace
} // namespace fetchtest
