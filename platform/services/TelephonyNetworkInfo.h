#pragma once
// TelephonyNetworkInfo: the cellular side of the device, modelled in memory:
// the current radio access technology and the subscriber's carrier. When the
// radio technology changes, the default notification centre posts
// kRadioAccessTechnologyDidChangeNotification (on the thread that changed it,
// as the platform posts from its own thread).
//
// The class is registered under kTelephonyNetworkInfoClassName; tests remove
// it from the class registry to model a device without the service.
#include "platform/runtime/Object.h"
#include "platform/services/Carrier.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kTelephonyNetworkInfoClassName = "CTTelephonyNetworkInfo";
inline constexpr const char* kRadioAccessTechnologyDidChangeNotification =
    "CTRadioAccessTechnologyDidChangeNotification";

// The platform's radio technology names.
inline constexpr const char* kRadioAccessTechnologyGPRS = "CTRadioAccessTechnologyGPRS";
inline constexpr const char* kRadioAccessTechnologyEdge = "CTRadioAccessTechnologyEdge";
inline constexpr const char* kRadioAccessTechnologyWCDMA = "CTRadioAccessTechnologyWCDMA";
inline constexpr const char* kRadioAccessTechnologyHSDPA = "CTRadioAccessTechnologyHSDPA";
inline constexpr const char* kRadioAccessTechnologyHSUPA = "CTRadioAccessTechnologyHSUPA";
inline constexpr const char* kRadioAccessTechnologyCDMA1x = "CTRadioAccessTechnologyCDMA1x";
inline constexpr const char* kRadioAccessTechnologyCDMAEVDORev0 = "CTRadioAccessTechnologyCDMAEVDORev0";
inline constexpr const char* kRadioAccessTechnologyCDMAEVDORevA = "CTRadioAccessTechnologyCDMAEVDORevA";
inline constexpr const char* kRadioAccessTechnologyCDMAEVDORevB = "CTRadioAccessTechnologyCDMAEVDORevB";
inline constexpr const char* kRadioAccessTechnologyeHRPD = "CTRadioAccessTechnologyeHRPD";
inline constexpr const char* kRadioAccessTechnologyLTE = "CTRadioAccessTechnologyLTE";

class TelephonyNetworkInfo : public Object {
public:
    TelephonyNetworkInfo() = default;

    std::string className() const override { return kTelephonyNetworkInfoClassName; }

    // nullopt when the device is not on a cellular network.
    std::optional<std::string> currentRadioAccessTechnology() const;
    // nullptr when there is no SIM.
    std::shared_ptr<Carrier> subscriberCellularProvider() const;

    // ---- Device model ----

    // Changes the radio technology; posts the change notification when it changed.
    static void setRadioAccessTechnology(std::optional<std::string> technology);
    static void setSubscriberCellularProvider(std::shared_ptr<Carrier> carrier);
    // No technology, no carrier.
    static void resetDeviceModel();
};

} // namespace platform
