/*
 * Gives the app one front for SDK-wide settings. Configuration, purchase reporting, crash
 * reporting and background loading are passed on to shared services, while volume and mute are
 * kept here under a mutex. A change of volume or mute is stored first and then announced, so an
 * observer can read the new value back from this object.
 */
#include "sdk/foundation/DVAMobileAds.h"

#include "platform/foundation/NotificationCenter.h"
#include "sdk/formats/DVAInAppPurchaseTransactionReporter.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/telemetry/DVACrashReporter.h"
#include "sdk/video/DVAAudioVideoManager.h"

#include <algorithm>
#include <tuple>

namespace {

// The SDK's own version.
constexpr int kSDKMajorVersion = 7;
constexpr int kSDKMinorVersion = 17;
constexpr int kSDKPatchVersion = 0;

} // namespace

std::shared_ptr<DVAMobileAds> DVAMobileAds::sharedInstance() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance = new std::shared_ptr<DVAMobileAds>(new DVAMobileAds());
    return *instance;
}

DVAMobileAds::DVAMobileAds() : audioVideoManager_(DVAAudioVideoManager::create()) {}

void DVAMobileAds::configureWithApplicationID(const std::string& applicationID) {
    DVAApplication::sharedInstance()->loadServerSideConfigurationForPublisherApplicationID(applicationID);
}

void DVAMobileAds::disableAutomatedInAppPurchaseReporting() {
    DVAInAppPurchaseTransactionReporter::sharedInstance()->disableReporting();
}

void DVAMobileAds::disableSDKCrashReporting() {
    DVACrashReporter::sharedInstance()->setReportingEnabled(false);
}

void DVAMobileAds::enableBackgroundAdLoading() { DVAApplication::sharedInstance()->enableBackgroundAdLoading(); }

void DVAMobileAds::setApplicationVolume(float volume) {
    {
        platform::MutexLocker lock(mutex_);
        // Setting the value already held posts nothing.
        if (applicationVolume_ == volume) return;
        applicationVolume_ = volume;
    }
    // Posted after the block has released the mutex, because an observer that reads
    // applicationVolume takes the same mutex and could otherwise block on it.
    postVolumeChange();
}

// The setter stores the volume as given: after setting 1.5, applicationVolume returns 1.5 and this
// returns 1.0. The getter takes the lock, so none is taken here.
float DVAMobileAds::clampedApplicationVolume() const { return std::clamp(applicationVolume(), 0.0f, 1.0f); }

void DVAMobileAds::setApplicationMuted(bool muted) {
    {
        platform::MutexLocker lock(mutex_);
        if (applicationMuted_ == muted) return;
        applicationMuted_ = muted;
    }
    postVolumeChange();
}

float DVAMobileAds::applicationVolume() const {
    platform::MutexLocker lock(mutex_);
    return applicationVolume_;
}

bool DVAMobileAds::applicationMuted() const {
    platform::MutexLocker lock(mutex_);
    return applicationMuted_;
}

bool DVAMobileAds::isSDKVersionAtLeastMajorMinorPatch(int major, int minor, int patch) const {
    // Tuples compare from left to right and the first difference decides. Against 7.17.0, a
    // request for 7.9.5 is true because 17 exceeds 9 and the patch is not looked at, while 7.17.1
    // and 8.0.0 are false.
    return std::tie(kSDKMajorVersion, kSDKMinorVersion, kSDKPatchVersion) >= std::tie(major, minor, patch);
}

void DVAMobileAds::postVolumeChange() {
    platform::NotificationCenter::defaultCenter()->post(kDVAMobileAdsApplicationVolumeDidChangeNotification,
                                                        shared_from_this());
}
