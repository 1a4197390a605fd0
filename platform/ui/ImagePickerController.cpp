/*
 * Keeps one shared table of simulated device abilities and answers the static queries from it.
 * Each query and setter locks the same mutex, turns its enum into an array index and touches the
 * table only when that index is in range, so an unknown value reads as unavailable and is ignored
 * when set. A setting lasts until it is set again or resetCapabilities restores the defaults.
 */
#include "platform/ui/ImagePickerController.h"

#include <array>
#include <mutex>

namespace platform {

namespace {
struct Capabilities {
    std::array<bool, 3> sources{true, true, true};
    std::array<bool, 2> cameras{true, true};
    std::array<bool, 2> flashes{true, false};
};
std::mutex capabilitiesMutex;
// Takes no lock itself; callers must hold capabilitiesMutex for as long as they use the reference.
Capabilities& capabilities() {
    static Capabilities value;
    return value;
}
template <typename E>
std::size_t slot(E e, std::size_t size) {
    // A negative enum value wraps to a huge unsigned number, so it too comes back as size, the
    // out-of-range mark.
    const auto i = static_cast<std::size_t>(e);
    return i < size ? i : size;
}
} // namespace

bool ImagePickerController::isSourceTypeAvailable(ImagePickerControllerSourceType source) {
    std::lock_guard lock(capabilitiesMutex);
    const auto i = slot(source, 3);
    return i < 3 && capabilities().sources[i];
}

bool ImagePickerController::isCameraDeviceAvailable(ImagePickerControllerCameraDevice device) {
    std::lock_guard lock(capabilitiesMutex);
    const auto i = slot(device, 2);
    return i < 2 && capabilities().cameras[i];
}

bool ImagePickerController::isFlashAvailableForCameraDevice(ImagePickerControllerCameraDevice device) {
    std::lock_guard lock(capabilitiesMutex);
    const auto i = slot(device, 2);
    // Reads the camera entry directly, because calling isCameraDeviceAvailable here would lock the
    // non-recursive mutex twice. Switching a camera off hides its flash, but the flash entry is
    // kept and counts again once the camera is back.
    return i < 2 && capabilities().cameras[i] && capabilities().flashes[i];
}

void ImagePickerController::setSourceTypeAvailable(ImagePickerControllerSourceType source, bool available) {
    std::lock_guard lock(capabilitiesMutex);
    if (const auto i = slot(source, 3); i < 3) capabilities().sources[i] = available;
}

void ImagePickerController::setCameraDeviceAvailable(ImagePickerControllerCameraDevice device, bool available) {
    std::lock_guard lock(capabilitiesMutex);
    if (const auto i = slot(device, 2); i < 2) capabilities().cameras[i] = available;
}

void ImagePickerController::setFlashAvailableForCameraDevice(ImagePickerControllerCameraDevice device, bool available) {
    std::lock_guard lock(capabilitiesMutex);
    if (const auto i = slot(device, 2); i < 2) capabilities().flashes[i] = available;
}

void ImagePickerController::resetCapabilities() {
    std::lock_guard lock(capabilitiesMutex);
    capabilities() = Capabilities{};
}

} // namespace platform
