#pragma once
// DVAMediationAdRequest: the targeting a mediation connector hands to its
// adapter (the publisher's request as the network should see it), and
// DVAMediationAdRequestInternal, what the SDK's own connectors add for the
// adapters that load through the SDK (the network's inline ad and extras, the
// adapter names of the response, the request agent). Both the waterfall's
// connectors and the reward-based video connectors answer them, so one
// request builder (DVARequest+Mediation) serves every adapter. Main thread,
// like the connectors that answer them.
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAAdNetworkExtras;

class DVAMediationAdRequest {
public:
    virtual ~DVAMediationAdRequest() = default;

    virtual std::optional<std::string> publisherId() const = 0;
    virtual const platform::Dictionary& credentials() const = 0;
    virtual bool testMode() const = 0;
    virtual std::shared_ptr<DVAAdNetworkExtras> networkExtras() const = 0;
    virtual std::optional<bool> childDirectedTreatment() const = 0;
    virtual std::int64_t userGender() const = 0;
    virtual std::optional<platform::Date> userBirthday() const = 0;
    virtual bool userHasLocation() const = 0;
    virtual float userLatitude() const = 0;
    virtual float userLongitude() const = 0;
    virtual float userLocationAccuracyInMeters() const = 0;
    virtual std::optional<std::string> userLocationDescription() const = 0;
    virtual std::optional<platform::Array> userKeywords() const = 0;
};

class DVAMediationAdRequestInternal : public DVAMediationAdRequest {
public:
    // The network's "ad" dictionary for an adapter that renders it itself; nullopt without one.
    virtual std::optional<platform::Dictionary> inlineAd() const = 0;
    virtual const std::optional<platform::Dictionary>& extras() const = 0;
    // One list of adapter class names per network of the response.
    virtual std::vector<std::vector<std::string>> adapterNames() const = 0;
    virtual std::optional<std::string> currentAdapterName() const = 0;
    virtual std::optional<std::string> userRequestAgent() const = 0;
};
