#pragma once
// What the ad manager's banner and interstitial share about their slot: the
// correlation id a load starts with, and whether a custom-rendered ad is
// still the slot's.
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVACorrelator.h"

#include <cstdint>

// That of the slot's correlator, which the request carries as
// "correlation_id" (0 when there is none).
inline std::uint32_t ZAZCorrelationIDOfSlot(const DVASlotPtr& slot) {
    const auto& correlator = slot ? slot->correlator() : nullptr;
    return correlator ? correlator->correlationID() : 0;
}

// Whether the slot's ad is still `ad` (a later response replaces it); with
// `awaitingRendering`, also whether its load still waits for the publisher
// to draw it.
inline bool ZAZSlotShowsCustomRenderingAd(const DVASlotPtr& slot, const std::shared_ptr<DVAAd>& ad,
                                          bool awaitingRendering) {
    if (!slot || !ad || slot->ad() != ad) return false;
    return !awaitingRendering || slot->state() == DVASlotState::Rendering;
}
