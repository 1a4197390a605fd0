#pragma once
// CaptureVideoPreviewLayer: a layer that shows the live picture of its
// session's camera. There is no camera on this machine, so the picture is a
// synthetic one, distinct per camera position (a printed page for the rear
// camera, a face for the front one), drawn as the layer's contents and so
// scaled with whatever transform its view carries. Without a running session
// the layer shows nothing.
#include "platform/media/CaptureSession.h"
#include "platform/ui/Layer.h"

#include <memory>

namespace platform {

class CaptureVideoPreviewLayer : public Layer {
public:
    static std::shared_ptr<CaptureVideoPreviewLayer> layerWithSession(const CaptureSessionPtr& session);
    std::string className() const override { return "AVCaptureVideoPreviewLayer"; }

    const CaptureSessionPtr& session() const { return session_; }
    // The camera whose picture the layer shows (Unspecified: none).
    CaptureDevicePosition shownPosition() const { return shown_; }

    // Called by the session when its inputs or running state change.
    void sessionDidChange();

    // The synthetic picture of a camera, `size` points at `scale`.
    static ImagePtr cameraPicture(CaptureDevicePosition position, Size size, double scale);

    explicit CaptureVideoPreviewLayer(CaptureSessionPtr session) : session_(std::move(session)) {}

private:
    CaptureSessionPtr session_;
    CaptureDevicePosition shown_ = CaptureDevicePosition::Unspecified;
};

} // namespace platform
