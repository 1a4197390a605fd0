#pragma once
// Carrier: the subscriber's cellular provider as the telephony service
// reports it. Any field may be missing (no SIM, or a carrier that does not
// publish its codes).
#include "platform/runtime/Object.h"

#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kCarrierClassName = "CTCarrier";

class Carrier : public Object {
public:
    Carrier(std::optional<std::string> mobileCountryCode, std::optional<std::string> mobileNetworkCode,
            std::optional<std::string> carrierName = std::nullopt)
        : mobileCountryCode_(std::move(mobileCountryCode)),
          mobileNetworkCode_(std::move(mobileNetworkCode)),
          carrierName_(std::move(carrierName)) {}

    std::string className() const override { return kCarrierClassName; }

    const std::optional<std::string>& mobileCountryCode() const { return mobileCountryCode_; }
    const std::optional<std::string>& mobileNetworkCode() const { return mobileNetworkCode_; }
    const std::optional<std::string>& carrierName() const { return carrierName_; }

private:
    std::optional<std::string> mobileCountryCode_;
    std::optional<std::string> mobileNetworkCode_;
    std::optional<std::string> carrierName_;
};

} // namespace platform
