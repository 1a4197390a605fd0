#pragma once
// AdvertisingIdentifierManager: the device's advertising identifier and the
// user's advertising-tracking choice, modelled in memory and settable from
// tests. The identifier is a random UUID per process until one is set.
#include "platform/runtime/Object.h"

#include <memory>
#include <mutex>
#include <string>

namespace platform {

inline constexpr const char* kAdvertisingIdentifierManagerClassName = "ASIdentifierManager";

class AdvertisingIdentifierManager : public Object {
public:
    static std::shared_ptr<AdvertisingIdentifierManager> sharedManager();

    std::string className() const override { return kAdvertisingIdentifierManagerClassName; }

    // The identifier's upper-case UUID text.
    std::string advertisingIdentifier() const;
    bool isAdvertisingTrackingEnabled() const;

    // ---- Device model ----
    void setAdvertisingIdentifier(std::string identifier);
    void setAdvertisingTrackingEnabled(bool enabled);

    AdvertisingIdentifierManager();

private:
    mutable std::mutex mutex_;
    std::string identifier_;
    bool trackingEnabled_ = true;
};

} // namespace platform
