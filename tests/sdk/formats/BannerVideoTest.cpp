// A video banner end to end: the reference servers' video creative drives the
// SDK's native player under its page with a real clip, reports the video to
// the banner's video controller, hears the publisher's commands, and the end
// of playback reaches the publisher's delegate through the banner's
// controller.
#include "tests/sdk/core/BridgeTestSupport.h"

#include "platform/foundation/JSON.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/MediaClips.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/formats/DVABannerView.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAUIKitWebView.h"
#include "sdk/render/DVAWebKitWebView.h"
#include "sdk/video/DVAAdViewVideoController.h"
#include "sdk/video/DVAVideoController.h"
#include "sdk/video/DVAVideoPlayerView.h"

#include <gtest/gtest.h>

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

} // namespace
