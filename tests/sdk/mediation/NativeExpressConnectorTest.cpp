// The native express connector: the asset JSON of a network's native ad, and
// a native express ad view served through a waterfall whose network answers
// with a native ad that the network's HTML template renders. The rendered
// view is the network's ad once its page has loaded; a page that fails fails
// the network. Web views: under xvfb-run.
#include "tests/sdk/mediation/MediatedNativeAdSupport.h"
#include "tests/sdk/mediation/MediationTestSupport.h"
#include "tests/sdk/render/AdPageBystanders.h"

#include "platform/foundation/URL.h"
#include "sdk/formats/DVAMAdNetworkConnectorNativeExpressAd.h"
#include "sdk/formats/DVANativeExpressAdView.h"
#include "sdk/values/DVARequestError.h"

using namespace mediationtest;

namespace {

DVANativeAdImagePtr imageAt(const std::string& url) { return DVANativeAdImage::createWithURLScale(platform::URL::create(url), 1); }

std::shared_ptr<DVAMAdNetworkConnectorNativeExpressAd> connectorFor(const std::string& networkJSON) {
    platform::Error error;
    auto config = DVAMConfig::create("unit/express", dictionary(response({networkJSON})), &error);
    EXPECT_TRUE(config) << error.localizedDescription();
    return DVAMAdNetworkConnectorNativeExpressAd::create(config, config->adNetworkConfigs().front());
}

TEST(NativeExpressConnectorTest, AssetJSONFollowsTheNetworkAdsKind) {
    auto connector = connectorFor(network("a", kTestAdapter, R"("template_ids": ["2", 7])"));
    auto appInstall = std::make_shared<NetworkAppInstallAd>();
    appInstall->image = imageAt("https://img.example/icon.png");
    auto content = std::make_shared<NetworkContentAd>();
    content->image = imageAt("https://img.example/logo.png");
    content->actionText.reset();
    auto both = std::make_shared<NetworkBothAd>();
    both->image = imageAt("https://img.example/both.png");
    auto imageless = std::make_shared<NetworkAppInstallAd>();
    imageless->image = testImage();  // an image without a URL
    imageless->headlineText.reset();

    struct Case {
        const char* name;
        std::shared_ptr<DVAMediatedNativeAdProtocol> ad;
        std::optional<std::string> json;
    };
    const Case cases[] = {
        {"app install", appInstall,
         R"({"assets":{"body":"Body","call_to_action":"Install","extras":{"extra":"x"},"headline":"Headline",)"
         R"("icon":"https://img.example/icon.png","images":["https://img.example/icon.png"],"price":"Free",)"
         R"("star_rating":"4","store":"Store"},"template_id":["2",7]})"},
        {"content", content,
         R"({"assets":{"advertiser":"Advertiser","body":"Body","extras":{"extra":"x"},"headline":"Headline",)"
         R"("icon":"https://img.example/logo.png","images":["https://img.example/logo.png"]},"template_id":["2",7]})"},
        // Read as a content ad: no store fields, and no advertiser to give.
        {"both kinds", both,
         R"({"assets":{"body":"Body","call_to_action":"Install","extras":{"extra":"x"},"headline":"Headline",)"
         R"("icon":"https://img.example/both.png","images":["https://img.example/both.png"]},"template_id":["2",7]})"},
        // The store fields alone make the assets; images without a URL are left out.
        {"no urls", imageless,
         R"({"assets":{"body":"Body","call_to_action":"Install","extras":{"extra":"x"},"price":"Free",)"
         R"("star_rating":"4","store":"Store"},"template_id":["2",7]})"},
        {"no kind", std::make_shared<NetworkPlainAd>(), std::nullopt},
        {"custom template", std::make_shared<NetworkCustomTemplateAd>(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto json = connector->assetsFromMediatedNativeAd(c.ad);
        if (!c.json) {
            EXPECT_FALSE(json) << c.name << ": " << json.value_or("");
            continue;
        }
        ASSERT_TRUE(json) << c.name;
        // Compared as values: key order is the writer's.
        EXPECT_EQ(platform::jsonParse(*json), platform::jsonParse(*c.json)) << c.name << ": " << *json;
    }
}

class ExpressDelegate : public DVANativeExpressAdViewDelegate {
public:
    bool nativeExpressAdViewDidReceiveAd(const std::shared_ptr<DVANativeExpressAdView>&) override {
        events.emplace_back("received");
        return true;
    }
    bool nativeExpressAdViewDidFailToReceiveAdWithError(const std::shared_ptr<DVANativeExpressAdView>&,
                                                        const platform::Error& error) override {
        events.emplace_back("failed");
        failures.push_back(error);
        return true;
    }
    std::vector<std::string> events;
    std::vector<platform::Error> failures;
};

class NativeExpressMediationTest : public MediationSlotTest {
protected:
    NativeExpressMediationTest() : MediationSlotTest("unit/express") {}
    void SetUp() override {
        MediationSlotTest::SetUp();
        TestAdapter::nativeAdapters() = {kTestAdapter, kSecondTestAdapter};
        view_ = DVANativeExpressAdView::createWithAdSize(kDVAAdSizeMediumRectangle);
        view_->bannerView()->setAdUnitID(std::string("unit/express"));
        view_->setDelegate(delegate_);
    }
    std::string expressNetwork(const std::string& id, const std::string& adapter,
                               const std::string& body = "<div id='ad'>native</div>") {
        return network(id, adapter,
                       R"("template_ids": ["2"], "ad_base_url": ")" + server_->baseURL() +
                           R"(/", "html_template": "<html><body>)" + body + R"(</body></html>")");
    }
    void serve(const std::string& mediation) {
        auto ad = DVAAd::create();
        ad->setResponseType(DVAAdResponseType::Mediation);
        ad->setAdHTML(mediation);
        view_->bannerView()->slot()->processMediationAdResponse(ad);
    }
    std::shared_ptr<DVAMAdNetworkConnectorNativeExpressAd> requesting() const {
        return std::dynamic_pointer_cast<DVAMAdNetworkConnectorNativeExpressAd>(
            DVAMAdManager::ofSlot(*view_->bannerView()->slot())->requestingConnector());
    }

    platform::testing::ManualClockScope clock_;
    std::shared_ptr<DVANativeExpressAdView> view_;
    std::shared_ptr<ExpressDelegate> delegate_ = std::make_shared<ExpressDelegate>();
};

TEST_F(NativeExpressMediationTest, TheRenderedTemplateIsTheNetworksAdOnceItsPageHasLoaded) {
    std::vector<std::string> asked;
    TestAdapter::scripts()[kTestAdapter] = [&](TestAdapter& adapter) {
        asked = adapter.calls;
        auto ad = std::make_shared<NetworkAppInstallAd>();
        ad->image = imageAt("https://img.example/icon.png");
        adapter.deliverNativeAd(ad);
    };
    serve(response({expressNetwork("a", kTestAdapter)}));
    auto connector = requesting();
    ASSERT_TRUE(connector);
    EXPECT_EQ(asked, std::vector<std::string>{"native 2"}) << "the template ids are the native ad types";
    EXPECT_EQ(connector->nativeAdConnector()->adapter(), connector->adapter()) << "one adapter for both connectors";
    ASSERT_TRUE(connector->adView()) << "the connector keeps the view it renders";
    ASSERT_TRUE(connector->assetsJSON());

    // No time-out decides: the manual clock stands still while the page loads.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !delegate_->events.empty(); }, 60.0));
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"received"});
    EXPECT_EQ(view_->bannerView()->slot()->mediationConnector(), connector);
    EXPECT_EQ(view_->bannerView()->rootAdView(), connector->adView());
}

TEST_F(NativeExpressMediationTest, APageThatFailsOrAdWithoutAssetsFailsTheNetwork) {
    // The first network's ad has assets of no kind; the second's page fails.
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) {
        adapter.deliverNativeAd(std::make_shared<NetworkPlainAd>());
    };
    TestAdapter::scripts()[kSecondTestAdapter] = [](TestAdapter& adapter) {
        adapter.deliverNativeAd(std::make_shared<NetworkContentAd>());
    };
    serve(response({expressNetwork("a", kTestAdapter), expressNetwork("b", kSecondTestAdapter)}));
    auto second = requesting();
    ASSERT_TRUE(second);
    EXPECT_EQ(TestAdapter::made(kSecondTestAdapter).size(), 1u) << "the first network failed at once";
    auto adView = second->adView();
    ASSERT_TRUE(adView);
    // A failure of a view the connector no longer renders changes nothing.
    second->adViewDidFailLoadWithError(DVAAdView::create(platform::Rect{}), platform::Error("test", 1));
    EXPECT_EQ(requesting(), second);
    second->adViewDidFailLoadWithError(adView, platform::Error("test", 1));
    EXPECT_FALSE(second->adView());
    // A late load of the failed page is not taken either.
    second->adViewDidFinishLoad(adView);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !delegate_->events.empty(); }));
    platform::testing::spinMain(0.2);
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"failed"});
    EXPECT_EQ(delegate_->failures[0].code, kDVAErrorMediationNoFill);
}

// The template's page that went with its web process leaves its view empty:
// before it loaded, the next network is asked at once; once shown, the
// publisher hears the ad fail (code 3) and no other network is asked.
TEST_F(NativeExpressMediationTest, ATemplateWhoseWebProcessEndsFailsItsNetwork) {
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) {
        auto ad = std::make_shared<NetworkAppInstallAd>();
        ad->image = imageAt("https://img.example/icon.png");
        adapter.deliverNativeAd(ad);
    };
    serve(response({expressNetwork("a", kTestAdapter), expressNetwork("b", kTestAdapter),
                    network("c", kSecondTestAdapter)}));
    auto first = requesting();
    ASSERT_TRUE(first && first->adView());
    auto firstView = first->adView();
    // Before its page loaded (the main loop has not run since the load began).
    first->adViewWebContentProcessDidTerminate(firstView, platform::Error("WebKitWebProcess", 1));
    auto second = requesting();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    first->adViewDidFinishLoad(firstView);
    EXPECT_TRUE(delegate_->events.empty()) << "the ended page is not the network's ad";

    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !delegate_->events.empty(); }, 60.0));
    EXPECT_EQ(view_->bannerView()->rootAdView(), second->adView());
    platform::testing::killWebProcesses();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate_->events.size() == 2; }, 60.0));
    platform::testing::spinMain(0.3);
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"received", "failed"}));
    EXPECT_EQ(delegate_->failures[0].code, kDVAErrorServerError);
    EXPECT_TRUE(TestAdapter::made(kSecondTestAdapter).empty());
}

// The template's page runs in a web process of its own, under the watches of
// an ad's page: one that loops once shown is ended alone (within the liveness
// bound, or the hang check's grace on a machine too busy to give it a core),
// and the publisher hears the ad fail, while the SDK core page, another ad
// and the pages of the shared process go on in their processes.
TEST_F(NativeExpressMediationTest, ATemplateThatLoopsIsEndedAloneAndItsAdFails) {
    adpagetest::AdPageBystanders bystanders;
    ASSERT_TRUE(bystanders.load());
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) {
        auto ad = std::make_shared<NetworkAppInstallAd>();
        ad->image = imageAt("https://img.example/icon.png");
        adapter.deliverNativeAd(ad);
    };
    serve(response({expressNetwork("a", kTestAdapter,
                                   "<div id='ad'>native</div><script>window.addEventListener('load', function () { "
                                   "setTimeout(function () { for (;;) {} }, 100); })</script>"),
                    network("c", kSecondTestAdapter)}));
    const double grace = platform::WebEngine::shared().hangGracePeriod().count();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate_->events.size() == 2; },
                                                grace + platform::testing::kEventWaitSeconds));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"received", "failed"}));
    EXPECT_EQ(delegate_->failures[0].code, kDVAErrorServerError);
    EXPECT_TRUE(TestAdapter::made(kSecondTestAdapter).empty());
    EXPECT_TRUE(bystanders.goOn());
}

TEST_F(NativeExpressMediationTest, AFailureTheInnerConnectorMeetsFailsTheNetworkAtOnce) {
    // The adapter of the first network fetches no native ads (code 11 from the inner connector).
    TestAdapter::nativeAdapters() = {kSecondTestAdapter};
    TestAdapter::scripts()[kSecondTestAdapter] = [](TestAdapter&) {};
    serve(response({expressNetwork("a", kTestAdapter), expressNetwork("b", kSecondTestAdapter)}));
    EXPECT_EQ(TestAdapter::made(kSecondTestAdapter).size(), 1u) << "no time-out was needed";
    EXPECT_TRUE(delegate_->events.empty());
}

} // namespace
