/*
 * Converts between plain sizes, flagged ad sizes, text and boxed values, and works out what a
 * flagged size measures on the current device. The flags decide how a size is read: without flags
 * only the fixed sizes keep their dimensions, while full-width and empty fluid sizes take theirs
 * from the screen or main window at the time of the call. Exact comparison of flags and dimensions
 * underlies the table lookups, and validation measures a size through the same conversion that
 * callers use. Size text takes its own path, parsed first and then, for the usable variant,
 * reduced to zero if a dimension is unfit.
 */
#include "sdk/values/DVAAdSize.h"

#include "platform/foundation/BoxedValue.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"

#include <array>
#include <cmath>
#include <utility>

namespace {

platform::Size sizeOf(const DVAAdSize& size) { return {size.size.width, size.size.height}; }

// The flags-0 sizes in search order: the invalid size, then the six fixed sizes.
constexpr std::array<DVAAdSize, 7> kFixedSizes = {kDVAAdSizeInvalid,        kDVAAdSizeBanner,     kDVAAdSizeLargeBanner,
                                                  kDVAAdSizeMediumRectangle, kDVAAdSizeFullBanner, kDVAAdSizeLeaderboard,
                                                  kDVAAdSizeSkyscraper};

bool isFixedSize(const DVAAdSize& size) {
    // Starts at 1 to pass over the invalid size, which would otherwise count as fixed and be
    // measured as -1 by -1.
    for (std::size_t i = 1; i < kFixedSizes.size(); ++i) {
        if (DVAAdSizeEqualToAdSize(kFixedSizes[i], size)) return true;
    }
    return false;
}

// Boxing copies the struct as raw bytes under a fixed type encoding, so a new field or a different
// field type must change the encoding too.
static_assert(sizeof(DVAAdSize) == 12, "a boxed ad size is two floats and a 32-bit flag word");

} // namespace

DVAAdSize DVAAdSizeFromCGSize(platform::Size size) {
    // Narrowed to float before the search, so both sides of the exact comparison have the same
    // precision. 320 by 50 returns the banner constant with flags 0; 320 by 51 matches nothing and
    // leaves with the custom flag.
    DVAAdSize candidate{{static_cast<float>(size.width), static_cast<float>(size.height)}, 0};
    for (const auto& fixed : kFixedSizes) {
        if (DVAAdSizeEqualToAdSize(fixed, candidate)) return fixed;
    }
    candidate.flags = DVAAdSizeFlagCustom;
    return candidate;
}

DVAAdSize DVAFluidAdSizeWithCGSize(platform::Size size) {
    return {{static_cast<float>(size.width), static_cast<float>(size.height)}, DVAAdSizeFlagFluid};
}

bool DVAAdSizeEqualToAdSize(const DVAAdSize& a, const DVAAdSize& b) {
    // There is no tolerance, and equal dimensions under different flags are different sizes: the
    // smart banners and the fluid constant are all 0 by 0 and differ only here.
    return a.flags == b.flags && a.size.width == b.size.width && a.size.height == b.size.height;
}

bool DVAAdSizeIsFluid(const DVAAdSize& size) { return size.flags & DVAAdSizeFlagFluid; }
bool DVAAdSizeIsFullWidth(const DVAAdSize& size) { return size.flags & DVAAdSizeFlagFullWidth; }
bool DVAAdSizeIsAutoHeight(const DVAAdSize& size) { return size.flags & DVAAdSizeFlagAutoHeight; }

platform::Size DVACGSizeFromAdSize(const DVAAdSize& size) {
    // The order of these tests matters because flags can be combined: fixed sizes first, then
    // fluid, full width and plain custom.
    if (isFixedSize(size)) return sizeOf(size);
    if (DVAAdSizeIsFluid(size)) {
        // One non-zero dimension is enough for a fluid size to be taken as given; only 0 by 0 is
        // measured from the window.
        if (size.size.width != 0 || size.size.height != 0) return sizeOf(size);
        auto window = DVAApplication::sharedInstance()->mainWindow();
        // Without a main window there is no width to report, but the height of 1 is kept as in the
        // other measured fluid results.
        if (!window) return {0, 1};
        // Before 8.0 window bounds stay portrait: in landscape the width is their height.
        const auto orientation = platform::Application::sharedApplication()->statusBarOrientation();
        const bool landscape = orientation == platform::InterfaceOrientation::LandscapeRight ||
                               orientation == platform::InterfaceOrientation::LandscapeLeft;
        if (landscape && !DVADevice::sharedInstance()->isOSAtLeastMajorMinorPatch(8, 0, 0))
            return {window->bounds().size.height, 1};
        return {window->bounds().size.width, 1};
    }
    if (DVAAdSizeIsFullWidth(size)) {
        // These bounds are always portrait, so the landscape flag of the size, not the device's
        // present orientation, chooses which side is the width. With bounds of 320 by 568, a phone
        // gives 320 by 50 for the portrait smart banner and 568 by 32 for the landscape one.
        platform::Rect portrait = DVADevice::sharedInstance()->standardizedPortraitScreenBounds();
        bool landscape = size.flags & DVAAdSizeFlagLandscape;
        double width = 0, autoHeight = 0;
        switch (platform::Device::currentDevice()->userInterfaceIdiom()) {
        case platform::UserInterfaceIdiom::Phone:
            width = landscape ? portrait.size.height : portrait.size.width;
            autoHeight = landscape ? 32 : 50;
            break;
        case platform::UserInterfaceIdiom::Pad:
            width = landscape ? portrait.size.height : portrait.size.width;
            // On a pad the skinny flag alone sets the height, in both orientations; the phone case
            // ignores that flag.
            autoHeight = (size.flags & DVAAdSizeFlagSkinny) ? 66 : 90;
            break;
        // Any other idiom leaves both values at 0, so an automatic height gives an empty size.
        default: break;
        }
        // Automatic height wins over a custom one when both flags are set. A full-width size with
        // neither flag has no height to use and gives zero.
        if (DVAAdSizeIsAutoHeight(size)) return {width, autoHeight};
        if (size.flags & DVAAdSizeFlagCustom) return {width, size.size.height};
        return {};
    }
    if (size.flags & DVAAdSizeFlagCustom) return sizeOf(size);
    // Reached by the invalid size and by other unflagged sizes outside the fixed table.
    return {};
}

bool DVAAdSizeIsValidWithError(const DVAAdSize& size, platform::Error* error) {
    if (DVAAdSizeEqualToAdSize(size, kDVAAdSizeInvalid)) {
        platform::setError(error, dva_errorWithCodeDescription(DVAInternalErrorCodeInvalidArgument, "Invalid ad size."));
        return false;
    }
    // Fluid sizes pass before anything is measured, so their dimensions are not held against the
    // screen.
    if (DVAAdSizeIsFluid(size)) return true;
    platform::Size concrete = DVACGSizeFromAdSize(size);
    platform::Size screen = DVADevice::sharedInstance()->standardizedPortraitScreenBounds().size;
    double w = std::fabs(concrete.width), h = std::fabs(concrete.height);
    // Both sides must fit in the same orientation. On a 320 by 568 screen, 468 by 60 fails upright
    // but fits turned; 728 by 90 fails both ways because 728 exceeds 568.
    if ((w <= screen.width && h <= screen.height) || (w <= screen.height && h <= screen.width)) return true;
    platform::setError(error, dva_errorWithCodeDescription(
                                  DVAInternalErrorCodeInvalidArgument,
                                  platform::format("Not enough space to show ad with custom size, %@. Please use a "
                                                   "size that fits the current screen bounds of %@.",
                                                   {platform::toString(concrete), platform::toString(screen)})));
    return false;
}

bool DVAAdSizeIsValid(const DVAAdSize& size) { return DVAAdSizeIsValidWithError(size, nullptr); }

std::string DVAStringFromAdSize(const DVAAdSize& size) {
    static const std::array<std::pair<DVAAdSize, const char*>, 12> names = {{
        {kDVAAdSizeBanner, "kDVAAdSizeBanner"},
        {kDVAAdSizeLargeBanner, "kDVAAdSizeLargeBanner"},
        {kDVAAdSizeMediumRectangle, "kDVAAdSizeMediumRectangle"},
        {kDVAAdSizeFullBanner, "kDVAAdSizeFullBanner"},
        {kDVAAdSizeLeaderboard, "kDVAAdSizeLeaderboard"},
        {kDVAAdSizeSkyscraper, "kDVAAdSizeSkyscraper"},
        {kDVAAdSizeSmartBannerSkinnyPortrait, "kDVAAdSizeSmartBannerSkinnyPortrait"},
        {kDVAAdSizeSmartBannerSkinnyLandscape, "kDVAAdSizeSmartBannerSkinnyLandscape"},
        {kDVAAdSizeSmartBannerPortrait, "kDVAAdSizeSmartBannerPortrait"},
        {kDVAAdSizeSmartBannerLandscape, "kDVAAdSizeSmartBannerLandscape"},
        {kDVAAdSizeFluid, "kDVAAdSizeFluid"},
        {kDVAAdSizeInvalid, "kDVAAdSizeInvalid"},
    }};
    // Named constants are looked for first, since the flag tests below would describe a smart
    // banner or the fluid constant only in general terms.
    for (const auto& [constant, name] : names) {
        if (DVAAdSizeEqualToAdSize(constant, size)) return name;
    }
    std::string sizeText = platform::toString(sizeOf(size));
    // Tested before the custom flag because a full-width size can carry both, and its stored width
    // is not the one it is shown with.
    if (DVAAdSizeIsFullWidth(size))
        return platform::format("Full width DVAAdSize with height: %f", {static_cast<double>(size.size.height)});
    if (size.flags & DVAAdSizeFlagCustom) return platform::format("Custom DVAAdSize: %@", {sizeText});
    if (DVAAdSizeIsFluid(size)) return platform::format("Fluid DVAAdSize: %@", {sizeText});
    return platform::format("DVAAdSize: %@, %lx", {sizeText, static_cast<unsigned long>(size.flags)});
}

platform::Value DVAValueFromAdSize(const DVAAdSize& size) {
    return platform::Value(platform::BoxedValue::with(size, kDVAAdSizeTypeEncoding));
}

DVAAdSize DVAAdSizeFromValue(const platform::Value& value) {
    DVAAdSize size = kDVAAdSizeInvalid;
    auto box = value.asObjectOf<platform::BoxedValue>();
    // The encoding is checked before any bytes are copied, as a box may hold a value of another
    // type.
    if (!box || box->objCType() != kDVAAdSizeTypeEncoding) return kDVAAdSizeInvalid;
    if (!box->getValue(&size, sizeof size)) return kDVAAdSizeInvalid;
    return size;
}

platform::Size DVACGSizeFromSizeString(std::string_view text) {
    std::string commas(text);
    for (char& character : commas) {
        // Turns "728x90" into "{728,90}" once the braces are added. Only the lower-case letter is
        // replaced.
        if (character == 'x') character = ',';
    }
    return platform::sizeFromString("{" + commas + "}");
}

platform::Size DVAUsableSize(platform::Size size) {
    constexpr DVANumberBounds kDimension{.minimum = 0};
    const std::optional<double> width = DVABoundedNumber(size.width, kDimension);
    const std::optional<double> height = DVABoundedNumber(size.height, kDimension);
    // One unfit dimension discards both: 320 by -50 becomes 0 by 0, not 320 by 0.
    return width && height ? platform::Size{*width, *height} : platform::Size{};
}

platform::Size DVAUsableSizeFromSizeString(std::string_view text) { return DVAUsableSize(DVACGSizeFromSizeString(text)); }
