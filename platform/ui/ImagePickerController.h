#pragma once
// ImagePickerController: the picker's class queries about the device's
// cameras (sources, camera devices, flash), answered from a model that
// tests set. The default is a phone with a rear camera with flash and a
// front camera without.
#include "platform/ui/ViewController.h"

namespace platform {

enum class ImagePickerControllerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };
enum class ImagePickerControllerCameraDevice { Rear = 0, Front = 1 };

class ImagePickerController : public ViewController {
public:
    static bool isSourceTypeAvailable(ImagePickerControllerSourceType source);
    static bool isCameraDeviceAvailable(ImagePickerControllerCameraDevice device);
    static bool isFlashAvailableForCameraDevice(ImagePickerControllerCameraDevice device);

    // Test controls.
    static void setSourceTypeAvailable(ImagePickerControllerSourceType source, bool available);
    static void setCameraDeviceAvailable(ImagePickerControllerCameraDevice device, bool available);
    static void setFlashAvailableForCameraDevice(ImagePickerControllerCameraDevice device, bool available);
    static void resetCapabilities();
};

} // namespace platform
