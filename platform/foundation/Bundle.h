#pragma once
// Bundle: a directory holding an Info.plist and the app's resources (the
// app's build copies its resources there). The main bundle is the directory
// named by $KESTRANE_BUNDLE, else the one set with setMainBundlePath, else
// the directory of the running program. A bundle without a readable
// Info.plist has an empty info dictionary.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Info.plist keys of the deployment settings.
inline constexpr const char* kAdsBaseURLInfoKey = "KestraneAdsBaseURL";
inline constexpr const char* kTrustedCertificatesInfoKey = "KestraneTrustedCertificates";
// Environment variables that override them.
inline constexpr const char* kAdsBaseURLEnvironmentVariable = "KESTRANE_ADS_BASE_URL";
inline constexpr const char* kTrustedCertificatesEnvironmentVariable = "KESTRANE_TRUSTED_CERTS";

class Bundle : public Object {
public:
    static std::shared_ptr<Bundle> mainBundle();
    // Chooses the main bundle's directory when $KESTRANE_BUNDLE is not set; "" restores the default.
    static void setMainBundlePath(std::string path);
    // The bundle at a directory; nullptr when it is not a directory.
    static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

    const std::string& bundlePath() const { return path_; }
    URLPtr bundleURL() const;
    // "CFBundleIdentifier" of the info dictionary, when it is a string.
    std::optional<std::string> bundleIdentifier() const;
    const Dictionary& infoDictionary() const { return info_; }
    const Value& objectForInfoDictionaryKey(std::string_view key) const { return info_.get(key); }

    // The path of resource `name` with extension `type` ("" when the name
    // carries its own), when the file exists. Names that are not a single
    // safe path component find nothing.
    std::optional<std::string> pathForResourceOfType(std::string_view name, std::string_view type) const;
    URLPtr URLForResourceWithExtension(std::string_view name, std::string_view extension) const;

    std::string description() const override;

    explicit Bundle(std::string path);

private:
    std::string path_;
    Dictionary info_;
};

// Where the SDK finds its servers: the environment wins over the main
// bundle's Info.plist; "" when neither sets a value.
struct DeploymentSettings {
    std::string adsBaseURL;               // scheme, host and port of the ad servers and the SDK core page
    std::string trustedCertificatesPath;  // PEM file of extra trusted certificates
};
DeploymentSettings deploymentSettings();
// Sets, for this process, the value of one of the two variables above, taking
// precedence over the environment; nullopt clears it. Tests point the SDK at
// their own servers with it: unlike setenv, it is safe while other threads
// (the web engine's, the font loader's) read the environment.
void overrideDeploymentSettingForTesting(std::string_view variable, std::optional<std::string> value);
// The value set for `variable` above, if any (a test's child processes get it
// in their environment).
std::optional<std::string> deploymentSettingOverride(std::string_view variable);

} // namespace platform
