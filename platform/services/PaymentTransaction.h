#pragma once
// PaymentTransaction: one payment's way through the store: purchasing, then
// purchased, failed (with the store's error), restored or deferred. The
// payment queue model moves it between states; observers read it on the main
// thread.
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"
#include "platform/services/Payment.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class PaymentTransactionState { Purchasing = 0, Purchased = 1, Failed = 2, Restored = 3, Deferred = 4 };

// The store's error domain and the codes the SDK looks at.
inline constexpr const char* kStoreErrorDomain = "SKErrorDomain";
enum StoreErrorCode : std::int64_t {
    kStoreErrorUnknown = 0,
    kStoreErrorClientInvalid = 1,
    kStoreErrorPaymentCancelled = 2,
    kStoreErrorPaymentInvalid = 3,
    kStoreErrorPaymentNotAllowed = 4,
};

class PaymentTransaction;
using PaymentTransactionPtr = std::shared_ptr<PaymentTransaction>;

class PaymentTransaction : public Object {
public:
    static PaymentTransactionPtr create(PaymentPtr payment);

    std::string className() const override { return "SKPaymentTransaction"; }

    const PaymentPtr& payment() const { return payment_; }
    PaymentTransactionState transactionState() const { return state_; }
    // Set once the store has charged (or restored) it.
    const std::optional<std::string>& transactionIdentifier() const { return identifier_; }
    // Seconds since 1970; set with the identifier.
    const std::optional<double>& transactionDate() const { return date_; }
    // Set for a failed transaction.
    const std::optional<Error>& error() const { return error_; }

    // ---- Store model ----
    void setTransactionState(PaymentTransactionState state) { state_ = state; }
    void setTransactionIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }
    void setTransactionDate(std::optional<double> date) { date_ = date; }
    void setError(std::optional<Error> error) { error_ = std::move(error); }

private:
    explicit PaymentTransaction(PaymentPtr payment) : payment_(std::move(payment)) {}

    const PaymentPtr payment_;
    PaymentTransactionState state_ = PaymentTransactionState::Purchasing;
    std::optional<std::string> identifier_;
    std::optional<double> date_;
    std::optional<Error> error_;
};

} // namespace platform
