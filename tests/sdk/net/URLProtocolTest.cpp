// The SDK's URL protocol, driven through the platform's URL loading system
// as a web view's sub-resources are: requests of an ad view's document are
// reported to the stash, taken over when the stash or the MRAID script asks
// for it, sent on once, and their redirects go back to the loading system.
#include "SafeBrowsingTestSupport.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "platform/testing/LoopbackServer.h"
#include "sdk/render/DVAMRAIDInterceptor.h"
#include "sdk/render/DVAURLProtocol.h"

#include <gtest/gtest.h>

namespace {

using platform::testing::LoopbackServer;
using platform::testing::Route;

struct Result {
    bool done = false;
    int status = 0;
    std::string body;
    std::optional<platform::Error> error;
};

class URLProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        DVARegisterURLProtocol();
        DVARegisterURLProtocol();  // once per process, however often called
        server_.route("/page", Route::text("<html></html>"));
        server_.route("/a.js", Route::text("var a;"));
        server_.route("/hop", Route::redirect("/a.js"));
        server_.route("/loop", Route::redirect("/loop"));
        server_.route("/impl/mraid.js", Route::text("window.mraid = {};"));
        adView_->setAd(sbtest::adWithReporter(sbtest::reporter("https://127.0.0.1:9/sb", true), page()));
    }
    void TearDown() override { platform::UserDefaults::standard()->removeObjectForKey(kDVASafeBrowsingResponseKey); }

    std::string page() const { return server_.url("/page"); }

    // Loads the request the way the web engine loads a page's sub-resource.
    Result load(platform::URLRequest request) {
        auto result = std::make_shared<Result>();
        platform::URLConnection::sendAsynchronousRequest(
            request, platform::OperationQueue::main(),
            [result](const platform::URLResponsePtr& response, const std::optional<platform::Data>& data,
                     const std::optional<platform::Error>& error) {
                if (auto http = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response))
                    result->status = http->statusCode();
                if (data) result->body.assign(data->begin(), data->end());
                result->error = error;
                result->done = true;
            });
        EXPECT_TRUE(sbtest::waitFor([&] { return result->done; }));
        return *result;
    }

    // The URLs the ad view's record holds, in order.
    std::vector<std::string> recorded() {
        std::vector<std::string> urls;
        for (const auto& entry : sbtest::resources(sbtest::collectionOf(adView_)->dictionaryRepresentation()))
            urls.push_back(entry["url"].stringValue());
        return urls;
    }
    std::size_t hits(const std::string& path) {
        std::size_t count = 0;
        for (const auto& request : server_.requests()) count += request.path == path;
        return count;
    }

    LoopbackServer server_;
    std::shared_ptr<DVAAdView> adView_ = sbtest::bareAdView();
};

TEST_F(URLProtocolTest, EveryRequestOfTheDocumentIsReportedAlsoWhenNotTakenOver) {
    Result result = load(sbtest::request(server_.url("/a.js"), page()));
    EXPECT_EQ(result.body, "var a;");
    EXPECT_EQ(hits("/a.js"), 1u);
    EXPECT_EQ(recorded(), (std::vector<std::string>{page(), server_.url("/a.js")}));
    // Not taken over: no response was recorded for it.
    EXPECT_TRUE(sbtest::resources(sbtest::collectionOf(adView_)->dictionaryRepresentation())[1]["response"]["firstline"].isNull());
    // A request of no ad view's document is nobody's business.
    load(sbtest::request(server_.url("/a.js"), server_.url("/elsewhere")));
    EXPECT_EQ(recorded().size(), 2u);
}

TEST_F(URLProtocolTest, ATakenRequestIsSentOnOnceAndRecordedWithItsResponse) {
    platform::UserDefaults::standard()->setObjectForKey(std::string("1"), kDVASafeBrowsingResponseKey);
    platform::URLRequest request = sbtest::request(server_.url("/a.js"), page());
    ASSERT_TRUE(DVAURLProtocol::canInitWithRequest(request));
    Result result = load(request);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "var a;");
    EXPECT_EQ(hits("/a.js"), 1u);  // the marked inner load was not taken a second time
    platform::Array list = sbtest::resources(sbtest::collectionOf(adView_)->dictionaryRepresentation());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["response"]["firstline"]["code"].integerValue(), 200);
    EXPECT_EQ(list[1]["response"]["body"].stringValue(), platform::base64Encode(std::string_view("var a;")));

    // A marked request is never offered to the protocol.
    platform::URLProtocol::setPropertyForKeyInRequest(true, kDVAURLProtocolHandledKey, request);
    EXPECT_FALSE(DVAURLProtocol::canInitWithRequest(request));
}

TEST_F(URLProtocolTest, RedirectsGoBackToTheLoadingSystemAndLoopsEnd) {
    platform::UserDefaults::standard()->setObjectForKey(std::string("1"), kDVASafeBrowsingResponseKey);
    Result result = load(sbtest::request(server_.url("/hop"), page()));
    EXPECT_EQ(result.body, "var a;");
    EXPECT_EQ(hits("/hop"), 1u);
    EXPECT_EQ(hits("/a.js"), 1u);
    EXPECT_EQ(recorded(), (std::vector<std::string>{page(), server_.url("/hop"), server_.url("/a.js")}));
    platform::Array list = sbtest::resources(sbtest::collectionOf(adView_)->dictionaryRepresentation());
    EXPECT_EQ(list[1]["response"]["firstline"]["code"].integerValue(), 302);

    result = load(sbtest::request(server_.url("/loop"), page()));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, platform::URLErrorHTTPTooManyRedirects);
}

TEST_F(URLProtocolTest, ThePagesMRAIDScriptIsAnsweredFromTheSDKsOwn) {
    DVAMRAIDInterceptor::sharedInstance()->setExpandedBannerImplementationURLString(server_.url("/impl/mraid.js"));
    Result result = load(sbtest::request(server_.url("/creative/mraid.js"), page()));
    EXPECT_EQ(result.body, "window.mraid = {};");
    EXPECT_EQ(hits("/creative/mraid.js"), 0u);
    // The implementation script itself is not substituted again.
    EXPECT_FALSE(DVAURLProtocol::canInitWithRequest(sbtest::request(server_.url("/impl/mraid.js"), page())));
    // Off when the interceptor is.
    DVAMRAIDInterceptor::sharedInstance()->setEnabled(false);
    EXPECT_FALSE(DVAURLProtocol::canInitWithRequest(sbtest::request(server_.url("/creative/mraid.js"), page())));
    DVAMRAIDInterceptor::sharedInstance()->setEnabled(true);
}

TEST_F(URLProtocolTest, OddSchemesAreReportedAndFailWithoutHarm) {
    platform::UserDefaults::standard()->setObjectForKey(std::string("1"), kDVASafeBrowsingResponseKey);
    Result result = load(sbtest::request("ftp://127.0.0.1:9/file", page()));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, platform::URLErrorUnsupportedURL);
    EXPECT_EQ(recorded().back(), "ftp://127.0.0.1:9/file");
}

} // namespace
