#pragma once
// DVALocationService: the SDK's one location collector. It takes a single fix
// from the platform's location manager per start, and only while the SDK
// switch, the publisher switch, the app's existing authorisation and the
// device's location services all allow it. It never asks for authorisation.
// Switches and the manager live on the main thread (starting and disabling
// check it with platform::assertIsMainThread); the last fix is guarded by a
// serial queue.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/services/LocationManager.h"
#include "sdk/foundation/DVALocation.h"

#include <functional>
#include <memory>

inline constexpr const char* kDVALocationServiceQueueLabel = "com.dovade.zizad.location-service";

class DVALocationService : public platform::Object, public platform::LocationManagerDelegate {
public:
    // The one service; nullptr when the platform has no location manager class.
    static std::shared_ptr<DVALocationService> sharedInstance();
    // A new service, or nullptr when the platform has no location manager class.
    static std::shared_ptr<DVALocationService> create();

    // A copy of the last fix, or nullptr.
    DVALocationPtr location() const;
    // startUpdatingLocation on the main thread (at once when already there).
    void updateLocation();
    // Main thread: starts the manager when every switch allows it, else disables.
    void startUpdatingLocation();
    // Stops the manager's updates and forgets the last fix.
    void disable();
    // On the main thread: store the switch; turning it off disables.
    void setFeatureEnabled(bool enabled);
    void setPublisherAuthorized(bool authorized);

    // The manager, once the first start has made it (main thread).
    std::shared_ptr<platform::LocationManager> locationManager() const { return locationManager_; }

    void locationManagerDidChangeAuthorizationStatus(platform::LocationManager& manager,
                                                     platform::AuthorizationStatus status) override;
    void locationManagerDidUpdateLocations(platform::LocationManager& manager,
                                           const std::vector<platform::Location>& locations) override;
    void locationManagerDidFailWithError(platform::LocationManager& manager, const platform::Error& error) override;

private:
    DVALocationService();
    // Runs `work` on the main thread (at once when already there) while the service lives.
    void onMainThread(std::function<void(DVALocationService&)> work);
    void setSwitch(bool DVALocationService::*field, bool value);
    void stopManagerOnMainThread();

    std::shared_ptr<platform::LocationManager> locationManager_;
    struct LocationData {
        DVALocationPtr location;
    };
    std::shared_ptr<LocationData> locationData_ = std::make_shared<LocationData>();
    std::shared_ptr<platform::DispatchQueue> locationDataQueue_;
    bool featureEnabled_ = false;
    bool publisherAuthorized_ = false;
};
