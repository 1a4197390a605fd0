/*
 * Turns reachability reports into a network type and the strings ad requests carry. Reports arrive
 * on the enable queue, where their flags are mapped to a type; the change is then queued on the
 * lock queue, which the getters also go through. The state sits in a separately shared Locked
 * object, so queued changes do not depend on the network object's lifetime.
 */
#include "sdk/foundation/DVANetwork.h"

std::optional<std::string> DVANetworkTypeString(DVANetworkType type) {
    switch (type) {
    case DVANetworkType::WiFi: return "wi";
    case DVANetworkType::Cellular: return "ed";
    default: return std::nullopt;
    }
}

std::shared_ptr<DVANetwork> DVANetwork::create() { return std::shared_ptr<DVANetwork>(new DVANetwork()); }

DVANetwork::DVANetwork()
    : lockQueue_(platform::DispatchQueue::createSerial(kDVANetworkQueueLabel)),
      enableQueue_(platform::DispatchQueue::createSerial(kDVANetworkEnableQueueLabel)) {}

DVANetwork::~DVANetwork() {
    // The reachability callback holds the network weakly, so nothing can
    // reach this object any more; the target only has to be let go.
    disableReachability(*locked_);
}

void DVANetwork::disableReachability(Locked& locked) {
    if (!locked.reachability) return;
    // Callback and queue are taken off before the reference is dropped, so a target still held
    // elsewhere no longer reports here.
    locked.reachability->setCallback({});
    locked.reachability->setDispatchQueue(nullptr);
    locked.reachability.reset();
}

void DVANetwork::enableNetworkChecking() {
    std::weak_ptr<DVANetwork> weak = std::static_pointer_cast<DVANetwork>(shared_from_this());
    lockQueue_->sync([&] {
        Locked& locked = *locked_;
        // A stored target doubles as the mark that watching is on.
        if (locked.reachability) return;
        locked.networkType = DVANetworkType::Unknown;
        auto target = platform::Reachability::createWithName(kDVANetworkReachabilityHostName);
        if (!target) return;
        // The callback holds the network weakly (instead of the network
        // holding itself while the callback is installed).
        const bool attached = target->setCallback([weak](platform::Reachability&, std::uint32_t flags) {
            if (auto network = weak.lock()) network->setNetworkTypeFromFlags(flags);
        }) && target->setDispatchQueue(enableQueue_);
        // If the callback is refused, && skips the queue step. Both are cleared either way, and
        // because reachability stays empty a later call can try again.
        if (!attached) {
            target->setCallback({});
            target->setDispatchQueue(nullptr);
            return;
        }
        locked.reachability = std::move(target);
    });
}

void DVANetwork::disableNetworkChecking() {
    lockQueue_->sync([&] {
        disableReachability(*locked_);
        locked_->networkType = DVANetworkType::Unknown;
    });
}

void DVANetwork::setNetworkTypeFromFlags(std::uint32_t flags) {
    if (flags & platform::ReachabilityFlagIsWWAN)
        setNetworkType(DVANetworkType::Cellular);
    else if (flags & platform::ReachabilityFlagReachable)
        setNetworkType(DVANetworkType::WiFi);
    else
        setNetworkType(DVANetworkType::NotReachable);
}

void DVANetwork::setNetworkType(DVANetworkType type) {
    // Captures the shared state, not this, so a change still queued when the network is destroyed
    // has valid memory to write to.
    lockQueue_->async([locked = locked_, type] {
        if (locked->networkType == type) return;
        // Relies on the enum's order: WiFi (2) and Cellular (3) pass, Unknown (0) and NotReachable
        // (1) do not.
        if (static_cast<unsigned>(type) >= static_cast<unsigned>(DVANetworkType::WiFi)) locked->lastKnownNetworkType = type;
        locked->networkType = type;
    });
}

DVANetworkType DVANetwork::networkType() const {
    DVANetworkType type = DVANetworkType::Unknown;
    lockQueue_->sync([&] { type = locked_->networkType; });
    return type;
}

DVANetworkType DVANetwork::lastKnownNetworkType() const {
    DVANetworkType type = DVANetworkType::Unknown;
    lockQueue_->sync([&] { type = locked_->lastKnownNetworkType; });
    return type;
}

std::optional<std::string> DVANetwork::networkTypeString() const { return DVANetworkTypeString(networkType()); }

std::optional<std::string> DVANetwork::lastKnownNetworkTypeString() const {
    return DVANetworkTypeString(lastKnownNetworkType());
}

// After Wi-Fi is lost, NotReachable has no string, so the result holds only "net_last" = "wi".
platform::Dictionary DVANetwork::requestDictionary() const {
    platform::Dictionary dictionary;
    if (auto net = networkTypeString()) dictionary.set("net", *net);
    if (auto last = lastKnownNetworkTypeString()) dictionary.set("net_last", *last);
    return dictionary;
}
