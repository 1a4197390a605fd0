/*
 * Builds products by moving the given values into const members; the private constructor rules out
 * make_shared, hence the plain new.
 */
#include "platform/services/Product.h"

namespace platform {

ProductPtr Product::create(std::string productIdentifier, std::optional<Decimal> price, Locale priceLocale,
                           std::string localizedTitle) {
    return ProductPtr(new Product(std::move(productIdentifier), std::move(price), std::move(priceLocale),
                                  std::move(localizedTitle)));
}

} // namespace platform
