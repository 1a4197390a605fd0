// Mediation end to end: the reference server answers a banner view and an
// interstitial with a mediation response; a registered test adapter serves
// the network's ad with a real DVABannerView or DVAInterstitial of its own,
// loaded from the same server. Pings reach the server's sinks. The tests
// make web views and run under xvfb-run; without a display they are skipped.
#include "tests/sdk/formats/InterstitialTestSupport.h"
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/StateScopes.h"
#include "sdk/formats/DVABannerView.h"
#include "sdk/formats/DVAInterstitialCacheEntry.h"
#include "sdk/formats/DVAInterstitialPool.h"

#include <regex>

using namespace mediationtest;

namespace {

// Hands the inner banner's and interstitial's events to the adapter's connector, as a network's SDK would.
class InnerFormats : public DVABannerViewDelegate, public DVAInterstitialDelegate {
public:
    std::shared_ptr<TestAdapter> adapter;
    std::shared_ptr<DVABannerView> banner;
    std::shared_ptr<DVAInterstitial> interstitial;
    std::vector<std::string> events;

    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>& view) override {
        adapter->deliverView(view);
        return true;
    }
    bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&, const platform::Error& error) override {
        adapter->fail(error);
        return true;
    }
    bool interstitialDidReceiveAd(const std::shared_ptr<DVAInterstitial>&) override {
        adapter->deliverInterstitial();
        return true;
    }
    bool interstitialDidFailToReceiveAdWithError(const std::shared_ptr<DVAInterstitial>&, const platform::Error& error) override {
        adapter->fail(error);
        return true;
    }
    bool interstitialWillPresentScreen(const std::shared_ptr<DVAInterstitial>&) override {
        if (auto connector = adapter->connector()) connector->adapterWillPresentInterstitial(adapter.get());
        return true;
    }
    bool interstitialWillDismissScreen(const std::shared_ptr<DVAInterstitial>&) override {
        events.emplace_back("will dismiss");
        if (auto connector = adapter->connector()) connector->adapterWillDismissInterstitial(adapter.get());
        return true;
    }
    bool interstitialDidDismissScreen(const std::shared_ptr<DVAInterstitial>&) override {
        events.emplace_back("did dismiss");
        if (auto connector = adapter->connector()) connector->adapterDidDismissInterstitial(adapter.get());
        return true;
    }
};

class BannerRecorder : public DVABannerViewDelegate {
public:
    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>&) override { return add("received"); }
    bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&, const platform::Error&) override {
        return add("failed");
    }
    bool adViewWillPresentScreen(const std::shared_ptr<DVABannerView>&) override { return add("will present"); }
    bool adViewDidDismissScreen(const std::shared_ptr<DVABannerView>&) override { return add("did dismiss"); }
    bool add(const char* event) {
        events.emplace_back(event);
        return true;
    }
    std::vector<std::string> events;
};

class MediatedFormatsTest : public interstitialtest::InterstitialTest {
protected:
    void SetUp() override {
        InterstitialTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        registerTestAdapters();
        TestAdapter::live().clear();
        TestAdapter::scripts().clear();
    }
    void TearDown() override {
        TestAdapter::scripts().clear();
        TestAdapter::live().clear();
        InterstitialTest::TearDown();
    }
    // The outer ad unit answers with one network served by the test adapter; every other unit with a plain ad.
    void serveMediation(const std::string& outerUnit, const std::string& innerType) {
        const std::string fill = R"("fill_urls": ["${base}/sink/fill?st=@zw_adnetstatus@"])";
        server_->setScenario(bridgetest::json(R"({"ad": {"type": ")" + innerType + R"("}, "ad_units": {")" + outerUnit +
                                              R"(": {"ad": {"type": "mediation", "mediation": )" +
                                              response({network("net1", kTestAdapter, fill)}, R"({"refresh": 45})") +
                                              "}}}}"));
    }
    // The banner of "unit/outer", on screen and loading: its mediation
    // response has the test adapter serve a real banner view of "unit/inner"
    // (inner_) inside it.
    std::shared_ptr<DVABannerView> loadMediatedBanner(const std::shared_ptr<BannerRecorder>& publisher) {
        serveMediation("unit/outer", "banner");
        TestAdapter::scripts()[kTestAdapter] = [this](TestAdapter& adapter) {
            inner_->adapter = std::static_pointer_cast<TestAdapter>(adapter.shared_from_this());
            inner_->banner = DVABannerView::createWithAdSize(kDVAAdSizeBanner);
            inner_->banner->setAdUnitID(std::string("unit/inner"));
            inner_->banner->setRootViewController(root_);
            inner_->banner->setMediated();
            inner_->banner->setDelegate(inner_);
            inner_->banner->loadRequest(nullptr);
        };
        auto banner = DVABannerView::createWithAdSize(kDVAAdSizeBanner);
        banner->setAdUnitID(std::string("unit/outer"));
        banner->setRootViewController(root_);
        banner->setDelegate(publisher);
        window_->addSubview(banner);
        banner->loadRequest(nullptr);
        return banner;
    }

    // Mediation pings are the ones that name the outer ad unit.
    std::size_t mediationHits(const std::string& path, const std::string& unit) {
        std::size_t count = 0;
        for (const auto& hit : server_->hits(path))
            if (hit.query.find("ad_loc=" + unit) != std::string::npos) ++count;
        return count;
    }

    std::shared_ptr<InnerFormats> inner_ = std::make_shared<InnerFormats>();
};

TEST_F(MediatedFormatsTest, AdapterServesARealBannerViewInsideTheMediatedBanner) {
    auto publisher = std::make_shared<BannerRecorder>();
    auto banner = loadMediatedBanner(publisher);

    ASSERT_TRUE(waitFor([&] { return !publisher->events.empty(); })) << "the mediated banner never answered";
    ASSERT_EQ(publisher->events, std::vector<std::string>{"received"});
    ASSERT_TRUE(inner_->banner);
    EXPECT_EQ(banner->rootAdView(), inner_->banner);
    EXPECT_EQ(inner_->banner->superview(), banner);
    EXPECT_TRUE(banner->slot()->isMediating());
    EXPECT_EQ(banner->slot()->mediationConnector(), inner_->adapter->connector());
    // The network's view is the mediated one; the inner banner shows the SDK's own ad and mediates nothing.
    EXPECT_EQ(banner->mediatedAdView(), inner_->banner);
    EXPECT_FALSE(inner_->banner->mediatedAdView());
    // The outer banner names the network's adapter; the inner one shows the SDK's own ad.
    EXPECT_EQ(banner->adNetworkClassName(), std::optional<std::string>(kTestAdapter));
    EXPECT_EQ(inner_->banner->adNetworkClassName(), std::optional<std::string>("DVAMAdapterDovadeZiZadAds"));
    ASSERT_TRUE(waitFor([&] { return mediationHits("/imp", "unit/outer") == 1 && server_->hitCount("/sink/fill") == 1; }));
    EXPECT_NE(server_->hits("/sink/fill")[0].query.find("st=alloc-net1.0."), std::string::npos);

    // The network's full-screen pair pauses the banner's reload and arms it again.
    ASSERT_TRUE(banner->slot()->reloadTimer());
    auto connector = inner_->adapter->connector();
    connector->adapterWillPresentFullScreenModal(inner_->adapter.get());
    EXPECT_FALSE(banner->slot()->reloadTimer());
    connector->adapterWillDismissFullScreenModal(inner_->adapter.get());
    connector->adapterDidDismissFullScreenModal(inner_->adapter.get());
    EXPECT_TRUE(banner->slot()->reloadTimer());
    EXPECT_EQ(publisher->events, (std::vector<std::string>{"received", "will present", "did dismiss"}));
    connector->adapterDidGetAdClick(inner_->adapter.get());
    ASSERT_TRUE(waitFor([&] { return mediationHits("/clk", "unit/outer") == 1; }));
    platform::testing::spinMain(0.3);
    EXPECT_EQ(mediationHits("/clk", "unit/outer"), 1u) << "one click ping per ad";
    EXPECT_EQ(mediationHits("/imp", "unit/outer"), 1u) << "one impression ping per view";
    banner->removeFromSuperview();
}

// The web process ends under a shown mediated banner: the network's banner
// fails (its page went), and that is the one failure the publisher hears;
// the outer slot's own unused page going with it adds none.
TEST_F(MediatedFormatsTest, AMediatedBannerWhosePagesWebProcessEndsFailsOnce) {
    auto publisher = std::make_shared<BannerRecorder>();
    auto banner = loadMediatedBanner(publisher);
    ASSERT_TRUE(waitFor([&] { return !publisher->events.empty(); }));
    ASSERT_EQ(publisher->events, std::vector<std::string>{"received"});

    platform::testing::killWebProcesses();
    ASSERT_TRUE(waitFor([&] { return publisher->events.size() > 1; }));
    platform::testing::spinMain(1.0);
    EXPECT_EQ(publisher->events, (std::vector<std::string>{"received", "failed"}));
    banner->removeFromSuperview();
}

TEST_F(MediatedFormatsTest, AdapterServesARealInterstitialThroughTheMediatedInterstitial) {
    serveMediation("unit/outer-interstitial", "interstitial");
    TestAdapter::scripts()[kTestAdapter] = [this](TestAdapter& adapter) {
        inner_->adapter = std::static_pointer_cast<TestAdapter>(adapter.shared_from_this());
        inner_->interstitial = DVAInterstitial::createWithAdUnitID("unit/inner-interstitial");
        inner_->interstitial->setDelegate(inner_);
        inner_->interstitial->loadRequest(nullptr);
        adapter.onPresent = [this](TestAdapter&) { inner_->interstitial->presentFromRootViewController(root_); };
    };
    auto outer = loadedInterstitial("unit/outer-interstitial");
    ASSERT_TRUE(outer->isReady());
    ASSERT_TRUE(inner_->interstitial);
    EXPECT_TRUE(inner_->interstitial->isReady());
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/sink/fill") == 1; }));

    outer->presentFromRootViewController(root_);
    const auto controller = inner_->interstitial->viewController();
    ASSERT_TRUE(settle([&] { return controller && root_->presentedViewController() == controller; }));
    EXPECT_EQ(delegate_->count("will present"), 1);
    // The presentation is the impression.
    ASSERT_TRUE(waitFor([&] { return mediationHits("/imp", "unit/outer-interstitial") == 1; }));
    for (const auto& hit : server_->hits("/imp")) {
        if (hit.query.find("ad_loc=unit/outer-interstitial") == std::string::npos) continue;
        EXPECT_NE(hit.query.find("&aec=0"), std::string::npos) << hit.query;
    }

    // The network's page closes itself; the mediated interstitial hears the dismissal.
    ASSERT_TRUE(settle([&] { return controller->closeButton() && !controller->closeButton()->superview(); }));
    page(inner_->interstitial->slot()->adView(), "window.KestraneInterstitial.close()");
    // The inner interstitial's "did dismiss" follows its dismissal transition, which runs on the clock.
    ASSERT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
    EXPECT_EQ(inner_->events, (std::vector<std::string>{"will dismiss", "did dismiss"}));
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"did receive", "will present", "will dismiss", "did dismiss"}));
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// A prefetched interstitial whose answer is a mediation response runs the
// waterfall with interstitial connectors while it waits in its pool; the
// interstitial that takes the entry shows the network's ad.
TEST_F(MediatedFormatsTest, APrefetchedEntryServesAMediationResponse) {
    serveMediation("unit/outer-interstitial", "interstitial");
    TestAdapter::scripts()[kTestAdapter] = [](TestAdapter& adapter) { adapter.deliverInterstitial(); };
    platform::testing::UserDefaultsScope poolDepth({kDVAInterstitialPoolMaxPoolDepthKey});
    platform::UserDefaults::standard()->setObjectForKey(platform::Value(std::int64_t{1}),
                                                        kDVAInterstitialPoolMaxPoolDepthKey);
    auto pool = DVAInterstitialPool::createWithRequest(DVARequest::request(), "unit/outer-interstitial");
    pool->fill();
    ASSERT_TRUE(waitFor([&] { return pool->entryCount() == 1; }));
    auto entry = pool->nextEntry();
    ASSERT_TRUE(entry);
    ASSERT_TRUE(waitFor([&] { return entry->loaded() || entry->error(); }));
    ASSERT_FALSE(entry->error()) << entry->error()->localizedDescription();
    ASSERT_EQ(TestAdapter::live().size(), 1u);
    const auto adapter = TestAdapter::live().front();
    EXPECT_EQ(adapter->calls, std::vector<std::string>{"interstitial"});

    auto interstitial = DVAInterstitial::createWithAdUnitID("unit/outer-interstitial");
    interstitial->setDelegate(delegate_);
    interstitial->loadSlotFromCacheEntry(entry);
    EXPECT_EQ(delegate_->events, std::vector<std::string>{"did receive"});
    EXPECT_EQ(interstitial->adNetworkClassName(), std::optional<std::string>(kTestAdapter));
    entry.reset();
    pool.reset();
    interstitial->presentFromRootViewController(root_);
    ASSERT_TRUE(waitFor([&] { return adapter->calls.size() == 2 && adapter->calls.back() == "present"; }));
    // The network's ad is closed, as its user would: one left up outlives the test.
    auto connector = adapter->connector();
    ASSERT_TRUE(connector);
    connector->adapterWillDismissInterstitial(adapter.get());
    connector->adapterDidDismissInterstitial(adapter.get());
    EXPECT_TRUE(settle([&] { return delegate_->count("did dismiss") == 1; }));
}

} // namespace
