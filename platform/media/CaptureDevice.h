#pragma once
// CaptureDevice: a camera of the phone, modelled in memory. The device has
// a rear camera (position 1, with a torch) and a front camera (position 2,
// without one); tests and the `kestrane` program can remove either camera,
// take the torch away, make configuration locks fail or make a camera
// impossible to open. Main-thread objects.
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

// Media types.
inline constexpr const char* kMediaTypeVideo = "vide";
inline constexpr const char* kMediaTypeAudio = "soun";

// The error domain of capture failures and its codes (the platform's values).
inline constexpr const char* kCaptureErrorDomain = "AVFoundationErrorDomain";
inline constexpr int kCaptureErrorDeviceNotConnected = -11814;
inline constexpr int kCaptureErrorDeviceInUseByAnotherApplication = -11815;
inline constexpr int kCaptureErrorDeviceLockedForConfigurationByAnotherProcess = -11817;

enum class CaptureDevicePosition { Unspecified = 0, Back = 1, Front = 2 };
enum class CaptureTorchMode { Off = 0, On = 1, Auto = 2 };

class CaptureDevice;
using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

class CaptureDevice : public Object {
public:
    CaptureDevice(std::string uniqueID, std::string localizedName, CaptureDevicePosition position, bool hasTorch);

    std::string className() const override { return "AVCaptureDevice"; }
    std::string description() const override;

    // ---- Look-up. Cameras are video devices; the default one is the rear
    // camera, else the front one; nullptr when the phone has no camera.
    static CaptureDevicePtr defaultDeviceWithMediaType(const std::string& mediaType);
    static std::vector<CaptureDevicePtr> devicesWithMediaType(const std::string& mediaType);
    // The camera at a position, nullptr when there is none.
    static CaptureDevicePtr deviceAtPosition(CaptureDevicePosition position);

    const std::string& uniqueID() const { return uniqueID_; }
    const std::string& localizedName() const { return name_; }
    CaptureDevicePosition position() const { return position_; }
    bool hasMediaType(const std::string& mediaType) const { return mediaType == kMediaTypeVideo; }
    bool isConnected() const { return connected_; }

    // ---- Torch.
    bool hasTorch() const { return hasTorch_; }
    // A torch that is present and not overheated.
    bool isTorchAvailable() const { return hasTorch_ && torchAvailable_; }
    bool isTorchModeSupported(CaptureTorchMode mode) const;
    CaptureTorchMode torchMode() const { return torchMode_; }
    bool isTorchActive() const { return torchMode_ == CaptureTorchMode::On; }
    // Takes effect only while the device is locked for configuration and the
    // mode is supported; returns whether the mode changed hands.
    bool setTorchMode(CaptureTorchMode mode);

    // ---- Configuration lock.
    bool lockForConfiguration(Error* error = nullptr);
    void unlockForConfiguration();
    bool isLockedForConfiguration() const { return locked_; }
    // How many times a lock was asked for (granted or not).
    int lockRequestCount() const { return lockRequests_; }

    // ---- Device model (tests and the program).
    void setTorchPresent(bool present) { hasTorch_ = present; }
    void setTorchAvailable(bool available) { torchAvailable_ = available; }
    void setLockFails(bool fails) { lockFails_ = fails; }
    // A camera that cannot be opened: making an input from it fails.
    void setCanOpen(bool canOpen) { canOpen_ = canOpen; }
    bool canOpen() const { return canOpen_ && connected_; }
    void setConnected(bool connected) { connected_ = connected; }

    // The phone's cameras: a rear camera with a torch and a front camera.
    static void resetDeviceModel();
    // Adds or removes the camera at a position (a new one has the usual parts).
    static void setCameraPresent(CaptureDevicePosition position, bool present);

private:
    std::string uniqueID_;
    std::string name_;
    CaptureDevicePosition position_;
    bool hasTorch_;
    bool torchAvailable_ = true;
    bool lockFails_ = false;
    bool canOpen_ = true;
    bool connected_ = true;
    bool locked_ = false;
    int lockRequests_ = 0;
    CaptureTorchMode torchMode_ = CaptureTorchMode::Off;
};

} // namespace platform
