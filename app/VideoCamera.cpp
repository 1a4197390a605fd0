/*
 * Runs a capture session whose preview layer sits in the view, and swaps the session's camera in
 * place. setView has to come before setupAVCapture for the preview to be attached; setupAVCapture
 * in turn creates the layer through which the two switch methods find their session. The torch is
 * handled separately, on the default video device, whichever camera the session is using.
 */
#include "app/VideoCamera.h"

#include "platform/media/CaptureDevice.h"
#include "platform/services/Log.h"

using namespace platform;

namespace {
// A torch the camera can switch both ways.
bool hasUsableTorch(const CaptureDevicePtr& device) {
    // Off is required as well as On, so a torch that could not be put out again is never lit.
    return device && device->isTorchAvailable() && device->isTorchModeSupported(CaptureTorchMode::Off) &&
           device->isTorchModeSupported(CaptureTorchMode::On);
}
} // namespace

VideoCamera::~VideoCamera() { teardownAVCapture(); }

void VideoCamera::setupAVCapture(bool front) {
    Log::write("setupAVCapture");
    session_ = CaptureSession::create();
    session_->setSessionPreset(kCaptureSessionPresetMedium);
    const LayerPtr viewLayer = view_ ? view_->layer() : nullptr;
    Log::write("viewLayer = " + (viewLayer ? viewLayer->description() : std::string("(null)")));

    // Earlier sessions stop and their layers leave, so only the new preview
    // runs and it ends up on top.
    if (layer_) {
        // The old session is reached through its layer, because session_ already holds the new
        // one.
        if (layer_->session()) layer_->session()->stopRunning();
        layer_->removeFromSuperlayer();
    }
    layer_ = CaptureVideoPreviewLayer::layerWithSession(session_);
    if (view_) layer_->setFrame(view_->bounds());
    if (viewLayer) viewLayer->addSublayer(layer_);

    Error error;
    auto input = CaptureDeviceInput::deviceInputWithDevice(CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo),
                                                           &error);
    if (!input) {
        Log::write("ERROR: trying to open camera: " + error.description());
        return;
    }
    // The default camera goes in first as a fallback: if the wanted position has no camera or it
    // cannot be opened, the next call leaves this input in place.
    session_->addInput(input);
    useCameraAtPosition(layer_, front ? CaptureDevicePosition::Front : CaptureDevicePosition::Back);

    stillImageOutput_ = CaptureStillImageOutput::create();
    stillImageOutput_->setOutputSettings(Dictionary{{kVideoCodecKey, kVideoCodecJPEG}});
    session_->addOutput(stillImageOutput_);

    // Started last, once the input and output are attached.
    session_->startRunning();
    Log::write(std::string("AV running: ") + (session_->isRunning() ? "Yes" : "No"));
}

void VideoCamera::useCameraAtPosition(const std::shared_ptr<CaptureVideoPreviewLayer>& layer,
                                      CaptureDevicePosition position) {
    if (!layer || !layer->session()) return;
    CaptureDevicePtr wanted;
    for (const auto& device : CaptureDevice::devicesWithMediaType(kMediaTypeVideo)) {
        if (device->position() == position) {
            wanted = device;
            break;
        }
    }
    if (!wanted) return;
    // A camera that cannot be opened leaves the session with the input it has.
    auto input = CaptureDeviceInput::deviceInputWithDevice(wanted);
    if (!input) return;
    const auto& session = layer->session();
    // Grouping the removal and the addition applies them as one change, so a running session is
    // not left without an input in between.
    session->beginConfiguration();
    // Loops over a copy of the list, since removeInput changes the original.
    for (const auto& current : std::vector(session->inputs())) session->removeInput(current);
    session->addInput(input);
    session->commitConfiguration();
}

void VideoCamera::turnFlash(bool on) {
    // With no device isFlashOn gives false, so switching off ends here and switching on ends at
    // the torch check.
    if (isFlashOn() == on) return;
    auto device = CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo);
    if (!hasUsableTorch(device)) return;
    // The torch mode may only be set while the lock is held; a refused lock leaves the torch as it
    // was.
    if (!device->lockForConfiguration()) return;
    device->setTorchMode(on ? CaptureTorchMode::On : CaptureTorchMode::Off);
    device->unlockForConfiguration();
}

// Asks the device each time instead of remembering the last request, so a refused change is not
// reported as done.
bool VideoCamera::isFlashOn() const {
    auto device = CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo);
    return device && device->torchMode() == CaptureTorchMode::On;
}

// The torch goes off even when no rear camera was found and the input stayed the same.
void VideoCamera::switchToBackCamera() {
    useCameraAtPosition(layer_, CaptureDevicePosition::Back);
    turnFlash(false);
}

// Unlike the rear switch, this lights the default camera's torch, if it is usable.
void VideoCamera::switchToFrontCamera() {
    useCameraAtPosition(layer_, CaptureDevicePosition::Front);
    turnFlash(true);
}
