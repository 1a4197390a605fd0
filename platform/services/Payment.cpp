/*
 * Builds payments with quantity 1; a null product gives a payment with an empty identifier, not a
 * null pointer.
 */
#include "platform/services/Payment.h"

namespace platform {

PaymentPtr Payment::paymentWithProduct(const ProductPtr& product) {
    // Plain new, because std::make_shared cannot reach the protected constructor.
    return PaymentPtr(new Payment(product ? product->productIdentifier() : std::string(), 1));
}

std::shared_ptr<MutablePayment> MutablePayment::paymentWithProduct(const ProductPtr& product) {
    return paymentWithProductIdentifier(product ? product->productIdentifier() : std::string());
}

std::shared_ptr<MutablePayment> MutablePayment::paymentWithProductIdentifier(std::string productIdentifier) {
    return std::shared_ptr<MutablePayment>(new MutablePayment(std::move(productIdentifier), 1));
}

} // namespace platform
