/*
 * Registers the carrier class by name at static initialisation, without a factory.
 */
#include "platform/services/Carrier.h"

#include "platform/runtime/ClassRegistry.h"

namespace platform {

namespace {

ClassRegistration carrierRegistration{{kCarrierClassName, "NSObject", {}, {}, {}}};

} // namespace

} // namespace platform
