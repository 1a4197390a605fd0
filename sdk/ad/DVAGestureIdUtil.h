#pragma once
// DVAGestureIdUtil: the device identity the signals library reads. From OS
// 6.0.0 on it is the advertising identifier (type 4) and the user's
// tracking choice; earlier an app-scoped UUID kept in the user defaults under
// "madAppId" (type 1), never opted out. Main thread only; not locked.
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <string>

inline constexpr const char* kDVAGestureIdUtilAppIdKey = "madAppId";

class DVAGestureIdUtil : public platform::Object {
public:
    static std::shared_ptr<DVAGestureIdUtil> sharedInstance();
    // One of its own, as at a launch; the SDK uses sharedInstance.
    static std::shared_ptr<DVAGestureIdUtil> create();

    std::string className() const override { return "DVAGestureIdUtil"; }

    const std::shared_ptr<platform::UserDefaults>& userDefaults() const { return userDefaults_; }
    void setUserDefaults(std::shared_ptr<platform::UserDefaults> defaults) { userDefaults_ = std::move(defaults); }

    std::string deviceIdentifier();
    // The number 4 or 1.
    platform::Value deviceIdentifierType() const;
    bool deviceOptedOut() const;
    std::string osVersion() const;

    // The device's OS version test.
    static bool isOSAtLeastMajorMinorBug(int major, int minor, int bug);
    static void getOSMajorMinorBugFix(int* major, int* minor, int* bugFix);

private:
    DVAGestureIdUtil();

    std::shared_ptr<platform::UserDefaults> userDefaults_;
};
