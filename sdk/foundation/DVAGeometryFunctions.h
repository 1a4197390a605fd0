#pragma once
// Rectangles as request dictionaries, rotation of rectangles into interface
// coordinates on OS versions whose screen does not follow the interface
// orientation, and conversions between orientation names, single interface
// orientations and orientation masks (bit 1 << orientation).
#include "platform/foundation/Value.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Orientation.h"

#include <optional>
#include <string>
#include <string_view>

// The user-defaults switch that keeps full-screen ads in the application's orientations.
inline constexpr const char* kDVAViewControllerOnlySupportsApplicationOrientationKey =
    "/dovade/ads/view_controller_only_supports_application_orientation";

// The standardized rectangle as {"x", "y", "w", "h"}, single-precision numbers.
platform::Dictionary DVADictionaryFromRect(const platform::Rect& rect);
// Unchanged on OS 8 and later; earlier rotated by the status-bar orientation
// within the main screen's bounds.
platform::Rect DVARectInInterfaceCoordinates(const platform::Rect& rect);
// Unchanged on OS 8 and later; earlier the rectangle in the coordinates of
// the interface turned to `orientation` inside `screen`.
platform::Rect DVARectRotatedForInterfaceOrientation(const platform::Rect& rect,
                                                     platform::InterfaceOrientation orientation,
                                                     const platform::Rect& screen);
// "any" → 30, "portrait" → 6, "landscape" → 24; anything else (and nothing) → 0.
unsigned DVAOrientationMaskFromString(std::optional<std::string_view> text);
// 1 << orientation; 0 for values that have no mask bit.
unsigned DVAOrientationMaskFromOrientation(platform::InterfaceOrientation orientation);
// The mask holds a landscape bit and a portrait bit.
bool DVAOrientationMaskSupportsPortraitAndLandscape(unsigned mask);
bool DVAOrientationMaskContainsOrientation(unsigned mask, platform::InterfaceOrientation orientation);
bool DVAIsSplitScreenEnabled();
bool DVAViewControllerOnlySupportsApplicationOrientation();
// "p" for the portraits, "l" for the landscapes, nullopt otherwise.
std::optional<std::string> DVAOrientationStringFromInterfaceOrientation(platform::InterfaceOrientation orientation);
// "any" (landscape and portrait bits), "l" (landscape only), "p" (the
// portrait bit without landscape), nullopt otherwise.
std::optional<std::string> DVAOrientationStringFromMask(unsigned mask);
