/*
 * Copies the extras into a new object with the same additional parameters.
 */
#include "sdk/request/DVAExtras.h"

std::shared_ptr<DVAAdNetworkExtras> DVAExtras::copyExtras() const {
    auto copy = create();
    copy->setAdditionalParameters(additionalParameters_);
    return copy;
}
