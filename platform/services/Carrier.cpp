#include "platform/services/Carrier.h"

#include "platform/runtime/ClassRegistry.h"

namespace platform {

namespace {

ClassRegistration registration{{kCarrierClassName, "NSObject", {}, {}, {}}};

} // namespace

} // namespace platform
