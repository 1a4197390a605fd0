// An ad view in a real web view against the reference server: every
// sub-resource of the ad's page passes the SDK's URL protocol and is
// recorded, the page's "mraid.js" is answered with the SDK's script, and
// the record goes to the ad's report URL when the ad view goes away.
#include "../core/BridgeTestSupport.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/net/DVASafeBrowsingReporter.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewResourceCollection.h"
#include "sdk/render/DVAMRAIDInterceptor.h"
#include "sdk/render/DVAURLProtocol.h"
#include "sdk/web/DVAUIKitWebView.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The reference server at the deployment's address (BridgeTest): the
// process-wide MRAID interceptor, made here at the latest, names the
// deployment's scripts for good.
class AdViewSafeBrowsingTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        expandedBannerScript_ = DVAMRAIDInterceptor::sharedInstance()->expandedBannerImplementationURLString();
        scripts_.route("/mraid-impl.js", [](const platform::testing::RecordedRequest&) {
            platform::testing::Route route = platform::testing::Route::text("window.kestraneMRAID = 'sdk';");
            route.contentType = "application/javascript";
            return route;
        });
        DVAMRAIDInterceptor::sharedInstance()->setExpandedBannerImplementationURLString(scripts_.url("/mraid-impl.js"));
        DVARegisterURLProtocol();
    }
    // The process-wide interceptor gets its script back: this test's script
    // server goes with the test, and later tests' ad views load the script.
    void TearDown() override {
        platform::UserDefaults::standard()->removeObjectForKey(kDVASafeBrowsingResponseKey);
        if (expandedBannerScript_) DVAMRAIDInterceptor::sharedInstance()->setExpandedBannerImplementationURLString(expandedBannerScript_);
        BridgeTest::TearDown();
    }

    std::string base() const { return server_->baseURL(); }
    std::string page() const { return base() + "/mads/zma?slotname=unit%2Fbanner"; }
    std::vector<std::string> subresources() const {
        return {base() + "/sink/creative/mraid.js", base() + "/click?adurl=" + base() + "/sink/after-redirect.js",
                base() + "/sink/pixel.png", base() + "/sink/style.css"};
    }

    std::shared_ptr<DVAAd> ad(bool intercept) const {
        const auto paths = subresources();
        auto ad = DVAAd::create();
        ad->setAdURL(platform::URL::create(page()));
        ad->setAdBaseURL(platform::URL::create(page()));
        ad->setAdHTML("<!DOCTYPE html><html><head><script src=\"" + paths[0] + "\"></script><script src=\"" + paths[1] +
                      "\"></script><link rel=\"stylesheet\" href=\"" + paths[3] + "\"></head><body><img src=\"" + paths[2] +
                      "\"></body></html>");
        ad->setSafeBrowsingReporter(DVASafeBrowsingReporter::createWithDictionary(
            {{"click_string", "click-e2e"}, {"report_url", base() + "/safebrowsing"}, {"non_malicious_reporting_enabled", intercept}}));
        return ad;
    }

    std::shared_ptr<DVAAdView> showAd(const std::shared_ptr<DVAAd>& ad) {
        auto adView = DVAAdView::create(platform::Rect(0, 0, 320, 50));
        adView->setAd(ad);
        EXPECT_TRUE(platform::testing::runMainUntil([&] { return adView->hasLoadedAtLeastOnce(); }));
        return adView;
    }

    // The URLs recorded for the ad view once every sub-resource is there.
    std::set<std::string> recordedURLs(const std::shared_ptr<DVAAdView>& adView) {
        std::set<std::string> urls;
        platform::testing::runMainUntil(
            [&] {
                urls.clear();
                auto collection = DVAAdURLStash::sharedInstance()->collectionForAdViewKey(adView);
                if (!collection) return false;
                const platform::Dictionary report = collection->dictionaryRepresentation();
                for (const auto& entry : *report.get("resources").asArray()) urls.insert(entry["url"].stringValue());
                return urls.size() >= 6;
            },
            30.0);
        return urls;
    }

    // Whether the page's "mraid.js" ran the SDK's script (waits for the page's scripts).
    static bool ranTheSDKsMRAIDScript(const std::shared_ptr<DVAAdView>& adView) {
        auto webView = std::static_pointer_cast<DVAUIKitWebView>(adView->webView())->platformWebView();
        return platform::testing::runMainUntil(
            [&] { return webView->stringByEvaluatingJavaScriptFromString("String(window.kestraneMRAID)") == "sdk"; });
    }

    // Lets the ad view go and waits for the report it sends as it goes: it
    // reaches this test's server, not the next test's at the same address.
    bool releaseAndAwaitReport(std::shared_ptr<DVAAdView>& adView) {
        adView.reset();
        return platform::testing::runMainUntil([&] { return server_->hitCount("/safebrowsing") == 1; });
    }

    platform::testing::LoopbackServer scripts_;
    std::optional<std::string> expandedBannerScript_;  // the interceptor's own, put back when the test ends
};

TEST_F(AdViewSafeBrowsingTest, TakenOverSubresourcesAreRecordedAndReportedWhenTheAdViewGoes) {
    platform::UserDefaults::standard()->setObjectForKey(std::string("1"), kDVASafeBrowsingResponseKey);
    auto adView = showAd(ad(true));
    const auto paths = subresources();
    std::set<std::string> expected(paths.begin(), paths.end());
    expected.insert(page());
    expected.insert(base() + "/sink/after-redirect.js");
    EXPECT_EQ(recordedURLs(adView), expected);

    // The page ran the SDK's script in place of its own "mraid.js".
    EXPECT_TRUE(ranTheSDKsMRAIDScript(adView));
    EXPECT_EQ(server_->hitCount("/sink/creative/mraid.js"), 0u);
    // The proxied requests reached the server and the redirect was followed.
    // (The engine asks for some sub-resources twice, with or without the
    // protocol; that each ask loads once is the loading-system tests' part.)
    EXPECT_GE(server_->hitCount("/click"), 1u);
    EXPECT_GE(server_->hitCount("/sink/after-redirect.js"), 1u);
    EXPECT_GE(server_->hitCount("/sink/pixel.png"), 1u);

    ASSERT_TRUE(releaseAndAwaitReport(adView));
    platform::Error error;
    auto report = platform::jsonParse(server_->hits("/safebrowsing")[0].body, &error);
    ASSERT_TRUE(report && report->isDictionary());
    EXPECT_EQ((*report)["creative_properties"]["click_string"].stringValue(), "click-e2e");
    std::size_t withResponse = 0;
    const platform::Value resources = (*report)["resources"];
    for (const auto& entry : *resources.asArray()) {
        if (!entry["response"]["firstline"].isNull()) ++withResponse;
        EXPECT_EQ(entry["response"]["remote_ip"].stringValue(), platform::base64Encode(std::string_view("127.0.0.1")))
            << entry["url"].stringValue();
    }
    EXPECT_GE(withResponse, 5u);  // the document and every proxied sub-resource
}

TEST_F(AdViewSafeBrowsingTest, SubresourcesAreRecordedAlsoWhenNotTakenOver) {
    auto adView = showAd(ad(false));
    std::set<std::string> urls = recordedURLs(adView);
    for (const std::string& path : subresources()) EXPECT_EQ(urls.count(path), 1u) << path;
    // Only the script substitution takes a request over.
    EXPECT_TRUE(ranTheSDKsMRAIDScript(adView));
    EXPECT_GE(server_->hitCount("/sink/pixel.png"), 1u);
    // The record goes to the report URL all the same.
    EXPECT_TRUE(releaseAndAwaitReport(adView));
}

} // namespace
