#include "sdk/foundation/DVAAudioSettings.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<DVAAudioSettings> DVAAudioSettings::sharedInstance() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance = new std::shared_ptr<DVAAudioSettings>(new DVAAudioSettings());
    return *instance;
}

bool DVAAudioSettings::setApplicationVolume(float volume) {
    // Not a number or infinite is no volume: the stored one stays. Every
    // reader (the request, the page's "volume" event, the active-view
    // update) then writes a number JSON can carry.
    if (!std::isfinite(volume)) return false;
    platform::MutexLocker lock(mutex_);
    if (applicationVolume_ == volume) return false;
    applicationVolume_ = volume;
    return true;
}

bool DVAAudioSettings::setApplicationMuted(bool muted) {
    platform::MutexLocker lock(mutex_);
    if (applicationMuted_ == muted) return false;
    applicationMuted_ = muted;
    return true;
}

float DVAAudioSettings::applicationVolume() const {
    platform::MutexLocker lock(mutex_);
    return applicationVolume_;
}

float DVAAudioSettings::clampedApplicationVolume() const { return std::clamp(applicationVolume(), 0.0f, 1.0f); }

bool DVAAudioSettings::applicationMuted() const {
    platform::MutexLocker lock(mutex_);
    return applicationMuted_;
}
