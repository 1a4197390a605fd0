#pragma once
// DVADefaultInAppPurchaseFlow: the SDK's own way of completing an ad's
// purchase offer, switched on by the publisher with a
// DVADefaultInAppPurchaseDelegate. It looks the product up (through the
// product cache), adds a payment to the default payment queue and watches
// the queue: a paid transaction goes to the publisher's delegate as a
// DVADefaultInAppPurchase; a failed one reports cancel or error on the ad's
// purchase and is finished here. While it is enabled, every slot hands its
// ads' offers to it, whatever the publisher set on the ad view.
//
// Threads: main thread only (checked): offers, store answers and payment
// queue updates all arrive there.
#include "platform/runtime/Object.h"
#include "platform/services/PaymentQueue.h"
#include "platform/services/Product.h"
#include "sdk/render/DVADefaultInAppPurchase.h"
#include "sdk/render/DVAInAppPurchase.h"

#include <memory>
#include <vector>

inline constexpr const char* kDVAUnavailableProductAlertTitle = "Whoops!";
inline constexpr const char* kDVAUnavailableProductAlertMessage = "Sorry, the product is currently unavailable.";

class DVADefaultInAppPurchaseFlow : public platform::Object,
                                    public DVAInAppPurchaseDelegate,
                                    public platform::PaymentTransactionObserver {
public:
    // Made once, on first use: no delegate, nothing active. Never destroyed.
    static std::shared_ptr<DVADefaultInAppPurchaseFlow> sharedInstance();

    std::string className() const override { return "DVADefaultInAppPurchaseFlow"; }

    // Keeps the delegate (strongly) and observes the default payment queue.
    // Nothing happens for the delegate already set or for an object that is
    // no DVADefaultInAppPurchaseDelegate; a new valid delegate replaces the
    // old one under the same observer registration.
    void enableDefaultPurchaseFlowWithDelegate(const platform::ObjectPtr& delegate);
    // Drops the delegate and stops observing; nothing while not enabled.
    void disableDefaultPurchaseFlow();
    bool isDefaultPurchaseFlowEnabled() const { return defaultInAppPurchaseDelegate_ != nullptr; }

    // An ad's offer: asks the delegate whether to start, looks the product up
    // and adds the payment; refusals and unknown products end with a status.
    void didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) override;
    void paymentQueueUpdatedTransactions(platform::PaymentQueue& queue,
                                         const std::vector<platform::PaymentTransactionPtr>& transactions) override;

    // The purchases whose payment is queued and whose transaction has not come back, oldest first.
    const std::vector<std::shared_ptr<DVAInAppPurchase>>& activeInAppPurchases() const { return activeInAppPurchases_; }
    // For tests that reset the store, whose transactions will never come
    // back: forgets the purchases that wait for them.
    void removeAllActiveInAppPurchasesForTesting() { activeInAppPurchases_.clear(); }

private:
    DVADefaultInAppPurchaseFlow() = default;
    std::shared_ptr<DVADefaultInAppPurchaseFlow> self() {
        return std::static_pointer_cast<DVADefaultInAppPurchaseFlow>(shared_from_this());
    }

    void enqueueInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase);
    // The first active purchase of the transaction's product and quantity,
    // taken out of the active list; else a new purchase with nothing to report to.
    std::shared_ptr<DVAInAppPurchase> dequeueInAppPurchaseForTransaction(const platform::PaymentTransactionPtr& transaction);
    void purchaseProductInAppPurchase(const platform::ProductPtr& product, const std::shared_ptr<DVAInAppPurchase>& purchase);
    void completeTransaction(const platform::PaymentTransactionPtr& transaction);
    void failedTransaction(const platform::PaymentTransactionPtr& transaction);
    static void notifyUserOfUnavailableProduct();

    std::vector<std::shared_ptr<DVAInAppPurchase>> activeInAppPurchases_;
    std::shared_ptr<DVADefaultInAppPurchaseDelegate> defaultInAppPurchaseDelegate_;
};
