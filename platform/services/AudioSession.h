#pragma once
// AudioSession: the app's audio session, modelled in memory: the system
// output volume, the current route's outputs, whether another app plays
// audio and the hint that secondary audio should be silenced, and the app's
// category, mode, category options and activation. Activating a category
// that does not mix (anything but ambient) interrupts another app's audio;
// deactivating with kAudioSessionSetActiveOptionNotifyOthersOnDeactivation
// lets it resume. Every value is settable from tests; any thread.
#include "platform/runtime/Object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kAudioSessionClassName = "AVAudioSession";

// The platform's output port types.
inline constexpr const char* kAudioSessionPortLineOut = "LineOut";
inline constexpr const char* kAudioSessionPortHeadphones = "Headphones";
inline constexpr const char* kAudioSessionPortBluetoothA2DP = "BluetoothA2DPOutput";
inline constexpr const char* kAudioSessionPortBuiltInReceiver = "Receiver";
inline constexpr const char* kAudioSessionPortBuiltInSpeaker = "Speaker";
inline constexpr const char* kAudioSessionPortHDMI = "HDMIOutput";
inline constexpr const char* kAudioSessionPortAirPlay = "AirPlay";

// Categories and the mode the SDK uses.
inline constexpr const char* kAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline constexpr const char* kAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr const char* kAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* kAudioSessionCategoryRecord = "AVAudioSessionCategoryRecord";
inline constexpr const char* kAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
inline constexpr const char* kAudioSessionModeDefault = "AVAudioSessionModeDefault";
inline constexpr const char* kAudioSessionModeMoviePlayback = "AVAudioSessionModeMoviePlayback";
// Category options (bits).
inline constexpr std::uint32_t kAudioSessionCategoryOptionMixWithOthers = 0x1;
inline constexpr std::uint32_t kAudioSessionCategoryOptionDuckOthers = 0x2;
// setActive options.
inline constexpr std::uint32_t kAudioSessionSetActiveOptionNotifyOthersOnDeactivation = 1;

// One output of a route: its type (one of the port types above, or another
// text; missing for a damaged description) and its human-readable name.
struct AudioSessionPortDescription {
    std::optional<std::string> portType;
    std::string portName;
};

class AudioSession : public Object {
public:
    static std::shared_ptr<AudioSession> sharedInstance();

    std::string className() const override { return kAudioSessionClassName; }

    // 0 to 1.
    float outputVolume() const;
    // The outputs of the current route, in route order; nullopt when there is no route.
    std::optional<std::vector<AudioSessionPortDescription>> currentRouteOutputs() const;
    bool isOtherAudioPlaying() const;
    bool secondaryAudioShouldBeSilencedHint() const;

    // ---- The app's session (the calls succeed; errors stay empty) ----
    std::string category() const;
    std::string mode() const;
    std::uint32_t categoryOptions() const;
    bool isActive() const;
    bool setCategory(const std::string& category, std::string* error = nullptr);
    bool setCategoryWithOptions(const std::string& category, std::uint32_t options, std::string* error = nullptr);
    bool setMode(const std::string& mode, std::string* error = nullptr);
    bool setActive(bool active, std::uint32_t options = 0, std::string* error = nullptr);

    // ---- Device model ----
    void setOutputVolume(float volume);  // clamped to 0...1
    void setCurrentRouteOutputs(std::optional<std::vector<AudioSessionPortDescription>> outputs);
    void setOtherAudioPlaying(bool playing);
    void setSecondaryAudioShouldBeSilencedHint(bool hint);
    // Volume 1, the built-in speaker, nothing else playing, solo ambient in the default mode, inactive.
    void resetDeviceModel();

    AudioSession();

private:
    mutable std::mutex mutex_;
    float volume_ = 1.0f;
    std::optional<std::vector<AudioSessionPortDescription>> outputs_;
    bool otherAudioPlaying_ = false;
    bool silenceHint_ = false;
    std::string category_ = kAudioSessionCategorySoloAmbient;
    std::string mode_ = kAudioSessionModeDefault;
    std::uint32_t options_ = 0;
    bool active_ = false;
    // Another app's audio stopped by this session's activation; it resumes when notified.
    bool otherAudioInterrupted_ = false;
};

} // namespace platform
