#pragma once
// DVADefaultInAppPurchase: a paid store transaction that the default purchase
// flow hands to the publisher's DVADefaultInAppPurchaseDelegate. The
// publisher delivers the content and then calls finishTransaction, which
// finishes the transaction in the store and reports success on the ad's
// purchase. The class methods switch the default flow on and off.
//
// Threads: handed over on the main thread; finishTransaction may be called
// on any thread and does its work on the main thread (at once when called
// there). Its fields change only there.
#include "platform/runtime/Object.h"
#include "platform/services/PaymentTransaction.h"
#include "sdk/render/DVAInAppPurchase.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class DVADefaultInAppPurchase;

// The publisher's side of the default flow.
class DVADefaultInAppPurchaseDelegate {
public:
    virtual ~DVADefaultInAppPurchaseDelegate() = default;
    // The user paid: deliver the content, then call finishTransaction.
    virtual void userDidPayForPurchase(const std::shared_ptr<DVADefaultInAppPurchase>& purchase) = 0;
    // Optional: false stops the purchase before it starts; nullopt when not implemented.
    virtual std::optional<bool> shouldStartPurchaseForProductIDQuantity(const std::string& productID,
                                                                        std::int64_t quantity) {
        return std::nullopt;
    }
};

class DVADefaultInAppPurchase : public platform::Object {
public:
    static std::shared_ptr<DVADefaultInAppPurchase> create(std::string productID, std::int32_t quantity,
                                                           platform::PaymentTransactionPtr transaction,
                                                           std::shared_ptr<DVAInAppPurchase> inAppPurchase);

    // The shared flow's methods of the same names.
    static void enableDefaultPurchaseFlowWithDelegate(const platform::ObjectPtr& delegate);
    static void disableDefaultPurchaseFlow();

    std::string className() const override { return "DVADefaultInAppPurchase"; }

    const std::string& productID() const { return productID_; }
    std::int32_t quantity() const { return quantity_; }
    // Null once finished.
    const platform::PaymentTransactionPtr& paymentTransaction() const { return paymentTransaction_; }
    const std::shared_ptr<DVAInAppPurchase>& inAppPurchase() const { return inAppPurchase_; }

    // Finishes the transaction on the default payment queue and reports
    // success on the ad's purchase. A second call does nothing.
    void finishTransaction();

private:
    DVADefaultInAppPurchase() = default;

    std::string productID_;
    std::int32_t quantity_ = 0;
    platform::PaymentTransactionPtr paymentTransaction_;
    std::shared_ptr<DVAInAppPurchase> inAppPurchase_;
};
