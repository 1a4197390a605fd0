#pragma once
// ImagePickerController: the picker's class queries about the phone's
// cameras (which sources exist, which cameras, which have a flash), answered
// from the capture device model.
namespace platform {

enum class ImagePickerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };
enum class ImagePickerCameraDevice { Rear = 0, Front = 1 };

class ImagePickerController {
public:
    // The photo library and the album always exist; the camera source needs a camera.
    static bool isSourceTypeAvailable(ImagePickerSourceType sourceType);
    static bool isCameraDeviceAvailable(ImagePickerCameraDevice cameraDevice);
    // A camera with a flash (the torch of the same camera).
    static bool isFlashAvailableForCameraDevice(ImagePickerCameraDevice cameraDevice);
};

} // namespace platform
