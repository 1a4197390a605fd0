#pragma once
// Reachability: the network-reachability model. A target (a host name or
// the zero address, meaning "any network") has flags; a callback installed
// with a dispatch queue hears every change of them on that queue. A host-name
// target also reports once after it is attached, as its name resolves. The
// device's network is a model that tests (and the app's simulated settings)
// set with setNetworkFlags; a host may be given flags of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class DispatchQueue;

enum ReachabilityFlags : std::uint32_t {
    ReachabilityFlagTransientConnection = 1u << 0,
    ReachabilityFlagReachable = 1u << 1,
    ReachabilityFlagConnectionRequired = 1u << 2,
    ReachabilityFlagConnectionOnTraffic = 1u << 3,
    ReachabilityFlagInterventionRequired = 1u << 4,
    ReachabilityFlagConnectionOnDemand = 1u << 5,
    ReachabilityFlagIsLocalAddress = 1u << 16,
    ReachabilityFlagIsDirect = 1u << 17,
    ReachabilityFlagIsWWAN = 1u << 18,
};

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    using Callback = std::function<void(Reachability& target, std::uint32_t flags)>;

    // nullptr for an empty host name.
    static std::shared_ptr<Reachability> createWithName(const std::string& hostName);
    static std::shared_ptr<Reachability> createForZeroAddress();

    // The target's current flags.
    std::uint32_t flags() const;
    const std::string& hostName() const { return hostName_; }

    // Installs (or with an empty function removes) the change callback.
    bool setCallback(Callback callback);
    // Attaches the target to a queue for its callbacks (nullptr detaches).
    bool setDispatchQueue(std::shared_ptr<DispatchQueue> queue);

    // The model. The device's flags (default: reachable over Wi-Fi) apply to
    // every target without flags of its own; each change is reported to the
    // attached targets whose flags it changes.
    static void setNetworkFlags(std::uint32_t flags);
    static std::uint32_t networkFlags();
    // Flags for one host name; nullopt returns the host to the device's flags.
    static void setFlagsForHost(const std::string& hostName, std::optional<std::uint32_t> flags);

    ~Reachability();

private:
    explicit Reachability(std::string hostName) : hostName_(std::move(hostName)) {}
    static void notifyChanges();
    void report(std::uint32_t flags);

    std::string hostName_;  // empty for the zero address
    mutable std::mutex mutex_;
    Callback callback_;
    std::shared_ptr<DispatchQueue> queue_;
    std::uint32_t lastReported_ = 0;
};

} // namespace platform
