/*
 * Checks how ad sizes are made, named, boxed, parsed, validated and turned into concrete sizes in
 * points. The results for smart, full-width and fluid sizes depend on process-wide state: the
 * screen and idiom, the main window, the interface orientation and the system version. Tests that
 * need a screen therefore set it and have the SDK cache it before they ask for a size. Most tests
 * run a table of rows through one function, and the fixture resets the application around each so
 * that no window or orientation carries over.
 */
#include "tests/sdk/foundation/DeviceTestSupport.h"

#include "platform/foundation/BoxedValue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/values/DVAAdSize.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using platform::Size;

// A device with the given portrait screen and idiom, as the SDK's start-up
// caches it. The SDK caches the device's static values once per process: a
// test that needs other values than the first caching saw (the tablet) runs
// in a process of its own.
void useScreen(Size portrait, platform::UserInterfaceIdiom idiom) {
    // Screen and idiom have to be in place before the caching call, which is what makes the SDK
    // take them over.
    platform::Screen::mainScreen()->setPortraitSize(portrait);
    platform::Device::currentDevice()->setUserInterfaceIdiom(idiom);
    DVADevice::sharedInstance()->cacheStaticParameters();
}

// Each test starts with the application of a new process (no windows, in
// portrait) and leaves it so, with the system version it found.
class AdSizeTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Application::sharedApplication()->resetForTesting(); }
    void TearDown() override { platform::Application::sharedApplication()->resetForTesting(); }

private:
    // As a member this is built before SetUp and destroyed after TearDown, so the version is put
    // back even when a failed assertion ends a test early.
    devicetest::SystemVersionRestorer systemVersion_;
};

// The comparison is exact, with no tolerance, and the label names the row that failed.
void expectSize(Size actual, Size expected, const std::string& label) {
    EXPECT_EQ(actual.width, expected.width) << label;
    EXPECT_EQ(actual.height, expected.height) << label;
}

// A match needs both numbers: 320 by 50 is the banner, while 320 by 51 is a custom size. Only the
// pair -1, -1 gives the invalid size; zero and other negative numbers are kept as custom sizes,
// and whether they can be used is left to the validity check.
TEST_F(AdSizeTest, FromCGSizeFindsTheFixedSizesAndElseMakesACustomOne) {
    struct Row {
        Size size;
        DVAAdSize expected;
    } rows[] = {
        {{320, 50}, kDVAAdSizeBanner},
        {{728, 90}, kDVAAdSizeLeaderboard},
        {{120, 600}, kDVAAdSizeSkyscraper},
        {{-1, -1}, kDVAAdSizeInvalid},
        {{320, 51}, {{320, 51}, DVAAdSizeFlagCustom}},
        {{0, 0}, {{0, 0}, DVAAdSizeFlagCustom}},
        {{-300, 50}, {{-300, 50}, DVAAdSizeFlagCustom}},
    };
    for (const Row& row : rows) {
        DVAAdSize made = DVAAdSizeFromCGSize(row.size);
        EXPECT_TRUE(DVAAdSizeEqualToAdSize(made, row.expected)) << platform::toString(row.size) << " → "
                                                                 << DVAStringFromAdSize(made);
    }
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(DVAFluidAdSizeWithCGSize({300, 0}), {{300, 0}, DVAAdSizeFlagFluid}));
}

// The flags decide where a size comes from. A full-width size takes the screen's width and keeps
// its own height, so {0, 75} becomes {320, 75}, but with a height of 0 the whole size is zero.
// Numbers without any flag are ignored: {10, 10} gives zero, while {250, 40} marked as custom
// stands as it is.
TEST_F(AdSizeTest, ConcreteSizesOnAPhone) {
    useScreen({320, 568}, platform::UserInterfaceIdiom::Phone);
    struct Row {
        DVAAdSize size;
        Size expected;
    } rows[] = {
        {kDVAAdSizeBanner, {320, 50}},
        {kDVAAdSizeMediumRectangle, {300, 250}},
        {kDVAAdSizeSmartBannerPortrait, {320, 50}},
        {kDVAAdSizeSmartBannerLandscape, {568, 32}},
        {kDVAAdSizeSmartBannerSkinnyPortrait, {320, 50}},
        {{{0, 75}, DVAAdSizeFlagFullWidth | DVAAdSizeFlagCustom}, {320, 75}},
        {{{0, 0}, DVAAdSizeFlagFullWidth}, {0, 0}},
        {{{250, 40}, DVAAdSizeFlagCustom}, {250, 40}},
        {{{10, 10}, 0}, {0, 0}},
        {kDVAAdSizeInvalid, {0, 0}},
        {{{300, 120}, DVAAdSizeFlagFluid}, {300, 120}},
    };
    for (const Row& row : rows)
        expectSize(DVACGSizeFromAdSize(row.size), row.expected, DVAStringFromAdSize(row.size));
}

TEST_F(AdSizeTest, ConcreteSizesOnATablet) {
    // On the tablet the skinny variants differ from the normal ones, 66 against 90, where the
    // phone gives 50 for both in portrait. The leaderboard stays 728 wide on a screen of 768, as
    // fixed sizes do not stretch.
    useScreen({768, 1024}, platform::UserInterfaceIdiom::Pad);
    struct Row {
        DVAAdSize size;
        Size expected;
    } rows[] = {
        {kDVAAdSizeSmartBannerPortrait, {768, 90}},
        {kDVAAdSizeSmartBannerSkinnyPortrait, {768, 66}},
        {kDVAAdSizeSmartBannerLandscape, {1024, 90}},
        {kDVAAdSizeSmartBannerSkinnyLandscape, {1024, 66}},
        {kDVAAdSizeLeaderboard, {728, 90}},
    };
    for (const Row& row : rows)
        expectSize(DVACGSizeFromAdSize(row.size), row.expected, DVAStringFromAdSize(row.size));
}

TEST_F(AdSizeTest, AFluidSizeFollowsTheMainWindow) {
    useScreen({320, 568}, platform::UserInterfaceIdiom::Phone);
    expectSize(DVACGSizeFromAdSize(kDVAAdSizeFluid), {0, 1}, "no main window");
    // The window is made 375 wide on a screen of 320, so the result shows that the width is the
    // window's and not the screen's. The check without a window has to come first, as the window
    // would then supply the width.
    auto window = platform::Window::create({0, 0, 375, 667});
    window->makeKeyAndVisible();
    expectSize(DVACGSizeFromAdSize(kDVAAdSizeFluid), {375, 1}, "key window");
    EXPECT_TRUE(DVAAdSizeIsValid(kDVAAdSizeFluid));
}

// Before 8.0 neither the screen nor the windows turn with the interface, so a
// fluid width in landscape is the window's height; from 8.0 on the window has turned.
TEST_F(AdSizeTest, AFluidSizeInLandscapeBefore8TakesTheWindowsHeightAsItsWidth) {
    useScreen({320, 568}, platform::UserInterfaceIdiom::Phone);
    auto window = platform::Window::create({0, 0, 320, 568});
    window->makeKeyAndVisible();
    auto application = platform::Application::sharedApplication();
    using platform::InterfaceOrientation;
    // In the 7.1 rows the window stays 320 by 568, so 568 in landscape is its height. The last 7.1
    // row goes back to portrait so that the turn to landscape in the 8.0 row happens under 8.0,
    // where 568 is the window's real width.
    const struct {
        const char* version;
        InterfaceOrientation orientation;
        double width;
    } rows[] = {
        {"7.1", InterfaceOrientation::Portrait, 320},     {"7.1", InterfaceOrientation::LandscapeRight, 568},
        {"7.1", InterfaceOrientation::LandscapeLeft, 568}, {"7.1", InterfaceOrientation::PortraitUpsideDown, 320},
        {"7.1", InterfaceOrientation::Portrait, 320},     {"8.0", InterfaceOrientation::LandscapeLeft, 568},
    };
    for (const auto& row : rows) {
        const std::string label = std::string(row.version) + " " + std::to_string(static_cast<int>(row.orientation));
        platform::Device::currentDevice()->setSystemVersion(row.version);
        // The SDK keeps its own copy of the version, so it has to read it again after each change,
        // and before the orientation is set and the size asked for.
        DVADevice::sharedInstance()->updateOperatingSystemVersionProperties();
        application->setStatusBarOrientation(row.orientation);
        ASSERT_EQ(application->statusBarOrientation(), row.orientation) << label;
        expectSize(DVACGSizeFromAdSize(kDVAAdSizeFluid), {row.width, 1}, label);
    }
    // Only a width of 0 is filled in from the window; the 300 given here is kept although the
    // interface is in landscape.
    expectSize(DVACGSizeFromAdSize(DVAFluidAdSizeWithCGSize({300, 0})), {300, 0}, "a fluid size with a width");
}

// A size passes if it fits the screen upright or turned. {500, 300} is too wide for 320 but fits
// 568 by 320; {400, 400} fits neither way, and the leaderboard's 728 is more than either side.
// Fluid sizes are not measured at all, hence the 100000 row.
TEST_F(AdSizeTest, ValidityOnA320By568Screen) {
    useScreen({320, 568}, platform::UserInterfaceIdiom::Phone);
    const double huge = std::numeric_limits<float>::max();
    struct Row {
        DVAAdSize size;
        bool valid;
        std::string message;
    } rows[] = {
        {kDVAAdSizeInvalid, false, "Invalid ad size."},
        {{{400, 400}, DVAAdSizeFlagCustom},
         false,
         "Not enough space to show ad with custom size, {400, 400}. Please use a size that fits the current screen "
         "bounds of {320, 568}."},
        {{{500, 300}, DVAAdSizeFlagCustom}, true, ""},  // fits when turned
        {{{-300, 50}, DVAAdSizeFlagCustom}, true, ""},  // absolute values
        {{{0, 0}, DVAAdSizeFlagCustom}, true, ""},
        {{{static_cast<float>(huge), 50}, DVAAdSizeFlagCustom}, false, ""},
        {{{std::numeric_limits<float>::infinity(), 50}, DVAAdSizeFlagCustom}, false, ""},
        {{{10, 10}, 0}, true, ""},  // concrete size zero
        {kDVAAdSizeLeaderboard, false, ""},
        {kDVAAdSizeSmartBannerLandscape, true, ""},
        {{{100000, 100000}, DVAAdSizeFlagFluid}, true, ""},
    };
    for (const Row& row : rows) {
        platform::Error error;
        EXPECT_EQ(DVAAdSizeIsValidWithError(row.size, &error), row.valid) << DVAStringFromAdSize(row.size);
        EXPECT_EQ(DVAAdSizeIsValid(row.size), row.valid);
        // What the error holds for a valid size is left open here. For an invalid one the code and
        // domain are checked in every row, and the message only where the row gives one.
        if (row.valid) continue;
        EXPECT_EQ(error.code, 3);
        EXPECT_EQ(error.domain, "com.dovade.ads.private");
        if (!row.message.empty()) {
            EXPECT_EQ(error.localizedDescription(), row.message);
        }
    }
}

// Fixed sizes answer with the name of their constant. For the others the flags choose the wording,
// and full width goes before custom when both are set. The last form prints the flags in
// hexadecimal, so "c" stands for 12.
TEST_F(AdSizeTest, NamesAndDescriptions) {
    struct Row {
        DVAAdSize size;
        std::string name;
    } rows[] = {
        {kDVAAdSizeBanner, "kDVAAdSizeBanner"},
        {kDVAAdSizeSkyscraper, "kDVAAdSizeSkyscraper"},
        {kDVAAdSizeSmartBannerLandscape, "kDVAAdSizeSmartBannerLandscape"},
        {kDVAAdSizeSmartBannerSkinnyPortrait, "kDVAAdSizeSmartBannerSkinnyPortrait"},
        {kDVAAdSizeFluid, "kDVAAdSizeFluid"},
        {kDVAAdSizeInvalid, "kDVAAdSizeInvalid"},
        {{{0, 75}, DVAAdSizeFlagFullWidth | DVAAdSizeFlagCustom}, "Full width DVAAdSize with height: 75.000000"},
        {{{320, 51}, DVAAdSizeFlagCustom}, "Custom DVAAdSize: {320, 51}"},
        {{{300, 0}, DVAAdSizeFlagFluid}, "Fluid DVAAdSize: {300, 0}"},
        {{{10, 10}, 0}, "DVAAdSize: {10, 10}, 0"},
        {{{10, 10}, DVAAdSizeFlagSkinny | DVAAdSizeFlagLandscape}, "DVAAdSize: {10, 10}, c"},
    };
    for (const Row& row : rows) EXPECT_EQ(DVAStringFromAdSize(row.size), row.name);
}

TEST_F(AdSizeTest, BoxedSizesComeBackOnlyUnderTheirOwnEncoding) {
    // The last entry matches no named constant, so the fraction and the flag value must survive
    // boxing by themselves.
    const DVAAdSize sizes[] = {kDVAAdSizeBanner, kDVAAdSizeFluid, kDVAAdSizeSmartBannerLandscape, {{12.5f, 7}, 1}};
    for (const DVAAdSize& size : sizes) {
        platform::Value boxed = DVAValueFromAdSize(size);
        auto box = boxed.asObjectOf<platform::BoxedValue>();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->objCType(), "{DVAAdSize={CGSize=ff}I}");
        EXPECT_TRUE(DVAAdSizeEqualToAdSize(DVAAdSizeFromValue(boxed), size)) << DVAStringFromAdSize(size);
    }
    // Two floats take 8 bytes, while the encoding of an ad size describes two floats and an
    // unsigned int, 12 bytes. The third value below carries that encoding over this smaller
    // struct, so unboxing has to check the length as well as the type string.
    struct { float width, height; } cgSize{320, 50};
    const platform::Value others[] = {
        platform::Value(),
        platform::Value(platform::BoxedValue::with(cgSize, "{CGSize=ff}")),
        platform::Value(platform::BoxedValue::with(cgSize, "{DVAAdSize={CGSize=ff}I}")),  // too short for its encoding
        platform::Value("320x50"),
    };
    for (const platform::Value& other : others)
        EXPECT_TRUE(DVAAdSizeEqualToAdSize(DVAAdSizeFromValue(other), kDVAAdSizeInvalid)) << other.description();
}

// Both numbers must be present around the "x", otherwise the result is zero by zero and not a
// half-filled size. Fractions and minus signs are kept, as parsing does not judge whether a size
// is usable.
TEST_F(AdSizeTest, SizeStrings) {
    struct Row {
        std::string text;
        Size expected;
    } rows[] = {
        {"728x90", {728, 90}}, {"320x50", {320, 50}}, {"320.5x50", {320.5, 50}}, {"", {0, 0}},
        {"banner", {0, 0}},    {"320", {0, 0}},       {"x", {0, 0}},             {"-20x-30", {-20, -30}},
    };
    for (const Row& row : rows) expectSize(DVACGSizeFromSizeString(row.text), row.expected, row.text);
    // 1e400 is beyond the range of a double, and the overflow is passed on as a width that is not
    // finite; callers cannot count on a parsed size being finite.
    Size huge = DVACGSizeFromSizeString("1e400x50");
    EXPECT_FALSE(std::isfinite(huge.width));
}

} // namespace
