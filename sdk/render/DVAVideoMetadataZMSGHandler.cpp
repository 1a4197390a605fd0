/*
 * Copies what the page reports about its video into the ad view's video controller. The one action
 * reads each field through small helpers that return nothing for a missing or unusable value, so a
 * partial message updates just the fields it carries and leaves the others as they were.
 */
#include "sdk/render/DVAVideoMetadataZMSGHandler.h"

#include "sdk/render/DVAAdView.h"
#include "sdk/video/DVAAdViewVideoController.h"

#include <cmath>

namespace {
// The value under the key when it converts (text or a number).
const platform::Value* convertible(const platform::Dictionary& parameters, std::string_view key) {
    // A value of another type counts as absent; the returned pointer belongs to the dictionary and
    // must not outlive it.
    const platform::Value* value = parameters.find(key);
    return value && (value->isString() || value->isNumber()) ? value : nullptr;
}

std::optional<double> finiteDouble(const platform::Dictionary& parameters, std::string_view key) {
    const platform::Value* value = convertible(parameters, key);
    if (!value) return std::nullopt;
    const double number = value->doubleValue();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// Tests the value after it has become a float, since a number that is finite as a double can be
// too large for a float.
std::optional<float> finiteFloat(const platform::Dictionary& parameters, std::string_view key) {
    const platform::Value* value = convertible(parameters, key);
    if (!value) return std::nullopt;
    const float number = value->floatValue();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}
} // namespace

const DVAZMSGActionTable* DVAVideoMetadataZMSGHandler::actionBlockDictionary() const {
    // Built on the first call and kept for the life of the process, so the returned pointer stays
    // valid.
    static const DVAZMSGActionTable table{
        {"videoMeta", action(&DVAVideoMetadataZMSGHandler::adViewDidReceiveVideoMetadataAction)}};
    return &table;
}

void DVAVideoMetadataZMSGHandler::adViewDidReceiveVideoMetadataAction(const DVAAdViewPtr& adView,
                                                                      const platform::Dictionary& parameters) {
    auto controller = adView ? adView->videoController() : nullptr;
    if (!controller) return;
    // Set before any field is read: even a message with no usable fields marks the content as
    // video.
    controller->setHasVideoContent(true);
    // The duration travels as a float, as the page's player reports it.
    if (auto duration = finiteFloat(parameters, "duration")) controller->setVideoDuration(static_cast<double>(*duration));
    if (auto time = finiteFloat(parameters, "currentTime")) controller->setCurrentPlaybackTime(*time);
    // Read as an integer, so it needs no finite test; it is then passed on as a 32-bit unsigned
    // code.
    if (const platform::Value* state = convertible(parameters, "playbackState"))
        controller->setVideoPlaybackState(static_cast<std::uint32_t>(state->integerValue()));
    if (const platform::Value* muted = convertible(parameters, "muted")) controller->setVideoMuted(muted->boolValue());
    if (auto ratio = finiteDouble(parameters, "aspectRatio")) controller->setAspectRatio(*ratio);
}
