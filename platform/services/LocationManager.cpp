/*
 * Simulates a location service: process-wide device state plus a list of live managers, each with
 * its own weak delegate and updating flag. Constructors and destructors keep that list current.
 * Device events pick their target managers under the device lock and then call the delegates from
 * a block on the main queue. Where both locks are needed, the device mutex is taken before a
 * manager's own, and new code must keep that order to avoid deadlock.
 */
#include "platform/services/LocationManager.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/ClassRegistry.h"

#include <algorithm>

namespace platform {

namespace {

// The mutex guards the other fields. The managers are raw pointers so that the list keeps none of
// them alive.
struct DeviceModel {
    std::mutex mutex;
    AuthorizationStatus status = AuthorizationStatus::NotDetermined;
    bool servicesEnabled = true;
    std::vector<LocationManager*> managers;  // live managers, removed by their destructors
};

DeviceModel& device() {
    static DeviceModel* model = new DeviceModel();  // outlives every static user
    return *model;
}

ClassRegistration locationManagerRegistration{{kLocationManagerClassName, "NSObject",
                                [] { return std::static_pointer_cast<Object>(std::make_shared<LocationManager>()); },
                                {},
                                {"startUpdatingLocation", "stopUpdatingLocation"}}};

} // namespace

LocationManager::LocationManager() {
    auto& model = device();
    std::lock_guard lock(model.mutex);
    model.managers.push_back(this);
}

LocationManager::~LocationManager() {
    auto& model = device();
    std::lock_guard lock(model.mutex);
    // This waits for the device lock before the object's members and base are destroyed, so a
    // delivery walking the list never meets a dead manager.
    std::erase(model.managers, this);
}

AuthorizationStatus LocationManager::authorizationStatus() {
    auto& model = device();
    std::lock_guard lock(model.mutex);
    return model.status;
}

bool LocationManager::locationServicesEnabled() {
    auto& model = device();
    std::lock_guard lock(model.mutex);
    return model.servicesEnabled;
}

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<LocationManagerDelegate> LocationManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void LocationManager::startUpdatingLocation() {
    std::lock_guard lock(mutex_);
    updating_ = true;
}

void LocationManager::stopUpdatingLocation() {
    std::lock_guard lock(mutex_);
    updating_ = false;
}

bool LocationManager::isUpdatingLocation() const {
    std::lock_guard lock(mutex_);
    return updating_;
}

// Selects managers now and calls their delegates later on the main queue. With updatingOnly, a
// manager must be updating at both moments: one started after the event is not a target, and one
// stopped before the block runs is skipped.
template <typename Call> void LocationManager::deliverToManagers(bool updatingOnly, Call call) {
    std::vector<std::shared_ptr<LocationManager>> targets;
    {
        auto& model = device();
        std::lock_guard lock(model.mutex);
        for (LocationManager* manager : model.managers) {
            // A manager whose destructor is running can no longer be locked.
            auto strong = std::static_pointer_cast<LocationManager>(manager->weak_from_this().lock());
            if (strong && (!updatingOnly || strong->isUpdatingLocation())) targets.push_back(std::move(strong));
        }
    }
    if (targets.empty()) return;
    // The captured strong references keep the managers alive until the block has run.
    DispatchQueue::main()->async([targets = std::move(targets), updatingOnly, call = std::move(call)] {
        for (const auto& manager : targets) {
            // A manager stopped since the event was produced no longer hears of it.
            if (updatingOnly && !manager->isUpdatingLocation()) continue;
            // The delegate is looked up at delivery, so a replacement set in the meantime gets the
            // event. The strong pointer holds it for the call, and no lock is held here, so the
            // delegate may stop the manager or change its delegate.
            if (auto delegate = manager->delegate()) call(*manager, *delegate);
        }
    });
}

void LocationManager::setAuthorizationStatus(AuthorizationStatus status) {
    {
        auto& model = device();
        std::lock_guard lock(model.mutex);
        model.status = status;
    }
    // The device lock is released by now, since deliverToManagers takes it again. The status is
    // captured by value: after two quick changes each callback reports its own, while
    // authorizationStatus() may already return the newer one. Setting the same status again also
    // notifies.
    deliverToManagers(false, [status](LocationManager& manager, LocationManagerDelegate& delegate) {
        delegate.locationManagerDidChangeAuthorizationStatus(manager, status);
    });
}

void LocationManager::setLocationServicesEnabled(bool enabled) {
    auto& model = device();
    std::lock_guard lock(model.mutex);
    model.servicesEnabled = enabled;
}

void LocationManager::deliverLocations(std::vector<Location> locations) {
    // Keeps the delegate's promise of at least one fix. Neither the authorisation nor the services
    // switch is consulted for a delivery.
    if (locations.empty()) return;
    deliverToManagers(true, [locations = std::move(locations)](LocationManager& manager,
                                                               LocationManagerDelegate& delegate) {
        delegate.locationManagerDidUpdateLocations(manager, locations);
    });
}

void LocationManager::deliverError(Error error) {
    deliverToManagers(true, [error = std::move(error)](LocationManager& manager, LocationManagerDelegate& delegate) {
        delegate.locationManagerDidFailWithError(manager, error);
    });
}

void LocationManager::resetDeviceModel() {
    auto& model = device();
    std::lock_guard lock(model.mutex);
    // Delegates are not told of this change, unlike with setAuthorizationStatus, and live managers
    // stay listed with their updating flags untouched.
    model.status = AuthorizationStatus::NotDetermined;
    model.servicesEnabled = true;
}

} // namespace platform
