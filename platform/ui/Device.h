#pragma once
// Device: the model of the phone the app runs on. Every property is
// settable from tests (the SDK branches on the OS version and the idiom).
#include "platform/ui/Orientation.h"

#include <memory>
#include <mutex>
#include <string>

namespace platform {

enum class UserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

class Device {
public:
    static std::shared_ptr<Device> currentDevice();

    std::string name() const;
    std::string model() const;
    std::string localizedModel() const;
    std::string systemName() const;
    std::string systemVersion() const;
    // The hardware identifier ("iPhone8,1").
    std::string machine() const;
    UserInterfaceIdiom userInterfaceIdiom() const;
    DeviceOrientation orientation() const;
    bool isGeneratingDeviceOrientationNotifications() const;
    void beginGeneratingDeviceOrientationNotifications();
    void endGeneratingDeviceOrientationNotifications();

    // Test controls.
    void setName(std::string name);
    void setModel(std::string model);
    void setSystemName(std::string name);
    void setSystemVersion(std::string version);
    void setMachine(std::string machine);
    void setUserInterfaceIdiom(UserInterfaceIdiom idiom);
    // Changes the orientation and posts the change notification when it changed.
    void setOrientation(DeviceOrientation orientation);
    // Back to the defaults: an "iPhone" phone running "iOS" "9.3", portrait.
    void resetToDefaults();

    // The version as major/minor/patch numbers (missing parts are 0).
    int majorVersion() const;
    bool isSystemVersionAtLeast(int major, int minor = 0, int patch = 0) const;

private:
    Device();
    mutable std::mutex mutex_;
    std::string name_, model_, systemName_, systemVersion_, machine_;
    UserInterfaceIdiom idiom_ = UserInterfaceIdiom::Phone;
    DeviceOrientation orientation_ = DeviceOrientation::Portrait;
    int orientationNotificationClients_ = 0;
};

} // namespace platform
