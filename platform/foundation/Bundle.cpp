/*
 * Locates bundle directories, loads each one's Info.plist once at construction, and answers
 * resource and setting lookups from the result. The main bundle's path is worked out again on
 * every request, and the cached object is replaced when that path has changed. Deployment settings
 * combine in-process overrides, the environment and the main bundle's info dictionary, in that
 * order. The main-bundle state and the overrides each have their own mutex.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

namespace platform {

namespace {

// Never destroyed: queues may still ask for the main bundle while the process runs its exit handlers.
std::mutex& mainMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Touched only while mainMutex is held, by resolvedMainPath and setMainBundlePath.
std::string& mainPathOverride() {
    static auto* path = new std::string;
    return *path;
}

// The caller must hold mainMutex. An environment variable set to "" counts as unset.
std::string resolvedMainPath() {
    if (const char* env = std::getenv("KESTRANE_BUNDLE"); env && *env) return env;
    if (!mainPathOverride().empty()) return mainPathOverride();
    std::error_code code;
    auto program = std::filesystem::read_symlink("/proc/self/exe", code);
    // A program at /opt/app/tool gives /opt/app; when the link can't be read, the working
    // directory stands in.
    return code ? std::filesystem::current_path(code).string() : program.parent_path().string();
}

} // namespace

Bundle::Bundle(std::string path) : path_(std::move(path)) {
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    const std::string infoPath = path_ + "/Info.plist";
    auto fm = FileManager::defaultManager();
    // A missing Info.plist is accepted silently; one that exists but can't be used reaches the
    // warning below.
    if (!fm->fileExistsAtPath(infoPath)) return;
    Error error;
    auto data = fm->contentsAtPath(infoPath, &error);
    // A failed read skips parsing, so error still holds the read's reason when the warning prints
    // it.
    std::optional<Value> info = data ? plistParse(*data, &error) : std::nullopt;
    if (info && info->isDictionary()) {
        info_ = *info->asDictionary();
        return;
    }
    std::fprintf(stderr, "warning: Bundle: %s is not a property-list dictionary (%s); using an empty one\n",
                 infoPath.c_str(), info ? "wrong type" : error.localizedDescription().c_str());
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
    static auto* cached = new std::shared_ptr<Bundle>;
    std::lock_guard lock(mainMutex());
    std::string path = resolvedMainPath();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The path was trimmed just as the constructor trims its own, so "/app/" matches a cached
    // "/app"; otherwise each call would build a new bundle. Callers holding a replaced bundle keep
    // it alive through their shared_ptr.
    if (!*cached || (*cached)->bundlePath() != path) *cached = std::make_shared<Bundle>(path);
    return *cached;
}

void Bundle::setMainBundlePath(std::string path) {
    std::lock_guard lock(mainMutex());
    mainPathOverride() = std::move(path);
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
    bool isDirectory = false;
    if (!FileManager::defaultManager()->fileExistsAtPath(path, &isDirectory) || !isDirectory) return nullptr;
    return std::make_shared<Bundle>(path);
}

URLPtr Bundle::bundleURL() const { return URL::fileURL(path_, true); }

std::optional<std::string> Bundle::bundleIdentifier() const {
    auto* identifier = info_.find("CFBundleIdentifier");
    if (identifier && identifier->isString()) return *identifier->asString();
    return std::nullopt;
}

std::optional<std::string> Bundle::pathForResourceOfType(std::string_view name, std::string_view type) const {
    // Both "png" and ".png" turn "icon" into "icon.png".
    if (!type.empty() && type.front() == '.') type.remove_prefix(1);
    std::string fileName(name);
    if (!type.empty()) fileName += "." + std::string(type);
    // The check sees the joined name, so a slash in the type is refused too.
    auto path = AppContainer::pathForName(path_, fileName);
    if (!path || !FileManager::defaultManager()->fileExistsAtPath(*path)) return std::nullopt;
    return path;
}

URLPtr Bundle::URLForResourceWithExtension(std::string_view name, std::string_view extension) const {
    auto path = pathForResourceOfType(name, extension);
    return path ? URL::fileURL(*path) : nullptr;
}

std::string Bundle::description() const { return "Bundle <" + path_ + "> (loaded)"; }

namespace {

struct DeploymentOverrides {
    std::mutex mutex;
    // The transparent comparator lets find take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> values;
};

DeploymentOverrides& deploymentOverrides() {
    static auto* overrides = new DeploymentOverrides();
    return *overrides;
}

} // namespace

std::optional<std::string> deploymentSettingOverride(std::string_view variable) {
    auto& overrides = deploymentOverrides();
    std::lock_guard lock(overrides.mutex);
    auto found = overrides.values.find(variable);
    // The value is copied while the lock is held, so a later override can't change what the caller
    // got.
    return found == overrides.values.end() ? std::nullopt : std::optional(found->second);
}

void overrideDeploymentSettingForTesting(std::string_view variable, std::optional<std::string> value) {
    auto& overrides = deploymentOverrides();
    std::lock_guard lock(overrides.mutex);
    if (value) overrides.values.insert_or_assign(std::string(variable), std::move(*value));
    else if (auto found = overrides.values.find(variable); found != overrides.values.end()) overrides.values.erase(found);
}

DeploymentSettings deploymentSettings() {
    // Holding the shared_ptr keeps the info dictionary alive for the references below, even if
    // another thread switches the main bundle meanwhile.
    auto bundle = Bundle::mainBundle();
    auto setting = [&](const char* variable, const char* infoKey) -> std::string {
        // An empty override falls through to the environment, and an empty variable to Info.plist,
        // where a non-string entry reads as "".
        if (auto value = deploymentSettingOverride(variable); value && !value->empty()) return *value;
        if (const char* env = std::getenv(variable); env && *env) return env;
        const Value& value = bundle->objectForInfoDictionaryKey(infoKey);
        return value.isString() ? *value.asString() : std::string();
    };
    return {setting(kAdsBaseURLEnvironmentVariable, kAdsBaseURLInfoKey),
            setting(kTrustedCertificatesEnvironmentVariable, kTrustedCertificatesInfoKey)};
}

} // namespace platform
