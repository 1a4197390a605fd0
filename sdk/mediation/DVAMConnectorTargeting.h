#pragma once
// DVAMConnectorTargeting: the targeting both kinds of connector answer their
// adapter with (the waterfall's DVAMAdNetworkConnector and the reward-based
// video DVAMRewardBasedVideoAdNetworkConnector), read from the publisher's
// request each connector names: test mode, child-directed treatment, gender,
// birthday, keywords, request agent and location. The location is given only
// to a network whose credentials allow it ("zmed_share_location" "1"), and
// the adapter sees the credentials without that key.
//
// Main thread, like the connectors.
#include "platform/foundation/Value.h"
#include "sdk/values/DVAMediationAdRequest.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class DVALocation;
class DVAMAdNetworkConfig;
class DVARequest;

class DVAMConnectorTargeting : public DVAMediationAdRequestInternal {
public:
    // The network's credentials without "zmed_share_location".
    const platform::Dictionary& credentials() const override { return credentials_; }
    bool testMode() const override;
    std::optional<bool> childDirectedTreatment() const override;
    std::int64_t userGender() const override;
    std::optional<platform::Date> userBirthday() const override;
    std::optional<platform::Array> userKeywords() const override;
    // Only when the network's credentials allow location sharing ("1"); a
    // location given only as a description has no coordinates to share.
    bool userHasLocation() const override;
    // 0 without a shared location.
    float userLatitude() const override;
    float userLongitude() const override;
    float userLocationAccuracyInMeters() const override;
    // nullopt unless the network's credentials allow location sharing.
    std::optional<std::string> userLocationDescription() const override;
    std::optional<std::string> userRequestAgent() const override;
    // The request's location, whether it is shared or not; nullptr without one.
    std::shared_ptr<DVALocation> userLocation() const;

protected:
    // The publisher's request the answers come from; nullptr: none yet.
    virtual std::shared_ptr<DVARequest> targetingRequest() const = 0;
    // The network's credentials, and whether they allow location sharing;
    // none (and no sharing) without a configuration or credentials.
    void takeCredentialsOf(const DVAMAdNetworkConfig* config);

private:
    platform::Dictionary credentials_;
    bool isLocationShared_ = false;
};
