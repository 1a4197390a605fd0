#pragma once
// VideoCamera: shows the live picture of the front or the rear camera in a
// view and switches the torch of the default camera.
#include "platform/media/CaptureSession.h"
#include "platform/media/CaptureStillImageOutput.h"
#include "platform/media/CaptureVideoPreviewLayer.h"
#include "platform/ui/View.h"

#include <memory>

class VideoCamera : public platform::Object {
public:
    VideoCamera() = default;
    ~VideoCamera() override;
    static std::shared_ptr<VideoCamera> create() { return std::make_shared<VideoCamera>(); }

    // Builds a new session showing the front (true) or the rear camera in `view`.
    void setupAVCapture(bool front);
    // Makes the layer's session use the first camera at the position; nothing without one.
    void useCameraAtPosition(const std::shared_ptr<platform::CaptureVideoPreviewLayer>& layer,
                             platform::CaptureDevicePosition position);
    // Switches the default camera's torch, when it has a usable one.
    void turnFlash(bool on);
    bool isFlashOn() const;
    void switchToBackCamera();
    void switchToFrontCamera();
    void teardownAVCapture() {}

    const platform::ViewPtr& view() const { return view_; }
    void setView(platform::ViewPtr view) { view_ = std::move(view); }
    const platform::CaptureSessionPtr& session() const { return session_; }
    void setSession(platform::CaptureSessionPtr session) { session_ = std::move(session); }
    const std::shared_ptr<platform::CaptureVideoPreviewLayer>& captureVideoPreviewLayer() const { return layer_; }
    void setCaptureVideoPreviewLayer(std::shared_ptr<platform::CaptureVideoPreviewLayer> layer) {
        layer_ = std::move(layer);
    }
    const platform::CaptureStillImageOutputPtr& stillImageOutput() const { return stillImageOutput_; }

private:
    platform::ViewPtr view_;
    platform::CaptureSessionPtr session_;
    std::shared_ptr<platform::CaptureVideoPreviewLayer> layer_;
    platform::CaptureStillImageOutputPtr stillImageOutput_;
};
