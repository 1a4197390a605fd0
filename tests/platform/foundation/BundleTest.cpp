/*
 * Checks how a bundle directory is turned into paths, Info.plist values, resource look-ups and
 * deployment settings. The fixture writes a small bundle into the test container and points
 * KESTRANE_BUNDLE at it, so mainBundle() leads there until TearDown removes the variable. The last
 * test runs without the fixture and steers the main bundle through setMainBundlePath() instead.
 * Environment variables and the main bundle path belong to the whole process, so the tests put
 * them back.
 */
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// A bundle directory in the test container with an Info.plist and two resources.
class BundleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = AppContainer::rootDirectory() + "/Kestrane.app";
        auto fm = FileManager::defaultManager();
        ASSERT_TRUE(fm->createDirectoryAtPath(dir, true));
        Dictionary info{
            {"CFBundleIdentifier", "com.example.kestrane"},
            {"CFBundleVersion", "42"},
            {"CFBundleName", "Kestrane"},
            {"LSApplicationQueriesSchemes", Array{"sms", "tel"}},
            {"DTPlatformName", "iphoneos"},
            {kAdsBaseURLInfoKey, "https://127.0.0.1:8443"},
            {kTrustedCertificatesInfoKey, "/etc/kestrane/ca.pem"},
        };
        ASSERT_TRUE(fm->writeData(*plistWrite(info), dir + "/Info.plist", true));
        ASSERT_TRUE(fm->writeData(std::string_view("js"), dir + "/mraid.js", true));
        ASSERT_TRUE(fm->writeData(std::string_view("png"), dir + "/close.png", true));
        // Set last, when the directory and its files are complete. The final 1 replaces a value
        // that is already in the environment.
        setenv("KESTRANE_BUNDLE", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KESTRANE_BUNDLE");
        // One test alone sets these two, but clearing them here keeps them from leaking into later
        // tests even when that test stops early. Removing a variable that is not set is harmless.
        unsetenv(kAdsBaseURLEnvironmentVariable);
        unsetenv(kTrustedCertificatesEnvironmentVariable);
    }
    std::string dir;
};

} // namespace

TEST_F(BundleFixture, InfoDictionaryAndResources) {
    auto bundle = Bundle::mainBundle();
    EXPECT_EQ(bundle->bundlePath(), dir);
    // The URL of a directory carries a trailing slash that bundlePath() does not have.
    EXPECT_EQ(bundle->bundleURL()->absoluteString(), "file://" + dir + "/");
    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.kestrane");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleVersion"), Value("42"));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("LSApplicationQueriesSchemes"), Value(Array{"sms", "tel"}));
    // The plist holds DTPlatformName but not this key, and an absent key gives a null Value.
    EXPECT_TRUE(bundle->objectForInfoDictionaryKey("DTSDKName").isNull());

    EXPECT_EQ(bundle->pathForResourceOfType("mraid", "js"), dir + "/mraid.js");
    // The extension may be part of the name, or come separately with or without its dot.
    EXPECT_EQ(bundle->pathForResourceOfType("close.png", ""), dir + "/close.png");
    EXPECT_EQ(bundle->pathForResourceOfType("close", ".png"), dir + "/close.png");
    EXPECT_EQ(bundle->URLForResourceWithExtension("mraid", "js")->path(), dir + "/mraid.js");
    EXPECT_FALSE(bundle->pathForResourceOfType("missing", "js"));
    EXPECT_EQ(bundle->URLForResourceWithExtension("missing", "js"), nullptr);
    // Look-ups never leave the bundle.
    EXPECT_FALSE(bundle->pathForResourceOfType("../Kestrane.app/mraid", "js"));
    // The way out may also sit in the type: joined by a dot, the two arguments read
    // Info.plist/../mraid.js.
    EXPECT_FALSE(bundle->pathForResourceOfType("Info", "plist/../mraid.js"));

    // The defaults are named after the bundle identifier.
    EXPECT_EQ(UserDefaults::standard()->filePath(),
              AppContainer::preferencesDirectory() + "/com.example.kestrane.plist");
}

TEST_F(BundleFixture, DeploymentSettingsComeFromInfoPlistAndTheEnvironmentWins) {
    // Read before the variables exist, so both values come from Info.plist. The second call below
    // must see the new environment, so the result cannot be kept from the first.
    auto settings = deploymentSettings();
    EXPECT_EQ(settings.adsBaseURL, "https://127.0.0.1:8443");
    EXPECT_EQ(settings.trustedCertificatesPath, "/etc/kestrane/ca.pem");
    setenv(kAdsBaseURLEnvironmentVariable, "https://ads.test:9000", 1);
    setenv(kTrustedCertificatesEnvironmentVariable, "/tmp/extra.pem", 1);
    settings = deploymentSettings();
    EXPECT_EQ(settings.adsBaseURL, "https://ads.test:9000");
    EXPECT_EQ(settings.trustedCertificatesPath, "/tmp/extra.pem");
}

TEST_F(BundleFixture, ABrokenInfoPlistGivesAnEmptyDictionary) {
    ASSERT_TRUE(FileManager::defaultManager()->writeData(std::string_view("<plist><dict>"), dir + "/Info.plist", true));
    ::testing::internal::CaptureStderr();
    auto bundle = Bundle::bundleWithPath(dir);
    // The capture ends before infoDictionary() is called, so the message has to appear while the
    // bundle is being created.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(bundle->infoDictionary().empty());
    EXPECT_FALSE(bundle->bundleIdentifier());
    EXPECT_NE(logged.find("Info.plist"), std::string::npos) << logged;
    // A bad plist still gives a bundle; a path to a plain file or to nothing gives null.
    EXPECT_EQ(Bundle::bundleWithPath(dir + "/mraid.js"), nullptr);
    EXPECT_EQ(Bundle::bundleWithPath(dir + "/none"), nullptr);
}

TEST(Bundle, MainBundleFollowsTheSetterWithoutEnvironment) {
    const std::string dir = AppContainer::rootDirectory() + "/Other.app";
    ASSERT_TRUE(FileManager::defaultManager()->createDirectoryAtPath(dir, true));
    Bundle::setMainBundlePath(dir);
    EXPECT_EQ(Bundle::mainBundle()->bundlePath(), dir);
    // No Info.plist was written here, and a missing one counts as empty too.
    EXPECT_TRUE(Bundle::mainBundle()->infoDictionary().empty());
    Bundle::setMainBundlePath("");
    EXPECT_NE(Bundle::mainBundle()->bundlePath(), dir);  // back to the program's directory
}
