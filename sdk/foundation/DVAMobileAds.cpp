#include "sdk/foundation/DVAMobileAds.h"

#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

std::shared_ptr<DVAMobileAds> DVAMobileAds::sharedInstance() {
    static std::shared_ptr<DVAMobileAds> instance(new DVAMobileAds());
    return instance;
}

void DVAMobileAds::setApplicationVolume(float volume) {
    {
        std::lock_guard lock(mutex_);
        if (applicationVolume_ == volume) return;
        applicationVolume_ = volume;
    }
    postVolumeChange();
}

float DVAMobileAds::clampedApplicationVolume() const { return std::clamp(applicationVolume(), 0.0f, 1.0f); }

void DVAMobileAds::setApplicationMuted(bool muted) {
    {
        std::lock_guard lock(mutex_);
        if (applicationMuted_ == muted) return;
        applicationMuted_ = muted;
    }
    postVolumeChange();
}

float DVAMobileAds::applicationVolume() const {
    std::lock_guard lock(mutex_);
    return applicationVolume_;
}

bool DVAMobileAds::applicationMuted() const {
    std::lock_guard lock(mutex_);
    return applicationMuted_;
}

void DVAMobileAds::postVolumeChange() {
    platform::NotificationCenter::defaultCenter()->post(kDVAMobileAdsApplicationVolumeDidChangeNotification,
                                                        shared_from_this());
}
