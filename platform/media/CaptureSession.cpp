/*
 * Holds a session's inputs, outputs and preview layers and works out whether it runs. Starting,
 * stopping and input changes end in changed(), which derives running_ from wantsRunning_ and the
 * inputs' devices and then tells the layers, which ask for activeDevice() in turn. A device's
 * connection is read only there, so losing a camera shows at the next change.
 */
#include "platform/media/CaptureSession.h"

#include "platform/media/CaptureVideoPreviewLayer.h"

#include <algorithm>

namespace platform {

bool CaptureSession::canAddInput(const CaptureDeviceInputPtr& input) const {
    if (!input) return false;
    return std::none_of(inputs_.begin(), inputs_.end(), [&](const CaptureDeviceInputPtr& existing) {
        // Two inputs made from one camera are different objects, so the devices are compared as
        // well.
        return existing == input || existing->device() == input->device();
    });
}

void CaptureSession::addInput(const CaptureDeviceInputPtr& input) {
    if (!canAddInput(input)) return;
    inputs_.push_back(input);
    changed();
}

void CaptureSession::removeInput(const CaptureDeviceInputPtr& input) {
    auto it = std::find(inputs_.begin(), inputs_.end(), input);
    if (it == inputs_.end()) return;
    inputs_.erase(it);
    changed();
}

bool CaptureSession::canAddOutput(const CaptureStillImageOutputPtr& output) const {
    return output && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

void CaptureSession::addOutput(const CaptureStillImageOutputPtr& output) {
    if (canAddOutput(output)) outputs_.push_back(output);
}

void CaptureSession::removeOutput(const CaptureStillImageOutputPtr& output) {
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), output), outputs_.end());
}

void CaptureSession::commitConfiguration() {
    if (configurationDepth_ == 0) return;
    // Configurations nest: at depth 2 the first commit only lowers the depth to 1, and the second
    // one applies the changes.
    if (--configurationDepth_ == 0) changed();
}

void CaptureSession::startRunning() {
    // The wish is remembered: a session started without inputs begins to run once a connected
    // camera is added.
    wantsRunning_ = true;
    changed();
}

void CaptureSession::stopRunning() {
    wantsRunning_ = false;
    changed();
}

CaptureDevicePtr CaptureSession::activeDevice() const {
    if (!running_ || inputs_.empty()) return nullptr;
    return inputs_.front()->device();
}

void CaptureSession::addPreviewLayer(const std::shared_ptr<CaptureVideoPreviewLayer>& layer) {
    layers_.push_back(layer);
}

void CaptureSession::changed() {
    if (configurationDepth_ > 0) return;
    running_ = wantsRunning_ && std::any_of(inputs_.begin(), inputs_.end(), [](const CaptureDeviceInputPtr& input) {
        return input->device()->isConnected();
    });
    // Walking a copy keeps the loop valid if a layer registers during a callback; layers that no
    // longer exist are dropped on the way.
    auto live = layers_;
    layers_.clear();
    for (const auto& weak : live) {
        if (auto layer = weak.lock()) {
            layers_.push_back(weak);
            layer->sessionDidChange();
        }
    }
}

} // namespace platform
