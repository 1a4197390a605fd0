// The video player's volume and mute reports to the audio-video manager,
// the configuration that turns them off, the video size from its tracks,
// and the flat view's playback optimisation that swaps the player's item.
#include "platform/foundation/UserDefaults.h"
#include "platform/media/CaptureDevice.h"
#include "platform/testing/MediaClips.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Device.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/startup/DVAMobileAds.h"
#include "sdk/video/DVAAudioVideoManager.h"
#include "sdk/video/DVAVideoPlayer.h"
#include "sdk/video/DVAVideoPlayerView.h"

#include <gtest/gtest.h>

#include <cmath>

using platform::URL;

namespace {

// Turns the four manager callbacks overridden here into strings in one list, so a test can check
// which calls came and in what order with a single comparison.
class SoundRecorder : public DVAAudioVideoManagerDelegate {
public:
    void audioVideoManagerWillPlayAudio(const std::shared_ptr<DVAAudioVideoManager>&) override { events.push_back("audio"); }
    void audioVideoManagerDidStopPlayingAudio(const std::shared_ptr<DVAAudioVideoManager>&) override {
        events.push_back("stop-audio");
    }
    void audioVideoManagerWillPlayVideo(const std::shared_ptr<DVAAudioVideoManager>&) override { events.push_back("video"); }
    void audioVideoManagerDidPauseAllVideo(const std::shared_ptr<DVAAudioVideoManager>&) override {
        events.push_back("pause-all");
    }
    std::vector<std::string> events;
};

class VideoPlayerControlsTest : public ::testing::Test {
protected:
    // The manager belongs to the shared SDK instance, so it outlives each test; a fresh recorder
    // is put in as its delegate every time.
    void SetUp() override {
        manager_ = DVAMobileAds::sharedInstance()->audioVideoManager();
        ASSERT_TRUE(manager_);
        manager_->setDelegate(recorder_);
    }
    // Invalidating a player takes it out of the manager's counts. Without this, a player left
    // playing by one test would still be counted in the next one.
    void TearDown() override {
        for (const auto& player : players_) player->invalidate();
    }
    // Keeps each player in players_, which holds it alive after the caller's variable is gone and
    // lets TearDown invalidate it. A null configuration is passed on as it is.
    std::shared_ptr<DVAVideoPlayer> makePlayer(std::shared_ptr<DVAVideoConfiguration> configuration = nullptr) {
        auto player = DVAVideoPlayer::createWithAdView(nullptr, std::move(configuration));
        players_.push_back(player);
        return player;
    }
    std::shared_ptr<DVAAudioVideoManager> manager_;
    std::shared_ptr<SoundRecorder> recorder_ = std::make_shared<SoundRecorder>();
    std::vector<std::shared_ptr<DVAVideoPlayer>> players_;
};

} // namespace

TEST_F(VideoPlayerControlsTest, VolumeChangesAndTheirReports) {
    // Only the lower end is limited: -0.5 is stored as 0, while 1.5 is stored unchanged. The last
    // row shows that an audible volume on a player that isn't playing is stored but not reported.
    const struct {
        float volume;
        bool playing;
        float storedVolume;
        std::vector<std::string> reports;  // after the start of a silent play (at volume 0)
    } cases[] = {
        {-0.5f, true, 0.0f, {}},
        {0.0f, true, 0.0f, {}},  // the manager ignores a stop of a player that had no sound
        {0.5f, true, 0.5f, {"audio"}},
        {1.5f, true, 1.5f, {"audio"}},
        {0.5f, false, 0.5f, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        auto player = makePlayer();
        // The play starts silent, so the later setVolume is the only step in the row that can make
        // sound.
        player->setVolume(0);
        if (c.playing) player->playNativePlayer();
        // Drops the "video" report of the play just started and whatever the previous row's
        // closing pause and volume change recorded.
        recorder_->events.clear();
        player->setVolume(c.volume);
        EXPECT_EQ(player->volume(), c.storedVolume);
        EXPECT_EQ(player->player()->volume(), c.storedVolume);
        EXPECT_EQ(recorder_->events, c.reports);
        // A player counts as sounding only when it both plays and can be heard, which are the same
        // rows that expect an "audio" report.
        EXPECT_EQ(manager_->soundVideoCount(), c.reports.empty() ? 0u : 1u);
        player->pauseNativePlayer();
        // Also resets the shared count for the next row, because this player stays alive in
        // players_ until TearDown.
        player->setVolume(0);
        EXPECT_EQ(manager_->soundVideoCount(), 0u) << "volume 0 reports that the sound stopped";
    }
}

TEST_F(VideoPlayerControlsTest, MuteAndUnmuteReportTheSound) {
    auto player = makePlayer();
    // Muting comes before the play, so that the play reports "video" alone, without "audio".
    player->setMuted(true);
    player->playNativePlayer();
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"video"}));
    // Repeating the current state must add no report; the full list compared further down has
    // nothing between "video" and "audio".
    player->setMuted(true);
    EXPECT_TRUE(player->muted());
    EXPECT_TRUE(player->player()->isMuted());
    player->setMuted(false);
    EXPECT_EQ(manager_->soundVideoCount(), 1u);
    player->setMuted(true);
    EXPECT_EQ(manager_->soundVideoCount(), 0u);
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"video", "audio", "stop-audio"}));
    // The volume goes to 0 while the player is still muted, so that the unmute that follows finds
    // nothing audible to report.
    player->setVolume(0);
    player->setMuted(false);  // nothing to hear at volume 0
    EXPECT_EQ(manager_->soundVideoCount(), 0u);
}

TEST_F(VideoPlayerControlsTest, ReportingIsOffByConfigurationDefaultsFlagOrOldSystem) {
    auto defaults = platform::UserDefaults::standard();
    // The first row is the control with reporting on; each other row changes exactly one
    // condition, so each is shown to be enough by itself.
    const struct {
        const char* name;
        bool configurationDisabled;
        bool defaultsFlag;
        const char* systemVersion;
        bool reports;
    } cases[] = {
        {"on", false, false, "9.3", true},
        {"configuration", true, false, "9.3", false},
        {"defaults flag", false, true, "9.3", false},
        {"old system", false, false, "6.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Device::currentDevice()->setSystemVersion(c.systemVersion);
        // DVADevice refreshes its own version properties here, so this has to follow
        // setSystemVersion; in the other order the row would run with the previous row's version.
        DVADevice::sharedInstance()->updateOperatingSystemVersionProperties();
        // The flag is written before the configuration and the player exist, and cleared in the
        // other rows so that it doesn't leak from one to the next.
        if (c.defaultsFlag) defaults->setBoolForKey(true, kDVAPlayerToVideoManagerReportingDisabledKey);
        else defaults->removeObjectForKey(kDVAPlayerToVideoManagerReportingDisabledKey);
        auto configuration = DVAVideoConfiguration::create();
        configuration->setPlayerToVideoManagerReportingDisabled(c.configurationDisabled);
        // The getter gives the combined answer, not just the value set above: in the "defaults
        // flag" row false is set and true comes back.
        EXPECT_EQ(configuration->playerToVideoManagerReportingDisabled(), !c.reports);
        auto player = makePlayer(configuration);
        player->playNativePlayer();
        EXPECT_EQ(manager_->playingVideoCount(), c.reports ? 1u : 0u);
        player->pauseNativePlayer();
        EXPECT_EQ(manager_->playingVideoCount(), 0u);
    }
    // Defaults and the device version are shared by the whole process, so both are put back for
    // the tests that follow.
    defaults->removeObjectForKey(kDVAPlayerToVideoManagerReportingDisabledKey);
    platform::Device::currentDevice()->setSystemVersion("9.3");
    DVADevice::sharedInstance()->updateOperatingSystemVersionProperties();
}

TEST_F(VideoPlayerControlsTest, WithoutAnItemTheVideoSizeIsUnknown) {
    auto player = makePlayer();
    // A size of -1 by -1 stands for "no item", which keeps it apart from a real size of zero.
    EXPECT_EQ(player->videoSize(), (platform::Size{-1, -1}));
}

namespace {

// A player with an item of a real clip, paused.
struct Stage {
    // The player's member initializer has already run when this body starts, so there is a player
    // to take the item.
    Stage() {
        const auto path = platform::testing::makeClip({.frames = 5, .audio = false});
        item = platform::PlayerItem::create(URL::fileURL(path));
        player->replaceCurrentItemWithPlayerItem(item);
    }
    platform::PlayerPtr player = platform::Player::create();
    platform::PlayerItemPtr item;
};

} // namespace

TEST(VideoPlayerView, ShowsThePlayerInALayerThatFollowsItsBounds) {
    Stage stage;
    auto view = DVAVideoPlayerView::createWithFrame({0, 0, 320, 180});
    view->setUpWithPlayer(stage.player);
    auto layer = view->playerLayer();
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->player(), stage.player);
    EXPECT_EQ(layer->videoGravity(), platform::kLayerVideoGravityResizeAspect);
    EXPECT_EQ(layer->frame(), (platform::Rect{0, 0, 320, 180}));
    EXPECT_EQ(layer->superlayer(), view->layer());
    EXPECT_EQ(view->playerItem(), stage.item);
    // The view moves to (10, 10), but the layer's frame is in the view's own coordinates: its
    // origin stays at 0 and only the size follows.
    view->setFrame({10, 10, 200, 100});
    EXPECT_EQ(layer->frame(), (platform::Rect{0, 0, 200, 100}));

    view->setUpWithPlayer(stage.player);
    EXPECT_EQ(view->playerLayer(), layer) << "the same player changes nothing";
    // A second player forces a new layer. The local variable still refers to the first one, so the
    // test can see that it was detached.
    Stage other;
    view->setUpWithPlayer(other.player);
    EXPECT_FALSE(layer->superlayer()) << "the old layer leaves";
    EXPECT_EQ(view->layer()->sublayers().size(), 1u);
    EXPECT_EQ(view->playerItem(), other.item);
}

TEST(VideoPlayerView, APausedAdOutOfSightGivesItsItemUpAndTakesItBack) {
    // The item is given up only when the optimisation is enabled, the core hasn't turned it off
    // and the player is paused; each later row breaks one of these conditions.
    const struct {
        const char* name;
        bool enabled;
        bool disabledByCore;
        bool playing;
        bool keepsItemWhenHidden;
    } cases[] = {
        {"paused", true, false, false, false},
        {"playing", true, false, true, true},
        {"not enabled", false, false, false, true},
        {"turned off by the SDK core", true, true, false, true},
    };
    auto defaults = platform::UserDefaults::standard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.disabledByCore) defaults->setBoolForKey(true, kDVAVideoPlaybackOptimizationDisabledKey);
        else defaults->removeObjectForKey(kDVAVideoPlaybackOptimizationDisabledKey);
        Stage stage;
        auto view = DVAVideoPlayerView::create();
        view->setUpWithPlayer(stage.player);
        if (c.enabled) view->enableVideoPlaybackOptimization();
        if (c.playing) stage.player->play();
        view->optimizeVideoForAdVisibility(false);
        EXPECT_EQ(stage.player->currentItem() == stage.item, c.keepsItemWhenHidden);
        // In the rows that kept their item this call must change nothing; in the "paused" row it
        // must restore the very same item object.
        view->optimizeVideoForAdVisibility(true);
        EXPECT_EQ(stage.player->currentItem(), stage.item) << "back in sight, the item is back";

        // What a "play" command does while hidden: off, reset, play, on.
        view->optimizeVideoForAdVisibility(false);
        view->disableVideoPlaybackOptimization();
        // In the "paused" row the item is gone at this point, and the reset has to return it while
        // the ad is still hidden, or the play below would have nothing to show.
        view->resetVideoPlaybackOptimization();
        EXPECT_EQ(stage.player->currentItem(), stage.item);
        stage.player->play();
        // This enables the optimisation in the "not enabled" row too, so there the last check
        // passes because the player is playing. Enabling after the play keeps the item from being
        // taken in between.
        view->enableVideoPlaybackOptimization();
        view->optimizeVideoForAdVisibility(false);
        EXPECT_EQ(stage.player->currentItem(), stage.item) << "a playing ad keeps its item";
        stage.player->pause();
    }
    defaults->removeObjectForKey(kDVAVideoPlaybackOptimizationDisabledKey);
}
