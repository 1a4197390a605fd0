// The audio-video manager and the SDK's audio session, against the platform's
// audio session model: the delegate's callbacks in order, the app's saved
// state coming back, the app-managed path and reports in the wrong order.
#include "platform/foundation/UserDefaults.h"
#include "platform/services/AudioSession.h"
#include "sdk/startup/DVAMobileAds.h"
#include "sdk/video/DVAAudioSession.h"
#include "sdk/video/DVAAudioVideoManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using platform::AudioSession;

// A player whose volume, mute flag and rate a test sets directly, and which counts the play and
// pause calls made on it. Those calls also move the rate between 1 and 0, so the final rate tells
// which of them came last.
class FakePlayer : public platform::PlaybackControl {
public:
    FakePlayer(float volume, bool muted) : volume_(volume), muted_(muted) {}
    std::string className() const override { return "AVPlayer"; }
    float volume() const override { return volume_; }
    bool isMuted() const override { return muted_; }
    float rate() const override { return rate_; }
    void play() override {
        ++plays;
        rate_ = 1.0f;
    }
    void pause() override {
        ++pauses;
        rate_ = 0.0f;
    }
    float volume_;
    bool muted_;
    float rate_ = 0.0f;
    // The fixture's start and pause helpers write rate_ and leave these counters alone, so what
    // they count comes from the manager.
    int plays = 0;
    int pauses = 0;
};

// Puts every callback into one list under a short name, so that a test can compare the order of
// sound and video events and not only their number.
class RecordingDelegate : public DVAAudioVideoManagerDelegate {
public:
    void audioVideoManagerWillPlayVideo(const std::shared_ptr<DVAAudioVideoManager>&) override { events.push_back("video"); }
    void audioVideoManagerDidPauseAllVideo(const std::shared_ptr<DVAAudioVideoManager>&) override {
        events.push_back("pause-all");
    }
    void audioVideoManagerWillPlayAudio(const std::shared_ptr<DVAAudioVideoManager>&) override { events.push_back("audio"); }
    void audioVideoManagerDidStopPlayingAudio(const std::shared_ptr<DVAAudioVideoManager>&) override {
        events.push_back("stop-audio");
    }
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

// The platform's audio session and the SDK's are process-wide: each test
// starts from the device's defaults and an enabled SDK session with nothing
// saved, whatever the tests before it left.
class AudioSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        AudioSession::sharedInstance()->resetDeviceModel();
        auto session = DVAAudioSession::sharedInstance();
        // Disabling drops any state still saved, as ADisableForgetsTheSavedState shows; enabling
        // then gives the test a session with nothing to restore.
        session->disable();
        session->enable();
    }
};

// Drives the process's one manager with fake players while the app already has music on and a
// category, options and mode of its own. The helpers change a player's state and send the matching
// report; a test then looks at the delegate's events, the platform session and the player's
// counters.
class AudioVideoManagerTest : public AudioSessionTest {
protected:
    void SetUp() override {
        // The base has to run first: its reset of the platform session would wipe the app state
        // set below.
        AudioSessionTest::SetUp();
        // The app's own setup: background music, playback that ducks others, movie mode.
        session_->setCategoryWithOptions(platform::kAudioSessionCategoryPlayback,
                                         platform::kAudioSessionCategoryOptionDuckOthers);
        session_->setMode(platform::kAudioSessionModeMoviePlayback);
        session_->setOtherAudioPlaying(true);
        manager_ = DVAMobileAds::sharedInstance()->audioVideoManager();
        ASSERT_TRUE(manager_);
        manager_->setDelegate(delegate_);
    }
    // The manager is the process's one: every player a test started leaves
    // it as a released player would (paused), and the app's choices go back.
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp has failed, and then there may be no
        // manager to clean up.
        if (!manager_) return;
        // The delegate is taken away first so that the clean-up pauses are not recorded as events
        // of the test.
        manager_->setDelegate({});
        // Players the test has already paused are in the list too; a second pause report is
        // ignored, so they need no sorting out.
        for (const auto& player : started_) manager_->playerDidPauseVideo(player);
        started_.clear();
        manager_->setAudioSessionIsApplicationManaged(false);
        platform::UserDefaults::standard()->removeObjectForKey(kDVAPubUnmutedVideoAudioCategoryControlEnabledKey);
        // A count left above zero would make the next test's first video look like a second one,
        // and its "video" event would be missing.
        EXPECT_EQ(manager_->playingVideoCount(), 0u);
        EXPECT_EQ(manager_->soundVideoCount(), 0u);
    }

    // A player as the video player reports it: a start, then playing.
    std::shared_ptr<FakePlayer> start(float volume, bool muted) {
        auto player = std::make_shared<FakePlayer>(volume, muted);
        // The list keeps the player alive when a test drops its own pointer; the manager treats a
        // released player as paused.
        started_.push_back(player);
        // The volume and mute flag are settled before this report, as they decide whether sound is
        // announced; the rate rises only afterwards, because the report comes ahead of playback.
        manager_->playerWillStartPlayingVideo(player);
        player->rate_ = 1.0f;
        return player;
    }
    // Lets go of a player without a pause report.
    void release(std::shared_ptr<FakePlayer>& player) {
        // Both strong references have to go, the list's and the caller's. The parameter is a
        // reference, so the reset empties the test's own pointer.
        std::erase(started_, player);
        player.reset();
    }
    void mute(const std::shared_ptr<FakePlayer>& player) {
        // The flag changes before the report, so a manager that asks the player sees it muted
        // already.
        player->muted_ = true;
        manager_->playerDidStopPlayingSound(player);
    }
    void pause(const std::shared_ptr<FakePlayer>& player) {
        player->rate_ = 0.0f;
        manager_->playerDidPauseVideo(player);
    }
    // Compares with the category, options and mode given in SetUp, not with the device's defaults.
    // It also asks that no saved state remains, so it fails while a video still holds the session.
    void expectAppStateBack() {
        EXPECT_EQ(session_->category(), platform::kAudioSessionCategoryPlayback);
        EXPECT_EQ(session_->categoryOptions(), platform::kAudioSessionCategoryOptionDuckOthers);
        EXPECT_EQ(session_->mode(), platform::kAudioSessionModeMoviePlayback);
        EXPECT_FALSE(DVAAudioSession::sharedInstance()->audioSessionStateSaved());
    }

    std::shared_ptr<AudioSession> session_ = AudioSession::sharedInstance();
    std::shared_ptr<DVAAudioVideoManager> manager_;
    // The manager does not keep its delegate alive, so this pointer has to last as long as events
    // are expected.
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::vector<std::shared_ptr<FakePlayer>> started_;
};

TEST_F(AudioVideoManagerTest, TheManagerIsMadeOnceAndBelongsToMobileAds) {
    EXPECT_EQ(DVAMobileAds::sharedInstance()->audioVideoManager(), manager_);
    EXPECT_FALSE(manager_->audioSessionIsApplicationManaged());
    EXPECT_TRUE(DVAAudioSession::sharedInstance()->isEnabled());
}

TEST_F(AudioVideoManagerTest, AMutedVideoMixesWithTheMusicAndGivesTheAppItsStateBack) {
    // Full volume does not make a muted player audible: no "audio" event comes and the category is
    // the mixable one.
    auto player = start(1.0f, true);
    EXPECT_EQ(delegate_->events, (Events{"video"}));
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategoryAmbient);
    EXPECT_EQ(session_->mode(), platform::kAudioSessionModeDefault);
    EXPECT_TRUE(session_->isActive());
    EXPECT_TRUE(session_->isOtherAudioPlaying()) << "the music goes on";

    pause(player);
    EXPECT_EQ(delegate_->events, (Events{"video", "pause-all"}));
    expectAppStateBack();
    EXPECT_TRUE(session_->isOtherAudioPlaying());
    EXPECT_EQ(manager_->playingVideoCount(), 0u);
}

TEST_F(AudioVideoManagerTest, AnAudibleVideoTakesTheSessionAndTheLastStopReportsInOrder) {
    auto player = start(0.5f, false);
    EXPECT_EQ(delegate_->events, (Events{"audio", "video"})) << "sound is announced before the video";
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategorySoloAmbient);
    EXPECT_FALSE(session_->isOtherAudioPlaying()) << "an audible video stops the music";
    EXPECT_TRUE(DVAAudioSession::sharedInstance()->wasOtherAppAudioInterrupted());

    // One pause report ends both the sound and the video, and the sound's end is told first, as
    // its start was.
    pause(player);
    EXPECT_EQ(delegate_->events, (Events{"audio", "video", "stop-audio", "pause-all"}));
    expectAppStateBack();
    EXPECT_TRUE(session_->isOtherAudioPlaying()) << "the interrupted music may resume";
    EXPECT_EQ(player->plays, 0) << "a paused video is not started again";
    EXPECT_EQ(manager_->soundVideoCount(), 0u);
}

TEST_F(AudioVideoManagerTest, MutingTheOnlyVideoGivesTheSessionUpAndTheVideoPlaysOn) {
    auto player = start(1.0f, false);
    mute(player);
    // The manager's own short pause is not reported: there is no "pause-all" until the test pauses
    // the video.
    EXPECT_EQ(delegate_->events, (Events{"audio", "video", "stop-audio"}));
    // The rate goes from 1 to 0 with the pause and back to 1 with the play. In the other order the
    // counters would be the same, but the rate would end at 0 and the check below would fail.
    EXPECT_EQ(player->pauses, 1);
    EXPECT_EQ(player->plays, 1);
    EXPECT_GT(player->rate(), 0.0f);
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategoryAmbient);
    EXPECT_FALSE(session_->isActive()) << "given up so that the music may resume";
    EXPECT_TRUE(session_->isOtherAudioPlaying());

    pause(player);
    EXPECT_EQ(delegate_->events, (Events{"audio", "video", "stop-audio", "pause-all"}));
    expectAppStateBack();
}

TEST_F(AudioVideoManagerTest, WithoutInterruptedMusicMutingKeepsTheSessionActive) {
    // Undoes the music from SetUp, so the audible video has nothing to interrupt.
    session_->setOtherAudioPlaying(false);
    auto player = start(1.0f, false);
    mute(player);
    // The video is still restarted once; what differs from the test above is that the session
    // stays active.
    EXPECT_EQ(player->plays, 1);
    EXPECT_TRUE(session_->isActive()) << "nothing to resume: the session is not given up";
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategoryAmbient);
}

TEST_F(AudioVideoManagerTest, MutingOneOfTwoVideosLeavesTheSessionMixableWithoutPausing) {
    auto audible = start(1.0f, false);
    auto silent = start(1.0f, true);
    // The second video adds no event: "video" marks the first one to play, and a muted player
    // brings no sound.
    EXPECT_EQ(delegate_->events, (Events{"audio", "video"}));
    mute(audible);
    EXPECT_EQ(delegate_->events, (Events{"audio", "video", "stop-audio"}));
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategoryAmbient);
    // The counters only go up, so a sum of zero means that neither player was touched. The restart
    // seen with a single video does not happen while another one plays.
    EXPECT_EQ(audible->pauses + silent->pauses + audible->plays + silent->plays, 0);

    // This player is already muted, so its pause has no sound to end and adds no event.
    pause(audible);
    EXPECT_EQ(delegate_->events.back(), "stop-audio") << "one video still plays";
    pause(silent);
    EXPECT_EQ(delegate_->events.back(), "pause-all");
    expectAppStateBack();
}

TEST_F(AudioVideoManagerTest, AnUnmutedPlayingVideoTakesTheSessionAgain) {
    auto player = start(1.0f, true);
    player->muted_ = false;
    // The video was announced at its start, so only "audio" follows, and the category moves from
    // the mixable one to the exclusive one.
    manager_->playerWillStartPlayingSound(player);
    EXPECT_EQ(delegate_->events, (Events{"video", "audio"}));
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategorySoloAmbient);
    pause(player);
    expectAppStateBack() ;
}

TEST_F(AudioVideoManagerTest, AnAppManagedSessionWithCategoryControlIsLeftAlone) {
    // With this key set, the app keeps its session even for an audible video; the next test leaves
    // it unset and sees the session taken.
    platform::UserDefaults::standard()->setBoolForKey(true, kDVAPubUnmutedVideoAudioCategoryControlEnabledKey);
    manager_->setAudioSessionIsApplicationManaged(true);
    EXPECT_FALSE(DVAAudioSession::sharedInstance()->isEnabled());

    auto player = start(1.0f, false);
    EXPECT_EQ(delegate_->events, (Events{"audio", "video"})) << "the delegate still hears it";
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategoryPlayback);
    EXPECT_EQ(session_->mode(), platform::kAudioSessionModeMoviePlayback);
    EXPECT_TRUE(session_->isOtherAudioPlaying());

    mute(player);
    EXPECT_FALSE(DVAAudioSession::sharedInstance()->isEnabled());
    // The session was never taken, so muting has nothing to give up and the video is not
    // restarted.
    EXPECT_EQ(player->plays + player->pauses, 0);
    pause(player);
    EXPECT_EQ(delegate_->events, (Events{"audio", "video", "stop-audio", "pause-all"}));
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategoryPlayback);

    manager_->setAudioSessionIsApplicationManaged(false);
    EXPECT_TRUE(DVAAudioSession::sharedInstance()->isEnabled());
}

TEST_F(AudioVideoManagerTest, AnAppManagedSessionWithoutCategoryControlIsTakenForSoundThenGivenBack) {
    manager_->setAudioSessionIsApplicationManaged(true);
    auto player = start(1.0f, false);
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategorySoloAmbient) << "sound enables the session";
    // The app's state returns at the mute, not at the later pause. It has to be restored before
    // the session is disabled, because disabling forgets what was saved.
    mute(player);
    expectAppStateBack();
    EXPECT_FALSE(DVAAudioSession::sharedInstance()->isEnabled()) << "restored, then disabled again";
    EXPECT_EQ(player->plays + player->pauses, 0);
    pause(player);
    // The session is disabled by now, so the pause leaves the app's category as it is.
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategoryPlayback);
}

TEST_F(AudioVideoManagerTest, ReportsInTheWrongOrderAreIgnored) {
    auto stranger = std::make_shared<FakePlayer>(1.0f, false);
    // This player was never reported as started, so neither its pause nor its end of sound may
    // reach the delegate or the session.
    manager_->playerDidPauseVideo(stranger);
    manager_->playerDidStopPlayingSound(stranger);
    manager_->playerDidPauseVideo(nullptr);
    manager_->playerWillStartPlayingVideo(nullptr);
    EXPECT_TRUE(delegate_->events.empty());
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategoryPlayback);

    auto player = start(1.0f, false);
    manager_->playerWillStartPlayingVideo(player);
    manager_->playerWillStartPlayingSound(player);
    EXPECT_EQ(delegate_->events, (Events{"audio", "video"})) << "a second start changes nothing";
    EXPECT_EQ(manager_->playingVideoCount(), 1u);
    pause(player);
    // Only the first pause counts. The second one and the mute after it find a player that no
    // longer plays, so the event list ends with a single "pause-all".
    pause(player);
    mute(player);
    EXPECT_EQ(delegate_->events, (Events{"audio", "video", "stop-audio", "pause-all"}));
    expectAppStateBack();
}

TEST_F(AudioVideoManagerTest, APlayerReleasedWhilePlayingCountsAsPausedAtTheNextReport) {
    auto player = start(1.0f, false);
    release(player);
    // The release itself reports nothing; the manager notices it here. The first player gives
    // "audio" and "video", its late stop adds "stop-audio" and "pause-all", and only then does the
    // muted player add its own "video".
    auto next = start(1.0f, true);
    EXPECT_EQ(delegate_->events, (Events{"audio", "video", "stop-audio", "pause-all", "video"}));
    // One and not two: the released player has left the count.
    EXPECT_EQ(manager_->playingVideoCount(), 1u);
    EXPECT_EQ(manager_->soundVideoCount(), 0u);
    EXPECT_EQ(session_->category(), platform::kAudioSessionCategoryAmbient);
    pause(next);
    expectAppStateBack();
    EXPECT_EQ(delegate_->events.back(), "pause-all");
}

TEST_F(AudioVideoManagerTest, AReleasedDelegateHearsNothing) {
    // This was the last strong reference. The manager goes on without a delegate, and the session
    // is still taken and given back.
    delegate_.reset();
    auto player = start(1.0f, false);
    pause(player);
    expectAppStateBack();
}

TEST_F(AudioSessionTest, ADisabledSessionTouchesNeitherThePlatformNorTheSavedState) {
    auto platformSession = AudioSession::sharedInstance();
    // Neither setMixable value leads to this category, so a change made while disabled would show.
    platformSession->setCategory(platform::kAudioSessionCategoryRecord);
    auto session = DVAAudioSession::sharedInstance();
    session->disable();
    session->setMixable(false);
    session->setMixable(true);
    session->restoreState();
    session->resumeBackgroundAppAudioIfInterrupted();
    EXPECT_EQ(platformSession->category(), platform::kAudioSessionCategoryRecord);
    EXPECT_FALSE(platformSession->isActive());
    EXPECT_FALSE(session->audioSessionStateSaved());

    // Enabled again, the first change saves the state from before it, never a later one.
    session->enable();
    session->setMixable(true);
    session->setMixable(false);
    // The category went from Record to Ambient to SoloAmbient, and only Record was saved. Had the
    // second change saved again, the restore below would stop at Ambient.
    EXPECT_EQ(platformSession->category(), platform::kAudioSessionCategorySoloAmbient);
    session->restoreState();
    EXPECT_EQ(platformSession->category(), platform::kAudioSessionCategoryRecord);
    EXPECT_FALSE(session->audioSessionStateSaved());
    // Nothing saved: a second restore changes nothing.
    platformSession->setCategory(platform::kAudioSessionCategoryPlayback);
    session->restoreState();
    EXPECT_EQ(platformSession->category(), platform::kAudioSessionCategoryPlayback);
}

TEST_F(AudioSessionTest, ADisableForgetsTheSavedState) {
    auto platformSession = AudioSession::sharedInstance();
    platformSession->setCategory(platform::kAudioSessionCategoryRecord);
    auto session = DVAAudioSession::sharedInstance();
    // Saves Record and changes the category to Ambient, which is where it stays once the saved
    // state is gone.
    session->setMixable(true);
    ASSERT_TRUE(session->audioSessionStateSaved());
    session->disable();
    session->enable();
    session->restoreState();
    EXPECT_EQ(platformSession->category(), platform::kAudioSessionCategoryAmbient) << "nothing left to restore";
}

} // namespace
