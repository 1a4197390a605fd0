// The SDK's own network serving reward-based video through mediation, end to
// end: the reference server's mediation response (asked through the SDK core
// page) names the own-network adapter with an inline ad;
// the adapter loads a separate reward-based video ad with it (a real
// interstitial and web view, no second ad request), and that ad's open, start
// and reward reach the publisher through the mediating ad, which sends the
// impression ping when it presents. Runs under xvfb-run; skipped without a
// display.
#include "tests/sdk/formats/InterstitialTestSupport.h"
#include "tests/sdk/formats/RewardTestSupport.h"
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "sdk/adapters/DVAMAdapterDovadeZiZadAds.h"
#include "sdk/formats/DVARewardBasedVideoAd.h"
#include "sdk/request/DVASlot.h"
#include "sdk/startup/DVACategories.h"
#include "sdk/values/DVAAdReward.h"
#include "sdk/values/DVAExtras.h"

#include <regex>

namespace {

using Recorder = rewardtest::RewardRecorder;

class OwnAdapterRewardTest : public interstitialtest::InterstitialTest {
protected:
    void SetUp() override {
        InterstitialTest::SetUp();
        DVACategories::registerClasses();
    }
    std::shared_ptr<DVARewardBasedVideoAd> ad_ = DVARewardBasedVideoAd::create();
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(OwnAdapterRewardTest, TheOwnNetworkLoadsASeparateRewardAdAndItsRewardReachesThePublisher) {
    ad_->setDelegate(recorder_);
    // A page that sends the SDK's script messages one navigation at a time.
    const std::string html = R"(<!DOCTYPE html><html><body style="background:#234">reward<script>
        const outbox = []; let busy = false;
        const pump = () => { if (busy || !outbox.length) return; busy = true; location.href = outbox.shift();
                             setTimeout(() => { busy = false; pump(); }, 10); };
        window.KestraneReward = { message: (text) => { outbox.push('zmsg://ad/' + text); pump(); } };
        </script></body></html>)";
    platform::Dictionary inlineAd{{"ad_html", html},
                                  {"ad_base_url", server_->baseURL() + "/mads/zma"},
                                  {"rewards", platform::Array{platform::Dictionary{{"rb_type", "gems"}, {"rb_amount", 5}}}}};
    platform::Dictionary network{{"id", "own"},
                                 {"allocation_id", "alloc-own"},
                                 {"adapters", platform::Array{"DVAMAdapterDovadeZiZadAds"}},
                                 {"data", platform::Dictionary{{"pubid", "unit/inner-reward"}}},
                                 {"ad", inlineAd}};
    platform::Dictionary mediation{{"qdata", "q1"}, {"settings", platform::Dictionary{}},
                                   {"ad_networks", platform::Array{network}}};
    // The reference server answers the outer ad, through the SDK core page, with the mediation response.
    server_->setScenario(platform::Value(platform::Dictionary{
        {"ad", platform::Dictionary{{"type", "mediation"}, {"mediation", mediation}}}}));
    ad_->loadRequestWithAdUnitID(nullptr, "unit/outer-reward");
    ASSERT_TRUE(waitFor([&] { return recorder_->count("received") + recorder_->count("failed") > 0; }));
    ASSERT_TRUE(recorder_->failures.empty()) << recorder_->failures[0].localizedDescription();
    EXPECT_EQ(ad_->adNetworkClassName(), std::optional<std::string>("DVAMAdapterDovadeZiZadAds"));
    EXPECT_EQ(server_->hitCount(adserver::kAdPath), 1u) << "the inline ad needs no fetch of its own";

    ASSERT_EQ(ad_->connectors().count("DVAMAdapterDovadeZiZadAds"), 1u);
    auto adapter = std::dynamic_pointer_cast<DVAMAdapterDovadeZiZadAds>(
        ad_->connectors().at("DVAMAdapterDovadeZiZadAds")->adapter());
    ASSERT_TRUE(adapter);
    auto inner = adapter->rewardBasedVideoAd();
    ASSERT_TRUE(inner);
    EXPECT_NE(inner, DVARewardBasedVideoAd::sharedInstance());
    EXPECT_NE(inner, ad_);
    EXPECT_EQ(inner->adUnitID(), "unit/inner-reward");
    // The inner request is marked as mediated, on a copy of the extras.
    auto innerExtras = std::dynamic_pointer_cast<DVAExtras>(inner->request()->adNetworkExtrasFor("DVAExtras"));
    ASSERT_TRUE(innerExtras);
    EXPECT_EQ(innerExtras->additionalParameters()->get("zw").stringValue(), "1");

    ad_->presentFromRootViewController(root_);
    auto interstitial = inner->interstitial();
    ASSERT_TRUE(interstitial);
    const auto controller = interstitial->viewController();
    ASSERT_TRUE(controller && settle([&] {
        return root_->presentedViewController() == controller && controller->isRetainingItself() &&
               controller->view()->isUserInteractionEnabled();
    }));
    ASSERT_TRUE(settle([&] { return server_->hitCount("/imp") >= 1; }));
    EXPECT_NE(server_->hits("/imp")[0].query.find("ad_network_id=own"), std::string::npos);

    auto adView = interstitial->slot() ? interstitial->slot()->adView() : nullptr;
    page(adView, "window.KestraneReward.message('reward?action=video_start')");
    page(adView, "window.KestraneReward.message('reward?action=grant&type=stars&amount=1')");
    ASSERT_TRUE(settle([&] { return !recorder_->events.empty() && recorder_->events.back().starts_with("reward"); }));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"received", "open", "start", "reward gems 5"}));
    EXPECT_FALSE(ad_->isReady());
    // Closed as a user would: an ad left on screen outlives the test.
    page(adView, "window.KestraneReward.message('close')");
    ASSERT_TRUE(settle([&] { return recorder_->count("close") == 1; }));
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

} // namespace
