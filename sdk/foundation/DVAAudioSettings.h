#pragma once
// DVAAudioSettings: the application's audio volume and mute state for ads, as
// the publisher sets them through DVAMobileAds, which forwards here and posts
// kDVAMobileAdsApplicationVolumeDidChangeNotification (with the DVAMobileAds
// object) after each change. The ad views, slots, video players and the device
// parameters read them here. Any thread.
#include "platform/dispatch/Mutex.h"

#include <memory>

inline constexpr const char* kDVAMobileAdsApplicationVolumeDidChangeNotification =
    "DVAMobileAdsApplicationVolumeDidChangeNotification";

class DVAAudioSettings {
public:
    static std::shared_ptr<DVAAudioSettings> sharedInstance();

    // Stored as given (a volume that is not finite is ignored); true when the
    // value changed.
    bool setApplicationVolume(float volume);
    bool setApplicationMuted(bool muted);
    float applicationVolume() const;
    // The stored volume limited to 0...1.
    float clampedApplicationVolume() const;
    bool applicationMuted() const;

private:
    DVAAudioSettings() = default;

    mutable platform::Mutex mutex_;
    bool applicationMuted_ GUARDED_BY(mutex_) = false;
    float applicationVolume_ GUARDED_BY(mutex_) = 1.0f;
};
