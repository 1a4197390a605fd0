#pragma once
// AudioSession: the app's audio session, modelled in memory: the system
// output volume, the current route's outputs, whether another app plays
// audio and the hint that secondary audio should be silenced. Every value is
// settable from tests; reads are safe from any thread.
#include "platform/runtime/Object.h"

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

    // ---- Device model ----
    void setOutputVolume(float volume);  // clamped to 0...1
    void setCurrentRouteOutputs(std::optional<std::vector<AudioSessionPortDescription>> outputs);
    void setOtherAudioPlaying(bool playing);
    void setSecondaryAudioShouldBeSilencedHint(bool hint);
    // Volume 1, the built-in speaker, nothing else playing.
    void resetDeviceModel();

    AudioSession();

private:
    mutable std::mutex mutex_;
    float volume_ = 1.0f;
    std::optional<std::vector<AudioSessionPortDescription>> outputs_;
    bool otherAudioPlaying_ = false;
    bool silenceHint_ = false;
};

} // namespace platform
