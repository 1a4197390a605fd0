#pragma once
// DVARequest, mediation: the request an adapter that loads through the SDK
// sends (the SDK's own network adapter and every built-in adapter that loads
// an SDK ad object), made from the targeting its mediation connector hands
// over. Main thread, like the connector.
#include "sdk/request/DVARequest.h"

#include <memory>

class DVAMAdNetworkConnector;

// A new request: test devices, child-directed treatment, location, gender,
// birthday, keywords and request agent from the connector, then its network
// extras and adapter list. A nil connector gives a plain new request.
DVARequestPtr requestWithMediationAdRequest(const std::shared_ptr<DVAMAdNetworkConnector>& connector);
// The private mediation extras {"man": adapter names, "mcan": current name};
// nothing without a connector or a current adapter name.
void addAdapterListWithMediationAdRequest(DVARequest& request, const std::shared_ptr<DVAMAdNetworkConnector>& connector);
// Registers a copy of the publisher's DVAExtras (or new ones) with the
// mediation parameters added; nothing without a connector.
void configureNetworkExtrasWithMediationAdRequest(DVARequest& request,
                                                  const std::shared_ptr<DVAMAdNetworkConnector>& connector);
