#pragma once
// LocationManager: the platform's location service, modelled in memory. An app
// asks for updates with startUpdatingLocation and hears about fixes, failures
// and authorisation changes through its delegate, on the main thread. The
// device side (authorisation, the services switch, the fixes the hardware
// produces) is scripted through the static "device model" functions below.
//
// The class is registered in the class registry under kLocationManagerClassName,
// so code that must cope with its absence looks it up by name.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

inline constexpr const char* kLocationManagerClassName = "CLLocationManager";
inline constexpr const char* kLocationErrorDomain = "kCLErrorDomain";

// The platform's authorisation values.
enum class AuthorizationStatus : int {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    AuthorizedAlways = 3,
    AuthorizedWhenInUse = 4,
};

struct LocationCoordinate {
    double latitude = 0;
    double longitude = 0;
};

// One fix.
struct Location {
    LocationCoordinate coordinate;
    double horizontalAccuracy = 0;  // metres; negative means invalid
    Date timestamp;
};

class LocationManager;

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void locationManagerDidChangeAuthorizationStatus(LocationManager& manager, AuthorizationStatus status) {}
    // `locations` holds at least one fix, the most recent last.
    virtual void locationManagerDidUpdateLocations(LocationManager& manager, const std::vector<Location>& locations) {}
    virtual void locationManagerDidFailWithError(LocationManager& manager, const Error& error) {}
};

class LocationManager : public Object {
public:
    LocationManager();
    ~LocationManager() override;

    std::string className() const override { return kLocationManagerClassName; }

    // The app's authorisation, and whether location services are on at all.
    static AuthorizationStatus authorizationStatus();
    static bool locationServicesEnabled();

    // The delegate is held weakly.
    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate);
    std::shared_ptr<LocationManagerDelegate> delegate() const;

    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const;

    // ---- Device model (tests and the simulator drive these) ----

    // Changes the authorisation; every live manager's delegate hears of it on the main thread.
    static void setAuthorizationStatus(AuthorizationStatus status);
    static void setLocationServicesEnabled(bool enabled);
    // The hardware produced fixes: managers that are updating at the moment of
    // delivery tell their delegates on the main thread.
    static void deliverLocations(std::vector<Location> locations);
    // The hardware failed: managers that are updating tell their delegates on the main thread.
    static void deliverError(Error error);
    // Restores the initial device state (not determined, services on).
    static void resetDeviceModel();

private:
    template <typename Call> static void deliverToManagers(bool updatingOnly, Call call);

    mutable std::mutex mutex_;
    std::weak_ptr<LocationManagerDelegate> delegate_;
    bool updating_ = false;
};

} // namespace platform
