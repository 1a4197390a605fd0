// A purchase offer from a real ad page: the page's "in_app_purchase" open
// message, sent from an ad under a full-screen ad screen, reaches the
// publisher's own delegate on the main thread; with the default flow on it
// goes through the store models instead — look-up, payment, the publisher's
// userDidPayForPurchase, finishTransaction — and ends with status 1, the
// full-screen ad closed and the page's report templates pinged.
#include "../render/AdPageTestSupport.h"
#include "InAppPurchaseTestSupport.h"

#include "platform/dispatch/RunLoop.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/render/DVADefaultInAppPurchaseFlow.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/request/DVASlot.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Plays the publisher as the slot's delegate. The nested recorder is the delegate for purchases,
// so a test can tell the two routes apart: an offer handed to the publisher lands in `received`,
// while one taken by the default flow leaves it empty.
struct PageOwner : DVASlotDelegate {
    struct Purchases : platform::Object, DVAInAppPurchaseDelegate {
        void didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) override {
            // Once a call comes in off the main thread the flag stays false, so one check at the
            // end covers every call. It starts out true and means something only when `received`
            // is not empty.
            onMainThread = onMainThread && platform::RunLoop::isMainThread();
            received.push_back(purchase);
        }
        std::vector<std::shared_ptr<DVAInAppPurchase>> received;
        bool onMainThread = true;
    };
    std::optional<platform::ObjectPtr> inAppPurchaseDelegate() override { return platform::ObjectPtr(purchases); }
    std::shared_ptr<Purchases> purchases = std::make_shared<Purchases>();
};

class InAppPurchasePage : public adpagetest::AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        // A skip or a fatal failure in the base set-up only returns from that function, so without
        // this check the steps below would run on a half-built fixture.
        if (IsSkipped() || HasFatalFailure()) return;
        iaptest::stockStore();
        slot_ = DVASlot::create({0, 0, 320, 50});
        slot_->setSlotDelegate(owner_);
        adView_ = slot_->adView();
        adView_->setFrame({0, 100, 320, 50});
        adView_->setViewController(root_);
        root_->view()->addSubview(adView_);
        // The ad is put into the slot by hand, with no ad request: it becomes the loading ad,
        // rendering is announced, and only then does the page load. The slot reaching ValidAd is
        // the sign that the page is ready to send messages.
        auto ad = DVAAd::create();
        slot_->setLoadingAd(ad);
        slot_->willStartAdRendering();
        ASSERT_TRUE(loadHTML(adView_, adpagetest::page("<p>ad</p>"), baseURL()));
        ASSERT_TRUE(waitFor([&] { return slot_->state() == DVASlotState::ValidAd; }));
        // This is the middle of the ad view: x is 320 / 2 = 160, and y is 100 + 50 / 2 = 125.
        window_->tap({160, 125});
        // The ad's full-screen screen, on top when the offer comes.
        cover_ = DVAViewController::create();
        cover_->setSlot(slot_);
        cover_->presentFromViewControllerCompletion(root_, nullptr);
        // Being presented is not enough: the wait also lasts until the presentation has ended, so
        // no offer is sent during the transition.
        ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == cover_ && !cover_->isBeingPresented(); }));
    }
    // The default flow is switched on for the whole process, not for one slot. Left on, it would
    // take the offer that another test expects at the publisher's delegate, and a leftover alert
    // would upset a later count of visible alerts.
    void TearDown() override {
        DVADefaultInAppPurchase::disableDefaultPurchaseFlow();
        iaptest::dismissAlerts();
        AdPageTest::TearDown();
    }
    // Sends the offer as the page's own script would. The product ID is pasted into a
    // single-quoted script string, so it must hold no quote or backslash. The "\\n" reaches the
    // script as \n and separates two report templates, the second marked with "&second=1"; each
    // reported status therefore gives two pings.
    void offer(const std::string& productID, int quantity) {
        const std::string report = server_->baseURL() + "/ping/iap?s=@status@&sku=@sku@&q=@quantity@";
        evaluate(adView_, "send('open', {a: 'in_app_purchase', product_id: '" + productID + "', quantity: '" +
                              std::to_string(quantity) + "', report_urls: '" + report + "\\n" + report + "&second=1'})");
    }
    // The report pings' queries, sorted: the trackers of one report run side by side.
    std::vector<std::string> reports() const {
        std::vector<std::string> list;
        for (const auto& hit : server_->hits("/ping/iap")) list.push_back(hit.query);
        // The shorter query is a prefix of the one ending in "&second=1" and so sorts first, which
        // gives the expected lists a fixed order.
        std::sort(list.begin(), list.end());
        return list;
    }

    std::shared_ptr<PageOwner> owner_ = std::make_shared<PageOwner>();
    DVASlotPtr slot_;
    std::shared_ptr<DVAAdView> adView_;
    std::shared_ptr<DVAViewController> cover_;
};

TEST_F(InAppPurchasePage, TheOfferReachesThePublishersOwnDelegate) {
    offer("gems", 2);
    ASSERT_TRUE(waitFor([&] { return owner_->purchases->received.size() == 1; }));
    EXPECT_TRUE(owner_->purchases->onMainThread);
    auto purchase = owner_->purchases->received[0];
    EXPECT_EQ(purchase->productID(), "gems");
    EXPECT_EQ(purchase->quantity(), 2);
    // The offer carries the screen on top, not the root controller that presented it.
    EXPECT_EQ(purchase->adViewController(), cover_);
    // Cancel is written as 2 in the templates, hence "s=2" in both pings.
    purchase->reportPurchaseStatus(DVAInAppPurchaseStatus::Cancel);
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/ping/iap") == 2; }));
    EXPECT_EQ(reports(), (std::vector<std::string>{"s=2&sku=gems&q=2", "s=2&sku=gems&q=2&second=1"}));
    EXPECT_EQ(root_->presentedViewController(), cover_) << "only a success closes the screen";
}

TEST_F(InAppPurchasePage, TheDefaultFlowBuysThroughTheStore) {
    auto publisher = std::make_shared<iaptest::Publisher>();
    // Holding the purchase back keeps it between payment and finishTransaction, so the test can
    // look at that state: paid, but not yet reported.
    publisher->finishAtOnce = false;
    DVADefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(publisher);
    offer("gems", 2);
    ASSERT_TRUE(waitFor([&] { return publisher->paid.size() == 1; }));
    EXPECT_TRUE(publisher->onMainThread);
    EXPECT_EQ(platform::ProductsRequest::startedRequests(), std::vector<std::set<std::string>>{{"gems"}});
    auto paid = publisher->paid[0];
    auto purchase = paid->inAppPurchase();
    ASSERT_TRUE(purchase);
    EXPECT_EQ(purchase->adViewController(), cover_);
    // With the default flow on, the publisher's own purchase delegate is passed over, and payment
    // alone sends no report.
    EXPECT_TRUE(owner_->purchases->received.empty());
    EXPECT_EQ(server_->hitCount("/ping/iap"), 0u);

    paid->finishTransaction();
    // The status is already set when finishTransaction returns, while the pings and the closing of
    // the screen are waited for.
    EXPECT_EQ(purchase->purchaseStatus(), DVAInAppPurchaseStatus::Successful);
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/ping/iap") == 2 && !root_->presentedViewController(); }));
    EXPECT_EQ(reports(), (std::vector<std::string>{"s=1&sku=gems&q=2", "s=1&sku=gems&q=2&second=1"}));
    // A finished transaction has left the queue; one still in it would be handed over again to
    // observers that join later.
    EXPECT_TRUE(platform::PaymentQueue::defaultQueue()->transactions().empty());
}

// The stocked catalogue holds only "gems" and "gold", so the look-up finds nothing and the offer
// ends with status 3 and one alert. The ID's space and "#" arrive as %20 and %23, and the screen
// stays since this is no success.
TEST_F(InAppPurchasePage, AProductTheStoreDoesNotKnowIsReportedInvalid) {
    DVADefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(std::make_shared<iaptest::Publisher>());
    offer("nope #1", 1);
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/ping/iap") == 2 && iaptest::alerts().size() == 1; }));
    EXPECT_EQ(reports(), (std::vector<std::string>{"s=3&sku=nope%20%231&q=1", "s=3&sku=nope%20%231&q=1&second=1"}));
    EXPECT_EQ(root_->presentedViewController(), cover_);
}

} // namespace
