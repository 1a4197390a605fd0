/*
 * Finishes one store purchase and reports it as successful, and passes the switching of the
 * default purchase flow on to the shared DVADefaultInAppPurchaseFlow. A purchase holds its
 * transaction until finishTransaction hands it to the payment queue, so a held transaction marks a
 * purchase that is still unfinished.
 */
#include "sdk/formats/DVADefaultInAppPurchase.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/services/PaymentQueue.h"
#include "sdk/formats/DVADefaultInAppPurchaseFlow.h"

std::shared_ptr<DVADefaultInAppPurchase> DVADefaultInAppPurchase::create(std::string productID, std::int32_t quantity,
                                                                         platform::PaymentTransactionPtr transaction,
                                                                         std::shared_ptr<DVAInAppPurchase> inAppPurchase) {
    std::shared_ptr<DVADefaultInAppPurchase> purchase(new DVADefaultInAppPurchase());
    purchase->productID_ = std::move(productID);
    purchase->quantity_ = quantity;
    purchase->paymentTransaction_ = std::move(transaction);
    purchase->inAppPurchase_ = std::move(inAppPurchase);
    return purchase;
}

void DVADefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(const platform::ObjectPtr& delegate) {
    DVADefaultInAppPurchaseFlow::sharedInstance()->enableDefaultPurchaseFlowWithDelegate(delegate);
}

void DVADefaultInAppPurchase::disableDefaultPurchaseFlow() {
    DVADefaultInAppPurchaseFlow::sharedInstance()->disableDefaultPurchaseFlow();
}

void DVADefaultInAppPurchase::finishTransaction() {
    platform::assertIsMainThread();
    // Finished already: the store is never handed a transaction twice.
    if (!paymentTransaction_) return;
    platform::PaymentQueue::defaultQueue()->finishTransaction(paymentTransaction_);
    // Cleared before the report below, so a finishTransaction made from inside
    // reportPurchaseStatus stops at the check above.
    paymentTransaction_ = nullptr;
    // A purchase created without a DVAInAppPurchase still finishes its transaction; only the
    // report is left out.
    if (inAppPurchase_) inAppPurchase_->reportPurchaseStatus(DVAInAppPurchaseStatus::Successful);
    inAppPurchase_ = nullptr;
}
