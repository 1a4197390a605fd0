// The delegate of a full-screen ad-app controller's ad view, on real pages
// from the reference servers: it takes over the ad view when the controller
// is configured, the page's custom close and orientation reach the
// controller, the landing page's first start and last finish are timed, and
// a clicked link pings the slot's clicks after the decision (not for forms,
// not when the defaults turn it off).
#include "sdk/render/DVAAdAppAdViewDelegate.h"

#include "AdPageTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVAAppEventZMSGHandler.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVAAdType.h"

#include <gtest/gtest.h>

using adpagetest::AdPageTest;

namespace {

struct Owner : DVASlotDelegate {
    int clicks = 0;
    bool slotDidReceiveAdClick(const DVASlotPtr&) override { return ++clicks, true; }
};

class AdAppAdViewDelegateTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        slot_ = DVASlot::create({0, 0, 320, 50});
        slot_->setAdType(DVAAdType::interstitialAdType());
        slot_->setSlotDelegate(owner_);
        ad_ = DVAAd::create();
        slot_->finishedLoadingAdResponse(ad_);
        controller_ = DVAAdAppViewController::createWithAdView(nullptr);
        controller_->setSlot(slot_);
    }
    void TearDown() override {
        platform::UserDefaults::standard()->removeObjectForKey(kDVADisableInterstitialClickPingOnClickNavigationKey);
        AdPageTest::TearDown();
    }
    platform::Value statistic(const char* key) const { return ad_->statistics()->objectForKeyedSubscript(key); }

    std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
    DVASlotPtr slot_;
    std::shared_ptr<DVAAd> ad_;
    std::shared_ptr<DVAAdAppViewController> controller_;
};

TEST_F(AdAppAdViewDelegateTest, TheConfiguredControllersPageControlsItAndIsTimed) {
    auto adView = controller_->adView();
    EXPECT_FALSE(controller_->adViewDelegate());
    controller_->loadHTMLBaseURL(adpagetest::page("<p>ad</p>"), platform::URL::create(baseURL()));
    controller_->viewWillAppear(false);
    auto delegate = controller_->adViewDelegate();
    ASSERT_TRUE(delegate);
    EXPECT_EQ(adView->delegate(), delegate);
    EXPECT_EQ(delegate->opener()->slot(), slot_);
    EXPECT_EQ(delegate->opener()->autoClickProtection(), slot_->adViewDelegate()->opener()->autoClickProtection());
    // An interstitial's controller also carries the slot's app events.
    bool appEvents = false;
    for (const auto& handler : delegate->ZMSGHandlers())
        appEvents = appEvents || std::dynamic_pointer_cast<DVAAppEventZMSGHandler>(handler) != nullptr;
    EXPECT_TRUE(appEvents);

    ASSERT_TRUE(waitFor([&] { return !adView->isLoading() && evaluate(adView, "typeof window.send") == "function"; }));
    ASSERT_TRUE(waitFor([&] { return !statistic("tlanding_page_load_end").isNull(); }));
    const auto firstStart = statistic("tlanding_page_load_start").integerValue();
    const auto firstEnd = statistic("tlanding_page_load_end").integerValue();
    EXPECT_GT(firstStart, 0);
    EXPECT_GE(firstEnd, firstStart);

    evaluate(adView, "send('customClose', {custom_close: '1'}); send('forceOrientation', {orientation: 'landscape'});");
    ASSERT_TRUE(waitFor([&] { return controller_->useCustomClose() && controller_->adOrientations() == 24u; }));

    // A second page: the start stays the first one, the finish is the last one.
    evaluate(adView, "location.href = '" + landingURL() + "';");
    ASSERT_TRUE(waitFor([&] { return statistic("tlanding_page_load_end").integerValue() > firstEnd; }));
    EXPECT_EQ(statistic("tlanding_page_load_start").integerValue(), firstStart);

    // Gone with the controller: the ad view no longer answers to it.
    std::weak_ptr<DVAAdAppAdViewDelegate> weakDelegate = delegate;
    delegate.reset();
    controller_.reset();
    EXPECT_FALSE(adView->delegate());
    EXPECT_TRUE(weakDelegate.expired());
}

TEST_F(AdAppAdViewDelegateTest, ClickedLinksPingTheSlotsClicksAfterTheDecision) {
    auto delegate = DVAAdAppAdViewDelegate::createWithAdAppViewController(controller_);
    auto defaults = platform::UserDefaults::standard();
    struct Row {
        const char* name;
        DVAWebViewNavigationType type;
        std::optional<platform::Value> disabled;
        int pings;
    } rows[] = {
        {"link", DVAWebViewNavigationType::LinkClicked, std::nullopt, 1},
        {"form", DVAWebViewNavigationType::FormSubmitted, std::nullopt, 0},
        {"other", DVAWebViewNavigationType::Other, std::nullopt, 0},
        {"turned off", DVAWebViewNavigationType::LinkClicked, platform::Value("1"), 0},
        {"only the string 1 turns it off", DVAWebViewNavigationType::LinkClicked, platform::Value(1), 1},
        {"another string", DVAWebViewNavigationType::LinkClicked, platform::Value("0"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.disabled) defaults->setObjectForKey(*row.disabled, kDVADisableInterstitialClickPingOnClickNavigationKey);
        else defaults->removeObjectForKey(kDVADisableInterstitialClickPingOnClickNavigationKey);
        owner_->clicks = 0;
        delegate->adViewShouldStartLoadWithRequestNavigationType(
            controller_->adView(), platform::URLRequest(platform::URL::create("about:blank")), row.type);
        EXPECT_EQ(owner_->clicks, 0);  // queued behind the decision
        ASSERT_TRUE(platform::testing::runQueuedMainBlocks());
        EXPECT_EQ(owner_->clicks, row.pings);
    }
    // A banner's controller does not carry app events; a controller that is gone pings nothing.
    auto bannerSlot = DVASlot::create({0, 0, 320, 50});
    bannerSlot->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
    auto bannerController = DVAAdAppViewController::createWithAdView(nullptr);
    bannerController->setSlot(bannerSlot);
    auto bannerDelegate = DVAAdAppAdViewDelegate::createWithAdAppViewController(bannerController);
    for (const auto& handler : bannerDelegate->ZMSGHandlers())
        EXPECT_FALSE(std::dynamic_pointer_cast<DVAAppEventZMSGHandler>(handler));
    defaults->removeObjectForKey(kDVADisableInterstitialClickPingOnClickNavigationKey);
    owner_->clicks = 0;
    auto adView = controller_->adView();
    controller_.reset();
    delegate->adViewShouldStartLoadWithRequestNavigationType(adView, platform::URLRequest(platform::URL::create("about:blank")),
                                                             DVAWebViewNavigationType::LinkClicked);
    ASSERT_TRUE(platform::testing::runQueuedMainBlocks());
    EXPECT_EQ(owner_->clicks, 0);
}

} // namespace
