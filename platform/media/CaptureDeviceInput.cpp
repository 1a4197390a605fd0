/*
 * Makes a session input from a camera, refusing a null device or one that cannot be opened; the
 * check is made only here, so inputs made earlier stay when their camera fails later.
 */
#include "platform/media/CaptureDeviceInput.h"

namespace platform {

CaptureDeviceInputPtr CaptureDeviceInput::deviceInputWithDevice(const CaptureDevicePtr& device, Error* error) {
    if (!device) {
        setError(error, Error::withDescription(kCaptureErrorDomain, kCaptureErrorDeviceNotConnected,
                                               "Cannot use the camera: no such device."));
        return nullptr;
    }
    if (!device->canOpen()) {
        // A disconnected camera reports -11814 even when it was also marked as impossible to open.
        setError(error, Error::withDescription(kCaptureErrorDomain,
                                               device->isConnected() ? kCaptureErrorDeviceInUseByAnotherApplication
                                                                     : kCaptureErrorDeviceNotConnected,
                                               "Cannot use " + device->localizedName() + "."));
        return nullptr;
    }
    return std::make_shared<CaptureDeviceInput>(device);
}

} // namespace platform
