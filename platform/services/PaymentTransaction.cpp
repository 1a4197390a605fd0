/*
 * Hands out new transactions, each still Purchasing and without identifier, date or error.
 */
#include "platform/services/PaymentTransaction.h"

namespace platform {

PaymentTransactionPtr PaymentTransaction::create(PaymentPtr payment) {
    return PaymentTransactionPtr(new PaymentTransaction(std::move(payment)));
}

} // namespace platform
