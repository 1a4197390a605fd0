#pragma once
// CaptureStillImageOutput: a session output that takes still pictures,
// encoded as its output settings say.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <memory>

namespace platform {

// Output settings keys and values.
inline constexpr const char* kVideoCodecKey = "AVVideoCodecKey";
inline constexpr const char* kVideoCodecJPEG = "jpeg";

class CaptureStillImageOutput : public Object {
public:
    static std::shared_ptr<CaptureStillImageOutput> create() { return std::make_shared<CaptureStillImageOutput>(); }
    std::string className() const override { return "AVCaptureStillImageOutput"; }

    const Dictionary& outputSettings() const { return settings_; }
    void setOutputSettings(Dictionary settings) { settings_ = std::move(settings); }

private:
    Dictionary settings_;
};
using CaptureStillImageOutputPtr = std::shared_ptr<CaptureStillImageOutput>;

} // namespace platform
