#pragma once
// DVAMobileAds: the class an app may call to configure the SDK as a whole.
// This section holds the application's audio volume and mute state for ads;
// each change posts kDVAMobileAdsApplicationVolumeDidChangeNotification.
#include "platform/runtime/Object.h"

#include <memory>
#include <mutex>

inline constexpr const char* kDVAMobileAdsApplicationVolumeDidChangeNotification =
    "DVAMobileAdsApplicationVolumeDidChangeNotification";

class DVAMobileAds : public platform::Object {
public:
    static std::shared_ptr<DVAMobileAds> sharedInstance();

    // Stored as given; a change posts the notification with this object.
    void setApplicationVolume(float volume);
    // The stored volume limited to 0...1.
    float clampedApplicationVolume() const;
    void setApplicationMuted(bool muted);

    float applicationVolume() const;
    bool applicationMuted() const;

private:
    DVAMobileAds() = default;
    void postVolumeChange();

    mutable std::mutex mutex_;
    bool applicationMuted_ = false;
    float applicationVolume_ = 1.0f;
};
