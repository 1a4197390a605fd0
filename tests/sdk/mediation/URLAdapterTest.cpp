// The URL adapter against the reference servers and the real SDK core page:
// the page answers "ZORO_getAdapterLessMediationAd" for the network, and the
// ad it fetched loads once into the adapter's banner or interstitial through
// the "_ad" / "_useOnce" extras. The page's other answers, a second get on
// the same adapter and answers after stopBeingDelegate. Web views: runs
// under xvfb-run.
#include "tests/sdk/mediation/AdapterTestSupport.h"
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "sdk/ad/DVARequest.h"
#include "sdk/adapters/DVAMAdURLAdapter.h"
#include "sdk/formats/DVABannerView.h"
#include "sdk/startup/DVACategories.h"

using namespace mediationtest;

namespace {

constexpr const char* kURLUnit = "unit/url-network";
constexpr const char* kLoadURLUnit = "unit/url-load-url";
constexpr const char* kInvalidUnit = "unit/url-invalid";

// The network's first request starts the SDK core page in a web process of
// its own, which takes longer than the 10 s a network is given by default on
// a busy machine: these waterfalls give it as long as the tests wait.
constexpr const char* kPatientSettings = R"({"ad_network_timeout_millis": 120000})";

std::string urlNetwork(const std::string& id, const std::string& pubid) {
    return network(id, kDVAMAdURLAdapterClassName, R"("data": {"pubid": ")" + pubid + R"(", "zone": "z1"})");
}

class URLAdapterTest : public MediationSlotTest {
protected:
    URLAdapterTest() : MediationSlotTest("unit/url-outer") {}
    void SetUp() override {
        MediationSlotTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DVACategories::registerClasses();
        owner_->root = platform::ViewController::create();  // the mediated banner presents from it
        // The page reads its scenario when it loads: every unit is set up before the first request.
        server_->setAdUnitScenario(kURLUnit, json(R"({"ad": {"type": "html", "size": "320x50",
            "body": "<html><body style='margin:0;background:#0d47a1;color:#fff'>URL network ad</body></html>"}})"));
        server_->setAdUnitScenario(kLoadURLUnit, json(R"({"get_ad": {"adapterless_reply": "loadAdURL"}})"));
        server_->setAdUnitScenario(kInvalidUnit, json(R"({"get_ad": {"adapterless_reply": "invalidRequest"}})"));
    }
    // An adapter for a network served from `pubid`, with a connector that records its calls.
    std::shared_ptr<RecordingAdapterConnector> connectorFor(const std::string& pubid) {
        auto connector = RecordingAdapterConnector::create(urlNetwork("n1", pubid));
        connector->setUpAdapter();
        EXPECT_TRUE(adapterOf(connector));
        return connector;
    }
    static std::shared_ptr<DVAMAdURLAdapter> adapterOf(const std::shared_ptr<DVAMAdNetworkConnector>& connector) {
        return std::dynamic_pointer_cast<DVAMAdURLAdapter>(connector->adapter());
    }
    void process(const std::string& body) {
        auto ad = DVAAd::create();
        ad->setResponseType(DVAAdResponseType::Mediation);
        ad->setAdHTML(body);
        slot_->processMediationAdResponse(ad);
    }
};

TEST_F(URLAdapterTest, FixedAnswersAndParametersWithoutAnAdObject) {
    auto connector = connectorFor(kURLUnit);
    auto adapter = adapterOf(connector);
    EXPECT_EQ(adapter->adapterVersion(), std::optional<std::string>("1.0.0"));
    EXPECT_EQ(adapter->networkExtrasClass(), std::optional<std::string>("DVAExtras"));
    EXPECT_TRUE(adapter->isBannerAnimationOK(2));
    EXPECT_TRUE(adapter->shouldRespondToSDKCore());
    EXPECT_EQ(adapter->requestedAdType(), DVARequestedAdType::Plain);
    adapter->setRequestID("17");
    auto parameters = adapter->requestParameters();
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->size(), 7u);
    EXPECT_EQ(parameters->get("dovade-ad-url-mediation"), platform::Value("1"));
    EXPECT_EQ(parameters->get("request_id"), platform::Value("17"));
    EXPECT_EQ(parameters->get("network_id"), platform::Value("n1"));
    EXPECT_EQ(parameters->get("data"), json(R"({"pubid": "unit/url-network", "zone": "z1"})"));
    EXPECT_TRUE(parameters->get("lat").isString());
    EXPECT_TRUE(parameters->get("adid").isString());
    const platform::Dictionary* inner = parameters->get("request_param").asDictionary();
    ASSERT_TRUE(inner);
    EXPECT_FALSE(inner->contains("format"));
}

// The page's answers other than an ad, each with its own code; an ad while
// no ad object exists names the request.
TEST_F(URLAdapterTest, CoreAnswersWithoutAnAdFailWithTheirCodes) {
    struct Case {
        const char* name;
        std::function<void(DVAMAdURLAdapter&)> answer;
        std::int64_t code;
        const char* message;
    };
    const Case cases[] = {
        {"ad URL", [](DVAMAdURLAdapter& a) { a.loadAdURLWithParameters({}); }, 1, "Adapter can't load ad URL."},
        {"ad without an ad object", [](DVAMAdURLAdapter& a) { a.loadAdHeaders(DVAAd::create(), std::nullopt); }, 2,
         "Received an ad load request with uninitialized banner ad and interstitial objects. Request ID: 9"},
        {"invalid request", [](DVAMAdURLAdapter& a) { a.invalidJavaScriptRequest(); }, 4,
         "Failed to load ad. Check network connection."},
        {"page failed", [](DVAMAdURLAdapter& a) { a.failedJavaScriptFile(); }, 5,
         "Failed to load ad. Check network connection."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto connector = connectorFor(kURLUnit);
        auto adapter = adapterOf(connector);
        adapter->setRequestID("9");
        test.answer(*adapter);
        ASSERT_EQ(connector->errors.size(), 1u);
        EXPECT_EQ(connector->errors[0].domain, "com.dovade.ads.DVAMAdURLAdapter");
        EXPECT_EQ(connector->errors[0].code, test.code);
        EXPECT_EQ(connector->errors[0].localizedDescription(), test.message);
        // After stopBeingDelegate the same answer is ignored.
        adapter->stopBeingDelegate();
        EXPECT_FALSE(adapter->shouldRespondToSDKCore());
        test.answer(*adapter);
        EXPECT_EQ(connector->errors.size(), 1u);
    }
}

TEST_F(URLAdapterTest, OneAdapterServesOneAdAndAnEmptyAdFails) {
    auto connector = connectorFor(kURLUnit);
    auto adapter = adapterOf(connector);
    adapter->getBannerWithSize(kDVAAdSizeBanner);
    ASSERT_TRUE(adapter->banner());
    EXPECT_EQ(adapter->requestedAdType(), DVARequestedAdType::Banner);
    adapter->loadAdHeaders(nullptr, std::nullopt);
    adapter->getBannerWithSize(kDVAAdSizeBanner);
    adapter->getInterstitial();
    ASSERT_EQ(connector->errors.size(), 3u);
    EXPECT_EQ(connector->errors[0].code, 3);
    EXPECT_EQ(connector->errors[0].localizedDescription(), "Received empty ad.");
    for (int index : {1, 2}) {
        EXPECT_EQ(connector->errors[index].code, 0);
        EXPECT_EQ(connector->errors[index].localizedDescription(), "Adapter already initialized. Create a new instance.");
    }
    EXPECT_FALSE(adapter->interstitial());
    adapter->stopBeingDelegate();
}

// The banner's request parameters carry its format, geometry and smart-size
// marks; "smart_h" only goes with "smart_w".
TEST_F(URLAdapterTest, BannerParametersCarryFormatGeometryAndSmartSizes) {
    struct Case {
        const char* name;
        DVAAdSize size;
        const char* smartWidth;   // nullptr: absent
        const char* smartHeight;  // nullptr: absent
    };
    const Case cases[] = {
        {"fixed size", kDVAAdSizeBanner, nullptr, nullptr},
        {"full width, auto height", kDVAAdSizeSmartBannerPortrait, "full", "auto"},
        {"full width only", DVAAdSize{{0, 50}, DVAAdSizeFlagFullWidth}, "full", nullptr},
        {"auto height only", DVAAdSize{{320, 0}, DVAAdSizeFlagAutoHeight}, nullptr, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto connector = connectorFor(kURLUnit);
        auto adapter = adapterOf(connector);
        adapter->getBannerWithSize(test.size);
        auto parameters = adapter->requestParameters();
        adapter->stopBeingDelegate();
        ASSERT_TRUE(parameters);
        const platform::Dictionary* inner = parameters->get("request_param").asDictionary();
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->get("format"), platform::Value("banner"));
        const platform::Dictionary* frame = inner->get("ad_frame").asDictionary();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->get("w").doubleValue(), adapter->banner()->frame().size.width);
        EXPECT_TRUE(inner->get("ad_bounds").isDictionary());
        EXPECT_EQ(inner->contains("smart_w"), test.smartWidth != nullptr);
        if (test.smartWidth) {
            EXPECT_EQ(inner->get("smart_w"), platform::Value(test.smartWidth));
        }
        EXPECT_EQ(inner->contains("smart_h"), test.smartHeight != nullptr);
        if (test.smartHeight) {
            EXPECT_EQ(inner->get("smart_h"), platform::Value(test.smartHeight));
        }
    }
    auto connector = connectorFor(kURLUnit);
    auto adapter = adapterOf(connector);
    adapter->getInterstitial();
    auto parameters = adapter->requestParameters();
    adapter->stopBeingDelegate();
    EXPECT_EQ(adapter->requestedAdType(), DVARequestedAdType::Interstitial);
    EXPECT_EQ(parameters->get("request_param")["format"], platform::Value("interstitial_mb"));
}

// Through a banner slot's waterfall: the page serves the network's ad, which
// loads into the adapter's banner without a second fetch.
TEST_F(URLAdapterTest, PageServesTheNetworkAndTheBannerLoadsItOnce) {
    process(response({urlNetwork("n1", kURLUnit)}, kPatientSettings));
    ASSERT_TRUE(platform::testing::runMainUntil(
        [&] { return !owner_->views.empty() || !owner_->failures.empty(); }, 60));
    ASSERT_TRUE(owner_->failures.empty()) << owner_->failures[0].localizedDescription();
    auto connector = slot_->mediationManager()->receivedConnector();
    ASSERT_TRUE(connector);
    auto adapter = adapterOf(connector);
    ASSERT_TRUE(adapter && adapter->banner());
    EXPECT_EQ(owner_->views[0], adapter->banner());
    auto inner = adapter->banner()->slot();
    ASSERT_TRUE(inner && inner->ad());
    ASSERT_TRUE(inner->ad()->adHTML());
    EXPECT_NE(inner->ad()->adHTML()->find("URL network ad"), std::string::npos);

    // One fetch, by the page, for the network's unit and marked as adapter-less.
    ASSERT_EQ(server_->hitCount(adserver::kAdPath), 1u);
    const std::string query = server_->hits(adserver::kAdPath)[0].query;
    for (const char* field : {"adapterless=1", "dovade-ad-url-mediation=1", "network_id=n1", "format=banner",
                              "slotname=unit%2Furl-network"})
        EXPECT_NE(query.find(field), std::string::npos) << field << " in " << query;
    // The ad came inline, in extras meant for this one request.
    ASSERT_TRUE(inner->loadingRequest());
    auto extras = inner->loadingRequest()->networkExtrasAdditionalParameters();
    ASSERT_TRUE(extras);
    EXPECT_EQ(extras->get("_useOnce"), platform::Value("Y"));
    EXPECT_EQ(extras->get("_ad").asObjectOf<DVAAd>(), inner->ad());
    EXPECT_TRUE(extras->get("_adHeaders").isDictionary());
    ASSERT_TRUE(waitForHits("/imp", 1));
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 1u);
}

TEST_F(URLAdapterTest, PageServesAnInterstitial) {
    server_->setAdUnitScenario(kURLUnit, json(R"({"ad": {"type": "interstitial", "text": "URL network interstitial"}})"));
    slot_->setAdType(DVAAdType::interstitialAdType());
    owner_->interstitial = true;
    process(response({urlNetwork("n1", kURLUnit)}, kPatientSettings));
    ASSERT_TRUE(platform::testing::runMainUntil(
        [&] { return owner_->count("finished") == 1 || !owner_->failures.empty(); }, 60));
    ASSERT_TRUE(owner_->failures.empty()) << owner_->failures[0].localizedDescription();
    auto adapter = adapterOf(slot_->mediationManager()->receivedConnector());
    ASSERT_TRUE(adapter && adapter->interstitial());
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 1u);
    EXPECT_NE(server_->hits(adserver::kAdPath)[0].query.find("format=interstitial_mb"), std::string::npos);
}

// The page's answers end the network with the adapter's codes, and the waterfall moves on.
TEST_F(URLAdapterTest, PageAnswersOtherThanAnAdMoveTheWaterfallOn) {
    process(response({urlNetwork("n1", kLoadURLUnit), urlNetwork("n2", kInvalidUnit), network("n3", kTestAdapter)},
                     kPatientSettings));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !TestAdapter::made(kTestAdapter).empty(); }, 60));
    EXPECT_EQ(TestAdapter::made(kTestAdapter)[0]->calls.at(0), "banner 320x50");
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 0u);
}

// An adapter told to stop hears nothing more from the page, even once the ad arrives.
TEST_F(URLAdapterTest, LateCoreAnswersAreIgnored) {
    auto connector = connectorFor(kURLUnit);
    auto adapter = adapterOf(connector);
    adapter->getBannerWithSize(kDVAAdSizeBanner);
    adapter->stopBeingDelegate();
    ASSERT_TRUE(waitForHits(adserver::kAdPath, 1));
    platform::testing::spinMain(1.0);
    EXPECT_TRUE(connector->calls.empty());
    EXPECT_FALSE(adapter->banner()->slot()->ad());
}

} // namespace
