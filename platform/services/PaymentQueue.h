#pragma once
// PaymentQueue: the store's payment queue. The app adds payments; the store
// moves each one's transaction from purchasing to purchased, failed,
// restored or deferred and tells every transaction observer on the main
// queue; a transaction stays in the queue until the app finishes it. An
// observer is held weakly; one that is added hears at once (on a later main
// turn) of every unfinished transaction that is no longer purchasing, as an
// app hears again at each launch of the purchases it never finished: the
// settled transactions the app has not finished are kept in the app
// container and are back in the queue at the next launch.
//
// The store is an in-memory model: what becomes of each added payment (paid,
// cancelled, failed, or left pending for a test to settle) is set from tests
// and the app driver, which can also make purchases that start outside the
// app. Every method may be called on any thread; observers are called on the
// main thread only, and transactions change only there.
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"
#include "platform/services/Payment.h"
#include "platform/services/PaymentTransaction.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kPaymentQueueClassName = "SKPaymentQueue";

class PaymentQueue;

class PaymentTransactionObserver {
public:
    virtual ~PaymentTransactionObserver() = default;
    virtual void paymentQueueUpdatedTransactions(PaymentQueue& queue,
                                                 const std::vector<PaymentTransactionPtr>& transactions) = 0;
};

class PaymentQueue : public Object {
public:
    std::string className() const override { return kPaymentQueueClassName; }

    static bool canMakePayments();
    // Made once, never destroyed.
    static std::shared_ptr<PaymentQueue> defaultQueue();

    // Adding an observer twice keeps one registration.
    void addTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer);
    void removeTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer);
    // A new transaction, purchasing, then settled as the model says. While
    // payments are not allowed it fails with kStoreErrorPaymentNotAllowed.
    void addPayment(const PaymentPtr& payment);
    // Removes a settled transaction from the queue; a transaction that is
    // still purchasing, or not in the queue, is left alone.
    void finishTransaction(const PaymentTransactionPtr& transaction);
    // The unfinished transactions, oldest first.
    std::vector<PaymentTransactionPtr> transactions() const;

    // ---- Device and store model ----
    static void setCanMakePayments(bool canMake);
    enum class PaymentOutcome { Purchased, Cancelled, Failed, Pending };
    // What becomes of the payments added from now on (Purchased at start).
    void setPaymentOutcome(PaymentOutcome outcome);
    // Settles a transaction and tells the observers: a purchase or a restore
    // gets a new identifier and the current wall-clock date.
    void settleTransaction(const PaymentTransactionPtr& transaction, PaymentTransactionState state,
                           std::optional<Error> error = std::nullopt);
    // A purchase made outside the app (or by the app's own code), paid at once.
    PaymentTransactionPtr simulatePurchase(std::string productIdentifier, std::int64_t quantity = 1);
    // Every transaction finished so far, oldest first.
    std::vector<PaymentTransactionPtr> finishedTransactions() const;
    // No observers, transactions (also none kept for the next launch) or
    // records; payments purchased again.
    void resetModel();

private:
    PaymentQueue() = default;
    // The unfinished settled transactions to and from the container's file; the mutex is held.
    void saveLocked() const;
    void loadLocked();
    // Applies the change on the main queue and tells the observers registered then.
    void update(const PaymentTransactionPtr& transaction, PaymentTransactionState state, std::optional<Error> error);
    bool isObserving(const std::shared_ptr<PaymentTransactionObserver>& observer) const;

    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<PaymentTransactionObserver>> observers_;
    std::vector<PaymentTransactionPtr> transactions_;
    std::vector<PaymentTransactionPtr> finished_;
    PaymentOutcome outcome_ = PaymentOutcome::Purchased;
};

} // namespace platform
