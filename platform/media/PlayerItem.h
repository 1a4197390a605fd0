#pragma once
// PlayerItem: one asset's presentation state, made to be played by a Player:
// status, duration, current time, buffering (likely to keep up, buffer full,
// buffer empty), the audio mix, and the video outputs that receive its
// decoded frames. The item decodes with GStreamer; it is prepared (opened
// and prerolled) when a player takes it, and plays while its player's rate
// is non-zero. At its end it posts PlayerItemDidPlayToEndTimeNotification
// (object: the item) on the default centre.
//
// Threading: main thread. The pipeline's reports reach the item through the
// main context of GLib, which the main run loop pumps; every state change
// and every notification happens on the main thread.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PlayerItemVideoOutput.h"
#include "platform/media/URLAsset.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";
inline constexpr const char* kPlayerItemFailedToPlayToEndTimeNotification =
    "AVPlayerItemFailedToPlayToEndTimeNotification";
// The error domain of the media framework's failures.
inline constexpr const char* kMediaErrorDomain = "AVFoundationErrorDomain";

enum class PlayerItemStatus { Unknown = 0, ReadyToPlay = 1, Failed = 2 };

struct AudioMixInputParameters {
    std::int32_t trackID = 0;
    float volume = 1.0f;  // from time zero
};
struct AudioMix {
    std::vector<AudioMixInputParameters> inputParameters;
};

class Player;
class PlayerItem;
using PlayerItemPtr = std::shared_ptr<PlayerItem>;

class PlayerItem : public Object {
public:
    // An item for a URL (through a new asset), or for an asset; nullptr URL
    // gives an item that fails when prepared.
    static PlayerItemPtr create(URLPtr url);
    static PlayerItemPtr createWithAsset(std::shared_ptr<URLAsset> asset);
    ~PlayerItem() override;

    const std::shared_ptr<URLAsset>& asset() const { return asset_; }
    PlayerItemStatus status() const { return status_; }
    const std::optional<Error>& error() const { return error_; }
    // Indefinite until the item knows its length.
    MediaTime duration() const { return duration_; }
    MediaTime currentTime() const;
    // The decoded picture size; zero until known.
    Size presentationSize() const { return presentationSize_; }
    bool isPlaybackLikelyToKeepUp() const { return likelyToKeepUp_; }
    bool isPlaybackBufferFull() const { return bufferFull_; }
    bool isPlaybackBufferEmpty() const { return bufferEmpty_; }

    // nullptr: full volume on every audio track.
    const std::shared_ptr<AudioMix>& audioMix() const { return audioMix_; }
    void setAudioMix(std::shared_ptr<AudioMix> mix);

    void addOutput(const std::shared_ptr<PlayerItemVideoOutput>& output);
    void removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output);
    std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs() const;

    std::string className() const override { return "AVPlayerItem"; }

    // ---- The player's side ----
    // Called with the name of each property that changed ("status",
    // "duration", "playbackLikelyToKeepUp", "playbackBufferFull",
    // "playbackBufferEmpty", "presentationSize").
    using ChangeHandler = std::function<void(const std::string& property)>;
    void setChangeHandler(ChangeHandler handler);
    // Called at the item's end before the end notification is posted, so that
    // the player has stopped when the notification's observers hear of it.
    using EndHandler = std::function<void()>;
    void setEndHandler(EndHandler handler);
    // The item's sound volume as its player sets it (0 when muted).
    void setOutputVolume(double volume);
    void setPlaying(bool playing);
    void seekToTime(const MediaTime& time);
    // Opens the asset and prerolls; once only.
    void prepare();

    struct Impl;
    explicit PlayerItem(std::shared_ptr<URLAsset> asset);

private:
    friend struct Impl;
    void setStatus(PlayerItemStatus status, std::optional<Error> error = {});
    void setDuration(MediaTime duration);
    void setBuffering(bool likelyToKeepUp, bool bufferFull, bool bufferEmpty);
    void setPresentationSize(Size size);
    void didPlayToEnd();
    void changed(const std::string& property);
    double effectiveVolume() const;

    const std::shared_ptr<URLAsset> asset_;
    std::unique_ptr<Impl> impl_;
    PlayerItemStatus status_ = PlayerItemStatus::Unknown;
    std::optional<Error> error_;
    MediaTime duration_ = MediaTime::indefinite();
    Size presentationSize_;
    bool likelyToKeepUp_ = false;
    bool bufferFull_ = false;
    bool bufferEmpty_ = true;
    std::shared_ptr<AudioMix> audioMix_;
    double outputVolume_ = 1.0;
    ChangeHandler changeHandler_;
    EndHandler endHandler_;
};

} // namespace platform
