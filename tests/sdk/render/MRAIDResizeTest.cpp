// MRAID resize and the MRAID message handler's orientation rules: the properties a page's "resize" request becomes (all six
// values or none, close positions, validity, adjustment, unusable numbers),
// and the presenter that refuses what does not fit, shows the banner's own
// ad view at the requested place over the app, and closes it with an error
// when a rotation leaves it no room.
#include "FullScreenTestSupport.h"

#include "platform/ui/Screen.h"
#include "sdk/foundation/DVAGeometryFunctions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAExpandedAdAppViewController.h"
#include "sdk/render/DVAMRAIDResizeOverlayPresenter.h"
#include "sdk/render/DVAMRAIDResizeProperties.h"
#include "sdk/render/DVAMRAIDZMSGHandler.h"
#include "sdk/render/DVAOpener.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace {

using fullscreentest::FullScreenTest;
using namespace std::chrono_literals;
using P = DVAMRAIDResizeProperties;

struct RecordingMRAIDHandler : DVAMRAIDEventHandling {
    void MRAIDAdDidLoad() override {}
    void MRAIDAdDidUnload() override {}
    void updateVisibility(bool) override {}
    void updatePositionFromView(const std::shared_ptr<platform::View>&) override {}
    void notifyOrientationToMRAIDCreative() override {}
    void handleErrorAction(const std::string& message, const std::string& action) override {
        errors.emplace_back(message, action);
    }
    std::vector<std::pair<std::string, std::string>> errors;
};

// Takes the four numbers as values rather than doubles, because the tests pass them both as text
// ("300.5") and as real doubles, among them NaN and infinity, which must get as far as the
// presenter. The two flags are text.
platform::Dictionary resizeRequest(platform::Value width, platform::Value height, platform::Value x, platform::Value y,
                                   std::string close = "top-right", std::string offscreen = "false") {
    return platform::Dictionary{{"width", width},   {"height", height},
                                {"offsetX", x},     {"offsetY", y},
                                {"customClosePosition", close}, {"allowOffscreen", offscreen}};
}

// The description goes to the page in the error about invalid properties:
// the same for a user whose language writes "5,5".
TEST(MRAIDResizePropertiesTest, TheDescriptionWritesNumbersWithAPointUnderAUserLocale) {
    // The scope lives to the end of the test, so both the reading of "300.5" and the writing of
    // the description happen under the German locale. Either step would go wrong if it used the
    // locale's decimal comma.
    platform::testing::ThreadLocaleScope userLocale("de_DE.UTF-8");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    auto properties = P::MRAIDResizePropertiesWithDictionary(resizeRequest("300.5", "250", "-10", "5.5"));
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->description(),
              "<DVAMRAIDResizeProperties: size {300.5, 250}, offset {-10, 5.5}, customClosePosition 0, allowOffscreen NO>");
}

TEST(MRAIDResizePropertiesTest, ARequestLackingAnyOfItsSixValuesGivesNoProperties) {
    // The close position and the offscreen flag differ from the helper's defaults here, so a
    // parser that ignored them and fell back to top-right and NO would fail the checks below.
    const platform::Dictionary full = resizeRequest("300", "250", "-10", "5.5", "bottom-left", "true");
    auto properties = P::MRAIDResizePropertiesWithDictionary(full);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->size(), (platform::Size{300, 250}));
    EXPECT_EQ(properties->offset(), (platform::Vector{-10, 5.5}));
    EXPECT_EQ(properties->customClosePosition(), DVAMRAIDClosePositionBottomLeft);
    EXPECT_TRUE(properties->allowOffscreen());
    EXPECT_EQ(properties->description(),
              "<DVAMRAIDResizeProperties: size {300, 250}, offset {-10, 5.5}, customClosePosition 6, allowOffscreen YES>");
    // Each pass copies the full request without one key and expects null, so no value has a
    // default: a missing offset is not read as 0, nor a missing close position as top-right.
    for (const char* key : {"width", "height", "offsetX", "offsetY", "customClosePosition", "allowOffscreen"}) {
        platform::Dictionary lacking;
        for (const auto& [k, v] : full)
            if (k != key) lacking.set(k, v);
        EXPECT_EQ(P::MRAIDResizePropertiesWithDictionary(lacking), nullptr) << key;
    }
}

TEST(MRAIDResizePropertiesTest, ClosePositionsPlaceTheCloseRegionAndKeepItAtItsEdge) {
    const platform::Rect f{10, 20, 200, 100};
    // The close region is 50 by 50 inside a 200 by 100 frame at (10, 20). Right gives x = 10 + 200
    // - 50 = 160, centre gives 10 + 150 / 2 = 85, bottom gives y = 20 + 100 - 50 = 70 and the
    // middle 20 + 50 / 2 = 45. The masks add up in the same way: 32 for top, 8 for bottom, 1 for
    // right, 4 for left, and both of a pair when centred, so the centre has 32 + 8 + 4 + 1 = 45.
    // Unknown and empty names count as top-right.
    const struct {
        const char* name;
        int position;
        platform::Point origin;
        unsigned mask;
    } rows[] = {
        {"top-right", 0, {160, 20}, 33},    {"top-center", 1, {85, 20}, 37}, {"top-left", 2, {10, 20}, 36},
        {"center", 3, {85, 45}, 45},        {"bottom-right", 4, {160, 70}, 9}, {"bottom-center", 5, {85, 70}, 13},
        {"bottom-left", 6, {10, 70}, 12},   {"middle", 0, {160, 20}, 33},    {"", 0, {160, 20}, 33},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(P::closePositionForName(row.name), row.position);
        EXPECT_EQ(P::closeButtonRectForPositionContentFrame(row.position, f), (platform::Rect{row.origin, {50, 50}}));
        EXPECT_EQ(P::autoresizingMaskForClosePosition(row.position), row.mask);
    }
    // A number outside the seven positions is treated differently from an unknown name: the region
    // goes to the frame's own origin, not to the top right, and the mask is empty.
    EXPECT_EQ(P::closeButtonRectForPositionContentFrame(42, f), (platform::Rect{10, 20, 50, 50}));
    EXPECT_EQ(P::autoresizingMaskForClosePosition(42), 0u);
}

TEST(MRAIDResizePropertiesTest, ValidityAndAdjustment) {
    const platform::Rect b{0, 0, 320, 480};
    // Adjustment moves a frame but keeps its size, with one correction per axis. At (300, 430) a
    // 100 by 100 frame overhangs the 320 by 480 bounds by 80 and 50, so it goes to (220, 380). A
    // 400 wide frame at -40 sticks out on both sides; the left edge wins and it goes to 0. At 40
    // it is moved left by 120 to -80 and is not brought back.
    const struct {
        platform::Rect frame;
        bool offscreen;
        bool valid;
        platform::Rect adjusted;
    } rows[] = {
        {{0, 0, 320, 480}, false, true, {0, 0, 320, 480}},
        {{-20, 10, 100, 100}, false, false, {0, 10, 100, 100}},
        {{300, 430, 100, 100}, false, false, {220, 380, 100, 100}},
        // Partly off screen with its close region (top right) on screen.
        {{-50, 0, 150, 100}, true, true, {0, 0, 150, 100}},
        // Close region off screen.
        {{290, 0, 150, 100}, true, false, {170, 0, 150, 100}},
        // Wider than the bounds: moved left by its overhang, it still does not fit.
        {{40, 0, 400, 100}, false, false, {-80, 0, 400, 100}},
        {{-40, 0, 400, 100}, false, false, {0, 0, 400, 100}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.frame.origin.x << "," << row.frame.origin.y);
        // The last argument, 0, is top-right. With offscreen allowed, only that corner decides: a
        // 150 wide frame at -50 has its close region from x = 50 to 100, which is on screen, while
        // at 290 it starts at 390, past the 320 bound.
        EXPECT_EQ(P::isContentFrameValidForBoundsAllowOffscreenCloseButtonPosition(row.frame, b, row.offscreen, 0),
                  row.valid);
        // Adjustment takes no offscreen flag: the row at -50 is valid as it stands, yet is still
        // moved to 0 here. Whether a frame should be adjusted at all is therefore up to the
        // caller.
        EXPECT_EQ(DVAMRAIDResizeOverlayPresenter::adjustedContentFrameInBounds(row.frame, b), row.adjusted);
    }
}

// Puts the slot's ad view in a reference view 200 points down the root view, as a banner in an app
// would be. The presenter measures offsets from that reference view and reports errors to the
// recorder, so the tests can work out expected places from (0, 200).
class MRAIDResizePresenterTest : public FullScreenTest {
protected:
    void SetUp() override {
        FullScreenTest::SetUp();
        // A skip in the base class only returns from its own SetUp, so this one has to stop by
        // itself before it uses a root view and slot that may not have been made.
        if (IsSkipped()) return;
        reference = platform::View::create({0, 200, 320, 50});
        root->view()->addSubview(reference);
        adView = slot->adView();
        // The ad view fills the reference view. The dismissal check relies on this: after closing,
        // the frame must equal the reference view's bounds again.
        adView->setFrame(reference->bounds());
        reference->addSubview(adView);
        presenter = DVAMRAIDResizeOverlayPresenter::createWithReferenceView(reference);
        presenter->setMRAIDEventHandler(handler);
    }
    void TearDown() override {
        // The application object is shared by the tests in this process, and a rotation test ends
        // in landscape. Without the turn back, later tests would start on a screen where their
        // expected places no longer hold.
        platform::Application::sharedApplication()->rotateToInterfaceOrientation(
            platform::InterfaceOrientation::Portrait, false);
        FullScreenTest::TearDown();
    }
    // Hands the doubles over unformatted, so NaN and infinity arrive as they are. The offscreen
    // flag is written "1" or "0" here, where the parsing tests above use "true" and "false".
    std::shared_ptr<P> properties(double w, double h, double x, double y, bool offscreen = false) {
        return P::MRAIDResizePropertiesWithDictionary(resizeRequest(w, h, x, y, "top-right", offscreen ? "1" : "0"));
    }
    // Shows the banner's ad view resized; the presenter must hold properties.
    std::shared_ptr<DVAExpandedAdAppViewController> show() {
        // The controller gets its slot and its presenter before it is presented, and the call
        // returns after waiting for the completion, so a test can check the view hierarchy
        // straight away.
        auto controller = DVAExpandedAdAppViewController::createWithAdView(adView);
        controller->setSlot(slot);
        controller->setPresenter(presenter);
        bool shown = false;
        controller->presentFromViewControllerCompletion(root, [&] { shown = true; });
        EXPECT_TRUE(settle([&] { return shown; }));
        return controller;
    }
    std::shared_ptr<platform::View> reference;
    std::shared_ptr<DVAAdView> adView;
    std::shared_ptr<DVAMRAIDResizeOverlayPresenter> presenter;
    std::shared_ptr<RecordingMRAIDHandler> handler = std::make_shared<RecordingMRAIDHandler>();
};

TEST_F(MRAIDResizePresenterTest, UnusableOrOversizedPropertiesAreRefusedWithAnError) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The rows cover values that are not finite, sizes that are zero or negative, and finite sizes
    // larger than the screen. All but the two rows with an unusable or far-off offset and
    // offscreen allowed ask to stay on screen.
    const struct {
        double w, h, x, y;
        bool offscreen;
    } rows[] = {
        {nan, 50, 0, 0, false}, {320, inf, 0, 0, false}, {320, 50, nan, 0, false}, {320, 50, 0, -inf, true},
        {-300, 50, 0, 0, false}, {0, 50, 0, 0, false},  {1e300, 50, 0, 0, false},  {5000, 50, 0, 0, false},
        {320, 50, 5000, 0, true},  // with offscreen allowed the close region must still be on screen
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.w << "x" << row.h << " at " << row.x << "," << row.y);
        handler->errors.clear();
        auto p = properties(row.w, row.h, row.x, row.y, row.offscreen);
        // Parsing only needs the six values to be there, so even NaN gives a properties object.
        // The refusal that follows is the presenter's, and it needs the object for the description
        // in its error.
        ASSERT_TRUE(p);
        presenter->setResizeProperties(p);
        // Refused properties are not stored. That is what keeps isReadyToPresent() false after the
        // loop, so a bad request cannot lead to a resized ad.
        EXPECT_EQ(presenter->resizeProperties(), nullptr);
        ASSERT_EQ(handler->errors.size(), 1u);
        EXPECT_EQ(handler->errors[0].first, "Received invalid resize properties " + p->description());
        EXPECT_EQ(handler->errors[0].second, "setResizeProperties");
    }
    EXPECT_FALSE(presenter->isReadyToPresent());
    // Nothing was shown.
    EXPECT_EQ(adView->superview(), reference);
}

TEST_F(MRAIDResizePresenterTest, TheAdTakesTheRequestedPlaceAndIsMovedOnScreen) {
    // 300 by 100, 60 points above the banner and 40 to the right: its right edge sticks out and is moved in.
    presenter->setResizeProperties(properties(300, 100, 40, -60));
    ASSERT_TRUE(presenter->resizeProperties());
    auto controller = show();
    EXPECT_TRUE(handler->errors.empty());
    // While the ad is resized, its view belongs to the controller's view, and the rendered banner
    // sits in the reference view in its stead. The dismissal below has to undo both.
    EXPECT_EQ(adView->superview(), controller->view());
    ASSERT_TRUE(controller->renderedBanner());
    EXPECT_EQ(controller->renderedBanner()->superview(), reference);
    const platform::Rect onScreen = controller->view()->convertRectToView(controller->view()->bounds(), nullptr);
    // The offsets count from the banner at (0, 200): x = 0 + 40 = 40 and y = 200 - 60 = 140. A 300
    // wide ad at 40 ends at 340, 20 past the 320 wide screen, so it is moved left to x = 20.
    EXPECT_TRUE(platform::nearlyEqual(onScreen, platform::Rect{20, 140, 300, 100}, 1e-6)) << onScreen.origin.x;
    EXPECT_EQ(controller->view()->frame(), presenter->contentFrame());
    // An empty mask means a change of the superview's size does not stretch or shift the ad; its
    // frame is left to the presenter.
    EXPECT_EQ(controller->view()->autoresizingMask(), 0u);
    // A second set of properties moves it.
    presenter->setResizeProperties(properties(100, 100, 0, 0));
    // The move is complete when this call returns, as the frame is checked with no wait in
    // between. Offsets of 0 put the ad at the banner's own origin, (0, 200).
    presenter->repositionContentIfNeeded();
    const platform::Rect moved = controller->view()->convertRectToView(controller->view()->bounds(), nullptr);
    EXPECT_TRUE(platform::nearlyEqual(moved, platform::Rect{0, 200, 100, 100}, 1e-6));
    // Closing on request is not an error: the ad view goes back to the reference view with its old
    // frame, the rendered banner is dropped and the recorder stays empty.
    controller->relinquishScreenWithCompletion(nullptr);
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
    EXPECT_EQ(adView->superview(), reference);
    EXPECT_EQ(adView->frame(), reference->bounds());
    EXPECT_FALSE(controller->renderedBanner());
    EXPECT_TRUE(handler->errors.empty());
}

// A frame that never takes (here a view turned by 45°, whose frame cannot be
// set exactly) is moved a bounded number of times, then left alone.
TEST_F(MRAIDResizePresenterTest, AFrameThatNeverSettlesIsMovedABoundedNumberOfTimes) {
    presenter->setResizeProperties(properties(200, 100, 0, -20));
    auto controller = show();
    auto view = controller->view();
    view->setTransform(platform::AffineTransform::identity().rotatedBy(std::numbers::pi / 4));
    ::testing::internal::CaptureStderr();
    presenter->repositionContentIfNeeded();
    // The wait is computed from the presenter's own limit and interval, plus a second to spare, so
    // it still outlasts all the retries if either constant is changed.
    pass((kDVAMRAIDResizeMaxRepositions * kDVAMRAIDResizeRepositionInterval + 1s).count());
    DVALogger::sharedInstance()->waitForLogging();  // lines are written on the logging queue
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("does not settle"), std::string::npos);
    // Nothing is scheduled any more: a frame put wrong now stays wrong.
    view->setTransform(platform::AffineTransform::identity());
    // With the transform undone the frame could be set exactly again, so a retry still pending
    // would put it right. That it stays wrong for a second shows that none is left.
    const platform::Rect wrong{1, 2, 30, 40};
    view->setFrame(wrong);
    pass(1.0);
    EXPECT_EQ(view->frame(), wrong);
    // A new request starts over and settles at once.
    presenter->repositionContentIfNeeded();
    pass(0.5);
    // Giving up is not final: the earlier run used up its moves, yet an explicit request places
    // the view again, so the limit applies to each request and not to the presenter's lifetime.
    EXPECT_EQ(view->frame(), presenter->contentFrame());
    controller->relinquishScreenWithCompletion(nullptr);
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
}

TEST_F(MRAIDResizePresenterTest, ARotationThatLeavesNoRoomClosesTheResizedAdWithAnError) {
    // 400 high fits the portrait screen (568 less the status bar), not the landscape one.
    presenter->setResizeProperties(properties(200, 400, 0, -150));
    // In portrait the ad runs from y = 200 - 150 = 50 to 450, which fits. Turned, the screen is
    // only 320 high, so no move could make room for 400.
    ASSERT_TRUE(presenter->resizeProperties());
    auto controller = show();
    // Checked before the turn, so that the single error counted afterwards can only come from the
    // rotation.
    ASSERT_TRUE(handler->errors.empty());
    ASSERT_TRUE(platform::Application::sharedApplication()->rotateToInterfaceOrientation(
        platform::InterfaceOrientation::LandscapeRight, false));
    // Nothing in the test asks for the dismissal; the resized ad closes by itself. The error
    // carries the action "resize", unlike refused properties, which are reported under
    // "setResizeProperties".
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
    ASSERT_EQ(handler->errors.size(), 1u);
    EXPECT_EQ(handler->errors[0], (std::pair<std::string, std::string>{
                                      "Resize properties became invalid after device rotation.", "resize"}));
    EXPECT_EQ(adView->superview(), reference);
}

TEST_F(MRAIDResizePresenterTest, ARotationThatStillFitsKeepsTheAd) {
    presenter->setResizeProperties(properties(200, 100, 0, -20));
    auto controller = show();
    ASSERT_TRUE(platform::Application::sharedApplication()->rotateToInterfaceOrientation(
        platform::InterfaceOrientation::LandscapeLeft, false));
    // There is no event to wait for when nothing should happen, so a fixed time passes in which a
    // wrong dismissal or error would show up.
    pass(1.0);
    EXPECT_TRUE(handler->errors.empty());
    EXPECT_EQ(adView->superview(), controller->view());
    // The content frame is compared as the presenter gives it after the turn, so the view must
    // have followed it rather than kept a stale portrait frame.
    EXPECT_EQ(controller->view()->frame(), presenter->contentFrame());
    EXPECT_EQ(events->count("slot did dismiss"), 0);
    controller->relinquishScreenWithCompletion(nullptr);
    ASSERT_TRUE(settle([&] { return events->count("slot did dismiss") == 1; }));
}

} // namespace

// ---- The MRAID message handler's orientation properties ----

namespace {

TEST(MRAIDOrientationPropertiesTest, TheNewMaskFollowsTheRules) {
    constexpr unsigned portrait = 2, upsideDown = 4, landscapeRight = 8, landscapeLeft = 16;
    // With "none" the ad keeps its own mask if that leaves out the current orientation: 24 and 4
    // do not contain portrait (2) and stay. 30 contains it and 0 is empty, so both become 2. A
    // named direction replaces the ad's mask: "portrait" turns 24 into 2 + 4 = 6, "landscape"
    // turns 6 into 8 + 16 = 24. An unknown name gives 0, which no valid request in this table
    // does.
    const struct {
        bool allow;
        const char* force;
        unsigned adOrientations;
        unsigned expected;
    } rows[] = {
        {true, "portrait", 0, 30},                                     // allowing changes wins
        {false, "none", landscapeRight | landscapeLeft, 24},           // a landscape-only ad keeps landscape
        {false, "none", 30, portrait},                                 // one that allowed all locks to the current one
        {false, "none", 0, portrait},
        {false, "none", upsideDown, upsideDown},
        {false, "any", 0, 30},
        {false, "portrait", 24, portrait | upsideDown},
        {false, "landscape", 6, landscapeRight | landscapeLeft},
        {false, "sideways", 6, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.allow << " " << row.force << " " << row.adOrientations);
        // The last argument is the current orientation's bit, portrait in every row; only the
        // "none" rows with changes disallowed depend on it.
        EXPECT_EQ(DVAMRAIDZMSGHandler::orientationMaskForProperties(row.allow, row.force, row.adOrientations, portrait),
                  row.expected);
    }
    // The bit of an orientation is 1 << its number, with the platform's naming (3 landscape right, 4 landscape left).
    EXPECT_EQ(DVAOrientationMaskFromOrientation(platform::InterfaceOrientation::LandscapeRight), landscapeRight);
    EXPECT_EQ(DVAOrientationMaskFromOrientation(platform::InterfaceOrientation::LandscapeLeft), landscapeLeft);
}

class MRAIDHandlerTest : public FullScreenTest {};

TEST_F(MRAIDHandlerTest, OrientationPropertiesReachOnlyAFullScreenAd) {
    std::vector<std::pair<std::string, platform::Dictionary>> sent;
    DVASlot::setMRAIDEventObserverForTesting(
        [&](const std::string& name, const platform::Dictionary& p) { sent.emplace_back(name, p); });
    auto opener = DVAOpener::create();
    opener->setSlot(slot);
    auto handler = DVAMRAIDZMSGHandler::createWithOpener(opener);
    auto controller = DVAAdAppViewController::createWithAdView(nullptr);
    // This request is invalid because it lacks "forceOrientation". As in the resize requests, the
    // flag and the duration in the next one arrive as text.
    const platform::Dictionary invalid{{"a", "setOrientationProperties"}, {"allowOrientationChange", "false"}};
    const platform::Dictionary landscape{{"a", "setOrientationProperties"},
                                         {"allowOrientationChange", "false"},
                                         {"forceOrientation", "landscape"},
                                         {"animationDuration", "0.5"}};
    // A banner (no full-screen controller) ignores them, even invalid ones.
    handler->adViewDidReceiveMRAIDNotification(nullptr, invalid);
    handler->adViewDidReceiveMRAIDNotification(nullptr, landscape);
    EXPECT_TRUE(sent.empty());
    // The handler was made before the opener had a controller, and the same message now takes
    // effect, so the controller is looked up through the opener for each message and not
    // remembered at creation.
    opener->setViewController(controller);
    handler->adViewDidReceiveMRAIDNotification(nullptr, landscape);
    EXPECT_EQ(controller->adOrientations(), platform::InterfaceOrientationMaskLandscape);
    EXPECT_TRUE(controller->adOrientationsOverridesLockedOrientation());
    EXPECT_EQ(controller->orientationUpdateAnimationDuration(), 0.5);
    handler->adViewDidReceiveMRAIDNotification(nullptr, invalid);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "onError");
    EXPECT_EQ(sent[0].second.get("message").stringValue(), "Received invalid orientation properties");
    EXPECT_EQ(sent[0].second.get("action").stringValue(), "setOrientationProperties");
    // Unknown or missing sub-actions do nothing; a bad duration counts as none.
    handler->adViewDidReceiveMRAIDNotification(nullptr, platform::Dictionary{{"a", "fly"}});
    handler->adViewDidReceiveMRAIDNotification(nullptr, platform::Dictionary{});
    handler->adViewDidReceiveMRAIDNotification(
        nullptr, platform::Dictionary{{"a", "setOrientationProperties"}, {"allowOrientationChange", "true"},
                                      {"forceOrientation", "none"}, {"animationDuration", "NaN"}});
    // Allowing changes replaces the landscape mask set earlier in the test, so a later message is
    // not merged with the one before it.
    EXPECT_EQ(controller->adOrientations(), platform::InterfaceOrientationMaskAll);
    // The earlier message left 0.5 here. A duration of "NaN" resets it to 0 rather than keeping
    // the old value, and, as the count below shows, is not reported as an error.
    EXPECT_EQ(controller->orientationUpdateAnimationDuration(), 0);
    EXPECT_EQ(sent.size(), 1u);
    // The observer is static and refers to the local list of sent events, so it has to be removed
    // before the list goes out of scope; an event from a later test would otherwise write to a
    // dead object.
    DVASlot::setMRAIDEventObserverForTesting({});
}

} // namespace
