#pragma once
// DVARequest, mediation: the request an adapter that loads through the SDK
// sends (the SDK's own network adapter and every built-in adapter that loads
// an SDK ad object), made from the targeting its mediation connector hands
// over. Main thread, like the connector.
#include "sdk/ad/DVARequest.h"

#include <memory>

class DVAMediationAdRequest;

// A new request: test devices, child-directed treatment, location, gender,
// birthday and keywords from the connector, the request agent when it is one
// of the SDK's own connectors (DVAMediationAdRequestInternal), then its
// network extras and adapter list. A nil connector gives a plain new request.
DVARequestPtr requestWithMediationAdRequest(const std::shared_ptr<DVAMediationAdRequest>& connector);
// The private mediation extras {"man": adapter names, "mcan": current name};
// nothing without an SDK connector or a current adapter name.
void addAdapterListWithMediationAdRequest(DVARequest& request, const std::shared_ptr<DVAMediationAdRequest>& connector);
// Registers a copy of the publisher's DVAExtras (or new ones) with the
// mediation parameters added (the network's text extras and inline ad only
// from an SDK connector); nothing without a connector.
void configureNetworkExtrasWithMediationAdRequest(DVARequest& request,
                                                  const std::shared_ptr<DVAMediationAdRequest>& connector);
