// The slot's audio part: whether a full-screen ad may change the audio
// session's category, and the "volume" event that tells the ad's page the
// app's and the device's audio state.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Value.h"
#include "sdk/foundation/DVAAudioSettings.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/request/DVASlot.h"
#include "sdk/video/DVAAudioVideoManager.h"

// Puts two audio questions to the slot's owner and sends the page a "volume" event with the
// current audio state. Without an owner, or without an answer, the category change is allowed and
// video event reports stay on. postVolumeNotification moves itself to the main thread, updates the
// device's values and then builds the payload from them.
void DVALinkSlotAudioCategory() {}

bool DVASlot::shouldChangeAudioSessionCategoryTo(const std::string& category) {
    auto owner = slotDelegate();
    if (!owner) return true;
    return owner->slotShouldChangeAudioSessionCategoryTo(selfSlot(), category).value_or(true);
}

bool DVASlot::shouldDisableVideoEventReportToAudioVideoManager() {
    auto owner = slotDelegate();
    if (!owner) return false;
    return owner
        ->slotShouldDisableVideoEventReportToAudioVideoManager(selfSlot(),
                                                               DVAAudioVideoManager::sharedInstance())
        .value_or(false);
}

void DVASlot::applicationVolumeDidChange() { postVolumeNotification(); }

void DVASlot::postVolumeNotification() {
    if (!platform::RunLoop::isMainThread()) {
        // Held weakly, so a queued notification does not keep the slot alive and is dropped once
        // the slot is gone.
        std::weak_ptr<DVASlot> weakSelf = selfSlot();
        platform::DispatchQueue::main()->async([weakSelf] {
            if (auto slot = weakSelf.lock()) slot->postVolumeNotification();
        });
        return;
    }
    // Has to come before the payload is built, which reads its values from the same device object.
    DVADevice::sharedInstance()->updateDynamicParameters();
    if (adView_) adView_->postJSNotificationUserInfo("volume", volumeNotificationUserInfo());
}

platform::Dictionary DVASlot::volumeNotificationUserInfo() const {
    auto device = DVADevice::sharedInstance();
    auto audio = DVAAudioSettings::sharedInstance();
    platform::Array portNames;
    // Without known ports the list is sent empty rather than left out.
    for (const std::string& name : device->audioRoutePortNames().value_or(std::vector<std::string>{}))
        portNames.push_back(platform::Value(name));
    platform::Dictionary event;
    event.set("app_volume", platform::Value(static_cast<double>(audio->clampedApplicationVolume())));
    // Sent as the string "1" or "0", while is_other_audio_playing below is a number; the page
    // receives different types.
    event.set("app_muted", platform::Value(std::string(audio->applicationMuted() ? "1" : "0")));
    event.set("device_volume", platform::Value(static_cast<double>(device->audioVolume())));
    event.set("port_names", platform::Value(std::move(portNames)));
    event.set("is_other_audio_playing", platform::Value(static_cast<std::int64_t>(device->isOtherAudioPlaying() ? 1 : 0)));
    // Left out when the device gives no value, so the page can tell unknown from 0.
    if (auto hint = device->shouldSilenceAudioValue())
        event.set("should_silence_audio", platform::Value(static_cast<std::int64_t>(*hint ? 1 : 0)));
    return event;
}
