#pragma once
// The correlation id an ad manager load starts with, shared by the ad
// manager's banner and interstitial.
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVACorrelator.h"

#include <cstdint>

// That of the slot's correlator, which the request carries as
// "correlation_id" (0 when there is none).
inline std::uint32_t ZAZCorrelationIDOfSlot(const DVASlotPtr& slot) {
    const auto& correlator = slot ? slot->correlator() : nullptr;
    return correlator ? correlator->correlationID() : 0;
}
