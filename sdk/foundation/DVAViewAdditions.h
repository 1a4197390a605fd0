#pragma once
// View and image utilities shared by ad views, visibility monitors and the
// script bridge: snapshots, the part of a view really visible in its window,
// the blank-view check, Auto Layout shortcuts, the orientation test against
// the main window, and the {"x", "y", "width", "height"} dictionaries that
// script pages exchange. Main thread only.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

// The error of an incomplete script rectangle.
inline constexpr const char* kDVARectConversionErrorDomain = "cg_rect_conversion";
inline constexpr std::int64_t kDVARectConversionErrorCode = 1;

// ---- View additions ----

// The view's tree drawn at its screen's scale, as an image of scale 1 whose
// size is the view's size in pixels.
platform::ImagePtr dva_render(platform::View& view);
// The part of the view inside every clipping ancestor and the window, in
// window coordinates; zero when nothing is visible, the view is not in a
// visible window, or the application is not active.
platform::Rect dva_visibleBoundsRelativeToWindow(const platform::View& view);
// The same area in the view's own coordinates.
platform::Rect dva_visibleBounds(const platform::View& view);
// The main window supports at least one orientation of the mask.
bool dva_supportsOrientations(const platform::View& view, unsigned mask);
// Constraints to the superview (nothing without one): equal centres, equal
// sizes, or both.
void dva_centerInSuperview(const platform::ViewPtr& view);
void dva_matchSuperviewSize(const platform::ViewPtr& view);
void dva_fillSuperview(const platform::ViewPtr& view);

// ---- Script rectangles and rendered content ----

// The rectangle of a script dictionary; zero and the "cg_rect_conversion"
// error when a field is missing or not a number.
platform::Rect DVARectFromSDKCoreDictionary(const platform::Dictionary& dictionary, platform::Error* error);
platform::Dictionary DVASDKCoreDictionaryFromRect(const platform::Rect& rect);
platform::Dictionary DVASDKCoreDictionaryFromSize(const platform::Size& size);
// The view shows more than its background colour: fewer than nine in ten of
// its pixels match that colour exactly.
bool DVAViewHasRenderedContent(const platform::ViewPtr& view);
// The share of the image's pixels that equal the colour exactly (nil: clear),
// scanning from the first row; 0 as soon as more than a tenth of the pixels
// scanned so far differ. NaN for an image without pixels.
float DVAFractionOfImageMatchingColor(const platform::ImagePtr& image, const platform::ColorPtr& color);
