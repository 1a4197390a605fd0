#pragma once
// CaptureSession: connects camera inputs to outputs and preview layers.
// Changes made between beginConfiguration and commitConfiguration apply
// together at the commit; a running session shows the camera of its first
// input in its preview layers. A session runs only with an input whose
// device is connected.
#include "platform/media/CaptureDeviceInput.h"
#include "platform/media/CaptureStillImageOutput.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kCaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";
inline constexpr const char* kCaptureSessionPresetMedium = "AVCaptureSessionPresetMedium";
inline constexpr const char* kCaptureSessionPresetLow = "AVCaptureSessionPresetLow";
inline constexpr const char* kCaptureSessionPresetPhoto = "AVCaptureSessionPresetPhoto";

class CaptureVideoPreviewLayer;
class CaptureSession;
using CaptureSessionPtr = std::shared_ptr<CaptureSession>;

class CaptureSession : public Object {
public:
    static CaptureSessionPtr create() { return std::make_shared<CaptureSession>(); }
    std::string className() const override { return "AVCaptureSession"; }

    const std::string& sessionPreset() const { return preset_; }
    void setSessionPreset(std::string preset) { preset_ = std::move(preset); }

    const std::vector<CaptureDeviceInputPtr>& inputs() const { return inputs_; }
    // An input can be added once, and only with a device no other input of the session uses.
    bool canAddInput(const CaptureDeviceInputPtr& input) const;
    // Does nothing when canAddInput is false.
    void addInput(const CaptureDeviceInputPtr& input);
    void removeInput(const CaptureDeviceInputPtr& input);

    const std::vector<CaptureStillImageOutputPtr>& outputs() const { return outputs_; }
    bool canAddOutput(const CaptureStillImageOutputPtr& output) const;
    void addOutput(const CaptureStillImageOutputPtr& output);
    void removeOutput(const CaptureStillImageOutputPtr& output);

    void beginConfiguration() { ++configurationDepth_; }
    void commitConfiguration();
    bool isConfiguring() const { return configurationDepth_ > 0; }

    void startRunning();
    void stopRunning();
    bool isRunning() const { return running_; }

    // The device whose picture the session shows: its first input's, while running.
    CaptureDevicePtr activeDevice() const;

    // Preview layers register themselves here (held weakly) to be told of changes.
    void addPreviewLayer(const std::shared_ptr<CaptureVideoPreviewLayer>& layer);

private:
    void changed();

    std::string preset_ = kCaptureSessionPresetHigh;
    std::vector<CaptureDeviceInputPtr> inputs_;
    std::vector<CaptureStillImageOutputPtr> outputs_;
    std::vector<std::weak_ptr<CaptureVideoPreviewLayer>> layers_;
    int configurationDepth_ = 0;
    bool wantsRunning_ = false;
    bool running_ = false;
};

} // namespace platform
