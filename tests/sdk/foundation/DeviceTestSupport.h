#pragma once
// Shared set-up of the device tests: an app bundle with an Info.plist, the
// device model of a given OS, and a device whose static values are cached.
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Device.h"
#include "sdk/foundation/DVADevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace devicetest {

// Writes an Info.plist into a fresh bundle directory and makes it the main bundle.
inline void installMainBundle(const platform::Dictionary& info) {
    const std::string path = platform::testing::containerDirectory() + "/Test.app";
    auto files = platform::FileManager::defaultManager();
    ASSERT_TRUE(files->createDirectoryAtPath(path, true));
    auto data = platform::plistWrite(platform::Value(info));
    ASSERT_TRUE(data);
    ASSERT_TRUE(files->writeData(*data, path + "/Info.plist", true));
    platform::Bundle::setMainBundlePath(path);
}

inline platform::Dictionary standardInfo() {
    return {{"CFBundleIdentifier", "com.example.lens"},
            {"CFBundleVersion", "4.2"},
            {"DTSDKName", "iphoneos9.3"},
            {"DTPlatformName", "iphoneos"},
            {"LSApplicationQueriesSchemes", platform::Array{"kindle", "itms-books"}}};
}

// Sets the phone's system version as the SDK sees it: the platform's value
// and the SDK's properties derived from it.
inline void setSystemVersion(const std::string& version) {
    platform::Device::currentDevice()->setSystemVersion(version);
    DVADevice::sharedInstance()->updateOperatingSystemVersionProperties();
}

// Puts back, as it ends, the system version it found: the phone is the
// process's, and later tests of the process expect the one they started with.
class SystemVersionRestorer {
public:
    SystemVersionRestorer() = default;
    SystemVersionRestorer(const SystemVersionRestorer&) = delete;
    SystemVersionRestorer& operator=(const SystemVersionRestorer&) = delete;
    ~SystemVersionRestorer() { setSystemVersion(version_); }

private:
    const std::string version_ = platform::Device::currentDevice()->systemVersion();
};

// The device of an OS version: created after the platform's version is set,
// static values cached, the lock queue drained.
inline std::shared_ptr<DVADevice> cachedDevice(const std::string& systemVersion) {
    platform::Device::currentDevice()->setSystemVersion(systemVersion);
    auto device = DVADevice::sharedInstance();
    device->cacheStaticParameters();
    device->audioVolume();
    return device;
}

} // namespace devicetest
