/*
 * Answers identity and OS version questions for the signals library, with one version test
 * deciding the source of the identifier, its type and the opt-out answer, so the three agree with
 * each other. The user defaults matter only on the older systems, where the identifier is made on
 * first use and stored.
 */
#include "sdk/ad/DVAGestureIdUtil.h"

#include "platform/foundation/UUID.h"
#include "platform/services/AdvertisingIdentifierManager.h"
#include "sdk/foundation/DVADevice.h"

namespace {

bool hasAdvertisingIdentifier() { return DVAGestureIdUtil::isOSAtLeastMajorMinorBug(6, 0, 0); }

} // namespace

std::shared_ptr<DVAGestureIdUtil> DVAGestureIdUtil::sharedInstance() {
    // Main thread only, like every caller of the library.
    static const std::shared_ptr<DVAGestureIdUtil>* instance =
        new std::shared_ptr<DVAGestureIdUtil>(new DVAGestureIdUtil());
    // The holder is allocated once and never deleted, so the instance outlives the destruction of
    // static objects at exit.
    return *instance;
}

std::shared_ptr<DVAGestureIdUtil> DVAGestureIdUtil::create() {
    return std::shared_ptr<DVAGestureIdUtil>(new DVAGestureIdUtil());
}

DVAGestureIdUtil::DVAGestureIdUtil() : userDefaults_(platform::UserDefaults::create()) {}

std::string DVAGestureIdUtil::deviceIdentifier() {
    if (hasAdvertisingIdentifier()) return platform::AdvertisingIdentifierManager::sharedManager()->advertisingIdentifier();
    // Without user defaults nothing could be remembered, so the answer is empty rather than a new
    // identifier on each call.
    if (!userDefaults_) return {};
    if (auto stored = userDefaults_->stringForKey(kDVAGestureIdUtilAppIdKey)) return *stored;
    std::string identifier = platform::UUID().uuidString();
    // Stored before it is returned, so that later calls find this identifier instead of making
    // another.
    userDefaults_->setObjectForKey(platform::Value(identifier), kDVAGestureIdUtilAppIdKey);
    return identifier;
}

platform::Value DVAGestureIdUtil::deviceIdentifierType() const { return platform::Value(hasAdvertisingIdentifier() ? 4 : 1); }

bool DVAGestureIdUtil::deviceOptedOut() const {
    // On older systems the first test ends the expression and the manager is not asked.
    return hasAdvertisingIdentifier() && !platform::AdvertisingIdentifierManager::sharedManager()->isAdvertisingTrackingEnabled();
}

std::string DVAGestureIdUtil::osVersion() const { return DVADevice::sharedInstance()->systemVersion(); }

bool DVAGestureIdUtil::isOSAtLeastMajorMinorBug(int major, int minor, int bug) {
    return DVADevice::sharedInstance()->isOSAtLeastMajorMinorPatch(major, minor, bug);
}

void DVAGestureIdUtil::getOSMajorMinorBugFix(int* major, int* minor, int* bugFix) {
    const DVAOperatingSystemVersion version = DVADevice::sharedInstance()->operatingSystemVersion();
    // Each pointer is tested by itself, so a caller may pass null for parts it does not need.
    if (major) *major = version.majorVersion;
    if (minor) *minor = version.minorVersion;
    if (bugFix) *bugFix = version.patchVersion;
}
