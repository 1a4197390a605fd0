// The default purchase flow against the store models: how it is switched on
// and off, how each offer ends (paid and finished, cancelled, failed, not
// allowed, refused by the publisher, no product, a product the store does
// not know or a look-up that fails) with its status and the alert, how
// returning transactions find their offers, and the slot's choice of who
// completes its ads' offers.
#include "InAppPurchaseTestSupport.h"

#include "platform/foundation/Error.h"
#include "sdk/render/DVADefaultInAppPurchaseFlow.h"
#include "sdk/render/DVAInAppPurchaseProductCache.h"
#include "sdk/request/DVASlot.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using iaptest::Publisher;
using platform::PaymentQueue;
using platform::ProductsRequest;
using Status = DVAInAppPurchaseStatus;

class DefaultFlow : public ::testing::Test {
protected:
    void SetUp() override {
        iaptest::stockStore();
        DVADefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(publisher_);
        ASSERT_TRUE(flow_->isDefaultPurchaseFlowEnabled());
    }
    void TearDown() override {
        DVADefaultInAppPurchase::disableDefaultPurchaseFlow();
        iaptest::dismissAlerts();
    }
    static std::shared_ptr<DVAInAppPurchase> offer(const std::string& productID, std::int64_t quantity = 1) {
        auto purchase = DVAInAppPurchase::createWithViewController(nullptr);
        purchase->setProductID(productID);
        purchase->setQuantity(quantity);
        DVADefaultInAppPurchaseFlow::sharedInstance()->didReceiveInAppPurchase(purchase);
        return purchase;
    }
    static std::size_t finished() { return PaymentQueue::defaultQueue()->finishedTransactions().size(); }

    std::shared_ptr<DVADefaultInAppPurchaseFlow> flow_ = DVADefaultInAppPurchaseFlow::sharedInstance();
    std::shared_ptr<Publisher> publisher_ = std::make_shared<Publisher>();
};

// Every way an offer ends: the status it reports, whether the user is told
// the product is unavailable, and how many transactions end up finished.
TEST_F(DefaultFlow, EveryOfferEndsWithAStatus) {
    enum class Setup { None, Cancel, Fail, NotAllowed, PublisherSaysNo, LookUpFails, NoRequests };
    const struct {
        const char* name;
        Setup setup;
        const char* productID;
        Status status;
        bool alert;
        std::size_t finished;
        std::size_t paid;
    } cases[] = {
        {"paid", Setup::None, "gems", Status::Successful, false, 1, 1},
        {"cancelled", Setup::Cancel, "gems", Status::Cancel, false, 1, 0},
        {"failed", Setup::Fail, "gems", Status::Error, false, 1, 0},
        {"payments not allowed", Setup::NotAllowed, "gems", Status::Error, false, 1, 0},
        {"publisher says no", Setup::PublisherSaysNo, "gems", Status::Error, true, 0, 0},
        {"no product ID", Setup::None, "", Status::InvalidProduct, false, 0, 0},
        {"unknown product", Setup::None, "nothing & such", Status::InvalidProduct, true, 0, 0},
        // "gold" is in the store but not yet confirmed: these two must ask for it.
        {"look-up fails", Setup::LookUpFails, "gold", Status::InvalidProduct, true, 0, 0},
        {"store makes no requests", Setup::NoRequests, "gold", Status::InvalidProduct, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        iaptest::stockStore();
        publisher_->paid.clear();
        publisher_->startAnswer.reset();
        auto queue = PaymentQueue::defaultQueue();
        queue->addTransactionObserver(flow_);  // the reset forgot the flow's registration
        switch (c.setup) {
        case Setup::None: break;
        case Setup::Cancel: queue->setPaymentOutcome(PaymentQueue::PaymentOutcome::Cancelled); break;
        case Setup::Fail: queue->setPaymentOutcome(PaymentQueue::PaymentOutcome::Failed); break;
        case Setup::NotAllowed: PaymentQueue::setCanMakePayments(false); break;
        case Setup::PublisherSaysNo: publisher_->startAnswer = false; break;
        case Setup::LookUpFails:
            ProductsRequest::setLookUpError(platform::Error::withDescription("SKErrorDomain", 0, "offline"));
            break;
        case Setup::NoRequests: ProductsRequest::setRefusesRequests(true); break;
        }
        auto purchase = offer(c.productID, 2);
        const auto ended = [&] {
            return purchase->purchaseStatus() == c.status && (iaptest::alerts().size() == 1) == c.alert &&
                   finished() == c.finished && publisher_->paid.size() == c.paid && flow_->activeInAppPurchases().empty();
        };
        ASSERT_TRUE(platform::testing::runMainUntil(ended, 30));
        iaptest::drainMain();
        iaptest::drainMain();
        EXPECT_TRUE(ended());
        EXPECT_TRUE(queue->transactions().empty());
        if (c.alert) {
            auto alert = iaptest::alerts().front();
            EXPECT_EQ(alert->title(), "Whoops!");
            EXPECT_EQ(alert->message(), "Sorry, the product is currently unavailable.");
            EXPECT_EQ(alert->numberOfButtons(), 1);
            EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "OK");
        }
        if (c.paid) {
            const auto& paid = publisher_->paid.front();
            EXPECT_EQ(paid->productID(), "gems");
            EXPECT_EQ(paid->quantity(), 2);
            EXPECT_EQ(paid->inAppPurchase(), nullptr) << "cleared when finished";
            EXPECT_EQ(paid->paymentTransaction(), nullptr);
        }
        iaptest::dismissAlerts();
    }
    EXPECT_TRUE(publisher_->onMainThread);
}

TEST_F(DefaultFlow, ThePublisherIsAskedBeforeAnythingStarts) {
    publisher_->startAnswer = true;
    auto purchase = offer("gems", 3);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return purchase->purchaseStatus() == Status::Successful; }));
    EXPECT_EQ(publisher_->asked, std::vector<std::string>{"gemsx3"});
}

// A paid transaction stays in the store's queue until the publisher has
// delivered; finishing twice hands the store nothing the second time.
TEST_F(DefaultFlow, APaidTransactionWaitsForThePublisher) {
    publisher_->finishAtOnce = false;
    auto purchase = offer("gems");
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return publisher_->paid.size() == 1; }));
    auto paid = publisher_->paid.front();
    EXPECT_EQ(paid->inAppPurchase(), purchase);
    ASSERT_TRUE(paid->paymentTransaction());
    EXPECT_EQ(paid->paymentTransaction()->transactionState(), platform::PaymentTransactionState::Purchased);
    EXPECT_EQ(PaymentQueue::defaultQueue()->transactions().size(), 1u);
    EXPECT_EQ(purchase->purchaseStatus(), Status::Error);

    // Finished from the publisher's own thread: the work is done on the main thread.
    std::thread([paid] { paid->finishTransaction(); }).join();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return purchase->purchaseStatus() == Status::Successful; }));
    EXPECT_TRUE(PaymentQueue::defaultQueue()->transactions().empty());
    EXPECT_EQ(paid->paymentTransaction(), nullptr);
    paid->finishTransaction();
    EXPECT_EQ(finished(), 1u);
}

// Returning transactions take the first active offer of their product and
// quantity; one that no ad started still reaches the publisher, with a
// purchase that has nothing to report to.
TEST_F(DefaultFlow, TransactionsFindTheirOffers) {
    publisher_->finishAtOnce = false;
    auto queue = PaymentQueue::defaultQueue();
    queue->setPaymentOutcome(PaymentQueue::PaymentOutcome::Pending);
    auto first = offer("gems", 2);
    auto second = offer("gems", 2);
    auto other = offer("gems", 1);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return queue->transactions().size() == 3; }));
    iaptest::drainMain();
    EXPECT_EQ(flow_->activeInAppPurchases().size(), 3u);

    // The second payment's transaction comes back first: it takes the first offer.
    queue->settleTransaction(queue->transactions()[1], platform::PaymentTransactionState::Purchased);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return publisher_->paid.size() == 1; }));
    EXPECT_EQ(publisher_->paid[0]->inAppPurchase(), first);
    EXPECT_EQ(flow_->activeInAppPurchases(), (std::vector<std::shared_ptr<DVAInAppPurchase>>{second, other}));

    // Restored and deferred transactions wait for the app.
    queue->settleTransaction(queue->transactions()[0], platform::PaymentTransactionState::Deferred);
    queue->settleTransaction(queue->transactions()[2], platform::PaymentTransactionState::Restored);
    iaptest::drainMain();
    EXPECT_EQ(publisher_->paid.size(), 1u);
    EXPECT_EQ(flow_->activeInAppPurchases().size(), 2u);

    auto outside = queue->simulatePurchase("gold", 5);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return publisher_->paid.size() == 2; }));
    auto stranger = publisher_->paid[1];
    ASSERT_TRUE(stranger->inAppPurchase());
    EXPECT_EQ(stranger->inAppPurchase()->productID(), "gold");
    EXPECT_EQ(stranger->inAppPurchase()->quantity(), 5);
    EXPECT_TRUE(stranger->inAppPurchase()->reportingURLStringFormats().empty());
    EXPECT_EQ(stranger->inAppPurchase()->adViewController(), nullptr);
    auto strangerPurchase = stranger->inAppPurchase();
    stranger->finishTransaction();
    EXPECT_EQ(strangerPurchase->purchaseStatus(), Status::Successful);
    EXPECT_EQ(queue->finishedTransactions(), std::vector<platform::PaymentTransactionPtr>{outside});
}

TEST_F(DefaultFlow, AConfirmedProductNeedsNoSecondStoreRequest) {
    auto first = offer("gems");
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return first->purchaseStatus() == Status::Successful; }));
    ASSERT_TRUE(DVAInAppPurchaseProductCache::sharedInstance()->cachedProductForProductID("gems"));
    auto second = offer("gems");
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return second->purchaseStatus() == Status::Successful; }));
    EXPECT_EQ(ProductsRequest::startedRequests().size(), 1u);
}

// Switching on and off: one observer registration however often the
// delegate changes; an object that is no delegate changes nothing; once off,
// paid transactions reach nobody.
TEST_F(DefaultFlow, SwitchingTheFlowOnAndOff) {
    auto queue = PaymentQueue::defaultQueue();
    DVADefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(std::make_shared<platform::Object>());
    DVADefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(nullptr);
    auto next = std::make_shared<Publisher>();
    DVADefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(next);
    DVADefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(next);
    queue->simulatePurchase("gems");
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return next->paid.size() == 1; }));
    iaptest::drainMain();
    EXPECT_EQ(next->paid.size(), 1u);
    EXPECT_TRUE(publisher_->paid.empty());

    DVADefaultInAppPurchase::disableDefaultPurchaseFlow();
    EXPECT_FALSE(flow_->isDefaultPurchaseFlowEnabled());
    DVADefaultInAppPurchase::disableDefaultPurchaseFlow();
    auto unseen = queue->simulatePurchase("gems");
    iaptest::drainMain();
    iaptest::drainMain();
    EXPECT_EQ(next->paid.size(), 1u);
    EXPECT_EQ(queue->transactions(), std::vector<platform::PaymentTransactionPtr>{unseen});

    // Switched on again, it hears of the transaction it never handled.
    DVADefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(publisher_);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return publisher_->paid.size() == 1; }));
    EXPECT_TRUE(queue->transactions().empty());
}

// The slot's side: while the flow is on it completes every offer, and the
// owner's own delegate is never asked; off, the owner's delegate is.
struct Owner : DVASlotDelegate {
    struct Purchases : platform::Object, DVAInAppPurchaseDelegate {
        void didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) override {
            received.push_back(purchase);
        }
        std::vector<std::shared_ptr<DVAInAppPurchase>> received;
    };
    std::optional<platform::ObjectPtr> inAppPurchaseDelegate() override { return platform::ObjectPtr(purchases); }
    std::shared_ptr<Purchases> purchases = std::make_shared<Purchases>();
};

TEST_F(DefaultFlow, WhileOnTheFlowCompletesTheSlotsOffers) {
    auto slot = DVASlot::create({0, 0, 320, 50});
    auto owner = std::make_shared<Owner>();
    slot->setSlotDelegate(owner);
    EXPECT_EQ(slot->inAppPurchaseDelegate(), flow_);
    auto purchase = DVAInAppPurchase::createWithViewController(nullptr);
    purchase->setProductID("gems");
    slot->didReceiveInAppPurchase(purchase);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return purchase->purchaseStatus() == Status::Successful; }));
    EXPECT_TRUE(owner->purchases->received.empty());

    DVADefaultInAppPurchase::disableDefaultPurchaseFlow();
    EXPECT_EQ(slot->inAppPurchaseDelegate(), owner->purchases);
    slot->didReceiveInAppPurchase(purchase);
    EXPECT_EQ(owner->purchases->received.size(), 1u);
    slot->setSlotDelegate(std::shared_ptr<DVASlotDelegate>());
    EXPECT_EQ(slot->inAppPurchaseDelegate(), nullptr);
}

} // namespace
