// The spherical video view: its render thread starts with a player that has
// an item and stops with another player or nil; it pauses and resumes with
// the window and the application state (entering the background waits for
// the pause; with no render thread nothing waits); frames of the player's
// item reach the screen; the delegate hears the shader's set-up or failure;
// without OpenGL ES 2 there is no view. A rendered frame of a real clip is
// saved as a screenshot.
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/media/PlayerItemVideoOutput.h"
#include "platform/services/MotionManager.h"
#include "platform/testing/MediaClips.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/GLContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/video/DVAVideoPlayerGLView.h"
#include "tests/sdk/video/NV12Frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

namespace {

using platform::testing::runMainUntil;

constexpr double kWait = 60;

class DelegateRecorder : public DVAVideoPlayerGLViewDelegate {
public:
    void videoPlayerGLViewDidSetUpVideoPlayer(const std::shared_ptr<DVAVideoPlayerGLView>&,
                                              const platform::PlayerPtr& player) override {
        setUp.push_back(player);
    }
    void videoPlayerGLViewDidFailToSetupVideoPlayerWithError(const std::shared_ptr<DVAVideoPlayerGLView>&,
                                                             const platform::PlayerPtr& player,
                                                             const platform::Error& error) override {
        failed.push_back(player);
        errors.push_back(error);
    }
    std::vector<platform::PlayerPtr> setUp, failed;
    std::vector<platform::Error> errors;
};

// A player whose item has no media: it never makes frames of its own, so the
// test hands frames to the view's output itself.
platform::PlayerPtr makeSyntheticPlayer() {
    auto player = platform::Player::create();
    player->replaceCurrentItemWithPlayerItem(platform::PlayerItem::create(nullptr));
    return player;
}

// The pixel at a fraction of the presented image.
std::array<int, 3> presentedColor(const platform::GLView& view, double fx = 0.5, double fy = 0.5) {
    auto image = view.presentedImage();
    if (!image) return {-1, -1, -1};
    auto color = image->pixelColor(static_cast<int>(image->pixelWidth() * fx), static_cast<int>(image->pixelHeight() * fy));
    return {static_cast<int>(std::lround(color->red() * 255)), static_cast<int>(std::lround(color->green() * 255)),
            static_cast<int>(std::lround(color->blue() * 255))};
}

class DVAVideoPlayerGLViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        application_ = platform::Application::sharedApplication();
        application_->becomeActive();
        application_->setStatusBarOrientation(platform::InterfaceOrientation::Portrait);  // upright, whatever came before
        window_ = platform::Window::create();
        window_->makeKeyAndVisible();
        view_ = DVAVideoPlayerGLView::create({{0, 0}, {160, 90}});
        ASSERT_TRUE(view_);
        view_->setDelegate(delegate_);
    }
    void TearDown() override {
        if (view_) view_->invalidate();
        if (window_) window_->setHidden(true);
        platform::MotionModel::shared().reset();
    }
    // Waits until every block queued on the render thread so far has run.
    void syncRenderThread() {
        ASSERT_TRUE(view_->renderThread());
        ASSERT_TRUE(view_->renderThread()->perform([] {}, true));
    }
    void startInWindow(const platform::PlayerPtr& player) {
        window_->addSubview(view_);
        view_->setUpWithPlayer(player);
        ASSERT_TRUE(view_->isRenderThreadRunning());
        ASSERT_TRUE(runMainUntil([&] { return !delegate_->setUp.empty(); }, kWait));
        ASSERT_TRUE(runMainUntil([&] { return view_->isDrawing(); }, kWait));
    }
    // The output the view attached to the item, once the one it pulls from is there.
    std::shared_ptr<platform::PlayerItemVideoOutput> attachedOutput(const platform::PlayerPtr& player) {
        std::shared_ptr<platform::PlayerItemVideoOutput> output;
        runMainUntil(
            [&] {
                auto outputs = player->currentItem()->outputs();
                output = outputs.size() == 1 ? outputs.front() : nullptr;
                return output != nullptr && output == view_->videoOutput();
            },
            kWait);
        return output;
    }

    std::shared_ptr<platform::Application> application_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<DVAVideoPlayerGLView> view_;
    std::shared_ptr<DelegateRecorder> delegate_ = std::make_shared<DelegateRecorder>();
};

TEST(DVAVideoPlayerGLViewCreationTest, WithoutOpenGLES2ThereIsNoView) {
    platform::GLContext::setAvailableForTesting(false);
    EXPECT_EQ(DVAVideoPlayerGLView::create({{0, 0}, {100, 100}}), nullptr);
    platform::GLContext::setAvailableForTesting(true);
    auto view = DVAVideoPlayerGLView::create({{0, 0}, {100, 100}});
    ASSERT_TRUE(view);
    // The GL view fills the bounds at the screen's scale and never redraws on its own.
    EXPECT_FALSE(view->glView()->enableSetNeedsDisplay());
    EXPECT_EQ(view->glView()->drawableWidth(), static_cast<int>(100 * platform::Screen::mainScreen()->scale()));
    view->setFrame({{0, 0}, {50, 40}});
    view->layoutIfNeeded();
    EXPECT_EQ(view->glView()->frame().size.width, 50);
    EXPECT_EQ(view->glView()->frame().size.height, 40);
    EXPECT_DOUBLE_EQ(view->videoOutputEmptyTimeIntervalThreshold(), 0.1);
    view->invalidate();
}

TEST_F(DVAVideoPlayerGLViewTest, AFrameOfTheItemIsDrawnInItsColour) {
    auto player = makeSyntheticPlayer();
    startInWindow(player);
    // 1.164 Y + 1.596 (Cr - 0.5), 1.164 Y - 0.392 (Cb - 0.5) - 0.813 (Cr - 0.5), 1.164 Y + 2.017 (Cb - 0.5).
    const std::array<int, 3> expected = {173, 81, 49};
    // Until a frame shows, the view may replace its output: each output it attaches gets the frame.
    const auto frame = spherical_test::makeNV12Frame(64, 32, 90, 100, 170, platform::PixelBuffer::YCbCrMatrix::ITU_R_601);
    std::vector<std::shared_ptr<platform::PlayerItemVideoOutput>> fed;
    ASSERT_TRUE(runMainUntil(
        [&] {
            for (const auto& output : player->currentItem()->outputs()) {
                if (std::find(fed.begin(), fed.end(), output) != fed.end()) continue;
                output->setItemClock([](double) { return platform::MediaTime::make(600, 600); });
                output->pushFrame(frame);
                fed.push_back(output);
            }
            return presentedColor(*view_->glView())[0] > 150;
        },
        kWait));
    const auto actual = presentedColor(*view_->glView());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 3) << "component " << i;
    // The same picture shows in an image of the screen.
    auto screen = platform::Screen::mainScreen()->snapshotKeyWindow();
    ASSERT_TRUE(screen);
    const double scale = platform::Screen::mainScreen()->scale();
    auto color = screen->pixelColor(static_cast<int>(80 * scale), static_cast<int>(45 * scale));
    EXPECT_NEAR(color->red() * 255, expected[0], 3);
}

TEST_F(DVAVideoPlayerGLViewTest, DrawingPausesAndResumesWithTheWindowAndTheApplication) {
    startInWindow(makeSyntheticPlayer());

    // The main thread goes on only once drawing has paused.
    application_->enterBackground();
    EXPECT_FALSE(view_->isDrawing());

    // Back in the foreground while still in a window: drawing resumes.
    application_->enterForeground();
    ASSERT_TRUE(runMainUntil([&] { return view_->isDrawing(); }, kWait));

    // Out of the window: paused; back in the foreground without a window: still paused.
    view_->removeFromSuperview();
    syncRenderThread();
    EXPECT_FALSE(view_->isDrawing());
    application_->enterBackground();
    application_->enterForeground();
    syncRenderThread();
    EXPECT_FALSE(view_->isDrawing());

    // In a window again: drawing resumes with a fresh output.
    auto before = view_->videoOutput();
    window_->addSubview(view_);
    ASSERT_TRUE(runMainUntil([&] { return view_->isDrawing(); }, kWait));
    EXPECT_NE(view_->videoOutput(), before);
}

TEST_F(DVAVideoPlayerGLViewTest, WithNoRenderThreadWindowAndApplicationChangesDoNothing) {
    // Before any set-up.
    window_->addSubview(view_);
    application_->enterBackground();
    application_->enterForeground();
    view_->removeFromSuperview();
    view_->handleUserTouchMovedByVector({10, 0});
    EXPECT_FALSE(view_->renderThread());

    // After a stop.
    window_->addSubview(view_);
    auto player = makeSyntheticPlayer();
    view_->setUpWithPlayer(player);
    auto thread = view_->renderThread();
    ASSERT_TRUE(thread);
    view_->setUpWithPlayer(nullptr);
    EXPECT_FALSE(view_->renderThread());
    EXPECT_EQ(view_->currentPlayer(), player) << "nil stops rendering and keeps the player";
    ASSERT_TRUE(runMainUntil([&] { return thread->isFinished(); }, kWait));
    application_->enterBackground();
    application_->enterForeground();
    view_->removeFromSuperview();
    EXPECT_FALSE(view_->renderThread());
    // A finished thread takes no more work, and nobody waits for it.
    EXPECT_FALSE(thread->perform([] {}, true));
}

TEST_F(DVAVideoPlayerGLViewTest, SettingUpSwitchesTheRenderThreadOnlyForANewPlayerWithAnItem) {
    window_->addSubview(view_);
    // No item: no render thread.
    auto empty = platform::Player::create();
    view_->setUpWithPlayer(empty);
    EXPECT_EQ(view_->currentPlayer(), empty);
    EXPECT_FALSE(view_->renderThread());

    auto first = makeSyntheticPlayer();
    view_->setUpWithPlayer(first);
    auto thread = view_->renderThread();
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->name(), "com.dovade.ZedireZuriveRud.GLView.RenderThread");
    auto output = attachedOutput(first);
    ASSERT_TRUE(output);

    // The same player again changes nothing.
    view_->setUpWithPlayer(first);
    EXPECT_EQ(view_->renderThread(), thread);

    // Another player: the old thread ends, the old item loses the output, a new thread starts.
    auto second = makeSyntheticPlayer();
    view_->setUpWithPlayer(second);
    EXPECT_NE(view_->renderThread(), thread);
    EXPECT_TRUE(first->currentItem()->outputs().empty());
    ASSERT_TRUE(runMainUntil([&] { return thread->isFinished(); }, kWait));
    EXPECT_TRUE(attachedOutput(second));
    ASSERT_TRUE(runMainUntil([&] { return delegate_->setUp.size() == 2; }, kWait));
    EXPECT_EQ(delegate_->setUp[0], first);
    EXPECT_EQ(delegate_->setUp[1], second);
}

TEST_F(DVAVideoPlayerGLViewTest, AShaderThatCannotBeBuiltIsReportedAndTheLinkDrawsBlack) {
    DVAVideoPlayerGLView::setShaderFactoryForTesting([] { return nullptr; });
    auto player = makeSyntheticPlayer();
    window_->addSubview(view_);
    view_->setUpWithPlayer(player);
    ASSERT_TRUE(runMainUntil([&] { return !delegate_->failed.empty(); }, kWait));
    DVAVideoPlayerGLView::setShaderFactoryForTesting(nullptr);
    EXPECT_TRUE(delegate_->setUp.empty());
    EXPECT_EQ(delegate_->failed.front(), player);
    EXPECT_EQ(delegate_->errors.front().domain, "com.dovade.dva_videoplayer_glview");
    EXPECT_EQ(delegate_->errors.front().code, -1);
    EXPECT_EQ(delegate_->errors.front().localizedDescription(), "Failed to create spherical shader.");
    ASSERT_TRUE(runMainUntil([&] { return view_->glView()->presentedFrameCount() > 0; }, kWait));
    const auto color = presentedColor(*view_->glView());
    EXPECT_EQ(color, (std::array<int, 3>{0, 0, 0}));
}

TEST_F(DVAVideoPlayerGLViewTest, DragsReachTheShaderOnTheRenderThread) {
    startInWindow(makeSyntheticPlayer());
    view_->handleUserTouchMovedByVector({10, 0});
    view_->handleUserTouchMovedByVector({0, -5});
    DVAGLMatrix4 roll, pitch;
    ASSERT_TRUE(view_->renderThread()->perform(
        [&] {
            roll = view_->sphericalShader()->externalRollRotation();
            pitch = view_->sphericalShader()->externalPitchRotation();
        },
        true));
    const float twoDegrees = static_cast<float>(2 * M_PI / 180);
    EXPECT_NEAR(roll.at(0, 2), std::sin(twoDegrees), 1e-6);
    EXPECT_NEAR(pitch.at(2, 1), std::sin(-twoDegrees / 2), 1e-6);
}

// Under a manual clock the link ticks only as the test moves time on.
TEST_F(DVAVideoPlayerGLViewTest, WithoutFramesTheOutputIsReplacedAfterTheThresholdUntilOneComes) {
    platform::testing::ManualClockScope clock;
    auto player = makeSyntheticPlayer();
    window_->addSubview(view_);
    view_->setUpWithPlayer(player);
    ASSERT_TRUE(runMainUntil([&] { return view_->isDrawing(); }, kWait));
    auto tick = [&](double seconds) {
        const auto before = view_->glView()->presentedFrameCount();
        clock.advance(platform::Seconds(seconds));
        ASSERT_TRUE(runMainUntil([&] { return view_->glView()->presentedFrameCount() > before; }, kWait));
        syncRenderThread();
    };
    const auto first = view_->videoOutput();
    ASSERT_TRUE(first);
    tick(1.0 / 60);  // starts the wait for a first frame
    tick(0.05);
    EXPECT_EQ(view_->videoOutput(), first);
    tick(0.06);
    const auto second = view_->videoOutput();
    EXPECT_NE(second, first) << "no frame within 0.1 s: a new output";
    tick(0.11);
    EXPECT_NE(view_->videoOutput(), second) << "and again after each further threshold";

    // Once a frame has been shown the output stays, frames or not.
    auto output = attachedOutput(player);
    ASSERT_TRUE(output);
    output->setItemClock([](double) { return platform::MediaTime::make(600, 600); });
    output->pushFrame(spherical_test::makeNV12Frame(16, 8, 200, 128, 128));
    tick(1.0 / 60);
    tick(0.5);
    tick(0.5);
    EXPECT_EQ(view_->videoOutput(), output);
    EXPECT_GT(presentedColor(*view_->glView())[1], 200);
}

// Zero or less would replace the output on every tick, so the first frame
// might never come; an infinite threshold would never replace a stuck one.
TEST_F(DVAVideoPlayerGLViewTest, TheEmptyFrameThresholdComesFromTheDefaultsWhenPositiveAndFinite) {
    struct Case {
        platform::Value value;
        double expected;
    } cases[] = {
        {platform::Value("0.5"), 0.5},
        {platform::Value(2), 2},
        {platform::Value("0"), 0.1},
        {platform::Value("-1"), 0.1},
        {platform::Value(-0.5), 0.1},
        {platform::Value("1e999"), 0.1},
        {platform::Value(std::numeric_limits<double>::infinity()), 0.1},
        {platform::Value("abc"), 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.description());
        platform::UserDefaults::standard()->setObjectForKey(c.value, kDVAVideoPlayerGLViewEmptyFrameThresholdKey);
        auto view = DVAVideoPlayerGLView::create({{0, 0}, {10, 10}});
        platform::UserDefaults::standard()->removeObjectForKey(kDVAVideoPlayerGLViewEmptyFrameThresholdKey);
        ASSERT_TRUE(view);
        EXPECT_DOUBLE_EQ(view->videoOutputEmptyTimeIntervalThreshold(), c.expected);
        view->invalidate();
    }
}

// A real clip, decoded by the platform's player, looked at along the horizon:
// the middle of the test pattern's bars is green.
TEST_F(DVAVideoPlayerGLViewTest, AFrameOfARealClipIsRendered) {
    const std::string clip = platform::testing::makeClip({.frames = 30, .framesPerSecond = 10, .width = 320,
                                                          .height = 160, .audio = false, .pattern = "smpte"});
    ASSERT_FALSE(clip.empty());
    auto& motion = platform::MotionModel::shared();
    motion.setDeviceMotionAvailable(true);
    const double c = std::cos(-M_PI / 2), s = std::sin(-M_PI / 2);
    motion.setAttitude({1, 0, 0, 0, c, -s, 0, s, c});

    auto player = platform::Player::create();
    player->replaceCurrentItemWithPlayerItem(platform::PlayerItem::create(platform::URL::fileURL(clip)));
    view_->setFrame({{0, 100}, {320, 180}});
    startInWindow(player);
    player->play();
    ASSERT_TRUE(runMainUntil(
        [&] {
            const auto color = presentedColor(*view_->glView());
            return color[1] > 120 && color[0] < 100 && color[2] < 100;
        },
        kWait))
        << "centre colour " << presentedColor(*view_->glView())[0] << "," << presentedColor(*view_->glView())[1]
        << "," << presentedColor(*view_->glView())[2];
    player->pause();

    platform::testing::saveKeyWindowPicture("SphericalVideoView-1-clip-frame");
}

} // namespace
