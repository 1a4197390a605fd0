#pragma once
// Product: a product of the app that the store confirmed, with its price and
// the locale the price is given in. Immutable once made; any thread.
#include "platform/foundation/Decimal.h"
#include "platform/foundation/Locale.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

class Product;
using ProductPtr = std::shared_ptr<Product>;

class Product : public Object {
public:
    // A product without a price stands for one the store lists without one.
    static ProductPtr create(std::string productIdentifier, std::optional<Decimal> price,
                             Locale priceLocale = Locale::create("en_US"), std::string localizedTitle = "");

    std::string className() const override { return "SKProduct"; }

    const std::string& productIdentifier() const { return productIdentifier_; }
    const std::optional<Decimal>& price() const { return price_; }
    const Locale& priceLocale() const { return priceLocale_; }
    const std::string& localizedTitle() const { return localizedTitle_; }

private:
    Product(std::string productIdentifier, std::optional<Decimal> price, Locale priceLocale, std::string title)
        : productIdentifier_(std::move(productIdentifier)), price_(std::move(price)),
          priceLocale_(std::move(priceLocale)), localizedTitle_(std::move(title)) {}

    const std::string productIdentifier_;
    const std::optional<Decimal> price_;
    const Locale priceLocale_;
    const std::string localizedTitle_;
};

} // namespace platform
