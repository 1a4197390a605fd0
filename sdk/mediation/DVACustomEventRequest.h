#pragma once
// DVACustomEventRequest: what a custom event may know of the publisher's
// request, as a read-only snapshot of the connector's targeting taken when
// the request is made; later changes to the publisher's request do not reach
// it. additionalParameters are the app's custom-event extras filed under the
// network entry's label. Main thread.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class DVAMAdNetworkConnector;

inline constexpr const char* kDVACustomEventLabelKey = "label";

class DVACustomEventRequest : public platform::Object {
public:
    // A snapshot of the connector's targeting; an empty request without a connector.
    static std::shared_ptr<DVACustomEventRequest> createWithConnector(
        const std::shared_ptr<DVAMAdNetworkConnector>& connector);

    std::string className() const override { return "DVACustomEventRequest"; }

    std::int64_t userGender() const { return userGender_; }
    const std::optional<platform::Date>& userBirthday() const { return userBirthday_; }
    bool userHasLocation() const { return userHasLocation_; }
    float userLatitude() const { return userLatitude_; }
    float userLongitude() const { return userLongitude_; }
    float userLocationAccuracyInMeters() const { return userLocationAccuracyInMeters_; }
    const std::optional<std::string>& userLocationDescription() const { return userLocationDescription_; }
    const std::optional<platform::Array>& userKeywords() const { return userKeywords_; }
    const std::optional<platform::Dictionary>& additionalParameters() const { return additionalParameters_; }
    bool isTesting() const { return isTesting_; }

private:
    DVACustomEventRequest() = default;

    std::int64_t userGender_ = 0;
    std::optional<platform::Date> userBirthday_;
    bool userHasLocation_ = false;
    float userLatitude_ = 0;
    float userLongitude_ = 0;
    float userLocationAccuracyInMeters_ = 0;
    std::optional<std::string> userLocationDescription_;
    std::optional<platform::Array> userKeywords_;
    std::optional<platform::Dictionary> additionalParameters_;
    bool isTesting_ = false;
};
