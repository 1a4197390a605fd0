#include "platform/services/AudioSession.h"

#include "platform/runtime/ClassRegistry.h"

#include <algorithm>

namespace platform {

namespace {

ClassRegistration registration{{kAudioSessionClassName, "NSObject", {}, {}, {"secondaryAudioShouldBeSilencedHint"}}};

std::vector<AudioSessionPortDescription> builtInSpeaker() { return {{kAudioSessionPortBuiltInSpeaker, "Speaker"}}; }

} // namespace

AudioSession::AudioSession() : outputs_(builtInSpeaker()) {}

std::shared_ptr<AudioSession> AudioSession::sharedInstance() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance = new std::shared_ptr<AudioSession>(std::make_shared<AudioSession>());
    return *instance;
}

float AudioSession::outputVolume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

std::optional<std::vector<AudioSessionPortDescription>> AudioSession::currentRouteOutputs() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

bool AudioSession::isOtherAudioPlaying() const {
    std::lock_guard lock(mutex_);
    return otherAudioPlaying_;
}

bool AudioSession::secondaryAudioShouldBeSilencedHint() const {
    std::lock_guard lock(mutex_);
    return silenceHint_;
}

void AudioSession::setOutputVolume(float volume) {
    std::lock_guard lock(mutex_);
    volume_ = std::clamp(volume, 0.0f, 1.0f);
}

void AudioSession::setCurrentRouteOutputs(std::optional<std::vector<AudioSessionPortDescription>> outputs) {
    std::lock_guard lock(mutex_);
    outputs_ = std::move(outputs);
}

void AudioSession::setOtherAudioPlaying(bool playing) {
    std::lock_guard lock(mutex_);
    otherAudioPlaying_ = playing;
}

void AudioSession::setSecondaryAudioShouldBeSilencedHint(bool hint) {
    std::lock_guard lock(mutex_);
    silenceHint_ = hint;
}

void AudioSession::resetDeviceModel() {
    std::lock_guard lock(mutex_);
    volume_ = 1.0f;
    outputs_ = builtInSpeaker();
    otherAudioPlaying_ = false;
    silenceHint_ = false;
}

} // namespace platform
