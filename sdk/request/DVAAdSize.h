#pragma once
// DVAAdSize: how large a banner ad is to be, a plain value of a size (two
// 32-bit floats) and flag bits. The predefined sizes, comparison, the
// concrete size on this device, validity and description.
#include "platform/foundation/Error.h"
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
