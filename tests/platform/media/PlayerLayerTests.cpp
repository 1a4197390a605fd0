// The player layer on real clips: the picture of a paused item placed by
// each gravity, the layer following its player from item to item (an open
// item hands its picture over at once, no item shows nothing), and frames
// shown while a clip of moving colour bars plays, each one the frame due at
// the refresh's time with the colours of that frame.
#include "platform/dispatch/Clock.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/media/PlayerLayer.h"
#include "platform/testing/MediaClips.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/GraphicsContext.h"
#include "tests/platform/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace platform;
using platform::testing::runMainUntil;

namespace {

using mediatest::kPlaybackBound;

using RGB = std::array<int, 3>;

// The layer drawn on its own, one pixel per point.
ImagePtr draw(Layer& layer) {
    auto context = GraphicsContext::createImageContext(layer.bounds().size, false, 1.0);
    layer.renderInContext(*context);
    return context->makeImage();
}

RGB colourAt(const ImagePtr& image, double x, double y) {
    auto colour = image->pixelColor(static_cast<int>(x), static_cast<int>(y));
    return {static_cast<int>(std::lround(colour->red() * 255)), static_cast<int>(std::lround(colour->green() * 255)),
            static_cast<int>(std::lround(colour->blue() * 255))};
}

double alphaAt(const ImagePtr& image, double x, double y) {
    return image->pixelColor(static_cast<int>(x), static_cast<int>(y))->alpha();
}

// Decoded video is close to, not exactly, the colour it was made with.
::testing::AssertionResult near(const RGB& actual, const RGB& expected) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(actual[c] - expected[c]) > 48)
            return ::testing::AssertionFailure() << "(" << actual[0] << "," << actual[1] << "," << actual[2]
                                                 << ") is not near (" << expected[0] << "," << expected[1] << ","
                                                 << expected[2] << ")";
    return ::testing::AssertionSuccess();
}

// A paused item that has opened and shows its first frame.
PlayerPtr openedPlayer(const std::string& clip) {
    auto player = Player::create();
    auto item = PlayerItem::create(URL::fileURL(clip));
    player->replaceCurrentItemWithPlayerItem(item);
    runMainUntil([&] { return item->status() != PlayerItemStatus::Unknown; }, kPlaybackBound);
    return player;
}

bool refreshUntilShown(PlayerLayer& layer) {
    return runMainUntil(
        [&] {
            layer.refreshForHostTime(Clock::current()->monotonic());
            return layer.isReadyForDisplay();
        },
        kPlaybackBound);
}

// The colour bars of the moving clip, left to right, in its first frame;
// each frame shows them one bar further on.
const RGB kBars[7] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
constexpr int kBarWidth = 20;

} // namespace

TEST(PlayerLayer, APausedItemShowsItsFirstFramePlacedByTheGravity) {
    const auto clip = platform::testing::makeClip({.frames = 3, .width = 64, .height = 32, .audio = false,
                                                   .pattern = "red"});
    ASSERT_FALSE(clip.empty());
    struct Case {
        const char* gravity;
        Rect video;
    };
    const Case cases[] = {
        {kLayerVideoGravityResizeAspect, {0, 25, 100, 50}},
        {kLayerVideoGravityResizeAspectFill, {-50, 0, 200, 100}},
        {kLayerVideoGravityResize, {0, 0, 100, 100}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.gravity);
        auto player = openedPlayer(clip);
        ASSERT_EQ(player->currentItem()->status(), PlayerItemStatus::ReadyToPlay);
        auto layer = PlayerLayer::createWithPlayer(player);
        layer->setFrame({0, 0, 100, 100});
        layer->setVideoGravity(row.gravity);
        EXPECT_FALSE(layer->isReadyForDisplay()) << "nothing before the first refresh";
        ASSERT_TRUE(refreshUntilShown(*layer));
        EXPECT_EQ(layer->videoRect(), row.video);
        EXPECT_EQ(layer->displayedFrame()->width(), 64u);

        const ImagePtr picture = draw(*layer);
        EXPECT_TRUE(near(colourAt(picture, 50, 50), {255, 0, 0}));
        const bool letterboxed = row.video.minY() > 0;
        EXPECT_EQ(alphaAt(picture, 50, 10), letterboxed ? 0.0 : 1.0) << "above the picture";
        if (letterboxed) {
            EXPECT_TRUE(near(colourAt(picture, 50, 30), {255, 0, 0}));
        }
    }
}

TEST(PlayerLayer, TheLayerFollowsItsPlayerFromItemToItem) {
    const auto red = platform::testing::makeClip({.frames = 3, .width = 32, .height = 32, .audio = false,
                                                  .pattern = "red"});
    const auto blue = platform::testing::makeClip({.frames = 3, .width = 32, .height = 32, .audio = false,
                                                   .pattern = "blue"});
    ASSERT_FALSE(red.empty() || blue.empty());
    auto player = openedPlayer(red);
    // Made after the item opened and decoded its first picture: that picture still shows.
    auto layer = PlayerLayer::createWithPlayer(player);
    layer->setFrame({0, 0, 40, 40});
    layer->refreshForHostTime(Clock::current()->monotonic());
    ASSERT_TRUE(layer->isReadyForDisplay()) << "handed over at once";
    EXPECT_TRUE(near(colourAt(draw(*layer), 20, 20), {255, 0, 0}));

    auto next = PlayerItem::create(URL::fileURL(blue));
    player->replaceCurrentItemWithPlayerItem(next);
    EXPECT_FALSE(layer->isReadyForDisplay()) << "the old item's picture goes with it";
    ASSERT_TRUE(refreshUntilShown(*layer));
    EXPECT_TRUE(near(colourAt(draw(*layer), 20, 20), {0, 0, 255}));

    player->replaceCurrentItemWithPlayerItem(nullptr);
    layer->refreshForHostTime(Clock::current()->monotonic());
    EXPECT_FALSE(layer->isReadyForDisplay());
    EXPECT_EQ(layer->videoRect(), Rect{});
    EXPECT_EQ(alphaAt(draw(*layer), 20, 20), 0.0);

    layer->setPlayer(nullptr);
    EXPECT_TRUE(next->outputs().empty()) << "the layer's output leaves with the player";
}

TEST(PlayerLayer, APlayingClipIsShownFrameByFrameInStepWithItsTime) {
    const int frames = 30, fps = 10;
    const auto clip = platform::testing::makeClip({.frames = frames, .framesPerSecond = fps, .width = 7 * kBarWidth,
                                                   .height = 60, .audio = false, .pattern = "smpte",
                                                   .horizontalSpeed = kBarWidth});
    ASSERT_FALSE(clip.empty());
    auto player = openedPlayer(clip);
    // On the main run loop's display link, as on the screen.
    auto layer = PlayerLayer::createWithPlayer(player);
    layer->setFrame({0, 0, 7 * kBarWidth, 60});
    player->play();
    std::vector<double> shown;
    ASSERT_TRUE(runMainUntil(
        [&] {
            const PixelBufferPtr& frame = layer->displayedFrame();
            if (frame && (shown.empty() || frame->presentationTime().seconds() != shown.back())) {
                const double at = frame->presentationTime().seconds();
                EXPECT_LE(at, player->currentTime().seconds() + 1.0 / fps) << "never a frame ahead of its time";
                shown.push_back(at);
                // Each bar has the colour this frame gives it.
                const int index = static_cast<int>(std::lround(at * fps));
                const ImagePtr picture = draw(*layer);
                for (int bar = 0; bar < 7; ++bar)
                    EXPECT_TRUE(near(colourAt(picture, bar * kBarWidth + kBarWidth / 2, 15), kBars[(bar + index) % 7]))
                        << "frame " << index << ", bar " << bar;
            }
            return shown.size() >= 4 || player->rate() == 0;
        },
        kPlaybackBound));
    ASSERT_GE(shown.size(), 4u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_GE(layer->displayedFrameCount(), shown.size());
}
