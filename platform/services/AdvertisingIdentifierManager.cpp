/*
 * Keeps an advertising identifier and a tracking flag behind one mutex and registers the class by
 * name during static initialisation. Getters return copies made under the lock, so a later setter
 * cannot alter text a caller already holds. The two values are independent: turning tracking off
 * leaves the identifier as it was.
 */
#include "platform/services/AdvertisingIdentifierManager.h"

#include "platform/foundation/UUID.h"
#include "platform/runtime/ClassRegistry.h"

namespace platform {

namespace {

// The factory is empty, so the registry's createInstance gives nullptr for this name; the
// process-wide object comes from sharedManager().
ClassRegistration advertisingIdentifierManagerRegistration{{kAdvertisingIdentifierManagerClassName, "NSObject", {}, {}, {"advertisingIdentifier"}}};

} // namespace

AdvertisingIdentifierManager::AdvertisingIdentifierManager() : identifier_(UUID().uuidString()) {}

std::shared_ptr<AdvertisingIdentifierManager> AdvertisingIdentifierManager::sharedManager() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance =
        new std::shared_ptr<AdvertisingIdentifierManager>(std::make_shared<AdvertisingIdentifierManager>());
    return *instance;
}

std::string AdvertisingIdentifierManager::advertisingIdentifier() const {
    std::lock_guard lock(mutex_);
    return identifier_;
}

bool AdvertisingIdentifierManager::isAdvertisingTrackingEnabled() const {
    std::lock_guard lock(mutex_);
    return trackingEnabled_;
}

void AdvertisingIdentifierManager::setAdvertisingIdentifier(std::string identifier) {
    std::lock_guard lock(mutex_);
    identifier_ = std::move(identifier);
}

void AdvertisingIdentifierManager::setAdvertisingTrackingEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    trackingEnabled_ = enabled;
}

} // namespace platform
