/*
 * Passes app-wide settings on to the shared objects that hold them: the app settings, the purchase
 * reporter, the crash reporter and the audio settings. The instance itself keeps only the
 * audio-video manager, fetched when the first sharedInstance call constructs it. Volume and mute
 * are read back from the audio settings, and a setter posts the change notification only when the
 * store's setter returns true.
 */
#include "sdk/startup/DVAMobileAds.h"

#include "platform/foundation/NotificationCenter.h"
#include "sdk/formats/DVAInAppPurchaseTransactionReporter.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVASDKVersion.h"
#include "sdk/telemetry/DVACrashReporter.h"
#include "sdk/video/DVAAudioVideoManager.h"

#include <tuple>

std::shared_ptr<DVAMobileAds> DVAMobileAds::sharedInstance() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance = new std::shared_ptr<DVAMobileAds>(new DVAMobileAds());
    return *instance;
}

DVAMobileAds::DVAMobileAds() : audioVideoManager_(DVAAudioVideoManager::sharedInstance()) {}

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
    if (DVAAudioSettings::sharedInstance()->setApplicationVolume(volume)) postVolumeChange();
}

float DVAMobileAds::clampedApplicationVolume() const {
    return DVAAudioSettings::sharedInstance()->clampedApplicationVolume();
}

void DVAMobileAds::setApplicationMuted(bool muted) {
    if (DVAAudioSettings::sharedInstance()->setApplicationMuted(muted)) postVolumeChange();
}

float DVAMobileAds::applicationVolume() const { return DVAAudioSettings::sharedInstance()->applicationVolume(); }

bool DVAMobileAds::applicationMuted() const { return DVAAudioSettings::sharedInstance()->applicationMuted(); }

bool DVAMobileAds::isSDKVersionAtLeastMajorMinorPatch(int major, int minor, int patch) const {
    // The tuples compare major first, then minor, then patch, and the first difference decides.
    // With the SDK at 7.17.0, asking for 7.9.5 gives true because 17 exceeds 9, while 7.17.1 gives
    // false.
    return std::tie(kDVASDKMajorVersion, kDVASDKMinorVersion, kDVASDKPatchVersion) >= std::tie(major, minor, patch);
}

void DVAMobileAds::postVolumeChange() {
    // shared_from_this needs a shared_ptr that already owns the object; the private constructor
    // leaves sharedInstance as the one place that makes it.
    platform::NotificationCenter::defaultCenter()->post(kDVAMobileAdsApplicationVolumeDidChangeNotification,
                                                        shared_from_this());
}
