/*
 * Answers the picker's availability questions from CaptureDevice on each call, keeping no state,
 * so a change in the device model shows at the next query.
 */
#include "platform/services/ImagePickerController.h"

#include "platform/media/CaptureDevice.h"

namespace platform {

namespace {
// Any value other than Front selects the back camera; the result is null when there is no camera
// at that position.
CaptureDevicePtr camera(ImagePickerCameraDevice cameraDevice) {
    return CaptureDevice::deviceAtPosition(cameraDevice == ImagePickerCameraDevice::Front
                                               ? CaptureDevicePosition::Front
                                               : CaptureDevicePosition::Back);
}
} // namespace

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType sourceType) {
    switch (sourceType) {
    case ImagePickerSourceType::PhotoLibrary:
    case ImagePickerSourceType::SavedPhotosAlbum:
        return true;
    case ImagePickerSourceType::Camera:
        return !CaptureDevice::devicesWithMediaType(kMediaTypeVideo).empty();
    }
    // Reached when the value matches no enumerator, such as 3 cast to the enum.
    return false;
}

bool ImagePickerController::isCameraDeviceAvailable(ImagePickerCameraDevice cameraDevice) {
    return camera(cameraDevice) != nullptr;
}

bool ImagePickerController::isFlashAvailableForCameraDevice(ImagePickerCameraDevice cameraDevice) {
    auto device = camera(cameraDevice);
    // The null test must come first, as hasTorch() needs a camera to ask.
    return device && device->hasTorch();
}

} // namespace platform
