/*
 * Relays the publisher's video commands to the ad's page and passes the end of playback to the
 * delegate. Each command becomes a small dictionary with an "action" and leaves through
 * postCommand.
 */
#include "sdk/video/DVAAdViewVideoController.h"

#include "platform/dispatch/DispatchQueue.h"

namespace {
constexpr const char* kDVAPublisherVideoCommandEvent = "pubVideoCmd";
}

std::shared_ptr<DVAAdViewVideoController> DVAAdViewVideoController::createWithAdView(
    const std::shared_ptr<DVAVideoHosting>& adView) {
    return std::shared_ptr<DVAAdViewVideoController>(new DVAAdViewVideoController(adView));
}

void DVAAdViewVideoController::setVideoPlaybackState(std::uint32_t state) {
    if (state == videoPlaybackState_) return;
    // Stored before the delegate is called, so a delegate that reads the state sees ended. Reports
    // of 4, 4 notify once; 4, 1, 4 notify twice.
    videoPlaybackState_ = state;
    if (state != kDVAVideoPlaybackStateEnded) return;
    if (auto delegate = this->delegate())
        delegate->adViewVideoControllerDidEndVideoPlayback(
            std::static_pointer_cast<DVAAdViewVideoController>(shared_from_this()));
}

void DVAAdViewVideoController::play() { postCommand(platform::Dictionary{{"action", "play"}}); }

void DVAAdViewVideoController::pause() { postCommand(platform::Dictionary{{"action", "pause"}}); }

void DVAAdViewVideoController::setMute(bool mute) {
    postCommand(platform::Dictionary{{"action", mute ? "mute" : "unmute"}});
}

void DVAAdViewVideoController::setStartMuted(bool startMuted) {
    startMuted_ = startMuted;
    postCommand(platform::Dictionary{{"action", "initialState"}, {"muteStart", startMuted ? "1" : "0"}});
}

void DVAAdViewVideoController::postCommand(platform::Dictionary data) {
    // Captures the weak pointer and not this, so a queued command keeps neither the controller nor
    // the ad view alive.
    platform::DispatchQueue::main()->async([adView = adView_, data = std::move(data)] {
        if (auto view = adView.lock()) view->postJSNotificationUserInfo(kDVAPublisherVideoCommandEvent, data);
    });
}
