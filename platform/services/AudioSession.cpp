/*
 * Models an audio session as a set of fields behind one mutex, which each getter and setter takes
 * for a single access. The category and its options matter later, when setActive uses them to
 * decide whether other audio must stop. That decision and the matching resume are linked by a flag
 * recording that this session caused the interruption.
 */
#include "platform/services/AudioSession.h"

#include "platform/runtime/ClassRegistry.h"

#include <algorithm>

namespace platform {

namespace {

ClassRegistration audioSessionRegistration{{kAudioSessionClassName, "NSObject", {}, {}, {"secondaryAudioShouldBeSilencedHint"}}};

std::vector<AudioSessionPortDescription> builtInSpeaker() { return {{kAudioSessionPortBuiltInSpeaker, "Speaker"}}; }

} // namespace

// Without this initialiser the outputs would start as nullopt, which means no route at all.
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
    // An explicit change replaces whatever an earlier activation did, so a later notifying
    // deactivation must not restart audio that was switched off here.
    otherAudioInterrupted_ = false;
}

void AudioSession::setSecondaryAudioShouldBeSilencedHint(bool hint) {
    std::lock_guard lock(mutex_);
    silenceHint_ = hint;
}

std::string AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

std::string AudioSession::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

std::uint32_t AudioSession::categoryOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool AudioSession::setCategory(const std::string& category, std::string* error) {
    // Passing 0 also drops options set earlier, so a previous mix-with-others choice does not
    // survive a plain category change.
    return setCategoryWithOptions(category, 0, error);
}

bool AudioSession::setCategoryWithOptions(const std::string& category, std::uint32_t options, std::string* error) {
    if (error) error->clear();
    std::lock_guard lock(mutex_);
    category_ = category;
    options_ = options;
    return true;
}

bool AudioSession::setMode(const std::string& mode, std::string* error) {
    if (error) error->clear();
    std::lock_guard lock(mutex_);
    mode_ = mode;
    return true;
}

// Example with the playback category, no category options and other audio playing: setActive(true)
// stops that audio and sets the interrupted flag; setActive(false, 1) then starts it again and
// clears the flag. Deactivating with options 0 leaves the flag set, so a later notifying
// deactivation can still resume the audio.
bool AudioSession::setActive(bool active, std::uint32_t options, std::string* error) {
    if (error) error->clear();
    std::lock_guard lock(mutex_);
    active_ = active;
    // This reads the stored category options, not the options argument, which is about notifying.
    // Mixing is judged at activation: changing the category of an active session interrupts
    // nothing until setActive(true) is called again.
    const bool mixes = category_ == kAudioSessionCategoryAmbient || (options_ & kAudioSessionCategoryOptionMixWithOthers);
    if (active && !mixes && otherAudioPlaying_) {
        otherAudioPlaying_ = false;
        otherAudioInterrupted_ = true;
    } else if (!active && (options & kAudioSessionSetActiveOptionNotifyOthersOnDeactivation) && otherAudioInterrupted_) {
        otherAudioPlaying_ = true;
        otherAudioInterrupted_ = false;
    }
    return true;
}

void AudioSession::resetDeviceModel() {
    // The fields are assigned directly because the setters lock this same non-recursive mutex and
    // would deadlock.
    std::lock_guard lock(mutex_);
    volume_ = 1.0f;
    outputs_ = builtInSpeaker();
    otherAudioPlaying_ = false;
    silenceHint_ = false;
    category_ = kAudioSessionCategorySoloAmbient;
    mode_ = kAudioSessionModeDefault;
    options_ = 0;
    active_ = false;
    otherAudioInterrupted_ = false;
}

} // namespace platform
