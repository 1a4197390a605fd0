// The SDK's own network adapter end to end: the reference server answers a
// banner view and an interstitial with a mediation response whose network
// names DVAMAdapterDovadeZiZadAds; the adapter loads a banner view or an
// interstitial of the SDK for the network's ad unit from the same server and
// hands it to the mediated format. Web views: runs under xvfb-run.
#include "tests/sdk/formats/InterstitialTestSupport.h"
#include "tests/sdk/mediation/AdapterTestSupport.h"
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "adserver/lib/AdServer.h"
#include "sdk/ad/DVARequest+Mediation.h"
#include "sdk/adapters/DVAMAdapterDovadeZiZadAds.h"
#include "sdk/formats/DVABannerView.h"
#include "sdk/startup/DVACategories.h"
#include "sdk/values/DVARequestError.h"

using namespace mediationtest;

namespace {

// Records banner outcomes as short names in order of arrival, so a test can compare the whole list
// and notice extra or repeated calls.
class OwnBannerRecorder : public DVABannerViewDelegate {
public:
    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>&) override { return add("received"); }
    bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&, const platform::Error& error) override {
        failures.push_back(error);
        return add("failed");
    }
    // Returns true so that an override can record its event and give its answer in one statement.
    bool add(const char* event) {
        events.emplace_back(event);
        return true;
    }
    std::vector<std::string> events;
    std::vector<platform::Error> failures;
};

// Each delegate call of the inner banner or interstitial reaches the connector as the matching calls, in order.
TEST(OwnAdapterTranslation, DelegateCallsBecomeConnectorCalls) {
    using Adapter = DVAMAdapterDovadeZiZadAds;
    // Pairs one callback on the adapter with the full list of calls the connector must see. The
    // callbacks get a null sender, so the translation must not depend on which banner or
    // interstitial is calling.
    struct Case {
        const char* name;
        std::function<void(Adapter&)> call;
        std::vector<std::string> expected;
    };
    const platform::Error error("com.dovade.ads", 1);
    // Banners and interstitials differ on clicks. A banner that presents a screen or leaves the
    // application reports "click" first, because the adapter gets no separate click callback from
    // it here. An interstitial has its own click callback, so presenting or leaving must not add a
    // click.
    const Case cases[] = {
        {"banner received", [](Adapter& a) { a.adViewDidReceiveAd(nullptr); }, {"view"}},
        {"banner failed", [&](Adapter& a) { a.adViewDidFailToReceiveAdWithError(nullptr, error); }, {"fail"}},
        {"banner will present", [](Adapter& a) { a.adViewWillPresentScreen(nullptr); }, {"click", "will present modal"}},
        {"banner will dismiss", [](Adapter& a) { a.adViewWillDismissScreen(nullptr); }, {"will dismiss modal"}},
        {"banner did dismiss", [](Adapter& a) { a.adViewDidDismissScreen(nullptr); }, {"did dismiss modal"}},
        {"banner leaves", [](Adapter& a) { a.adViewWillLeaveApplication(nullptr); }, {"click", "leave"}},
        {"interstitial received", [](Adapter& a) { a.interstitialDidReceiveAd(nullptr); }, {"interstitial"}},
        {"interstitial failed", [&](Adapter& a) { a.interstitialDidFailToReceiveAdWithError(nullptr, error); }, {"fail"}},
        {"interstitial will present", [](Adapter& a) { a.interstitialWillPresentScreen(nullptr); }, {"will present"}},
        {"interstitial will dismiss", [](Adapter& a) { a.interstitialWillDismissScreen(nullptr); }, {"will dismiss"}},
        {"interstitial did dismiss", [](Adapter& a) { a.interstitialDidDismissScreen(nullptr); }, {"did dismiss"}},
        {"interstitial leaves", [](Adapter& a) { a.interstitialWillLeaveApplication(nullptr); }, {"leave"}},
        {"interstitial click", [](Adapter& a) { a.interstitialDidReceiveAdClick(nullptr); }, {"click"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new connector and adapter for each case keep the recorded calls of one case out of the
        // next.
        auto connector = RecordingAdapterConnector::create(network("a", kDVAOwnNetworkAdapterClassName));
        auto adapter = DVAMAdapterDovadeZiZadAds::create();
        adapter->initWithDVAMAdNetworkConnector(connector);
        test.call(*adapter);
        // Compares the whole list, so a missing, additional or misordered call fails the case.
        EXPECT_EQ(connector->calls, test.expected);
        // A connector that has gone hears nothing and nothing breaks.
        connector.reset();
        // Repeats the callback after the test has dropped its reference to the connector. There is
        // nothing left to query, so getting through the call is the whole check.
        test.call(*adapter);
    }
}

class OwnAdapterTest : public interstitialtest::InterstitialTest {
protected:
    // The base SetUp can skip or fail and still return here, so its state is checked before the
    // adapter classes are registered for lookup by name.
    void SetUp() override {
        InterstitialTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DVACategories::registerClasses();
    }
    // The outer unit answers with one network served by the own adapter for the inner unit; every other unit
    // with a plain ad of the given type.
    void serveMediation(const std::string& outerUnit, const std::string& innerUnit, const std::string& innerType,
                        const std::string& responseExtra = "") {
        // For "unit/inner" this gives "data": {"pubid": "unit/inner", "mad_hac": "hac1"} followed
        // by an "extras" member. It has no outer braces because network() places these members
        // inside the network's own object.
        const std::string data = R"("data": {"pubid": ")" + innerUnit + R"(", "mad_hac": "hac1"}, )" +
                                 R"("extras": {"color": "blue", "count": 3})";
        std::string mediation = response({network("net1", kDVAOwnNetworkAdapterClassName, data)});
        // Puts the extra members at the front of the response. substr(1) drops the original
        // opening brace, so with a default size the text starts {"default_ad_sz": "320x100", and
        // continues with the old members. The response must therefore begin with its brace and
        // have at least one member.
        if (!responseExtra.empty()) mediation = "{" + responseExtra + ", " + mediation.substr(1);
        server_->setScenario(bridgetest::json(R"({"ad": {"type": ")" + innerType + R"("}, "ad_units": {")" + outerUnit +
                                              R"(": {"ad": {"type": "mediation", "mediation": )" + mediation +
                                              "}}}}"));
    }
    // Returns the queries of the ad requests the server received for a unit. The match is a plain
    // substring search, so a unit whose name begins with the given one is found as well; units in
    // one scenario should not be prefixes of each other when their requests are counted.
    std::vector<std::string> adRequestsFor(const std::string& unit) {
        std::string encoded = "slotname=";
        // Encodes just the slash, as it appears in the query: "unit/inner" is looked up as
        // "slotname=unit%2Finner". A unit name with other characters that need escaping would not
        // be found.
        for (char c : unit) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
        std::vector<std::string> found;
        for (const auto& hit : server_->hits(adserver::kAdPath))
            if (hit.query.find(encoded) != std::string::npos) found.push_back(hit.query);
        return found;
    }
};

TEST_F(OwnAdapterTest, IsRegisteredAsABannerAndInterstitialAdapter) {
    const auto& registry = platform::ClassRegistry::shared();
    ASSERT_TRUE(registry.hasClass(kDVAOwnNetworkAdapterClassName));
    EXPECT_TRUE(DVAMAdNetworkAdapterClasses::classIsAdapterClass(kDVAOwnNetworkAdapterClassName));
    EXPECT_TRUE(DVAMAdNetworkAdapterClasses::classImplementsCurrentAdapterAPI(kDVAOwnNetworkAdapterClassName));
    // Creates the adapter from its name through the registry, since a mediation response
    // identifies adapters by class name.
    auto adapter = std::dynamic_pointer_cast<DVAMAdapterDovadeZiZadAds>(
        registry.createInstance(kDVAOwnNetworkAdapterClassName));
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->adapterVersion(), DVARequest::sdkVersion());
    EXPECT_EQ(adapter->networkExtrasClass(), std::optional<std::string>("DVAExtras"));
    // Compares with an engaged optional holding false: the adapter must answer "no", which is
    // different from giving no answer.
    EXPECT_EQ(adapter->handlesUserClicks(), std::optional<bool>(false));
    EXPECT_EQ(adapter->handlesUserImpressions(), std::optional<bool>(false));
}

TEST_F(OwnAdapterTest, ServesTheMediatedBannerWithABannerOfTheNetworksAdUnit) {
    // The response's default ad size wins over the size the mediated banner asks for.
    serveMediation("unit/outer", "unit/inner", "banner", R"("default_ad_sz": "320x100")");
    // The test keeps its own pointer to the extras it registers, so it can check after the load
    // that the mediated request left them as they were.
    auto extras = DVAExtras::create();
    extras->setAdditionalParameters(platform::Dictionary{{"_mediationRequestUrl", "https://example.test/m"}});
    auto request = DVARequest::request();
    request->registerAdNetworkExtras(extras);

    auto publisher = std::make_shared<OwnBannerRecorder>();
    auto banner = DVABannerView::createWithAdSize(kDVAAdSizeMediumRectangle);
    banner->setAdUnitID(std::string("unit/outer"));
    banner->setRootViewController(root_);
    banner->setDelegate(publisher);
    window_->addSubview(banner);
    banner->loadRequest(request);

    ASSERT_TRUE(waitFor([&] { return !publisher->events.empty(); })) << "the mediated banner never answered";
    // Comparing the list and not just its last entry also rules out a failure reported before the
    // ad.
    ASSERT_EQ(publisher->events, std::vector<std::string>{"received"});
    auto connector = banner->slot()->mediationConnector();
    ASSERT_TRUE(connector);
    auto adapter = std::dynamic_pointer_cast<DVAMAdapterDovadeZiZadAds>(connector->adapter());
    ASSERT_TRUE(adapter);
    // The adapter's banner is the one that loaded the network's ad unit; the outer banner merely
    // shows it.
    auto inner = adapter->bannerView();
    ASSERT_TRUE(inner);
    EXPECT_EQ(banner->rootAdView(), inner);
    EXPECT_TRUE(inner->isMediated());
    EXPECT_FALSE(inner->slot()->reloadable()) << "a mediated banner never refreshes itself";
    EXPECT_EQ(inner->adUnitID(), std::optional<std::string>("unit/inner"));
    // The outer banner was created as a medium rectangle, 300x250, yet the inner one is 320x100.
    // The size therefore came from the response's "default_ad_sz" and not from the publisher's
    // view.
    EXPECT_EQ(inner->adSize().size.width, 320);
    EXPECT_EQ(inner->adSize().size.height, 100);
    // A single request shows that the inner banner loaded its unit once and did not ask again
    // after the handover.
    EXPECT_EQ(adRequestsFor("unit/inner").size(), 1u);

    // The publisher's own extras are not changed by the mediated request.
    EXPECT_EQ(extras->additionalParameters(),
              (std::optional<platform::Dictionary>(platform::Dictionary{{"_mediationRequestUrl", "https://example.test/m"}})));
    banner->removeFromSuperview();
}

TEST_F(OwnAdapterTest, AFailedInnerBannerFailsTheWaterfallWithItsError) {
    // Both units have their own entries, so the top-level banner ad is used for neither. The inner
    // unit answers without fill, and as its network is the only one in the response, the waterfall
    // has nothing left to try.
    server_->setScenario(bridgetest::json(
        R"({"ad": {"type": "banner"}, "ad_units": {"unit/inner": {"ad": {"fill": false}}, "unit/outer": {"ad": {"type": "mediation", "mediation": )" +
        response({network("net1", kDVAOwnNetworkAdapterClassName, R"("data": {"pubid": "unit/inner"})")}) + "}}}}"));
    auto publisher = std::make_shared<OwnBannerRecorder>();
    auto banner = DVABannerView::createWithAdSize(kDVAAdSizeBanner);
    banner->setAdUnitID(std::string("unit/outer"));
    banner->setRootViewController(root_);
    banner->setDelegate(publisher);
    window_->addSubview(banner);
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !publisher->events.empty(); }));
    // One failure for the whole load: the inner banner's failure must not reach the publisher in
    // addition to the outer one.
    EXPECT_EQ(publisher->events, std::vector<std::string>{"failed"});
    // The inner unit was really requested, so the failure comes from the server's empty answer and
    // not from the adapter refusing beforehand.
    EXPECT_EQ(adRequestsFor("unit/inner").size(), 1u);
    banner->removeFromSuperview();
}

TEST_F(OwnAdapterTest, ServesTheMediatedInterstitialWithAnInterstitialOfTheNetworksAdUnit) {
    serveMediation("unit/outer-interstitial", "unit/inner-interstitial", "interstitial");
    auto outer = loadedInterstitial("unit/outer-interstitial");
    ASSERT_TRUE(outer->isReady());
    auto connector = outer->slot()->mediationConnector();
    ASSERT_TRUE(connector);
    auto adapter = std::dynamic_pointer_cast<DVAMAdapterDovadeZiZadAds>(connector->adapter());
    ASSERT_TRUE(adapter);
    // The interstitial that holds the page and the view controller; the outer one delegates its
    // readiness and presentation to it.
    auto inner = adapter->interstitial();
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->isReady());
    EXPECT_EQ(inner->adUnitID(), "unit/inner-interstitial");

    outer->presentFromRootViewController(root_);
    // The publisher presents the outer interstitial, but the controller that comes on screen
    // belongs to the inner one. The wait below tests the pointer too, so a null controller fails
    // the assertion and does not crash.
    const auto controller = inner->viewController();
    ASSERT_TRUE(settle([&] { return controller && root_->presentedViewController() == controller; }));
    EXPECT_EQ(delegate_->count("will present"), 1);
    // Waits until the native close button exists but is attached to no view, which leaves closing
    // to the page's own script.
    ASSERT_TRUE(settle([&] { return controller->closeButton() && !controller->closeButton()->superview(); }));
    // The script has to run in the inner interstitial's ad view, as that is where the page was
    // loaded.
    page(inner->slot()->adView(), "window.KestraneInterstitial.close()");
    // "did dismiss" comes last, so once it has arrived the count of "will dismiss" is final enough
    // to compare.
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
    EXPECT_EQ(delegate_->count("will dismiss"), 1);
}

} // namespace
