/*
 * Holds one process-wide set of device properties behind a single mutex. Getters return copies
 * made under the lock, so a caller's value is unaffected by a later setter. The version queries
 * parse the version text afresh on each call, and an orientation change is announced after the
 * lock is released.
 */
#include "platform/ui/Device.h"

#include "platform/foundation/NotificationCenter.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace platform {

std::shared_ptr<Device> Device::currentDevice() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const device = new std::shared_ptr<Device>(new Device());
    return *device;
}

Device::Device() { resetToDefaults(); }

// Writes the orientation directly, so no change notification is posted, and leaves the count of
// notification clients as it is.
void Device::resetToDefaults() {
    std::lock_guard lock(mutex_);
    name_ = "Kestrane Phone";
    model_ = "iPhone";
    systemName_ = "iOS";
    systemVersion_ = "9.3";
    machine_ = "iPhone8,1";
    idiom_ = UserInterfaceIdiom::Phone;
    orientation_ = DeviceOrientation::Portrait;
}

std::string Device::name() const { std::lock_guard lock(mutex_); return name_; }
std::string Device::model() const { std::lock_guard lock(mutex_); return model_; }
// Takes no lock itself: model() does, and the mutex is not recursive.
std::string Device::localizedModel() const { return model(); }
std::string Device::systemName() const { std::lock_guard lock(mutex_); return systemName_; }
std::string Device::systemVersion() const { std::lock_guard lock(mutex_); return systemVersion_; }
std::string Device::machine() const { std::lock_guard lock(mutex_); return machine_; }
UserInterfaceIdiom Device::userInterfaceIdiom() const { std::lock_guard lock(mutex_); return idiom_; }
DeviceOrientation Device::orientation() const { std::lock_guard lock(mutex_); return orientation_; }

bool Device::isGeneratingDeviceOrientationNotifications() const {
    std::lock_guard lock(mutex_);
    return orientationNotificationClients_ > 0;
}
void Device::beginGeneratingDeviceOrientationNotifications() { std::lock_guard lock(mutex_); ++orientationNotificationClients_; }
void Device::endGeneratingDeviceOrientationNotifications() {
    std::lock_guard lock(mutex_);
    // Calls nest by count; a surplus end stops at zero instead of cancelling a later begin.
    if (orientationNotificationClients_ > 0) --orientationNotificationClients_;
}

void Device::setName(std::string v) { std::lock_guard lock(mutex_); name_ = std::move(v); }
void Device::setModel(std::string v) { std::lock_guard lock(mutex_); model_ = std::move(v); }
void Device::setSystemName(std::string v) { std::lock_guard lock(mutex_); systemName_ = std::move(v); }
void Device::setSystemVersion(std::string v) { std::lock_guard lock(mutex_); systemVersion_ = std::move(v); }
void Device::setMachine(std::string v) { std::lock_guard lock(mutex_); machine_ = std::move(v); }
void Device::setUserInterfaceIdiom(UserInterfaceIdiom idiom) { std::lock_guard lock(mutex_); idiom_ = idiom; }

void Device::setOrientation(DeviceOrientation orientation) {
    {
        std::lock_guard lock(mutex_);
        // Setting the same orientation again returns here, so observers hear only of real changes.
        if (orientation_ == orientation) return;
        orientation_ = orientation;
    }
    // Posted outside the lock so that an observer can call orientation() without deadlocking.
    NotificationCenter::defaultCenter()->post(kDeviceOrientationDidChangeNotification);
}

namespace {
// Splits at the dots and pads to at least three numbers, so callers may index 0 to 2 even for an
// empty string. "9.3" gives 9, 3, 0; a piece that does not start with a number counts as 0.
std::vector<int> versionParts(const std::string& version) {
    std::vector<int> parts;
    std::stringstream stream(version);
    std::string piece;
    while (std::getline(stream, piece, '.')) parts.push_back(std::atoi(piece.c_str()));
    while (parts.size() < 3) parts.push_back(0);
    return parts;
}
} // namespace

int Device::majorVersion() const { return versionParts(systemVersion())[0]; }

bool Device::isSystemVersionAtLeast(int major, int minor, int patch) const {
    const auto v = versionParts(systemVersion());
    // The first differing part decides, compared as numbers so that 10 ranks above 9. With "9.3",
    // asking for 9.2.5 is true at the minor part, 9.3.1 fails because 0 < 1, and 10 fails at the
    // major part.
    if (v[0] != major) return v[0] > major;
    if (v[1] != minor) return v[1] > minor;
    return v[2] >= patch;
}

} // namespace platform
