/*
 * Checks orientation masks, rectangle conversions, the visible part of views and the test for
 * whether a view has drawn anything. The view tests build real view trees and read positions
 * through the window, or render the tree to a bitmap and count matching pixels. Device,
 * application and user defaults are shared by the process, so the fixture resets the first two
 * before a test and the defaults test removes its own keys. Expected coordinates assume the
 * default portrait phone, 320 by 568 points at two pixels a point.
 */
#include "DeviceTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVAGeometryFunctions.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/foundation/DVAViewUtilities.h"

#include <cmath>

using namespace platform;
using IO = platform::InterfaceOrientation;

// ---- Orientation tables ----

TEST(Orientation, MaskFromString) {
    // The masks are sums of orientation bits: portrait is 2 + 4, landscape 8 + 16, and "any" all
    // four, 30. Matching is case-sensitive, and nil, empty or unknown text gives an empty mask.
    const std::pair<std::optional<std::string_view>, unsigned> cases[] = {
        {std::nullopt, 0}, {"", 0}, {"any", 30}, {"portrait", 6}, {"landscape", 24}, {"Portrait", 0}, {"sideways", 0}};
    for (auto& [text, mask] : cases) EXPECT_EQ(DVAOrientationMaskFromString(text), mask) << text.value_or("(nil)");
}

TEST(Orientation, MaskAndStringConversions) {
    const std::pair<IO, unsigned> masks[] = {{IO::Unknown, 1}, {IO::Portrait, 2}, {IO::PortraitUpsideDown, 4},
                                             {IO::LandscapeRight, 8}, {IO::LandscapeLeft, 16}};
    for (auto& [orientation, mask] : masks) EXPECT_EQ(DVAOrientationMaskFromOrientation(orientation), mask);
    // A value outside the enumeration gets an empty mask, not a bit of its own.
    EXPECT_EQ(DVAOrientationMaskFromOrientation(static_cast<IO>(40)), 0u);

    // Both portrait directions share one letter, as do both landscape ones. Unknown and
    // out-of-range values have no name.
    const std::pair<IO, std::optional<std::string>> names[] = {{IO::Unknown, std::nullopt}, {IO::Portrait, "p"},
                                                               {IO::PortraitUpsideDown, "p"}, {IO::LandscapeRight, "l"},
                                                               {IO::LandscapeLeft, "l"}, {static_cast<IO>(5), std::nullopt}};
    for (auto& [orientation, name] : names)
        EXPECT_EQ(DVAOrientationStringFromInterfaceOrientation(orientation), name) << int(orientation);

    // Upside down alone (4) has no name, yet together with a landscape bit (12 = 4 + 8) it counts
    // as the portrait half of "any".
    const std::pair<unsigned, std::optional<std::string>> maskNames[] = {
        {0, std::nullopt}, {30, "any"}, {24, "l"}, {8, "l"}, {2, "p"}, {6, "p"}, {4, std::nullopt}, {12, "any"}};
    for (auto& [mask, name] : maskNames) EXPECT_EQ(DVAOrientationStringFromMask(mask), name) << mask;
}

TEST(Orientation, MaskPredicates) {
    // One bit from either pair is enough, here upside down and landscape left. The next two masks
    // hold two bits each, but both from the same pair.
    EXPECT_TRUE(DVAOrientationMaskSupportsPortraitAndLandscape(4 | 16));
    EXPECT_FALSE(DVAOrientationMaskSupportsPortraitAndLandscape(24));
    EXPECT_FALSE(DVAOrientationMaskSupportsPortraitAndLandscape(6));
    EXPECT_TRUE(DVAOrientationMaskContainsOrientation(6, IO::PortraitUpsideDown));
    EXPECT_FALSE(DVAOrientationMaskContainsOrientation(6, IO::LandscapeLeft));
}

TEST(Orientation, UserDefaultsSwitches) {
    // Values left in the standard defaults would outlive a test, so both keys are removed before
    // the unset state is checked and again at the end.
    UserDefaults::standard()->removeObjectForKey("/dovade/ads/application_supports_split_screen");
    UserDefaults::standard()->removeObjectForKey(kDVAViewControllerOnlySupportsApplicationOrientationKey);
    EXPECT_FALSE(DVAIsSplitScreenEnabled());
    EXPECT_FALSE(DVAViewControllerOnlySupportsApplicationOrientation());
    // The switch also accepts the text "YES", not just a stored boolean.
    UserDefaults::standard()->setObjectForKey(Value("YES"), "/dovade/ads/application_supports_split_screen");
    UserDefaults::standard()->setBoolForKey(true, kDVAViewControllerOnlySupportsApplicationOrientationKey);
    EXPECT_TRUE(DVAIsSplitScreenEnabled());
    EXPECT_TRUE(DVAViewControllerOnlySupportsApplicationOrientation());
    UserDefaults::standard()->removeObjectForKey("/dovade/ads/application_supports_split_screen");
    UserDefaults::standard()->removeObjectForKey(kDVAViewControllerOnlySupportsApplicationOrientationKey);
}

// The tests below turn the device model's OS and the interface: each starts
// from a portrait phone of the default OS.
class PortraitPhone : public ::testing::Test {
protected:
    // Runs before the body of a test in the groups below, so a test may change the system version
    // or turn the interface without turning them back.
    void SetUp() override {
        Device::currentDevice()->resetToDefaults();
        Application::sharedApplication()->setStatusBarOrientation(IO::Portrait);
    }
};
// TEST_F takes the name of the suite from the class. These empty subclasses give the groups their
// own names while sharing one set-up.
class Rectangles : public PortraitPhone {};
class ViewPosition : public PortraitPhone {};
class VisibleBounds : public PortraitPhone {};
class ViewAdditions : public PortraitPhone {};
class RenderedContent : public PortraitPhone {};

// ---- Rectangles ----

TEST_F(Rectangles, DictionaryFromRectIsStandardizedSinglePrecision) {
    // The negative width is turned round first: the rectangle runs from 10 back to 6, so x becomes
    // 6 and the width 4.
    auto d = DVADictionaryFromRect({10, 20, -4, 0.1});
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"x", "y", "w", "h"}));
    EXPECT_EQ(d.get("x"), Value(6.0));
    EXPECT_EQ(d.get("w"), Value(4.0));
    // The height has passed through single precision, so it equals 0.1f widened to double, which
    // is not the double 0.1.
    EXPECT_EQ(d.get("h").doubleValue(), static_cast<double>(0.1f));
}

TEST_F(Rectangles, RotationBeforeOS8) {
    Device::currentDevice()->setSystemVersion("7.1");
    const Rect screen(0, 0, 320, 480);
    const Rect r(10, 20, 100, 50);
    // Upside down measures from the opposite corner: x = 320 - 10 - 100 = 210 and y = 480 - 20 -
    // 50 = 410. Landscape swaps the axes and the sides: right gives x = 20 and y = 320 - 10 - 100
    // = 210, left gives x = 480 - 20 - 50 = 410 and y = 10.
    const std::pair<IO, Rect> cases[] = {{IO::Portrait, r},
                                         {IO::PortraitUpsideDown, {210, 410, 100, 50}},
                                         {IO::LandscapeRight, {20, 210, 50, 100}},
                                         {IO::LandscapeLeft, {410, 10, 50, 100}},
                                         {IO::Unknown, r}};
    for (auto& [orientation, expected] : cases)
        EXPECT_EQ(DVARectRotatedForInterfaceOrientation(r, orientation, screen), expected) << int(orientation);
    Application::sharedApplication()->setStatusBarOrientation(IO::LandscapeLeft);
    // This call takes the orientation from the status bar and the size from the main screen, whose
    // height is 568 and not the 480 used above. The 70 is the old y plus the height, 20 + 50.
    EXPECT_EQ(DVARectInInterfaceCoordinates(r), Rect(568 - 70, 10, 50, 100));
}

TEST_F(Rectangles, UnchangedFromOS8) {
    // From this version on both functions return the rectangle as it came, even with the interface
    // in landscape.
    Device::currentDevice()->setSystemVersion("8.0");
    Application::sharedApplication()->setStatusBarOrientation(IO::LandscapeLeft);
    const Rect r(10, 20, 100, 50);
    EXPECT_EQ(DVARectRotatedForInterfaceOrientation(r, IO::LandscapeRight, {0, 0, 320, 480}), r);
    EXPECT_EQ(DVARectInInterfaceCoordinates(r), r);
}

TEST_F(Rectangles, ScriptDictionaries) {
    Error error;
    EXPECT_EQ(DVARectFromSDKCoreDictionary({{"x", 1}, {"y", 2.5}, {"width", 3}, {"height", 4}}, &error),
              Rect(1, 2.5, 3, 4));
    // One dictionary lacks its height, the other holds x as text. A number in a string is not
    // converted but refused.
    const Dictionary bad[] = {{{"x", 1}, {"y", 2}, {"width", 3}},
                              {{"x", "1"}, {"y", 2}, {"width", 3}, {"height", 4}}};
    for (const auto& dictionary : bad) {
        // A fresh error for each pass, so that the fields checked below come from this call and
        // not from the pass before.
        Error failure;
        EXPECT_EQ(DVARectFromSDKCoreDictionary(dictionary, &failure), Rect::zero());
        EXPECT_EQ(failure.domain, "cg_rect_conversion");
        EXPECT_EQ(failure.code, 1);
        EXPECT_EQ(failure.localizedDescription(), "Invalid SDK Core rectangle " + Value(dictionary).description() + ".");
        // The error pointer may be null; the result is still the zero rectangle.
        EXPECT_EQ(DVARectFromSDKCoreDictionary(dictionary, nullptr), Rect::zero());
    }
    auto d = DVASDKCoreDictionaryFromRect({1, 2, 3, 4});
    // These keys spell out width and height, unlike the "w" and "h" of DVADictionaryFromRect, so
    // the two kinds of dictionary cannot stand in for each other.
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"x", "y", "width", "height"}));
    EXPECT_EQ(DVARectFromSDKCoreDictionary(d, nullptr), Rect(1, 2, 3, 4));
    EXPECT_EQ(DVASDKCoreDictionaryFromSize({5, 6}), (Dictionary{{"width", 5.0}, {"height", 6.0}}));
}

// ---- Views on screen ----

namespace {

// A view inside a container inside the key window of a launched application. The view's origin on
// screen is the sum of both frames: x = 20 + 10 = 30 and y = 100 + 10 = 110.
struct Scene {
    std::shared_ptr<Window> window = Window::create();
    ViewPtr container = View::create({20, 100, 200, 100});
    ViewPtr view = View::create({10, 10, 50, 40});
    Scene() {
        container->addSubview(view);
        window->addSubview(container);
        window->makeKeyAndVisible();
        Application::sharedApplication()->launch();
    }
};

} // namespace

TEST_F(ViewPosition, ScreenPositionAndVisibility) {
    Scene scene;
    auto screen = Screen::mainScreen();
    auto position = DVAViewUtilities::positionOfViewInScreen(scene.view, screen);
    ASSERT_TRUE(position);
    EXPECT_EQ(position->keys(), (std::vector<std::string>{"x", "y", "width", "height", "visible"}));
    EXPECT_EQ(*position, (Dictionary{{"x", 30.0}, {"y", 110.0}, {"width", 50.0}, {"height", 40.0}, {"visible", true}}));

    // Wholly right of the application frame's width: reported, not visible.
    scene.view->setFrame({400, 10, 50, 40});
    // The view now starts at 20 + 400 = 420, beyond the screen's width of 320. Its position is
    // still reported.
    position = DVAViewUtilities::positionOfViewInScreen(scene.view, screen);
    EXPECT_EQ(position->get("x"), Value(420.0));
    EXPECT_EQ(position->get("visible"), Value(false));

    scene.view->setFrame({10, 10, 50, 40});
    scene.view->setHidden(true);
    // Hiding clears the flag but does not make the result empty.
    EXPECT_EQ(DVAViewUtilities::positionOfViewInScreen(scene.view, screen)->get("visible"), Value(false));

    // Without a screen the application frame is empty.
    scene.view->setHidden(false);
    EXPECT_EQ(DVAViewUtilities::positionOfViewInScreen(scene.view, nullptr)->get("visible"), Value(false));

    // A view in no window has no position on screen, so the result itself is empty. A superview
    // does not help, as the orphan below shows, as long as that one is in no window either.
    EXPECT_FALSE(DVAViewUtilities::positionOfViewInScreen(View::create({0, 0, 10, 10}), screen));
    auto parentOnly = View::create();
    auto orphan = View::create({0, 0, 10, 10});
    parentOnly->addSubview(orphan);
    EXPECT_FALSE(DVAViewUtilities::positionOfViewInScreen(orphan, screen));
}

TEST_F(VisibleBounds, ClippingAncestorsCutTheArea) {
    Scene scene;
    scene.container->setClipsToBounds(true);
    // Half out of the clipping container at its right edge.
    scene.view->setFrame({175, 10, 50, 40});
    // The container covers x from 20 to 220. The view starts at 20 + 175 = 195 and would end at
    // 245, so 25 of its 50 points remain.
    EXPECT_EQ(dva_visibleBoundsRelativeToWindow(*scene.view), Rect(195, 110, 25, 40));
    // The same area in the view's own coordinates, which is why the origin is zero.
    EXPECT_EQ(dva_visibleBounds(*scene.view), Rect(0, 0, 25, 40));
    // Fully out.
    scene.view->setFrame({300, 10, 50, 40});
    // The view starts at 320, past the container's edge at 220. With nothing left to show the
    // result is the zero rectangle, origin included.
    EXPECT_EQ(dva_visibleBoundsRelativeToWindow(*scene.view), Rect::zero());
    EXPECT_EQ(dva_visibleBounds(*scene.view), Rect::zero());
    // A container that does not clip lets the view show as far as the window.
    scene.container->setClipsToBounds(false);
    scene.view->setFrame({280, 10, 50, 40});
    // The view runs from 300 to 350 and the window ends at 320, so the window still cuts it to 20
    // points.
    EXPECT_EQ(dva_visibleBoundsRelativeToWindow(*scene.view), Rect(300, 110, 20, 40));
}

TEST_F(VisibleBounds, NothingWhenHiddenDetachedOrInactive) {
    Scene scene;
    // The full area comes first, to show that the zeros below come from the changes. A change is
    // undone before the next is tried, so that it alone explains the result.
    EXPECT_EQ(dva_visibleBoundsRelativeToWindow(*scene.view), Rect(30, 110, 50, 40));
    // The view itself is not hidden; a hidden ancestor is enough.
    scene.container->setHidden(true);
    EXPECT_EQ(dva_visibleBoundsRelativeToWindow(*scene.view), Rect::zero());
    scene.container->setHidden(false);
    Application::sharedApplication()->resignActive();
    EXPECT_EQ(dva_visibleBoundsRelativeToWindow(*scene.view), Rect::zero());
    Application::sharedApplication()->becomeActive();
    scene.window->setHidden(true);
    EXPECT_EQ(dva_visibleBoundsRelativeToWindow(*scene.view), Rect::zero());
    EXPECT_EQ(dva_visibleBoundsRelativeToWindow(*View::create({0, 0, 10, 10})), Rect::zero());
}

TEST_F(ViewAdditions, ConstraintsOnlyWithASuperview) {
    auto lone = View::create({0, 0, 10, 10});
    dva_fillSuperview(lone);
    // Without a superview there is nothing to attach to, and the call must leave the flag as it
    // was. Clearing it would leave the view without constraints and without its frame-based
    // layout.
    EXPECT_TRUE(lone->translatesAutoresizingMaskIntoConstraints());

    auto parent = View::create({0, 0, 100, 100});
    auto child = View::create({0, 0, 10, 10});
    parent->addSubview(child);
    dva_fillSuperview(child);
    EXPECT_FALSE(child->translatesAutoresizingMaskIntoConstraints());
    // The constraints are held by the parent. The loop below indexes four of them, so a wrong
    // count has to end the test here.
    ASSERT_EQ(parent->constraints().size(), 4u);
    const LayoutAttribute expected[] = {LayoutAttribute::CenterX, LayoutAttribute::CenterY, LayoutAttribute::Width,
                                        LayoutAttribute::Height};
    // The order is part of what is checked. Each constraint ties an attribute of one view to the
    // same attribute of the other, so centre and size both follow the superview.
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& constraint = parent->constraints()[i];
        EXPECT_EQ(constraint->firstAttribute(), expected[i]);
        EXPECT_EQ(constraint->secondAttribute(), expected[i]);
        EXPECT_EQ(constraint->relation(), LayoutRelation::Equal);
    }
}

TEST_F(ViewAdditions, SupportsOrientationsOfTheMainWindow) {
    Window::create()->makeKeyAndVisible();
    // This view is in no window, so the answer has to come from the application's main window and
    // not from one of its own.
    auto view = View::create();
    // A phone app without a declaration: all but upside down.
    EXPECT_TRUE(dva_supportsOrientations(*view, 8));
    // The arguments are orientation masks: 8 is landscape right, 4 is upside down.
    EXPECT_FALSE(dva_supportsOrientations(*view, 4));
}

// ---- Rendered content on real bitmaps ----

TEST_F(RenderedContent, SnapshotIsInPixels) {
    auto view = View::create({0, 0, 30, 20});
    view->setBackgroundColor(Color::whiteColor());
    auto image = dva_render(*view);
    // The pixels are in the image's size, not in its scale: 30 by 20 points become 60 by 40 pixels
    // at scale 1.
    EXPECT_EQ(image->scale(), 1);
    EXPECT_EQ(image->pixelWidth(), 60);
    EXPECT_EQ(image->pixelHeight(), 40);
}

namespace {

// A white 40 × 40 view with a black band across it.
ViewPtr whiteViewWithBand(double y, double height) {
    // Position and height of the band are in points. The view renders to 80 by 80 pixels, so one
    // point of band height is two rows, or 160 of 6400 pixels.
    auto view = View::create({0, 0, 40, 40});
    view->setBackgroundColor(Color::whiteColor());
    auto band = View::create({0, y, 40, height});
    band->setBackgroundColor(Color::blackColor());
    view->addSubview(band);
    return view;
}

} // namespace

TEST_F(RenderedContent, BlankAndPaintedViews) {
    auto blank = View::create({0, 0, 40, 40});
    blank->setBackgroundColor(Color::whiteColor());
    // The fraction is that of pixels equal to the given colour. A view showing its background
    // alone does not count as rendered.
    EXPECT_EQ(DVAFractionOfImageMatchingColor(dva_render(*blank), Color::whiteColor()), 1.0f);
    EXPECT_FALSE(DVAViewHasRenderedContent(blank));

    struct Case {
        const char* name;
        double bandY, bandHeight;
        float fraction;
        bool rendered;
    };
    // The scan weighs differing pixels against those seen so far, and gives 0 once that share
    // passes a tenth. Three points at the bottom are 480 of 6400 pixels, 0.075 at the very end, so
    // the scan finishes with 0.925. With eight points, 5120 white pixels come first, and the 569th
    // black one tips it: 569 / 5689 is just over 0.1.
    const Case cases[] = {
        // Under a tenth, in the last rows: the scan never sees more than a tenth differ.
        {"7.5 % at the bottom", 37, 3, 0.925f, false},
        // Exactly a tenth: the single-precision proportion at the last pixel is above the double 0.1.
        {"10 % at the bottom", 36, 4, 0.0f, true},
        // The same band in the first rows stops the scan early.
        {"7.5 % at the top", 0, 3, 0.0f, true},
        {"20 % at the bottom", 32, 8, 0.0f, true},
    };
    for (const Case& c : cases) {
        auto view = whiteViewWithBand(c.bandY, c.bandHeight);
        // The comparison allows for rounding in the last bits, since 0.925 is the result of
        // single-precision arithmetic.
        EXPECT_FLOAT_EQ(DVAFractionOfImageMatchingColor(dva_render(*view), Color::whiteColor()), c.fraction) << c.name;
        EXPECT_EQ(DVAViewHasRenderedContent(view), c.rendered) << c.name;
    }
}

TEST_F(RenderedContent, EarlyStopOnTheFirstPixel) {
    // Clear background; the first pixel drawn differs, so the scan stops at once.
    auto view = View::create({0, 0, 10, 10});
    auto dot = View::create({0, 0, 1, 1});
    dot->setBackgroundColor(Color::redColor());
    view->addSubview(dot);
    // The null colour stands for the missing background of this view. One differing pixel out of
    // one seen is far over a tenth, though the dot covers a hundredth of the area.
    EXPECT_EQ(DVAFractionOfImageMatchingColor(dva_render(*view), nullptr), 0.0f);
    EXPECT_TRUE(DVAViewHasRenderedContent(view));
}

TEST_F(RenderedContent, InexactBackgroundsAndEmptyViews) {
    auto grey = View::create({0, 0, 10, 10});
    // Half grey is 127.5 of 255, which an eight-bit channel cannot hold. The rendered pixels
    // therefore do not equal the colour asked for, and a plain grey view counts as rendered.
    grey->setBackgroundColor(Color::white(0.5));
    EXPECT_TRUE(DVAViewHasRenderedContent(grey));

    auto empty = View::create({0, 0, 0, 0});
    empty->setBackgroundColor(Color::whiteColor());
    // With no pixels the share is zero divided by zero. NaN equals nothing, itself included, so it
    // needs isnan and not EXPECT_EQ.
    EXPECT_TRUE(std::isnan(DVAFractionOfImageMatchingColor(dva_render(*empty), Color::whiteColor())));
    EXPECT_FALSE(DVAViewHasRenderedContent(empty));
    // A null view is accepted and counts as having no content, like the empty one.
    EXPECT_FALSE(DVAViewHasRenderedContent(nullptr));
}
