#pragma once
// CaptureDeviceInput: a capture device as the source of a session.
#include "platform/foundation/Error.h"
#include "platform/media/CaptureDevice.h"

#include <memory>

namespace platform {

class CaptureDeviceInput;
using CaptureDeviceInputPtr = std::shared_ptr<CaptureDeviceInput>;

class CaptureDeviceInput : public Object {
public:
    // nullptr and an error when there is no device or it cannot be opened.
    static CaptureDeviceInputPtr deviceInputWithDevice(const CaptureDevicePtr& device, Error* error = nullptr);

    std::string className() const override { return "AVCaptureDeviceInput"; }
    const CaptureDevicePtr& device() const { return device_; }

    explicit CaptureDeviceInput(CaptureDevicePtr device) : device_(std::move(device)) {}

private:
    CaptureDevicePtr device_;
};

} // namespace platform
