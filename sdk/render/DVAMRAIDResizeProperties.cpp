/*
 * Turns the dictionary of an MRAID resize request into a size, an offset, a close position and an
 * offscreen flag, and supplies the geometry to judge them. Creation checks only that the entries
 * are present; hasUsableValues rejects numbers that cannot form a frame, and the static validity
 * test compares a frame with bounds. Frame and bounds must already share one coordinate system,
 * because that test converts nothing.
 */
#include "sdk/render/DVAMRAIDResizeProperties.h"

#include "platform/foundation/Text.h"
#include "platform/ui/View.h"

#include <cmath>
#include <map>

namespace {

// Read as the page sent them, stored in single precision as the properties keep them.
double storedNumber(const platform::Value& value) { return static_cast<float>(value.doubleValue()); }

// Six significant digits are kept and trailing zeros dropped: 320 prints as 320, 1234567 as
// 1.23457e+06.
std::string formatNumber(double value) { return platform::format("%g", {value}); }

} // namespace

std::shared_ptr<DVAMRAIDResizeProperties> DVAMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(
    const platform::Dictionary& dictionary) {
    const platform::Value* width = dictionary.find("width");
    const platform::Value* height = dictionary.find("height");
    const platform::Value* offsetX = dictionary.find("offsetX");
    const platform::Value* offsetY = dictionary.find("offsetY");
    const platform::Value* closePosition = dictionary.find("customClosePosition");
    const platform::Value* allowOffscreen = dictionary.find("allowOffscreen");
    // All six entries are required and none has a default, but an unknown position name is
    // accepted, see closePositionForName.
    if (!width || !height || !offsetX || !offsetY || !closePosition || !allowOffscreen) return nullptr;
    auto properties = std::shared_ptr<DVAMRAIDResizeProperties>(new DVAMRAIDResizeProperties());
    properties->size_ = {storedNumber(*width), storedNumber(*height)};
    properties->offset_ = {storedNumber(*offsetX), storedNumber(*offsetY)};
    properties->customClosePosition_ = closePositionForName(closePosition->stringValue());
    properties->allowOffscreen_ = allowOffscreen->boolValue();
    return properties;
}

platform::Rect DVAMRAIDResizeProperties::requestedFrame() const {
    return {offset_.dx, offset_.dy, size_.width, size_.height};
}

bool DVAMRAIDResizeProperties::hasUsableValues() const {
    // An infinite or NaN number would spread through later conversions and comparisons. A negative
    // offset is fine: it only places the frame above or left of the origin.
    return std::isfinite(size_.width) && std::isfinite(size_.height) && std::isfinite(offset_.dx) &&
           std::isfinite(offset_.dy) && size_.width > 0 && size_.height > 0;
}

int DVAMRAIDResizeProperties::closePositionForName(const std::string& name) {
    static const std::map<std::string, int, std::less<>> positions{
        {"top-right", DVAMRAIDClosePositionTopRight},       {"top-center", DVAMRAIDClosePositionTopCenter},
        {"top-left", DVAMRAIDClosePositionTopLeft},         {"center", DVAMRAIDClosePositionCenter},
        {"bottom-right", DVAMRAIDClosePositionBottomRight}, {"bottom-center", DVAMRAIDClosePositionBottomCenter},
        {"bottom-left", DVAMRAIDClosePositionBottomLeft},
    };
    auto found = positions.find(name);
    // Names match exactly, so an empty, misspelt or differently cased one such as "Top-Left" ends
    // up top-right.
    return found == positions.end() ? DVAMRAIDClosePositionTopRight : found->second;
}

platform::Rect DVAMRAIDResizeProperties::closeButtonRectForPositionContentFrame(int position,
                                                                               const platform::Rect& f) {
    // The region is a square flush with the named edges. For a frame at x 10 and 300 wide, a right
    // position starts at 310 - side and a centred one at 160 - half; a frame smaller than the side
    // cannot contain it.
    constexpr double side = kDVAMRAIDCloseRegionSide, half = side / 2;
    platform::Point origin;
    switch (position) {
    case DVAMRAIDClosePositionTopRight: origin = {f.maxX() - side, f.minY()}; break;
    case DVAMRAIDClosePositionTopCenter: origin = {f.midX() - half, f.minY()}; break;
    case DVAMRAIDClosePositionTopLeft: origin = {f.minX(), f.minY()}; break;
    case DVAMRAIDClosePositionCenter: origin = {f.midX() - half, f.midY() - half}; break;
    case DVAMRAIDClosePositionBottomRight: origin = {f.maxX() - side, f.maxY() - side}; break;
    case DVAMRAIDClosePositionBottomCenter: origin = {f.midX() - half, f.maxY() - side}; break;
    case DVAMRAIDClosePositionBottomLeft: origin = {f.minX(), f.maxY() - side}; break;
    // No name maps here; a number outside the seven positions takes the top-left corner.
    default: origin = {f.minX(), f.minY()}; break;
    }
    return {origin, {side, side}};
}

unsigned DVAMRAIDResizeProperties::autoresizingMaskForClosePosition(int position) {
    using namespace platform;
    // The flexible margins are those away from the named edges: top-right lets the left and bottom
    // ones stretch, so the button keeps its distance from the top and right as its parent resizes.
    // A centred axis stretches on both sides.
    switch (position) {
    case DVAMRAIDClosePositionTopRight: return AutoresizingFlexibleLeftMargin | AutoresizingFlexibleBottomMargin;
    case DVAMRAIDClosePositionTopCenter:
        return AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin | AutoresizingFlexibleBottomMargin;
    case DVAMRAIDClosePositionTopLeft: return AutoresizingFlexibleRightMargin | AutoresizingFlexibleBottomMargin;
    case DVAMRAIDClosePositionCenter:
        return AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin | AutoresizingFlexibleTopMargin |
               AutoresizingFlexibleBottomMargin;
    case DVAMRAIDClosePositionBottomRight: return AutoresizingFlexibleLeftMargin | AutoresizingFlexibleTopMargin;
    case DVAMRAIDClosePositionBottomCenter:
        return AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin | AutoresizingFlexibleTopMargin;
    case DVAMRAIDClosePositionBottomLeft: return AutoresizingFlexibleRightMargin | AutoresizingFlexibleTopMargin;
    default: return AutoresizingNone;
    }
}

bool DVAMRAIDResizeProperties::isContentFrameValidForBoundsAllowOffscreenCloseButtonPosition(
    const platform::Rect& frame, const platform::Rect& bounds, bool allowOffscreen, int position) {
    if (frame.hasNonFinite() || bounds.hasNonFinite()) return false;
    const platform::Rect inner = allowOffscreen ? closeButtonRectForPositionContentFrame(position, frame) : frame;
    // A rectangle equals its intersection with the bounds only when it lies wholly inside. In
    // bounds 320 by 480 at the origin, a frame at y 400 and 100 high is cut to 80 and fails; with
    // offscreen allowed and a top position, only the close region starting at y 400 has to fit.
    return inner.intersection(bounds) == inner;
}

std::string DVAMRAIDResizeProperties::description() const {
    // The resize error messages carry this text; the close position appears as its number, not its
    // name.
    return "<DVAMRAIDResizeProperties: size {" + formatNumber(size_.width) + ", " + formatNumber(size_.height) +
           "}, offset {" + formatNumber(offset_.dx) + ", " + formatNumber(offset_.dy) + "}, customClosePosition " +
           std::to_string(customClosePosition_) + ", allowOffscreen " + (allowOffscreen_ ? "YES" : "NO") + ">";
}
