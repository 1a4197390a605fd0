// The ad URL stash: which ad view a request belongs to, loading counts, the
// interception switch, and the safe-browsing reports it sends (to the
// reference server's sink) when an ad view moves on or goes away.
#include "SafeBrowsingTestSupport.h"

#include "adserver/lib/AdServer.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/TrustSettings.h"
#include "platform/testing/LoopbackServer.h"

#include <gtest/gtest.h>

namespace {

using sbtest::request;

class AdURLStashTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Error error;
        server_ = adserver::AdServer::start({}, &error);
        ASSERT_TRUE(server_) << error.description();
        platform::TrustSettings::shared().addTrustedCertificatesPEM(server_->certificatePEM());
    }
    void TearDown() override { platform::UserDefaults::standard()->removeObjectForKey(kDVASafeBrowsingResponseKey); }

    std::string page() const { return server_->baseURL() + "/mads/zma?slotname=unit"; }
    std::string sinkURL(const std::string& scheme = "https") const {
        return (scheme == "https" ? server_->baseURL() : server_->httpBaseURL()) + "/safebrowsing";
    }
    std::vector<platform::Dictionary> reports(const std::string& scheme = "https") const {
        std::vector<platform::Dictionary> found;
        for (const adserver::Hit& hit : server_->hits("/safebrowsing")) {
            if (hit.scheme != scheme) continue;
            platform::Error error;
            auto value = platform::jsonParse(hit.body, &error);
            EXPECT_TRUE(value && value->isDictionary()) << hit.body;
            if (value && value->isDictionary()) found.push_back(*value->asDictionary());
        }
        return found;
    }

    std::shared_ptr<DVAAdURLStash> stash_ = DVAAdURLStash::sharedInstance();
    std::unique_ptr<adserver::AdServer> server_;
};

TEST_F(AdURLStashTest, RequestsAreTiedToTheAdViewOfTheirMainDocument) {
    auto first = sbtest::bareAdView();
    auto second = sbtest::bareAdView();
    // No main document: not recorded, never the ad view's.
    stash_->adViewWillLoadURLRequest(first, request(page(), ""));
    EXPECT_FALSE(sbtest::collectionOf(first));

    stash_->adViewWillLoadURLRequest(first, request(page(), page()));
    EXPECT_EQ(stash_->adViewForURLRequest(request("https://127.0.0.1:9/x.js", page())).lock(), first);
    // Two ad views cannot share a document: the later request wins it.
    stash_->adViewWillLoadURLRequest(second, request(page() + "#top", page()));
    EXPECT_EQ(stash_->adViewForURLRequest(request("https://127.0.0.1:9/x.js", page())).lock(), second);
    // Moving to another document gives up the previous one.
    stash_->adViewWillLoadURLRequest(second, request(page(), page() + "&next=1"));
    EXPECT_TRUE(stash_->adViewForURLRequest(request("https://127.0.0.1:9/x.js", page())).expired());
    EXPECT_EQ(stash_->adViewForURLRequest(request("https://127.0.0.1:9/x.js", page() + "&next=1")).lock(), second);

    // An ad view that went away is not found (and its entries go).
    second.reset();
    EXPECT_TRUE(stash_->adViewForURLRequest(request("https://127.0.0.1:9/x.js", page() + "&next=1")).expired());
}

TEST_F(AdURLStashTest, LoadingCountsFollowStartsAndFinishes) {
    auto adView = sbtest::bareAdView();
    EXPECT_FALSE(stash_->hasLoadingAd());
    for (int i = 0; i < 3; ++i) stash_->adViewDidStartLoad(adView);
    stash_->adViewDidFinishLoad(adView);
    stash_->adViewDidFinishLoad(adView);
    EXPECT_TRUE(stash_->hasLoadingAd());
    stash_->adViewDidFinishLoad(adView);
    EXPECT_FALSE(stash_->hasLoadingAd());
    stash_->adViewDidFinishLoad(adView);  // one finish too many changes nothing
    EXPECT_FALSE(stash_->hasLoadingAd());
}

TEST_F(AdURLStashTest, RequestsAreInterceptedOnlyWithTheConstantAndTheAdsConsent) {
    struct Case {
        const char* constant;  // nullptr: unset
        bool adAllows;
        bool intercepted;
    };
    const Case cases[] = {{nullptr, true, false}, {"1", false, false}, {"0", true, false}, {"1", true, true}, {"true", true, true}};
    for (const Case& c : cases) {
        auto defaults = platform::UserDefaults::standard();
        if (c.constant) defaults->setObjectForKey(std::string(c.constant), kDVASafeBrowsingResponseKey);
        else defaults->removeObjectForKey(kDVASafeBrowsingResponseKey);
        auto adView = sbtest::bareAdView();
        const std::string base = page() + "&case=" + std::to_string(&c - cases);
        adView->setAd(sbtest::adWithReporter(sbtest::reporter(sinkURL(), c.adAllows), base));
        EXPECT_EQ(stash_->shouldInterceptRequest(request("https://127.0.0.1:9/x.js", base)), c.intercepted)
            << (c.constant ? c.constant : "unset") << " " << c.adAllows;
        // Another document is never intercepted.
        EXPECT_FALSE(stash_->shouldInterceptRequest(request("https://127.0.0.1:9/x.js", base + "&other=1")));
    }
}

TEST_F(AdURLStashTest, NewContentSendsTheRecordOfThePreviousAd) {
    auto adView = sbtest::bareAdView();
    auto ad = sbtest::adWithReporter(sbtest::reporter(sinkURL(), false, {"X-Trace"}), page());
    ad->setOriginalRequest(request(page(), "", {{"Cookie", "id=secret"}, {"X-Trace", "t"}, {"Accept", "text/html"}}));
    ad->setResponseHeaders(platform::Dictionary{{"x-zoro-ad-type", "html"}});
    // A clickthrough before anything was recorded is dropped.
    stash_->adViewDidClickThroughToURL(adView, platform::URL::create("https://127.0.0.1:9/early"));
    adView->setAd(ad);
    // The record takes the ad's settings on the main thread.
    ASSERT_TRUE(sbtest::waitFor([&] {
        auto collection = sbtest::collectionOf(adView);
        return collection && collection->dictionaryRepresentation().contains("creative_properties");
    }));
    stash_->adViewWillLoadURLRequest(adView, request(server_->baseURL() + "/sink/pixel.png", page()));
    stash_->adViewDidClickThroughToURL(adView, platform::URL::create(server_->baseURL() + "/mads/landing"));

    // The next ad (without settings) sends the record of the first.
    adView->setAd(sbtest::adWithReporter(nullptr, page()));
    ASSERT_TRUE(sbtest::waitFor([&] { return reports().size() == 1; }));
    platform::Dictionary report = reports()[0];
    EXPECT_EQ(report.get("type").integerValue(), 11);
    EXPECT_EQ(report.get("creative_properties")["click_string"].stringValue(), "click-42");
    EXPECT_EQ(report.get("click_url").stringValue(), server_->baseURL() + "/mads/landing");
    platform::Array list = sbtest::resources(report);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["url"].stringValue(), page());
    const platform::Dictionary* response = list[0]["response"].asDictionary();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->get("firstline")["code"].integerValue(), 200);
    EXPECT_EQ(response->get("body").stringValue(), platform::base64Encode(std::string_view("<html>ad</html>")));
    EXPECT_EQ(response->get("remote_ip").stringValue(), platform::base64Encode(std::string_view("127.0.0.1")));
    const platform::Array* headers = list[0]["request"]["headers"].asArray();
    ASSERT_TRUE(headers);
    ASSERT_EQ(headers->size(), 1u);  // "Cookie" always, "X-Trace" by the ad's settings
    EXPECT_EQ((*headers)[0]["name"].stringValue(), platform::base64Encode(std::string_view("Accept")));
    EXPECT_EQ(list[1]["parent_id"].integerValue(), 0);
    EXPECT_EQ(list[2]["ad_resource_type"].integerValue(), 2);

    // The second ad had no settings: its ad view going away sends nothing.
    adView.reset();
    auto other = sbtest::bareAdView();
    other->setAd(sbtest::adWithReporter(sbtest::reporter(sinkURL()), page() + "&other=1"));
    other.reset();
    ASSERT_TRUE(sbtest::waitFor([&] { return reports().size() == 2; }));
    EXPECT_EQ(reports()[1]["url"].stringValue(), platform::URL::create(page() + "&other=1")->absoluteString());
}

TEST_F(AdURLStashTest, ReportsGoToHttpsOnlyAndAServerThatNeverAnswersBlocksNothing) {
    platform::testing::LoopbackServer silent(platform::testing::LoopbackServer::Scheme::HTTPS);
    platform::TrustSettings::shared().addTrustedCertificatesPEM(silent.certificatePEM());
    platform::testing::Route never;
    never.neverAnswer = true;
    silent.route("/never", never);

    for (const std::string& reportURL : {sinkURL("http"), silent.url("/never"), sinkURL()}) {
        auto adView = sbtest::bareAdView();
        adView->setAd(sbtest::adWithReporter(sbtest::reporter(reportURL), page() + "&to=" + reportURL));
    }
    // The reports went out in this order; the https sink's arrives although
    // the silent server holds the one before it.
    ASSERT_TRUE(sbtest::waitFor([&] { return reports().size() == 1; }));
    EXPECT_TRUE(sbtest::waitFor([&] { return silent.requestCount() == 1; }));
    EXPECT_TRUE(reports("http").empty());
    // The stash answers meanwhile.
    auto adView = sbtest::bareAdView();
    stash_->adViewWillLoadURLRequest(adView, request(page(), page()));
    EXPECT_EQ(stash_->adViewForURLRequest(request(page(), page())).lock(), adView);
}

} // namespace
