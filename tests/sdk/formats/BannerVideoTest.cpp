// A video banner end to end: the reference servers' video creative drives the
// SDK's native player under its page with a real clip, reports the video to
// the banner's video controller, hears the publisher's commands, and the end
// of playback reaches the publisher's delegate through the banner's
// controller; the clip's frames are seen in the banner's flat video view.
#include "tests/sdk/core/BridgeTestSupport.h"

#include "platform/foundation/JSON.h"
#include "platform/media/PlayerLayer.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/MediaClips.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/formats/DVABannerView.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/video/DVAAdViewVideoController.h"
#include "sdk/video/DVAVideoController.h"
#include "sdk/video/DVAVideoPlayer.h"
#include "sdk/video/DVAVideoPlayerView.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/web/DVAWebKitWebView.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using bridgetest::evaluateInAdView;

class Recorder : public DVABannerViewDelegate, public DVAVideoControllerDelegate {
public:
    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>&) override {
        ++received;
        return true;
    }
    bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&, const platform::Error& error) override {
        failures.push_back(error);
        return true;
    }
    bool videoControllerDidEndVideoPlayback(const std::shared_ptr<DVAVideoController>& controller) override {
        ends.push_back(controller);
        return true;
    }
    int received = 0;
    std::vector<platform::Error> failures;
    std::vector<std::shared_ptr<DVAVideoController>> ends;
};

class BannerVideoTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 10}));
        ASSERT_FALSE(clip.empty());
        platform::testing::Route route;
        route.contentType = "video/webm";
        route.body = clip;
        media_.route("/clip.webm", route);
        // Colour bars that move one bar on in each frame.
        route.body = platform::testing::readFileBytes(platform::testing::makeClip(
            {.frames = 30, .width = 7 * kBarWidth, .height = 60, .audio = false, .horizontalSpeed = kBarWidth}));
        ASSERT_FALSE(route.body.empty());
        media_.route("/bars.webm", route);
        platform::Screen::mainScreen()->setScale(1);
        DVADevice::sharedInstance()->cacheStaticParameters();
        window_->makeKeyAndVisible();
        window_->setRootViewController(root_);
    }
    void TearDown() override {
        while (!window_->subviews().empty()) window_->subviews().back()->removeFromSuperview();
        BridgeTest::TearDown();
    }

    // The creative's record of one list, as a value.
    static platform::Value creativeState(const std::shared_ptr<DVAAdView>& adView, const std::string& list) {
        const std::string script = "JSON.stringify(window.KestraneVideoAd ? window.KestraneVideoAd.state." + list + " : [])";
        auto parsed = platform::jsonParse(evaluateInAdView(adView, script));
        return parsed ? *parsed : platform::Value();
    }
    static bool hasEvent(const platform::Value& events, const std::string& name) {
        if (!events.isArray()) return false;
        for (const auto& event : *events.asArray())
            if (event["event"].stringValue() == name) return true;
        return false;
    }

    // The bars of the moving clip, left to right, in its first frame; each
    // frame shows them one bar further on.
    static constexpr int kBarWidth = 20;
    using RGB = std::array<int, 3>;
    static constexpr RGB kBars[7] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    // The frame a snapshot of the flat view shows: each bar, at the middle of
    // its top half, has the colour of the frame's place in the clip
    // (decoded video is near, not exactly, the colour it was made with).
    static void expectBarsOfFrame(const platform::ImagePtr& snapshot, const platform::Rect& video, int frame) {
        const double scale = video.width() / (7 * kBarWidth);
        for (int bar = 0; bar < 7; ++bar) {
            auto colour = snapshot->pixelColor(static_cast<int>(video.minX() + (bar + 0.5) * kBarWidth * scale),
                                               static_cast<int>(video.minY() + 15 * scale));
            const RGB seen{static_cast<int>(std::lround(colour->red() * 255)),
                           static_cast<int>(std::lround(colour->green() * 255)),
                           static_cast<int>(std::lround(colour->blue() * 255))};
            const RGB& expected = kBars[(bar + frame) % 7];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(seen[c], expected[c], 48) << "frame " << frame << ", bar " << bar << ", channel " << c;
        }
    }
    static int frameIndex(const platform::PixelBufferPtr& frame) {
        return frame ? static_cast<int>(std::lround(frame->presentationTime().seconds() * 10)) : -1;
    }

    // A medium rectangle banner in the window whose video creative (with the
    // creative's other `fields`) plays the media server's clip at `path`;
    // returns once the banner has received it.
    void loadVideoBanner(const std::string& fields, const std::string& path, std::shared_ptr<DVABannerView>& banner) {
        server_->setScenario(bridgetest::json(R"({"ad": {"type": "video", )" + fields + R"(, "video": ")" +
                                              media_.url(path) + R"("}})"));
        banner = DVABannerView::createWithAdSize(kDVAAdSizeMediumRectangle);
        banner->setAdUnitID(std::string("unit/video"));
        banner->setRootViewController(root_);
        banner->setDelegate(recorder_);
        window_->addSubview(banner);
        banner->loadRequest(nullptr);
        ASSERT_TRUE(waitFor([&] { return recorder_->received > 0 || !recorder_->failures.empty(); }));
        ASSERT_TRUE(recorder_->failures.empty()) << recorder_->failures[0].localizedDescription();
    }

    // A medium rectangle banner whose video creative plays the moving bars,
    // shown in the window; returns once the clip's picture is ready.
    void playBars(std::shared_ptr<DVABannerView>& banner, std::shared_ptr<DVAVideoPlayerView>& view) {
        ASSERT_NO_FATAL_FAILURE(loadVideoBanner(R"("text": "Bars")", "/bars.webm", banner));
        auto adView = banner->adView();
        ASSERT_TRUE(waitFor([&] { return adView->videoPlayerView() != nullptr; }));
        view = std::dynamic_pointer_cast<DVAVideoPlayerView>(adView->videoPlayerView());
        ASSERT_TRUE(view);
        adView->layoutIfNeeded();
        auto layer = view->playerLayer();
        ASSERT_TRUE(layer);
        ASSERT_TRUE(waitFor([&] { return layer->isReadyForDisplay(); }));
    }

    platform::testing::LoopbackServer media_;
    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    platform::ViewControllerPtr root_ = std::make_shared<platform::ViewController>();
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(BannerVideoTest, TheCreativePlaysItsClipNativelyAndItsEndReachesThePublisher) {
    server_->setScenario(bridgetest::json(R"({"ad": {"type": "video", "text": "Watch", "video": ")" +
                                          media_.url("/clip.webm") +
                                          R"(", "commands": [{"action": "volume", "volume": "0.5"}]}})"));
    auto banner = DVABannerView::createWithAdSize(kDVAAdSizeMediumRectangle);
    banner->setAdUnitID(std::string("unit/video"));
    banner->setRootViewController(root_);
    banner->setDelegate(recorder_);
    auto controller = banner->videoController();
    controller->setDelegate(recorder_);
    window_->addSubview(banner);
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return recorder_->received > 0 || !recorder_->failures.empty(); }));
    ASSERT_TRUE(recorder_->failures.empty()) << recorder_->failures[0].localizedDescription();
    auto adView = banner->adView();
    ASSERT_TRUE(adView);

    // The clip plays in a flat view under the page, over the whole creative.
    ASSERT_TRUE(waitFor([&] { return adView->videoPlayerView() != nullptr; }));
    auto view = std::dynamic_pointer_cast<DVAVideoPlayerView>(adView->videoPlayerView());
    ASSERT_TRUE(view);
    EXPECT_EQ(adView->subviews()[0], view);
    adView->layoutIfNeeded();
    EXPECT_EQ(view->frame().size, platform::Size(300, 250));
    ASSERT_TRUE(waitFor([&] { return hasEvent(creativeState(adView, "events"), "play"); }));
    EXPECT_FLOAT_EQ(adView->videoPlayer()->volume(), 0.5f) << "the creative's own command";

    // What the page reports reaches the publisher's controller.
    ASSERT_TRUE(waitFor([&] { return controller->hasVideoContent() && controller->aspectRatio() > 0; }));
    EXPECT_NEAR(controller->aspectRatio(), 160.0 / 120.0, 1e-6);

    // The one-second clip ends: the publisher hears it once, with the banner's controller.
    ASSERT_TRUE(waitFor([&] { return !recorder_->ends.empty(); }));
    EXPECT_EQ(recorder_->ends[0], controller);
    EXPECT_TRUE(hasEvent(creativeState(adView, "events"), "ended"));

    // The publisher's start-muted choice reaches the page, which mutes the player.
    controller->setStartMuted(true);
    ASSERT_TRUE(waitFor([&] { return adView->videoPlayer()->muted(); }));
    const platform::Value commands = creativeState(adView, "commands");
    ASSERT_TRUE(commands.isArray());
    ASSERT_FALSE(commands.asArray()->empty());
    EXPECT_EQ(commands[0]["action"].stringValue(), "initialState");
    EXPECT_EQ(recorder_->ends.size(), 1u);
}

TEST_F(BannerVideoTest, AClipWhosePageWentWithItsWebProcessStopsPlaying) {
    platform::testing::Route route;
    route.contentType = "video/webm";
    route.body = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 600}));
    ASSERT_FALSE(route.body.empty());
    media_.route("/long.webm", route);
    std::shared_ptr<DVABannerView> banner;
    ASSERT_NO_FATAL_FAILURE(loadVideoBanner(R"("text": "Long", "refresh_rate": 60)", "/long.webm", banner));
    auto adView = banner->adView();
    ASSERT_TRUE(waitFor([&] { return adView->videoPlayer() && adView->videoPlayer()->player()->rate() > 0; }));

    // Nothing is left to pause, mute or end the clip: it stops with its page.
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(waitFor([&] { return !recorder_->failures.empty(); })) << "the banner hears its ad went";
    EXPECT_EQ(adView->videoPlayer()->player()->rate(), 0.0f);
}

TEST_F(BannerVideoTest, TheClipIsSeenInTheFlatVideoViewFrameByFrame) {
    std::shared_ptr<DVABannerView> banner;
    std::shared_ptr<DVAVideoPlayerView> view;
    ASSERT_NO_FATAL_FAILURE(playBars(banner, view));
    auto layer = view->playerLayer();

    // The picture fits the view (7:3 in 300 by 250): full width, centred.
    const platform::Rect video = layer->videoRect();
    EXPECT_NEAR(video.width(), 300, 0.5);
    EXPECT_NEAR(video.height(), 300.0 * 60 / 140, 0.5);
    EXPECT_NEAR(video.midY(), 125, 0.5);

    // Two snapshots while the clip plays, at two of its frames whose bars differ.
    const int first = frameIndex(layer->displayedFrame());
    const platform::ImagePtr early = view->snapshotImage(1);
    expectBarsOfFrame(early, video, first);
    EXPECT_EQ(early->pixelColor(150, static_cast<int>(video.minY() / 2))->alpha(), 0.0) << "nothing above the picture";
    ASSERT_TRUE(waitFor([&] {
        const int now = frameIndex(layer->displayedFrame());
        return now > first && (now - first) % 7 != 0;
    }));
    const int second = frameIndex(layer->displayedFrame());
    const platform::ImagePtr later = view->snapshotImage(1);
    expectBarsOfFrame(later, video, second);
    EXPECT_GT(layer->displayedFrameCount(), 1u);

    const std::filesystem::path directory = platform::testing::testOutputDirectory();
    const platform::Data png = later->pngData();
    std::ofstream((directory / "BannerVideo-flat-view-frame.png").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // The picture kept for a reader is the frame seen.
    const platform::ImagePtr kept = platform::Image::fromFile((directory / "BannerVideo-flat-view-frame.png").string());
    ASSERT_TRUE(kept);
    expectBarsOfFrame(kept, video, second);
}

// The page lies over the video and draws only its caption: a picture of the
// whole banner shows the clip's bars through the page's clear area, and
// nothing where neither draws.
TEST_F(BannerVideoTest, APictureOfTheWholeBannerShowsTheClipThroughThePage) {
    std::shared_ptr<DVABannerView> banner;
    std::shared_ptr<DVAVideoPlayerView> view;
    ASSERT_NO_FATAL_FAILURE(playBars(banner, view));
    auto adView = banner->adView();
    const auto& page = adView->webView()->webView();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->isDescendantOfView(banner.get())) << "the page is drawn with the banner";
    EXPECT_TRUE(page->drawsTransparentBackground());
    auto layer = view->playerLayer();
    ASSERT_TRUE(waitFor([&] {
        return evaluateInAdView(adView, "document.getElementById('caption').textContent") == "Bars";
    }));
    // The page's picture first: the banner's is then drawn without turning
    // the main loop, which would move the clip on to another frame.
    ASSERT_TRUE(page->snapshotNow(5.0));
    const int frame = frameIndex(layer->displayedFrame());
    const platform::ImagePtr picture = banner->snapshotImage(1);
    ASSERT_EQ(frameIndex(layer->displayedFrame()), frame);
    ASSERT_TRUE(picture);
    const platform::Rect video = view->convertRectToView(layer->videoRect(), banner.get());
    expectBarsOfFrame(picture, video, frame);
    EXPECT_EQ(picture->pixelColor(150, static_cast<int>(video.minY() / 2))->alpha(), 0.0) << "nothing above the picture";
    // The caption, half-transparent black at the page's foot, below the picture.
    const auto caption = picture->pixelColor(150, 245);
    EXPECT_GT(caption->alpha(), 0.2);
    EXPECT_LT(caption->alpha(), 0.6);
}

} // namespace
