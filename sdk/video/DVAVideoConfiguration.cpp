/*
 * Decides whether playback reporting is off. The stored flag is read once, at construction, so a
 * later change to the defaults reaches only new configurations.
 */
#include "sdk/video/DVAVideoConfiguration.h"

#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVADevice.h"

std::shared_ptr<DVAVideoConfiguration> DVAVideoConfiguration::create() {
    return std::shared_ptr<DVAVideoConfiguration>(new DVAVideoConfiguration());
}

DVAVideoConfiguration::DVAVideoConfiguration() {
    // Anything that has no boolean value (nothing stored, a dictionary) reads as NO.
    playbackEventReportingDisabledBySDKCoreConstant_ =
        platform::UserDefaults::standard()->objectForKey(kDVAPlayerToVideoManagerReportingDisabledKey).boolValue();
}

// Any one of three reasons is enough, so the setter's false cannot bring reporting back on an old
// system or against the stored flag.
bool DVAVideoConfiguration::playerToVideoManagerReportingDisabled() const {
    if (!DVADevice::sharedInstance()->isOSAtLeastMajorMinorPatch(7, 0, 0)) return true;
    if (playbackEventReportingDisabledBySDKCoreConstant_) return true;
    return playerToVideoManagerReportingDisabled_;
}
