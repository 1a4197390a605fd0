#pragma once
// Payment: a request to buy a quantity of one product, as the payment queue
// takes it. MutablePayment is the form an app fills in before adding it.
// Plain values; any thread.
#include "platform/runtime/Object.h"
#include "platform/services/Product.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class Payment;
using PaymentPtr = std::shared_ptr<Payment>;

class Payment : public Object {
public:
    // Quantity 1 of the product.
    static PaymentPtr paymentWithProduct(const ProductPtr& product);

    std::string className() const override { return "SKPayment"; }

    const std::string& productIdentifier() const { return productIdentifier_; }
    std::int64_t quantity() const { return quantity_; }

protected:
    Payment(std::string productIdentifier, std::int64_t quantity)
        : productIdentifier_(std::move(productIdentifier)), quantity_(quantity) {}

    std::string productIdentifier_;
    std::int64_t quantity_;
};

class MutablePayment : public Payment {
public:
    static std::shared_ptr<MutablePayment> paymentWithProduct(const ProductPtr& product);
    // For a product the app knows only by name (also how the store model makes
    // purchases that start outside the app).
    static std::shared_ptr<MutablePayment> paymentWithProductIdentifier(std::string productIdentifier);

    std::string className() const override { return "SKMutablePayment"; }

    void setProductIdentifier(std::string productIdentifier) { productIdentifier_ = std::move(productIdentifier); }
    void setQuantity(std::int64_t quantity) { quantity_ = quantity; }

private:
    using Payment::Payment;
};

} // namespace platform
