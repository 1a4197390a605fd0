/*
 * Moves each payment's transaction through its states by posting every change to the main queue,
 * where update() sets the state, lists the transaction if it is new, saves the settled ones to a
 * JSON file and then tells the observers. addPayment posts Purchasing first and the outcome
 * second, so the order of the posts is the order of the states. One mutex guards the observers,
 * both lists and the outcome, and it is released before observers are called, because they may
 * call back into the queue. The file is read once, when the default queue is made.
 */
#include "platform/services/PaymentQueue.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UUID.h"
#include "platform/runtime/ClassRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::atomic<bool> paymentsAllowed{true};

ClassRegistration paymentQueueRegistration{{kPaymentQueueClassName, "NSObject", {}, {}, {"canMakePayments"}}};

// Compares control blocks, not addresses: two pointers share an owner when neither orders before
// the other. This works without locking the weak pointer, and an expired entry cannot match a new
// observer that happens to reuse the old address.
bool sameObserver(const std::weak_ptr<PaymentTransactionObserver>& held,
                  const std::shared_ptr<PaymentTransactionObserver>& observer) {
    return !held.owner_before(observer) && !observer.owner_before(held);
}

// Where the store keeps the transactions the app has not finished.
std::string transactionsPath() { return AppContainer::libraryDirectory() + "/StoreModel/unfinished-transactions.json"; }

} // namespace

bool PaymentQueue::canMakePayments() { return paymentsAllowed; }

void PaymentQueue::setCanMakePayments(bool canMake) { paymentsAllowed = canMake; }

std::shared_ptr<PaymentQueue> PaymentQueue::defaultQueue() {
    static auto* queue = [] {
        auto* made = new std::shared_ptr<PaymentQueue>(new PaymentQueue());
        // No other thread can reach the queue yet; the lock is taken because loadLocked expects it
        // to be held.
        std::lock_guard lock((*made)->mutex_);
        (*made)->loadLocked();
        return made;
    }();
    return *queue;
}

void PaymentQueue::addTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer) {
    if (!observer) return;
    std::vector<PaymentTransactionPtr> unfinished;
    {
        std::lock_guard lock(mutex_);
        // Dead observers are dropped here, so the list does not grow with entries that can no
        // longer be called.
        std::erase_if(observers_, [](const auto& held) { return held.expired(); });
        if (std::any_of(observers_.begin(), observers_.end(),
                        [&](const auto& held) { return sameObserver(held, observer); }))
            return;
        observers_.push_back(observer);
        // The snapshot is taken under the same lock as the registration: a change applied earlier
        // is in it, and one applied later reaches the new observer through update(). Purchasing
        // transactions are left out because their settling will be announced anyway.
        for (const auto& transaction : transactions_)
            if (transaction->transactionState() != PaymentTransactionState::Purchasing) unfinished.push_back(transaction);
    }
    if (unfinished.empty()) return;
    auto self = std::static_pointer_cast<PaymentQueue>(shared_from_this());
    // A weak pointer, so that the posted call does not keep the observer alive; the isObserving
    // check also skips one that was removed before the call ran.
    std::weak_ptr<PaymentTransactionObserver> weakObserver = observer;
    DispatchQueue::main()->async([self, weakObserver, unfinished = std::move(unfinished)] {
        auto observer = weakObserver.lock();
        if (observer && self->isObserving(observer)) observer->paymentQueueUpdatedTransactions(*self, unfinished);
    });
}

void PaymentQueue::removeTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const auto& held) { return held.expired() || sameObserver(held, observer); });
}

void PaymentQueue::addPayment(const PaymentPtr& payment) {
    if (!payment) return;
    // The queue keeps its own copy: later changes to a mutable payment do not reach it.
    auto copy = MutablePayment::paymentWithProductIdentifier(payment->productIdentifier());
    copy->setQuantity(payment->quantity());
    auto transaction = PaymentTransaction::create(copy);
    PaymentOutcome outcome;
    {
        std::lock_guard lock(mutex_);
        // The outcome is fixed when the payment is added; a later setPaymentOutcome does not
        // change it, even if the posted updates have not run yet.
        outcome = outcome_;
    }
    update(transaction, PaymentTransactionState::Purchasing, std::nullopt);
    // The Purchasing update is already posted, so a refused payment also passes through Purchasing
    // before it fails.
    if (!paymentsAllowed) {
        settleTransaction(transaction, PaymentTransactionState::Failed,
                          Error::withDescription(kStoreErrorDomain, kStoreErrorPaymentNotAllowed,
                                                 "Payments are not allowed on this device."));
        return;
    }
    switch (outcome) {
    case PaymentOutcome::Purchased: settleTransaction(transaction, PaymentTransactionState::Purchased); break;
    case PaymentOutcome::Cancelled:
        settleTransaction(transaction, PaymentTransactionState::Failed,
                          Error::withDescription(kStoreErrorDomain, kStoreErrorPaymentCancelled, "Cancelled."));
        break;
    case PaymentOutcome::Failed:
        settleTransaction(transaction, PaymentTransactionState::Failed,
                          Error::withDescription(kStoreErrorDomain, kStoreErrorUnknown, "Cannot connect to the store."));
        break;
    // Nothing more is posted: the transaction stays Purchasing, is not saved and cannot be
    // finished until settleTransaction is called for it.
    case PaymentOutcome::Pending: break;
    }
}

void PaymentQueue::settleTransaction(const PaymentTransactionPtr& transaction, PaymentTransactionState state,
                                     std::optional<Error> error) {
    if (!transaction) return;
    update(transaction, state, std::move(error));
}

void PaymentQueue::update(const PaymentTransactionPtr& transaction, PaymentTransactionState state,
                          std::optional<Error> error) {
    // The change itself waits for the main queue too, so observers, which
    // read transactions there, see each state in turn and never a later one early.
    auto self = std::static_pointer_cast<PaymentQueue>(shared_from_this());
    DispatchQueue::main()->async([self, transaction, state, error = std::move(error)] {
        std::vector<std::shared_ptr<PaymentTransactionObserver>> observers;
        {
            std::lock_guard lock(self->mutex_);
            transaction->setTransactionState(state);
            transaction->setError(error);
            // Only these two states get an identifier and a date; a failed transaction is listed
            // and saved without new ones.
            if (state == PaymentTransactionState::Purchased || state == PaymentTransactionState::Restored) {
                transaction->setTransactionIdentifier(UUID().uuidString());
                transaction->setTransactionDate(Clock::current()->wall());
            }
            auto& list = self->transactions_;
            // The first update adds the transaction and later ones find the same pointer, so
            // Purchasing followed by Purchased leaves one entry. A simulated purchase has no
            // Purchasing step and is added when it is settled.
            if (std::find(list.begin(), list.end(), transaction) == list.end()) list.push_back(transaction);
            // Saving comes before the callbacks, so the save has been attempted by the time an
            // observer hears of the purchase.
            self->saveLocked();
            for (const auto& held : self->observers_)
                if (auto observer = held.lock()) observers.push_back(std::move(observer));
        }
        // These strong copies keep the observers alive during the round. Each is checked again
        // just before its call, since an earlier observer in the same round may have removed it.
        for (const auto& observer : observers)
            if (self->isObserving(observer)) observer->paymentQueueUpdatedTransactions(*self, {transaction});
    });
}

PaymentTransactionPtr PaymentQueue::simulatePurchase(std::string productIdentifier, std::int64_t quantity) {
    auto payment = MutablePayment::paymentWithProductIdentifier(std::move(productIdentifier));
    payment->setQuantity(quantity);
    auto transaction = PaymentTransaction::create(payment);
    settleTransaction(transaction, PaymentTransactionState::Purchased);
    // The change is only posted at this point, so the returned transaction may not be Purchased
    // yet, nor have an identifier or appear in transactions(), until the main queue has run it.
    return transaction;
}

void PaymentQueue::finishTransaction(const PaymentTransactionPtr& transaction) {
    if (!transaction) return;
    std::lock_guard lock(mutex_);
    // Read under the mutex because update() changes the state under it.
    if (transaction->transactionState() == PaymentTransactionState::Purchasing) return;
    auto found = std::find(transactions_.begin(), transactions_.end(), transaction);
    // Finishing the same transaction twice ends here the second time, so it is recorded as
    // finished once.
    if (found == transactions_.end()) return;
    transactions_.erase(found);
    finished_.push_back(transaction);
    saveLocked();
}

std::vector<PaymentTransactionPtr> PaymentQueue::transactions() const {
    std::lock_guard lock(mutex_);
    return transactions_;
}

void PaymentQueue::setPaymentOutcome(PaymentOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
}

std::vector<PaymentTransactionPtr> PaymentQueue::finishedTransactions() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void PaymentQueue::resetModel() {
    std::lock_guard lock(mutex_);
    observers_.clear();
    transactions_.clear();
    finished_.clear();
    outcome_ = PaymentOutcome::Purchased;
    std::error_code ignored;
    // The error_code overload reports a failure instead of throwing. The mutex is still held, so
    // no save can write the file at the same moment.
    std::filesystem::remove(transactionsPath(), ignored);
}

void PaymentQueue::saveLocked() const {
    Array list;
    for (const auto& transaction : transactions_) {
        if (transaction->transactionState() == PaymentTransactionState::Purchasing) continue;  // not charged yet
        Dictionary entry{
            {"product", transaction->payment()->productIdentifier()},
            {"quantity", transaction->payment()->quantity()},
            {"state", static_cast<int>(transaction->transactionState())},
        };
        if (transaction->transactionIdentifier()) entry.set("id", *transaction->transactionIdentifier());
        if (transaction->transactionDate()) entry.set("date", *transaction->transactionDate());
        // Only the code is stored; loadLocked rebuilds the error in kStoreErrorDomain, so the
        // description is not carried over to the next launch.
        if (transaction->error()) entry.set("error", transaction->error()->code);
        list.emplace_back(std::move(entry));
    }
    const std::string path = transactionsPath();
    auto files = FileManager::defaultManager();
    // Written whole or not at all: a save that fails (a full disk) leaves the
    // last saved list for the next launch, and the next save tries again.
    Error error;
    // The file is written only if its directory exists or could be made; whichever step fails
    // first fills in the error that is printed.
    if (!files->createDirectoryAtPath(std::filesystem::path(path).parent_path(), true, &error) ||
        !files->writeData(jsonWrite(Value(std::move(list))).value_or("[]"), path, true, &error))
        std::fprintf(stderr, "warning: PaymentQueue: could not save %s: %s\n", path.c_str(),
                     error.localizedDescription().c_str());
}

// Rebuilds the list in file order, which keeps it oldest first. No observer is told here;
// addTransactionObserver hands the loaded transactions to each one that registers. A file that is
// absent or is not a JSON array leaves the queue empty.
void PaymentQueue::loadLocked() {
    std::ifstream in(transactionsPath());
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    auto list = jsonParse(text.str());
    if (!list || !list->isArray()) return;
    for (const Value& entry : *list->asArray()) {
        const auto state = entry["state"].integerValue();
        // Checked before the cast to the enum below: a state of 0 or 5 is skipped, as is an entry
        // whose product is not a string, and the other entries still load.
        if (!entry["product"].isString() || state < 1 || state > 4) continue;
        auto payment = MutablePayment::paymentWithProductIdentifier(entry["product"].stringValue());
        payment->setQuantity(entry["quantity"].integerValue());
        auto transaction = PaymentTransaction::create(payment);
        transaction->setTransactionState(static_cast<PaymentTransactionState>(state));
        if (entry["id"].isString()) transaction->setTransactionIdentifier(entry["id"].stringValue());
        if (entry["date"].isNumber()) transaction->setTransactionDate(entry["date"].doubleValue());
        if (entry["error"].isNumber())
            transaction->setError(Error(kStoreErrorDomain, entry["error"].integerValue()));
        transactions_.push_back(std::move(transaction));
    }
}

// Takes the mutex itself, and std::mutex is not recursive, so callers must not hold it.
bool PaymentQueue::isObserving(const std::shared_ptr<PaymentTransactionObserver>& observer) const {
    std::lock_guard lock(mutex_);
    return std::any_of(observers_.begin(), observers_.end(),
                       [&](const auto& held) { return sameObserver(held, observer); });
}

} // namespace platform
