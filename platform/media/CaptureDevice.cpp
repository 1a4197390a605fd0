/*
 * Keeps the phone's cameras in one process-wide list and answers look-ups, torch changes and
 * configuration locks from it. The look-ups hand out shared pointers to the listed objects, so a
 * torch or lock change made by one holder is seen by the others. A torch change needs
 * lockForConfiguration first, then setTorchMode, then the unlock. Resetting or removing cameras
 * changes only the list: a device somebody still holds lives on but is no longer found.
 */
#include "platform/media/CaptureDevice.h"

#include <algorithm>

namespace platform {

namespace {

// Any position but Front gets the rear camera's names and torch, while position() still reports
// the value passed in.
CaptureDevicePtr makeCamera(CaptureDevicePosition position) {
    if (position == CaptureDevicePosition::Front)
        return std::make_shared<CaptureDevice>("com.kestrane.capture.front", "Front Camera", position, false);
    return std::make_shared<CaptureDevice>("com.kestrane.capture.back", "Back Camera", position, true);
}

// The phone's cameras, kept to the very end of the process (torch and
// session objects may be touched by other objects' teardown).
std::vector<CaptureDevicePtr>& cameras() {
    static auto* list = new std::vector<CaptureDevicePtr>{makeCamera(CaptureDevicePosition::Back),
                                                          makeCamera(CaptureDevicePosition::Front)};
    return *list;
}

} // namespace

CaptureDevice::CaptureDevice(std::string uniqueID, std::string localizedName, CaptureDevicePosition position,
                             bool hasTorch)
    : uniqueID_(std::move(uniqueID)), name_(std::move(localizedName)), position_(position), hasTorch_(hasTorch) {}

std::string CaptureDevice::description() const {
    return "<AVCaptureDevice: " + name_ + " [" + uniqueID_ + "]>";
}

CaptureDevicePtr CaptureDevice::defaultDeviceWithMediaType(const std::string& mediaType) {
    if (mediaType != kMediaTypeVideo) return nullptr;
    if (auto rear = deviceAtPosition(CaptureDevicePosition::Back)) return rear;
    return deviceAtPosition(CaptureDevicePosition::Front);
}

std::vector<CaptureDevicePtr> CaptureDevice::devicesWithMediaType(const std::string& mediaType) {
    if (mediaType != kMediaTypeVideo) return {};
    // The caller gets a copy of the list but the same device objects, so cameras added or removed
    // later do not show in it.
    return cameras();
}

CaptureDevicePtr CaptureDevice::deviceAtPosition(CaptureDevicePosition position) {
    for (const auto& device : cameras())
        if (device->position() == position) return device;
    return nullptr;
}

bool CaptureDevice::isTorchModeSupported(CaptureTorchMode mode) const {
    // Off needs no torch, so a mode set earlier can still be cleared after the torch was taken
    // away.
    if (mode == CaptureTorchMode::Off) return true;
    return hasTorch_;
}

bool CaptureDevice::setTorchMode(CaptureTorchMode mode) {
    if (!locked_ || !isTorchModeSupported(mode)) return false;
    // With a torch that is present but unavailable, On and Auto are refused and Off passes.
    if (mode != CaptureTorchMode::Off && !isTorchAvailable()) return false;
    torchMode_ = mode;
    return true;
}

bool CaptureDevice::lockForConfiguration(Error* error) {
    ++lockRequests_;
    // The lock is a flag and not a count: asking again while it is held succeeds, and one unlock
    // ends it. A failed request leaves locked_ as it was.
    if (lockFails_ || !connected_) {
        setError(error, Error::withDescription(kCaptureErrorDomain,
                                               connected_ ? kCaptureErrorDeviceLockedForConfigurationByAnotherProcess
                                                          : kCaptureErrorDeviceNotConnected,
                                               "The device could not be locked for configuration."));
        return false;
    }
    locked_ = true;
    return true;
}

void CaptureDevice::unlockForConfiguration() { locked_ = false; }

void CaptureDevice::resetDeviceModel() {
    cameras() = {makeCamera(CaptureDevicePosition::Back), makeCamera(CaptureDevicePosition::Front)};
}

void CaptureDevice::setCameraPresent(CaptureDevicePosition position, bool present) {
    auto& list = cameras();
    // Checking first makes repeated calls harmless: a camera already present keeps its object and
    // its state.
    const bool has = deviceAtPosition(position) != nullptr;
    if (present && !has) {
        list.push_back(makeCamera(position));
        // Keeps the list in enum order: with the rear camera removed and added again, {Front,
        // Back} becomes {Back, Front}.
        std::stable_sort(list.begin(), list.end(), [](const CaptureDevicePtr& a, const CaptureDevicePtr& b) {
            return static_cast<int>(a->position()) < static_cast<int>(b->position());
        });
    } else if (!present && has) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [position](const CaptureDevicePtr& d) { return d->position() == position; }),
                   list.end());
    }
}

} // namespace platform
