/*
 * Follows which ad players are playing and which are audible, and changes the audio session when a
 * set gains its first member or loses its last. A start report puts the player into its set, then
 * calls the delegate and DVAAudioSession as needed; pause and silence reports go through
 * didPauseVideo and didStopPlayingSound, which undo this. Each report first clears out released
 * players, so that they do not distort the set sizes on which these decisions rest.
 */
#include "sdk/video/DVAAudioVideoManager.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/video/DVAAudioSession.h"

std::shared_ptr<DVAAudioVideoManager> DVAAudioVideoManager::create() {
    if (!DVADevice::sharedInstance()->isOSAtLeastMajorMinorPatch(7, 0, 0)) return nullptr;
    return std::shared_ptr<DVAAudioVideoManager>(new DVAAudioVideoManager());
}

std::shared_ptr<DVAAudioVideoManager> DVAAudioVideoManager::sharedInstance() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance = new std::shared_ptr<DVAAudioVideoManager>(create());
    return *instance;
}

DVAAudioVideoManager::DVAAudioVideoManager() { setAudioSessionIsApplicationManaged(false); }

void DVAAudioVideoManager::setAudioSessionIsApplicationManaged(bool managed) {
    audioSessionIsApplicationManaged_ = managed;
    if (managed) DVAAudioSession::sharedInstance()->disable();
    else DVAAudioSession::sharedInstance()->enable();
}

void DVAAudioVideoManager::playerWillStartPlayingVideo(const Player& player) {
    platform::assertIsMainThread();
    if (!player) return;
    dropReleasedPlayers();
    if (playingVideos_.contains(player)) return;
    // Sound is recorded first, so for an audible player the last test below finds soundVideos_
    // filled and does not switch the session back to mixable.
    if (player->volume() != 0.0f && !player->isMuted()) playerWillStartPlayingSound(player);
    playingVideos_.insert(player);
    if (playingVideos_.size() != 1) return;
    if (auto observer = delegate()) observer->audioVideoManagerWillPlayVideo(self());
    // A silent video mixes with other apps' audio.
    if (playingVideos_.size() == 1 && soundVideos_.empty()) DVAAudioSession::sharedInstance()->setMixable(true);
}

void DVAAudioVideoManager::playerDidPauseVideo(const Player& player) {
    platform::assertIsMainThread();
    if (!player) return;
    dropReleasedPlayers();
    didPauseVideo(player);
}

void DVAAudioVideoManager::playerWillStartPlayingSound(const Player& player) {
    platform::assertIsMainThread();
    if (!player) return;
    dropReleasedPlayers();
    if (soundVideos_.contains(player)) return;
    soundVideos_.insert(player);
    if (soundVideos_.size() != 1) return;
    if (auto observer = delegate()) observer->audioVideoManagerWillPlayAudio(self());
    const bool publisherControlsCategory =
        platform::UserDefaults::standard()->boolForKey(kDVAPubUnmutedVideoAudioCategoryControlEnabledKey) &&
        audioSessionIsApplicationManaged_;
    if (publisherControlsCategory) return;
    // An audible video takes the session and stops other apps' audio.
    auto session = DVAAudioSession::sharedInstance();
    // When the app manages the session it has been disabled, and setMixable would do nothing
    // without this call. updateAudioSessionAfterAllVideoStopPlayingSound disables it again.
    session->enable();
    session->setMixable(false);
}

void DVAAudioVideoManager::playerDidStopPlayingSound(const Player& player) {
    platform::assertIsMainThread();
    if (!player) return;
    dropReleasedPlayers();
    didStopPlayingSound(player);
}

void DVAAudioVideoManager::didPauseVideo(const std::weak_ptr<platform::PlaybackControl>& player) {
    if (!playingVideos_.contains(player)) return;
    // Sound stops while the player is still in playingVideos_. With that set already empty, the
    // step that lets interrupted audio resume would be skipped, and restoreState would then clear
    // the note of it.
    didStopPlayingSound(player);
    playingVideos_.erase(player);
    if (!playingVideos_.empty()) return;
    DVAAudioSession::sharedInstance()->restoreState();
    if (auto observer = delegate()) observer->audioVideoManagerDidPauseAllVideo(self());
}

void DVAAudioVideoManager::didStopPlayingSound(const std::weak_ptr<platform::PlaybackControl>& player) {
    if (!soundVideos_.contains(player)) return;
    soundVideos_.erase(player);
    if (!soundVideos_.empty()) return;
    updateAudioSessionAfterAllVideoStopPlayingSound();
    if (auto observer = delegate()) observer->audioVideoManagerDidStopPlayingAudio(self());
}

void DVAAudioVideoManager::updateAudioSessionAfterAllVideoStopPlayingSound() {
    auto session = DVAAudioSession::sharedInstance();
    if (audioSessionIsApplicationManaged_) {
        session->restoreState();
        session->disable();
        return;
    }
    // With A audible and B silent, muting A leaves two playing videos, so the session only turns
    // mixable; with A alone it is also given up.
    if (!playingVideos_.empty()) session->setMixable(true);
    if (playingVideos_.size() != 1) return;
    // The only video is paused while the session is given up, so that the
    // audio it interrupted may resume, then plays on.
    auto only = playingVideos_.begin()->lock();
    if (!only) return;
    // Read before pause(), which brings the rate to 0; a player that was already paused gives 0
    // here and is not started again.
    const float rate = only->rate();
    only->pause();
    session->resumeBackgroundAppAudioIfInterrupted();
    if (rate > 0.0f) only->play();
}

void DVAAudioVideoManager::dropReleasedPlayers() {
    // Collected first because didPauseVideo and didStopPlayingSound erase from the sets walked
    // here. Expired pointers can still be found in them, since owner_less compares owners and not
    // objects.
    std::vector<std::weak_ptr<platform::PlaybackControl>> released;
    for (const auto& player : playingVideos_)
        if (player.expired()) released.push_back(player);
    // A player in both sets is listed once, through playingVideos_, and didPauseVideo takes it out
    // of both.
    for (const auto& player : soundVideos_)
        if (player.expired() && !playingVideos_.contains(player)) released.push_back(player);
    for (const auto& player : released) {
        if (playingVideos_.contains(player)) didPauseVideo(player);
        else didStopPlayingSound(player);
    }
}
