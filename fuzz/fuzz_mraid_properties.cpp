// Feeds arbitrary MRAID resize and orientation properties to what reads them:
// the resize properties from a dictionary of any JSON values (as the page's
// message carries them), their frame, close region and validity against
// screens of arbitrary size; the orientation properties and "forceOrientation"
// texts into orientation masks. Checks what must hold for any input: a mask
// holds only orientation bits, and properties that say they are usable give a
// finite frame of some area.
#include "fuzz/FuzzSupport.h"
#include "sdk/foundation/DVAGeometryFunctions.h"
#include "sdk/render/DVAMRAIDResizeProperties.h"
#include "sdk/render/DVAMRAIDZMSGHandler.h"
#include "sdk/render/DVAOrientationZMSGHandler.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kKeys{"width", "height", "offsetX", "offsetY", "customClosePosition", "allowOffscreen",
                                     "a", "allowOrientationChange", "forceOrientation", "animationDuration"};
const std::vector<std::string> kWords{"top-right", "top-center", "top-left", "center", "bottom-right", "bottom-center",
                                      "bottom-left", "true", "false", "portrait", "landscape", "none", "any", "1e308",
                                      "-0", "NaN", "320", "50"};

void checkMask(unsigned mask) {
    if (mask & ~30u) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    platform::Dictionary parameters = fuzzsupport::randomArguments(input, kKeys, kWords);
    // Most messages carry all six values: make that likely.
    for (const char* key : {"width", "height", "offsetX", "offsetY", "customClosePosition", "allowOffscreen"})
        if (!parameters.contains(key) && input.ConsumeBool()) parameters.set(key, fuzzsupport::randomValue(input, kWords));

    if (auto properties = DVAMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(parameters)) {
        (void)properties->description();
        const platform::Rect frame = properties->requestedFrame();
        if (properties->hasUsableValues()) {
            if (!std::isfinite(frame.origin.x) || !std::isfinite(frame.origin.y) || !std::isfinite(frame.size.width) ||
                !std::isfinite(frame.size.height) || frame.size.width * frame.size.height <= 0)
                std::abort();
        }
        const int position = properties->customClosePosition();
        const platform::Rect bounds{{input.ConsumeFloatingPoint<double>(), input.ConsumeFloatingPoint<double>()},
                                    {input.ConsumeFloatingPoint<double>(), input.ConsumeFloatingPoint<double>()}};
        (void)DVAMRAIDResizeProperties::closeButtonRectForPositionContentFrame(position, frame);
        (void)DVAMRAIDResizeProperties::autoresizingMaskForClosePosition(position);
        (void)DVAMRAIDResizeProperties::isContentFrameValidForBoundsAllowOffscreenCloseButtonPosition(
            frame, bounds, properties->allowOffscreen(), position);
    }
    (void)DVAMRAIDResizeProperties::closePositionForName(parameters.get("customClosePosition").stringValue());

    const std::string force = parameters.get("forceOrientation").stringValue();
    checkMask(DVAOrientationMaskFromString(force));
    checkMask(DVAOrientationZMSGHandler::orientationMaskForString(force));
    const unsigned adOrientations = input.ConsumeIntegral<unsigned>() & 30u;
    const unsigned current = input.ConsumeIntegral<unsigned>() & 30u;
    checkMask(DVAMRAIDZMSGHandler::orientationMaskForProperties(parameters.get("allowOrientationChange").boolValue(),
                                                               force, adOrientations, current));
    (void)DVAOrientationStringFromMask(input.ConsumeIntegral<unsigned>());
    return 0;
}
