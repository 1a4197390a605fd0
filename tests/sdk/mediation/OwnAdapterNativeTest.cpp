// The SDK's own network serving native ads inside a waterfall: an ad loader
// whose response is a mediation response with the own adapter gets the
// native ad that the adapter's loader fetched for the network's ad unit from
// the same reference server, unchanged; and the adapter's refusals and
// translations of its loader's calls. Web views: under xvfb-run.
#include "tests/sdk/mediation/MediationTestSupport.h"
#include "tests/sdk/native/NativeTestSupport.h"

#include "sdk/adapters/DVAMAdapterDovadeZiZadAds.h"
#include "sdk/formats/ZAZBannerView.h"
#include "sdk/formats/ZAZBannerViewOptions.h"
#include "sdk/native/DVAMAdNetworkConnectorNativeAd.h"
#include "sdk/native/DVAMediatedNativeAd.h"
#include "sdk/native/DVANativeCustomTemplateAd.h"
#include "sdk/startup/DVACategories.h"

using namespace mediationtest;

namespace {

// Records the failures its adapter reports and the native ads it delivers.
class OwnNativeConnector : public DVAMAdNetworkConnectorNativeAd {
public:
    // Takes the connector's network settings from a parsed mediation response, so the adapter sees
    // the same kind of config as in a real waterfall. Calling new inside the class works even if
    // the inherited constructor is not public; inheriting constructors keep the base's access
    // whatever section the using line is in.
    static std::shared_ptr<OwnNativeConnector> create() {
        platform::Error error;
        auto config = DVAMConfig::create("unit", dictionary(response({network("a", kDVAOwnNetworkAdapterClassName)})),
                                         &error);
        return std::shared_ptr<OwnNativeConnector>(
            new OwnNativeConnector(config, config->adNetworkConfigs().at(0)));
    }
    // Keeps the text and does not call the base, so a reported failure ends here and starts no
    // further waterfall step.
    void adapterDidFailAd(const DVAMAdNetworkAdapter*, const platform::Error& error) override {
        failures.push_back(error.localizedDescription());
    }
    void adapterDidReceiveMediatedNativeAd(const DVAMAdNetworkAdapter*,
                                           const std::shared_ptr<DVAMediatedNativeAdProtocol>& ad) override {
        ads.push_back(ad);
    }
    std::vector<std::string> failures;
    std::vector<std::shared_ptr<DVAMediatedNativeAdProtocol>> ads;

private:
    using DVAMAdNetworkConnectorNativeAd::DVAMAdNetworkConnectorNativeAd;
};

// Any other connector.
class RecordingPlainConnector : public DVAMAdNetworkConnector {
public:
    // Uses the same response as the native connector above, so the connector's type is the one
    // thing that differs when the adapter refuses it.
    static std::shared_ptr<RecordingPlainConnector> create() {
        platform::Error error;
        auto config = DVAMConfig::create("unit", dictionary(response({network("a", kDVAOwnNetworkAdapterClassName)})),
                                         &error);
        return std::shared_ptr<RecordingPlainConnector>(
            new RecordingPlainConnector(config, config->adNetworkConfigs().at(0)));
    }
    void adapterDidFailAd(const DVAMAdNetworkAdapter*, const platform::Error& error) override {
        failures.push_back(error.localizedDescription());
    }
    std::vector<std::string> failures;

private:
    using DVAMAdNetworkConnector::DVAMAdNetworkConnector;
};

// Calls the adapter directly, with no server and no web view. The failures are checked right after
// each call, without spinning the main loop, so the adapter must report them synchronously.
TEST(OwnAdapterNativeRefusals, WhatTheAdapterCannotServeFailsAtOnceWithCodeEleven) {
    auto nativeConnector = OwnNativeConnector::create();
    auto adapter = DVAMAdapterDovadeZiZadAds::create();
    adapter->initWithDVAMAdNetworkConnector(nativeConnector);
    // The call returns true although nothing can be served: the refusal travels through the
    // connector, not through the return value. The message lists the requested types in order, so
    // the banner type and "9" appear as "(-1, 9)".
    EXPECT_TRUE(adapter->getNativeAdWithAdTypesOptions({kDVAAdLoaderTypeBanner, "9"}, {}));
    EXPECT_FALSE(adapter->adLoader()) << "no loader for types the adapter cannot take";
    ASSERT_EQ(nativeConnector->failures.size(), 1u);
    EXPECT_EQ(nativeConnector->failures[0],
              "DVAMAdapterDovadeZiZadAds can't handle any of the requested ad types. (-1, 9)");

    // The loader's failure goes to the connector as it is.
    adapter->adLoaderDidFailToReceiveAdWithError(nullptr, platform::Error::withDescription("com.dovade.ads", 1, "none"));
    // The refusal from the first request is still at index 0, so the new failure is read from the
    // back.
    EXPECT_EQ(nativeConnector->failures.back(), "none");

    auto plain = RecordingPlainConnector::create();
    auto other = DVAMAdapterDovadeZiZadAds::create();
    other->initWithDVAMAdNetworkConnector(plain);
    // App install is a type the adapter can take, so this request can fail only because of the
    // connector's kind. The refusal is the first entry in the list compared below.
    other->getNativeAdWithAdTypesOptions({kDVAAdLoaderTypeAppInstall}, {});
    // A native ad that reaches an adapter serving another kind of connector fails it.
    auto ad = DVANativeCustomTemplateAd::createWithDictionaryOptions(dictionary(R"({"custom_template_id": "1"})"), {});
    // Plays the part of the adapter's loader delivering an ad. The adapter has to check its
    // connector again here, as the earlier refusal does not stop a delivery from reaching it.
    other->adLoaderDidReceiveNativeCustomTemplateAd(nullptr, ad);
    EXPECT_EQ(plain->failures, (std::vector<std::string>{
                                   "Connector used DVAMAdNetworkConnectorNativeAd isn't a valid connector for requesting native ad",
                                   "Invalid connector used for handling native ad."}));
}

class OwnAdapterNativeTest : public nativetest::NativeTest {
protected:
    // A skip or a fatal failure in the base SetUp returns from that function alone, so this one
    // must check for it before going on. Registration makes the adapter available under the class
    // name that the mediation response carries.
    void SetUp() override {
        NativeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DVACategories::registerClasses();
    }
    // The outer unit answers with the own network for the inner unit; the inner one with a native ad.
    void serve(int templateID) {
        const std::string mediation =
            response({network("net1", kDVAOwnNetworkAdapterClassName, R"("data": {"pubid": "unit/inner-native"})")});
        // The outer unit has its own entry, while the template ID sits at the top level and serves
        // the inner unit. The four closing braces end the ad, the unit, the unit list and the
        // scenario, in that order.
        server_->setScenario(bridgetest::json(R"({"native": {"template_id": )" + std::to_string(templateID) +
                                              R"(}, "ad_units": {"unit/outer-native": {"ad": {"type": "mediation", "mediation": )" +
                                              mediation + "}}}}"));
    }
};

// A loader has a single delegate, so one object has to implement both the custom template
// interface and the recorder's interfaces for the other native ads.
class TemplateAndNativeDelegate : public nativetest::RecordingLoaderDelegate,
                                  public DVANativeCustomTemplateAdLoaderDelegate {
public:
    // The template IDs come from the delegate and are not passed when the loader is created.
    std::optional<platform::Array> nativeCustomTemplateIDsForAdLoader(const std::shared_ptr<DVAAdLoader>&) override {
        return platform::Array{"10104"};
    }
    // Does not pass the ad on to the base recorder, so template ads have to be counted and looked
    // up separately from calls() and appInstallAds.
    bool adLoaderDidReceiveNativeCustomTemplateAd(const std::shared_ptr<DVAAdLoader>&,
                                                  const std::shared_ptr<DVANativeCustomTemplateAd>& ad) override {
        templateAds.push_back(ad);
        return true;
    }
    std::vector<std::shared_ptr<DVANativeCustomTemplateAd>> templateAds;
};

TEST_F(OwnAdapterNativeTest, TheNetworksNativeAdReachesTheOuterLoaderUnchanged) {
    struct Case {
        int templateID;
        std::vector<std::string> types;
        std::string expectedClass;
    };
    // The second case requests two types and the server's template decides which one comes back:
    // template 2 must give an app install ad, not a content ad.
    const Case cases[] = {
        {3, {kDVAAdLoaderTypeCustomTemplate}, "DVANativeCustomTemplateAd"},
        {2, {kDVAAdLoaderTypeContent, kDVAAdLoaderTypeAppInstall}, "DVANativeAppInstallAd"},
    };
    // Each pass gets a new scenario, publisher and loader, so an ad from the first case cannot
    // satisfy the wait of the second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedClass);
        serve(c.templateID);
        auto publisher = std::make_shared<TemplateAndNativeDelegate>();
        auto loader = DVAAdLoader::createWithAdUnitIDRootViewControllerAdTypesOptions(std::string("unit/outer-native"),
                                                                                     root_, c.types, {});
        loader->setDelegate(publisher);
        loader->loadRequest(nullptr);
        // Template ads bypass the recorder's own count, so their number is added; otherwise the
        // first case would wait until it timed out.
        ASSERT_TRUE(waitFor([&] { return publisher->calls() + publisher->templateAds.size() > 0; }));
        ASSERT_TRUE(publisher->failures.empty()) << publisher->failures[0].description();
        // The common base type lets the checks below cover both cases, whichever list the ad
        // landed in.
        std::shared_ptr<DVANativeAd> ad;
        if (!publisher->templateAds.empty()) ad = publisher->templateAds[0];
        if (!publisher->appInstallAds.empty()) ad = publisher->appInstallAds[0];
        ASSERT_TRUE(ad);
        EXPECT_EQ(ad->className(), c.expectedClass);

        // Walks from the outer loader's slot through the connector and the adapter to the inner
        // loader. Each pointer is asserted first because the next step dereferences it.
        auto connector = loader->slot()->mediationConnector();
        ASSERT_TRUE(connector);
        auto adapter = std::dynamic_pointer_cast<DVAMAdapterDovadeZiZadAds>(connector->adapter());
        ASSERT_TRUE(adapter);
        ASSERT_TRUE(adapter->adLoader());
        // The network's "pubid" has become the ad unit of the inner loader.
        EXPECT_EQ(adapter->adLoader()->adUnitID(), "unit/inner-native");
        // The inner loader's own ad, now the outer loader's: same object, marked as mediated.
        ASSERT_TRUE(ad->mediatedNativeAd());
        // The mediated part exists but refers to no ad of its own, since the native ad is handed
        // over itself rather than wrapped.
        EXPECT_FALSE(ad->mediatedNativeAd()->ad());
        EXPECT_EQ(ad->adNetworkClassName(), kDVAOwnNetworkAdapterClassName);
        // The ad was fetched for "unit/inner-native", so both its ad unit and its slot must have
        // been switched to the outer loader's during the handover.
        EXPECT_EQ(ad->adUnitID(), "unit/outer-native");
        EXPECT_EQ(ad->slot()->adUnitID(), "unit/outer-native");
    }
}

class BannerPublisher : public ZAZBannerAdLoaderDelegate, public DVAAppEventDelegate {
public:
    bool adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<DVAAdLoader>&, const platform::Error& error) override {
        failures.push_back(error);
        return true;
    }
    // The size is a struct and has to be wrapped in a value before it can go into the array.
    std::optional<platform::Array> validBannerSizesForAdLoader(const std::shared_ptr<DVAAdLoader>&) override {
        return platform::Array{DVAValueFromAdSize(kDVAAdSizeBanner)};
    }
    bool adLoaderDidReceiveZAZBannerView(const std::shared_ptr<DVAAdLoader>&,
                                         const std::shared_ptr<ZAZBannerView>& banner) override {
        banners.push_back(banner);
        return true;
    }
    // Joins name and info into one string, such as "color=blue". Absent info becomes "(none)",
    // which keeps it distinct from an empty string. The banner goes into a second list under the
    // same index as its event.
    bool adViewDidReceiveAppEventWithInfo(const std::shared_ptr<DVABannerView>& banner, const std::string& name,
                                          const std::optional<std::string>& info) override {
        appEvents.push_back(name + "=" + info.value_or("(none)"));
        appEventBanners.push_back(banner);
        return true;
    }
    std::vector<platform::Error> failures;
    std::vector<std::shared_ptr<ZAZBannerView>> banners;
    std::vector<std::string> appEvents;
    std::vector<std::shared_ptr<DVABannerView>> appEventBanners;
};

TEST_F(OwnAdapterNativeTest, AnAdManagerBannerOfTheNetworkReachesTheLoaderWithItsPagesAppEvent) {
    const std::string mediation = response({network(
        "net1", kDVAOwnNetworkAdapterClassName, R"("response_type": "banner", "data": {"pubid": "unit/inner-banner"})")});
    // The top-level ad answers units without an entry of their own, here the inner banner, whose
    // page then sends the app event. The outer unit's entry overrides it with the mediation
    // response.
    server_->setScenario(bridgetest::json(
        R"({"ad": {"type": "banner", "messages": [{"name": "appEvent", "params": {"name": "color", "info": "blue"}}]},)"
        R"( "ad_units": {"unit/outer-banner": {"ad": {"type": "mediation", "mediation": )" + mediation + "}}}}"));
    auto publisher = std::make_shared<BannerPublisher>();
    auto options = ZAZBannerViewOptions::create();
    // The banner does not exist until the loader delivers it, so the event delegate has to travel
    // with the options.
    options->setAppEventDelegate(publisher);
    auto loader = DVAAdLoader::createWithAdUnitIDRootViewControllerAdTypesOptions(
        std::string("unit/outer-banner"), root_, {kDVAAdLoaderTypeBanner}, {options});
    loader->setDelegate(publisher);
    loader->loadRequest(nullptr);
    // Waits for either outcome, so a failed load is reported with its own error below and not as a
    // bare timeout.
    ASSERT_TRUE(waitFor([&] { return !publisher->banners.empty() || !publisher->failures.empty(); }));
    ASSERT_TRUE(publisher->failures.empty()) << publisher->failures[0].description();
    auto banner = publisher->banners[0];
    auto adapter = std::dynamic_pointer_cast<DVAMAdapterDovadeZiZadAds>(banner->slot()->mediationConnector()->adapter());
    ASSERT_TRUE(adapter);
    // The cast tells the ad manager class from a plain banner view, which the adapter's accessor
    // alone would not show.
    auto inner = std::dynamic_pointer_cast<ZAZBannerView>(adapter->bannerView());
    ASSERT_TRUE(inner) << "the network serves an ad manager banner for an ad loader";
    EXPECT_EQ(inner->adUnitID(), "unit/inner-banner");
    // The outer banner displays the adapter's banner itself, as the same object.
    EXPECT_EQ(banner->rootAdView(), inner);
    // The inner page's event reaches the publisher once, as the outer banner's, whenever it came.
    ASSERT_TRUE(waitFor([&] { return !publisher->appEvents.empty(); }));
    // Leaves time for a second copy of the event to arrive, so that the exact comparison below can
    // catch a duplicate.
    platform::testing::spinMain(0.3);
    EXPECT_EQ(publisher->appEvents, std::vector<std::string>{"color=blue"});
    // The publisher was given only the outer banner, so the event must name that one even though
    // the inner page sent it.
    EXPECT_EQ(publisher->appEventBanners[0], banner);
}

} // namespace
