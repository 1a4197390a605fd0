/*
 * Clones the extras by passing the stored parameters through the setter.
 */
#include "sdk/values/DVAExtras.h"

std::shared_ptr<DVAAdNetworkExtras> DVAExtras::copyExtras() const {
    auto copy = create();
    copy->setAdditionalParameters(additionalParameters_);
    return copy;
}
