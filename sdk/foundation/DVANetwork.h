#pragma once
// DVANetwork: watches the network's reachability and reports the current and
// the last known network type as the short strings every ad request carries
// ("net", "net_last"). One object, owned by the shared DVADevice, which turns
// checking on when it is made and off when it goes away.
//
// Threads: the types live on the serial queue "com.dovade.zizad.network"
// (reads synchronous, changes asynchronous, so a read right after a change
// may still see the old value); reachability reports arrive on the serial
// queue "com.dovade.zizad.network-enable". Any method may be called from any
// thread.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVANetworkQueueLabel = "com.dovade.zizad.network";
inline constexpr const char* kDVANetworkEnableQueueLabel = "com.dovade.zizad.network-enable";
// The plain host name whose reachability stands for the network's.
inline constexpr const char* kDVANetworkReachabilityHostName = "dovade.com";

enum class DVANetworkType : unsigned {
    Unknown = 0,       // before the first report, and while checking is off
    NotReachable = 1,
    WiFi = 2,
    Cellular = 3,
};

class DVANetwork : public platform::Object {
public:
    static std::shared_ptr<DVANetwork> create();
    ~DVANetwork() override;

    // Starts watching (a second call while watching does nothing). The type
    // stays unknown when the reachability target cannot be made or attached.
    void enableNetworkChecking();
    // Stops watching; the type becomes unknown, the last known type stays.
    void disableNetworkChecking();

    DVANetworkType networkType() const;
    DVANetworkType lastKnownNetworkType() const;
    // "wi" for Wi-Fi, "ed" for cellular, nullopt otherwise.
    std::optional<std::string> networkTypeString() const;
    std::optional<std::string> lastKnownNetworkTypeString() const;
    // {"net": type string, "net_last": last known type string}, each only when set.
    platform::Dictionary requestDictionary() const;

    // Queued on the lock queue: a Wi-Fi or cellular type also becomes the last known one.
    void setNetworkType(DVANetworkType type);
    // The type the reachability flags stand for: the WWAN flag gives
    // cellular (even without the reachable flag), else reachable gives
    // Wi-Fi, else not reachable.
    void setNetworkTypeFromFlags(std::uint32_t flags);

    std::string className() const override { return "DVANetwork"; }

private:
    DVANetwork();

    struct Locked {
        DVANetworkType networkType = DVANetworkType::Unknown;
        DVANetworkType lastKnownNetworkType = DVANetworkType::Unknown;
        std::shared_ptr<platform::Reachability> reachability;
    };
    // On the lock queue: detaches and forgets the reachability target.
    static void disableReachability(Locked& locked);

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::shared_ptr<platform::DispatchQueue> enableQueue_;
    std::shared_ptr<Locked> locked_ = std::make_shared<Locked>();
};

// The type's request string ("wi", "ed"), nullopt for the others.
std::optional<std::string> DVANetworkTypeString(DVANetworkType type);
