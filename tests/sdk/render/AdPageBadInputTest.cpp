// Pages that misbehave: alert() in a loop, navigation loops, script messages
// with huge parameters, and an ad view that goes away while its page loads
// and talks. Each is refused or bounded; the main loop stays responsive.
#include "AdPageTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/request/DVASlot.h"

#include <gtest/gtest.h>

using adpagetest::AdPageTest;
using adpagetest::RecordingAdViewDelegate;

namespace {

class AdPageBadInputTest : public AdPageTest {};

TEST_F(AdPageBadInputTest, AlertsInALoopNeverBlockThePage) {
    auto adView = DVAAdView::create({0, 0, 320, 50});
    auto delegate = DVAAdViewDelegate::create();
    adView->setDelegate(delegate);
    bool done = false;
    auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
        "alertsDone", adView.get(), nullptr, [&](const platform::Notification&) { done = true; });
    ASSERT_TRUE(loadHTML(adView, adpagetest::page(""), baseURL()));
    // The page says when it is through (asking it would wait on its alerts).
    evaluate(adView, "setTimeout(function() { for (var i = 0; i < 100; i++) alert('spam ' + i); send('alertsDone'); }, 0);");
    EXPECT_TRUE(waitFor([&] { return done; }));
    platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
}

TEST_F(AdPageBadInputTest, ANavigationLoopKeepsTheMainLoopGoing) {
    auto adView = DVAAdView::create({0, 0, 320, 50});
    auto delegate = RecordingAdViewDelegate::create();
    adView->setDelegate(delegate);
    // Every load of the landing page goes straight on to the next one.
    ASSERT_TRUE(loadHTML(adView, adpagetest::page("", "<script>setTimeout(function() { location.href = '" + landingURL() +
                                                          "?loop=' + Date.now(); }, 0);</script>"),
                         baseURL()));
    bool tick = false;
    platform::DispatchQueue::main()->async([&] { tick = true; });
    EXPECT_TRUE(waitFor([&] { return tick && !delegate->decisions.empty(); }));
    adView->stopLoading();
}

TEST_F(AdPageBadInputTest, HugeAndManyMessagesAreTakenOrDroppedInOrder) {
    auto adView = DVAAdView::create({0, 0, 320, 50});
    auto delegate = DVAAdViewDelegate::create();
    adView->setDelegate(delegate);
    std::vector<std::size_t> sizes;
    auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
        "big", adView.get(), nullptr,
        [&](const platform::Notification& n) { sizes.push_back(n.userInfo.get("p").stringValue().size()); });
    ASSERT_TRUE(loadHTML(adView, adpagetest::page(""), baseURL()));
    // 100 kB is taken; a message over the bound is dropped.
    evaluate(adView, "send('big', {p: 'x'.repeat(100000)});");
    delegate->handleZMSGURLAdView(platform::URL::create("zmsg://ad/big?p=" + std::string(kDVAMaxZMSGURLLength, 'y')), adView);
    evaluate(adView, "send('big', {p: 'z'});");
    ASSERT_TRUE(waitFor([&] { return sizes.size() == 2; }));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100000, 1}));
    platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
}

// The slot goes away while its page loads and sends messages.
TEST_F(AdPageBadInputTest, ASlotInvalidatedDuringItsLoadHearsNothingMore) {
    // Every delegate of the slot, counting whatever it hears.
    struct Owner : DVASlotDelegate, DVASlotAdLoadDelegate, DVASlotAdEventDelegate {
        int heard = 0;
        bool slotDidReceiveAdView(const DVASlotPtr&, const std::shared_ptr<DVAAdView>&) override { return ++heard, true; }
        bool slotContentSizeDidChange(const DVASlotPtr&, platform::Size) override { return ++heard, true; }
        bool slotFinishedLoadingAdContent(const DVASlotPtr&) override { return ++heard, true; }
        bool slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error&) override { return ++heard, true; }
        bool slotWillPresentScreen(const DVASlotPtr&) override { return ++heard, true; }
        bool slotDidRecordImpression(const DVASlotPtr&) override { return ++heard, true; }
        bool slotDidRecordClick(const DVASlotPtr&) override { return ++heard, true; }
    };
    auto owner = std::make_shared<Owner>();
    auto slot = DVASlot::create({0, 0, 320, 50});
    slot->setSlotDelegate(owner);
    slot->setAdLoadDelegate(owner);
    slot->setAdEventDelegate(owner);
    slot->setLoadingAd(DVAAd::create());
    slot->willStartAdRendering();
    auto adView = slot->adView();
    adView->loadHTMLStringBaseURL(adpagetest::page("", "<script>setTimeout(function() {"
                                                       "for (var i = 0; i < 20; i++) send('delayPageLoaded', {start: 1}); }, 0);</script>"),
                                  platform::URL::create(baseURL()));
    ASSERT_TRUE(waitFor([&] { return adView->isLoading() || adView->hasLoadedAtLeastOnce(); }));
    slot->invalidate();
    EXPECT_EQ(slot->state(), DVASlotState::Invalidated);
    EXPECT_EQ(adView->delegate(), nullptr);
    // The page finishes loading and talks; the slot, still alive, passes nothing on.
    ASSERT_TRUE(waitFor([&] { return !adView->isLoading() && adView->hasLoadedAtLeastOnce(); }));
    platform::testing::spinMain(0.3);
    EXPECT_EQ(owner->heard, 0);
    EXPECT_EQ(slot->state(), DVASlotState::Invalidated);
    // Nor once the slot has gone while the page is still there.
    slot.reset();
    platform::testing::spinMain(0.2);
    adView.reset();
    platform::testing::spinMain(0.1);
    EXPECT_EQ(owner->heard, 0);
}

} // namespace
