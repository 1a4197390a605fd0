/*
 * Converts rectangles and orientations between the forms that layout and ad requests use.
 * DVARectInInterfaceCoordinates gathers the status-bar orientation and the screen bounds and hands
 * them to DVARectRotatedForInterfaceOrientation, which does the arithmetic; both return the input
 * as it is once the OS version passes one shared test. The mask functions turn names or single
 * orientations into bits and compare these with the portrait and landscape groups. Nothing is
 * stored here: device, application and user-defaults state is read at each call.
 */
#include "sdk/foundation/DVAGeometryFunctions.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"

namespace {

constexpr unsigned kPortraitBits = platform::InterfaceOrientationMaskPortrait |
                                   platform::InterfaceOrientationMaskPortraitUpsideDown;
constexpr unsigned kLandscapeBits = platform::InterfaceOrientationMaskLandscape;

// The one version gate of both rectangle functions, so they cannot disagree: 7.1.2 gives false and
// rotates, 8.0.0 gives true.
bool screenFollowsInterfaceOrientation() { return DVADevice::sharedInstance()->isOSAtLeastMajorMinorPatch(8, 0, 0); }

} // namespace

platform::Dictionary DVADictionaryFromRect(const platform::Rect& rect) {
    // Standardizing first keeps the reported size non-negative: x 10 with width -4 becomes x 6
    // with width 4.
    const platform::Rect r = rect.standardized();
    return {{"x", static_cast<float>(r.origin.x)},
            {"y", static_cast<float>(r.origin.y)},
            {"w", static_cast<float>(r.size.width)},
            {"h", static_cast<float>(r.size.height)}};
}

platform::Rect DVARectInInterfaceCoordinates(const platform::Rect& rect) {
    // Tested here as well, so that newer systems skip the screen and status-bar reads.
    if (screenFollowsInterfaceOrientation()) return rect;
    auto screen = platform::Screen::mainScreen();
    return DVARectRotatedForInterfaceOrientation(rect,
                                                 platform::Application::sharedApplication()->statusBarOrientation(),
                                                 screen ? screen->bounds() : platform::Rect::zero());
}

platform::Rect DVARectRotatedForInterfaceOrientation(const platform::Rect& rect,
                                                     platform::InterfaceOrientation orientation,
                                                     const platform::Rect& screen) {
    if (screenFollowsInterfaceOrientation()) return rect;
    const double W = screen.width();
    const double H = screen.height();
    const double width = rect.width();
    const double height = rect.height();
    // The quarter turns swap width and height. With a 320 by 480 screen and a rectangle at (10,
    // 20) sized 100 by 50, upside down gives (210, 410) at the same size, LandscapeRight gives
    // (20, 210) and LandscapeLeft gives (410, 10), both sized 50 by 100.
    switch (orientation) {
    case platform::InterfaceOrientation::PortraitUpsideDown:
        return {W - rect.maxX(), H - rect.maxY(), width, height};
    case platform::InterfaceOrientation::LandscapeRight:
        return {rect.minY(), W - rect.maxX(), height, width};
    case platform::InterfaceOrientation::LandscapeLeft:
        return {H - rect.maxY(), rect.minX(), height, width};
    default:
        return rect;
    }
}

unsigned DVAOrientationMaskFromString(std::optional<std::string_view> text) {
    if (!text || text->empty()) return 0;
    if (*text == "any") return platform::InterfaceOrientationMaskAll;
    if (*text == "portrait") return kPortraitBits;
    if (*text == "landscape") return kLandscapeBits;
    return 0;
}

unsigned DVAOrientationMaskFromOrientation(platform::InterfaceOrientation orientation) {
    const int value = static_cast<int>(orientation);
    // Shifts beyond the mask's width are undefined; such values name no orientation.
    if (value < 0 || value > 31) return 0;
    return 1u << value;
}

bool DVAOrientationMaskSupportsPortraitAndLandscape(unsigned mask) {
    return (mask & kLandscapeBits) != 0 && (mask & kPortraitBits) != 0;
}

bool DVAOrientationMaskContainsOrientation(unsigned mask, platform::InterfaceOrientation orientation) {
    // An orientation outside 0 to 31 becomes an empty mask, so the answer is false even for a full
    // mask.
    return (mask & DVAOrientationMaskFromOrientation(orientation)) != 0;
}

bool DVAIsSplitScreenEnabled() { return DVAApplication::sharedInstance()->isSplitScreenEnabled(); }

bool DVAViewControllerOnlySupportsApplicationOrientation() {
    return platform::UserDefaults::standard()
        ->objectForKey(kDVAViewControllerOnlySupportsApplicationOrientationKey)
        .boolValue();
}

std::optional<std::string> DVAOrientationStringFromInterfaceOrientation(platform::InterfaceOrientation orientation) {
    if (platform::isPortrait(orientation)) return "p";
    if (platform::isLandscape(orientation)) return "l";
    return std::nullopt;
}

std::optional<std::string> DVAOrientationStringFromMask(unsigned mask) {
    if (mask == 0) return std::nullopt;
    // Landscape is tested first, so the lines below see only masks without it: 30 gives "any", 24
    // gives "l" and 6 gives "p".
    if (mask & kLandscapeBits) return (mask & kPortraitBits) ? "any" : "l";
    if (mask & platform::InterfaceOrientationMaskPortrait) return "p";
    return std::nullopt;
}
