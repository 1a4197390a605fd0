#include "sdk/render/DVADefaultInAppPurchase.h"

#include "platform/services/PaymentQueue.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/render/DVADefaultInAppPurchaseFlow.h"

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
    // Publishers often deliver content on a queue of their own and finish
    // there: the work moves to the main thread, where the flow keeps its state.
    auto self = std::static_pointer_cast<DVADefaultInAppPurchase>(shared_from_this());
    DVARunOnMainThread([self] {
        // Finished already: the store is never handed a transaction twice.
        if (!self->paymentTransaction_) return;
        platform::PaymentQueue::defaultQueue()->finishTransaction(self->paymentTransaction_);
        self->paymentTransaction_ = nullptr;
        if (self->inAppPurchase_) self->inAppPurchase_->reportPurchaseStatus(DVAInAppPurchaseStatus::Successful);
        self->inAppPurchase_ = nullptr;
    });
}
