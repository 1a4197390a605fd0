#pragma once
// DVAAdSize: how large a banner ad is to be, a plain value of a size (two
// 32-bit floats) and flag bits, passed by value. The predefined sizes and the
// free functions that make, compare, convert, validate, describe and box one.
// Everything may run on any thread except DVACGSizeFromAdSize and the
// validity tests, which read the screen, the device and the main window and
// belong on the main thread.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <string>

enum DVAAdSizeFlags : std::uint32_t {
    DVAAdSizeFlagCustom = 1,
    DVAAdSizeFlagFullWidth = 2,
    DVAAdSizeFlagSkinny = 4,
    DVAAdSizeFlagLandscape = 8,
    DVAAdSizeFlagAutoHeight = 16,
    DVAAdSizeFlagFluid = 32,
};

struct DVAAdSize {
    struct {
        float width = 0;
        float height = 0;
    } size;
    std::uint32_t flags = 0;
};

inline constexpr DVAAdSize kDVAAdSizeInvalid{{-1, -1}, 0};
inline constexpr DVAAdSize kDVAAdSizeBanner{{320, 50}, 0};
inline constexpr DVAAdSize kDVAAdSizeLargeBanner{{320, 100}, 0};
inline constexpr DVAAdSize kDVAAdSizeMediumRectangle{{300, 250}, 0};
inline constexpr DVAAdSize kDVAAdSizeFullBanner{{468, 60}, 0};
inline constexpr DVAAdSize kDVAAdSizeLeaderboard{{728, 90}, 0};
inline constexpr DVAAdSize kDVAAdSizeSkyscraper{{120, 600}, 0};
inline constexpr DVAAdSize kDVAAdSizeSmartBannerPortrait{{0, 0}, 0x12};
inline constexpr DVAAdSize kDVAAdSizeSmartBannerLandscape{{0, 0}, 0x1a};
inline constexpr DVAAdSize kDVAAdSizeSmartBannerSkinnyPortrait{{0, 0}, 0x16};
inline constexpr DVAAdSize kDVAAdSizeSmartBannerSkinnyLandscape{{0, 0}, 0x1e};
inline constexpr DVAAdSize kDVAAdSizeFluid{{0, 0}, 0x20};

// The type encoding of a boxed ad size.
inline constexpr const char* kDVAAdSizeTypeEncoding = "{DVAAdSize={CGSize=ff}I}";

// The fixed size (or kDVAAdSizeInvalid) of exactly that width and height,
// else a custom size of it.
DVAAdSize DVAAdSizeFromCGSize(platform::Size size);
// A fluid size of the given dimensions.
DVAAdSize DVAFluidAdSizeWithCGSize(platform::Size size);
// Flags, width and height all exactly equal.
bool DVAAdSizeEqualToAdSize(const DVAAdSize& a, const DVAAdSize& b);
bool DVAAdSizeIsFluid(const DVAAdSize& size);
bool DVAAdSizeIsFullWidth(const DVAAdSize& size);
bool DVAAdSizeIsAutoHeight(const DVAAdSize& size);
// The concrete size on this device now (main thread).
platform::Size DVACGSizeFromAdSize(const DVAAdSize& size);
// Whether the size can be shown: not the invalid size, and fluid or fitting
// the portrait screen in either orientation (main thread). On false an
// internal error of code 3 is stored when asked for.
bool DVAAdSizeIsValidWithError(const DVAAdSize& size, platform::Error* error);
bool DVAAdSizeIsValid(const DVAAdSize& size);
// The predefined constant's name, or a descriptive text.
std::string DVAStringFromAdSize(const DVAAdSize& size);
// A boxed copy of the value (a platform::BoxedValue under kDVAAdSizeTypeEncoding).
platform::Value DVAValueFromAdSize(const DVAAdSize& size);
// The boxed ad size; kDVAAdSizeInvalid for anything else (null, another
// object, another type encoding).
DVAAdSize DVAAdSizeFromValue(const platform::Value& value);
// "728x90" -> 728 by 90: every "x" read as a comma in the platform's size
// text; text it cannot read gives a zero size.
platform::Size DVACGSizeFromSizeString(std::string_view text);
// A size from the server or a page that the SDK may use: a negative or not
// finite dimension makes it no size (0 × 0).
platform::Size DVAUsableSize(platform::Size size);
// The usable size of a size the server sent as text ("-320x-50", "1e999x50": none).
platform::Size DVAUsableSizeFromSizeString(std::string_view text);
