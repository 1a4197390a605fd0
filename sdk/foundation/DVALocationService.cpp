/*
 * Collects a position from the platform's location manager and keeps it for readers. Starts, stops
 * and switch changes are sent to the main thread, while the stored fix is read and written on the
 * serial queue. A delivered or failed fix stops the manager, so each new fix needs another
 * updateLocation. Turning a switch off or losing authorisation also clears the stored fix.
 */
#include "sdk/foundation/DVALocationService.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/DVARunOnMainThread.h"

namespace {

bool isAuthorized(platform::AuthorizationStatus status) {
    return status == platform::AuthorizationStatus::AuthorizedAlways ||
           status == platform::AuthorizationStatus::AuthorizedWhenInUse;
}

} // namespace

std::shared_ptr<DVALocationService> DVALocationService::sharedInstance() {
    // Never destroyed, so work still queued at process exit finds it.
    static auto* instance = new std::shared_ptr<DVALocationService>(create());
    // The first result of create is kept, null included, so the class is not looked for again.
    return *instance;
}

std::shared_ptr<DVALocationService> DVALocationService::create() {
    if (!platform::ClassRegistry::shared().hasClass(platform::kLocationManagerClassName)) return nullptr;
    return std::shared_ptr<DVALocationService>(new DVALocationService());
}

DVALocationService::DVALocationService()
    : locationDataQueue_(platform::DispatchQueue::createSerial(kDVALocationServiceQueueLabel)) {}

DVALocationPtr DVALocationService::location() const {
    DVALocationPtr copied;
    // Runs after the stores and clears already queued, so the reader sees their effect. The copy
    // is made on the queue and the caller never holds the stored object.
    locationDataQueue_->sync([&] {
        if (locationData_->location) copied = locationData_->location->copy();
    });
    return copied;
}

void DVALocationService::updateLocation() {
    onMainThread([](DVALocationService& self) { self.startUpdatingLocation(); });
}

void DVALocationService::onMainThread(std::function<void(DVALocationService&)> work) {
    // Queued work does not keep the service alive and does nothing once it is gone.
    // shared_from_this needs an owning shared_ptr, so this cannot be used from the constructor.
    std::weak_ptr<DVALocationService> weakSelf = std::static_pointer_cast<DVALocationService>(shared_from_this());
    DVARunOnMainThread([weakSelf, work = std::move(work)] {
        if (auto self = weakSelf.lock()) work(*self);
    });
}

void DVALocationService::startUpdatingLocation() {
    platform::assertIsMainThread();
    // The manager is made at the first start and then reused. If the instance cannot be made or is
    // of another type, the pointer stays null and the start ends in disable below.
    if (!locationManager_) {
        locationManager_ = std::dynamic_pointer_cast<platform::LocationManager>(
            platform::ClassRegistry::shared().createInstance(platform::kLocationManagerClassName));
        if (locationManager_) {
            locationManager_->setDelegate(std::static_pointer_cast<DVALocationService>(shared_from_this()));
        }
    }
    // Both SDK switches begin as false, so nothing starts until each has been turned on. The
    // conditions are read afresh at each start, which is how a change in the device's settings is
    // noticed.
    bool allowed = featureEnabled_ && isAuthorized(platform::LocationManager::authorizationStatus()) &&
                   publisherAuthorized_ && platform::LocationManager::locationServicesEnabled();
    if (!allowed || !locationManager_) {
        // A refused start also drops the earlier fix, so a position taken while collection was
        // allowed is not handed out afterwards.
        disable();
        return;
    }
    locationManager_->startUpdatingLocation();
}

void DVALocationService::disable() {
    platform::assertIsMainThread();
    if (locationManager_) locationManager_->stopUpdatingLocation();
    // Captures the shared holder instead of the service, so the block stays valid if the service
    // goes away before it runs.
    locationDataQueue_->async([data = locationData_] { data->location = nullptr; });
}

void DVALocationService::setSwitch(bool DVALocationService::*field, bool value) {
    onMainThread([field, value](DVALocationService& self) {
        self.*field = value;
        // Turning a switch on only stores it; collection begins with the next updateLocation.
        if (!value) self.disable();
    });
}

void DVALocationService::setFeatureEnabled(bool enabled) { setSwitch(&DVALocationService::featureEnabled_, enabled); }

void DVALocationService::setPublisherAuthorized(bool authorized) {
    setSwitch(&DVALocationService::publisherAuthorized_, authorized);
}

void DVALocationService::stopManagerOnMainThread() {
    // Stops the updates but leaves the stored fix alone, unlike disable. The weak pointer turns a
    // late stop into a no-op once the manager is gone.
    std::weak_ptr<platform::LocationManager> weakManager = locationManager_;
    DVARunOnMainThread([weakManager] {
        if (auto manager = weakManager.lock()) manager->stopUpdatingLocation();
    });
}

void DVALocationService::locationManagerDidChangeAuthorizationStatus(platform::LocationManager&,
                                                                     platform::AuthorizationStatus status) {
    if (isAuthorized(status)) return;  // the next updateLocation starts again
    // disable asserts the main thread, so it is reached through onMainThread and not called
    // directly.
    onMainThread([](DVALocationService& self) { self.disable(); });
}

void DVALocationService::locationManagerDidUpdateLocations(platform::LocationManager&,
                                                           const std::vector<platform::Location>& locations) {
    // An empty batch changes nothing: the stored fix stays and the manager is not stopped.
    if (locations.empty()) return;
    const platform::Location& last = locations.back();
    // An imprecise fix makes no location, and so clears the last one.
    DVALocationPtr fix = DVALocation::createWithLatitude(static_cast<float>(last.coordinate.latitude),
                                                         static_cast<float>(last.coordinate.longitude),
                                                         static_cast<float>(last.horizontalAccuracy));
    locationDataQueue_->async([data = locationData_, fix] { data->location = fix; });
    stopManagerOnMainThread();
}

void DVALocationService::locationManagerDidFailWithError(platform::LocationManager&, const platform::Error&) {
    // The earlier fix survives a failure, and the next updateLocation tries again.
    stopManagerOnMainThread();
}
