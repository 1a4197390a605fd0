/*
 * Takes an ad's purchase offer through the publisher's consent and a product lookup to a queued
 * payment, then matches what the payment queue reports back to the offer behind it. An offer joins
 * activeInAppPurchases_ just before its payment is added and leaves when a purchased or failed
 * transaction of the same product and quantity arrives. Offers that fail before payment never join
 * the list and end with a status at once. The delegate pointer doubles as the enabled state, so
 * the queue observer is added and removed along with it.
 */
#include "sdk/render/DVADefaultInAppPurchaseFlow.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/services/Payment.h"
#include "platform/ui/AlertView.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/render/DVAInAppPurchaseProductCache.h"

#include <algorithm>

std::shared_ptr<DVADefaultInAppPurchaseFlow> DVADefaultInAppPurchaseFlow::sharedInstance() {
    // The static is a plain pointer, so no destructor runs at exit. The object must be owned by a
    // shared_ptr because self() relies on shared_from_this.
    static auto* instance = new std::shared_ptr<DVADefaultInAppPurchaseFlow>(new DVADefaultInAppPurchaseFlow());
    return *instance;
}

void DVADefaultInAppPurchaseFlow::enableDefaultPurchaseFlowWithDelegate(const platform::ObjectPtr& delegate) {
    platform::assertIsMainThread();
    // A null object and one of another type both give null here, and the call then leaves the
    // current delegate in place.
    auto valid = std::dynamic_pointer_cast<DVADefaultInAppPurchaseDelegate>(delegate);
    if (!valid || valid == defaultInAppPurchaseDelegate_) return;
    // Must run before the assignment below: the enabled test reads the delegate, so once that is
    // set the observer would never be added.
    if (!isDefaultPurchaseFlowEnabled()) platform::PaymentQueue::defaultQueue()->addTransactionObserver(self());
    defaultInAppPurchaseDelegate_ = std::move(valid);
}

void DVADefaultInAppPurchaseFlow::disableDefaultPurchaseFlow() {
    platform::assertIsMainThread();
    if (!isDefaultPurchaseFlowEnabled()) return;
    // The active purchases stay listed, so their transactions can still be matched if the flow is
    // enabled again.
    defaultInAppPurchaseDelegate_ = nullptr;
    platform::PaymentQueue::defaultQueue()->removeTransactionObserver(self());
}

void DVADefaultInAppPurchaseFlow::didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) {
    platform::assertIsMainThread();
    if (!purchase) return;
    if (defaultInAppPurchaseDelegate_) {
        auto start = defaultInAppPurchaseDelegate_->shouldStartPurchaseForProductIDQuantity(purchase->productID(),
                                                                                            purchase->quantity());
        // Only an explicit false refuses the offer; nullopt, from a delegate that does not
        // implement the question, goes on as true does.
        if (start && !*start) {
            purchase->reportPurchaseStatus(DVAInAppPurchaseStatus::Error);
            notifyUserOfUnavailableProduct();
            return;
        }
    }
    const std::string productID = purchase->productID();
    if (productID.empty()) {
        purchase->reportPurchaseStatus(DVAInAppPurchaseStatus::InvalidProduct);
        return;
    }
    auto cache = DVAInAppPurchaseProductCache::sharedInstance();
    // A cached product is paid for within this call; otherwise the payment waits for the store's
    // answer.
    if (auto product = cache->cachedProductForProductID(productID)) {
        purchaseProductInAppPurchase(product, purchase);
        return;
    }
    auto self = this->self();
    // The answer is asked for on the main queue because it may change the active list. The handler
    // holds the purchase, which keeps the offer alive until then.
    cache->requestProductsWithProductIdentifiersQueueCompletionHandler(
        {productID}, platform::DispatchQueue::main(),
        [self, purchase, productID](std::optional<DVAProductsByIdentifier> products, std::optional<std::set<std::string>>,
                                    std::optional<platform::Error> error) {
            // An error, a missing result, an absent ID and a null product all fall through to the
            // same InvalidProduct ending.
            if (!error && products) {
                auto found = products->find(productID);
                if (found != products->end() && found->second) {
                    self->purchaseProductInAppPurchase(found->second, purchase);
                    return;
                }
            }
            purchase->reportPurchaseStatus(DVAInAppPurchaseStatus::InvalidProduct);
            if (error) DVALogWithLevel(kDVALogLevelPublic, "%@", error->localizedDescription());
            DVALogWithLevel(kDVALogLevelPublic,
                            "\"%@\" is not a valid product ID or could not be validated. Verify your ad configuration.",
                            productID);
            notifyUserOfUnavailableProduct();
        });
}

void DVADefaultInAppPurchaseFlow::purchaseProductInAppPurchase(const platform::ProductPtr& product,
                                                               const std::shared_ptr<DVAInAppPurchase>& purchase) {
    // Listed before the payment is added, so that a transaction update finds the purchase however
    // soon it comes.
    enqueueInAppPurchase(purchase);
    auto payment = platform::MutablePayment::paymentWithProduct(product);
    payment->setQuantity(purchase->quantity());
    platform::PaymentQueue::defaultQueue()->addPayment(payment);
}

void DVADefaultInAppPurchaseFlow::enqueueInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) {
    // Compares pointers, not contents: the same offer is listed once, while two offers for the
    // same product and quantity both stay and wait for a transaction each.
    if (std::find(activeInAppPurchases_.begin(), activeInAppPurchases_.end(), purchase) == activeInAppPurchases_.end())
        activeInAppPurchases_.push_back(purchase);
}

std::shared_ptr<DVAInAppPurchase> DVADefaultInAppPurchaseFlow::dequeueInAppPurchaseForTransaction(
    const platform::PaymentTransactionPtr& transaction) {
    const auto& payment = transaction->payment();
    const std::string productID = payment ? payment->productIdentifier() : std::string();
    const std::int64_t quantity = payment ? payment->quantity() : 0;
    // Product and quantity are the only link between a transaction and its offer. With A (coins,
    // 1), B (coins, 5) and C (coins, 1) active, a transaction for one coins takes A, and the next
    // such one takes C.
    auto found = std::find_if(activeInAppPurchases_.begin(), activeInAppPurchases_.end(), [&](const auto& purchase) {
        return purchase->quantity() == quantity && purchase->productID() == productID;
    });
    if (found != activeInAppPurchases_.end()) {
        // Copied first, since erase destroys the list's own reference and invalidates the
        // iterator.
        auto purchase = *found;
        activeInAppPurchases_.erase(found);
        return purchase;
    }
    // A transaction no ad started: a purchase with no screen and nothing to ping.
    auto purchase = DVAInAppPurchase::createWithViewController(nullptr);
    // Filled in from the payment so that callers can treat this purchase like a matched one; the
    // result is never null, and failedTransaction relies on that.
    purchase->setProductID(productID);
    purchase->setQuantity(quantity);
    return purchase;
}

void DVADefaultInAppPurchaseFlow::paymentQueueUpdatedTransactions(
    platform::PaymentQueue&, const std::vector<platform::PaymentTransactionPtr>& transactions) {
    platform::assertIsMainThread();
    for (const auto& transaction : transactions) {
        if (!transaction) continue;
        switch (transaction->transactionState()) {
        case platform::PaymentTransactionState::Purchased: completeTransaction(transaction); break;
        case platform::PaymentTransactionState::Failed: failedTransaction(transaction); break;
        default: break;  // purchasing, restored and deferred wait for the app
        }
    }
}

void DVADefaultInAppPurchaseFlow::completeTransaction(const platform::PaymentTransactionPtr& transaction) {
    auto purchase = dequeueInAppPurchaseForTransaction(transaction);
    const auto& payment = transaction->payment();
    // No status is reported here: the purchase travels inside the paid object, whose
    // finishTransaction reports success.
    auto paid = DVADefaultInAppPurchase::create(payment ? payment->productIdentifier() : std::string(),
                                                payment ? static_cast<std::int32_t>(payment->quantity()) : 0,
                                                transaction, purchase);
    // The transaction stays in the queue until the publisher finishes it.
    if (auto delegate = defaultInAppPurchaseDelegate_) delegate->userDidPayForPurchase(paid);
}

void DVADefaultInAppPurchaseFlow::failedTransaction(const platform::PaymentTransactionPtr& transaction) {
    auto purchase = dequeueInAppPurchaseForTransaction(transaction);
    // A failure without error details counts as Error, not as Cancel.
    const bool cancelled = transaction->error() && transaction->error()->code == platform::kStoreErrorPaymentCancelled;
    purchase->reportPurchaseStatus(cancelled ? DVAInAppPurchaseStatus::Cancel : DVAInAppPurchaseStatus::Error);
    // The publisher's delegate is not told about failures, so nobody else would take this
    // transaction out of the queue.
    platform::PaymentQueue::defaultQueue()->finishTransaction(transaction);
}

void DVADefaultInAppPurchaseFlow::notifyUserOfUnavailableProduct() {
    platform::AlertView::create(kDVAUnavailableProductAlertTitle, kDVAUnavailableProductAlertMessage, nullptr,
                                std::string("OK"))
        ->show();
}
