/*
 * Works out where the app keeps its files and builds paths inside that root. The root is looked up
 * again on each call, so a changed setting moves later paths but not those already handed out. The
 * named directories are created as they are asked for, whereas pathForName() checks a name and
 * joins strings without touching the disk.
 */
#include "platform/foundation/AppContainer.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace platform {

namespace {

std::mutex& rootMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& rootOverride() {
    static std::string* root = new std::string();  // files are written from queues until exit
    return *root;
}

std::string subdirectory(const char* relative) {
    std::string path = AppContainer::rootDirectory() + "/" + relative;
    // A failure to create the directory is dropped and the path returned anyway, so callers learn
    // of it when they use the path.
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    return path;
}

} // namespace

std::string AppContainer::rootDirectory() {
    // The environment variable wins over setRootDirectory(); an empty value counts as unset here
    // and in the fallbacks below.
    if (const char* env = std::getenv("KESTRANE_CONTAINER"); env && *env) return env;
    {
        std::lock_guard lock(rootMutex());
        // The returned string is copied before the lock is released, so a concurrent
        // setRootDirectory() cannot change it midway.
        if (!rootOverride().empty()) return rootOverride();
    }
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/kestrane";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/kestrane";
    return systemTemporaryDirectory() + "/kestrane";
}

std::string AppContainer::systemTemporaryDirectory() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::temp_directory_path(error);
    return error || path.empty() ? std::string("/tmp") : path.string();
}

void AppContainer::setRootDirectory(std::string path) {
    std::lock_guard lock(rootMutex());
    // An empty path removes the override and brings the environment fallbacks back.
    rootOverride() = std::move(path);
}

std::string AppContainer::documentsDirectory() { return subdirectory("Documents"); }
std::string AppContainer::libraryDirectory() { return subdirectory("Library"); }
std::string AppContainer::cachesDirectory() { return subdirectory("Library/Caches"); }
std::string AppContainer::preferencesDirectory() { return subdirectory("Library/Preferences"); }
std::string AppContainer::temporaryDirectory() { return subdirectory("tmp"); }

bool AppContainer::isSafeName(std::string_view name) {
    // Two dots are refused anywhere, so "a..b" fails as well as "..", while ".hidden" passes.
    if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::string> AppContainer::pathForName(const std::string& directory, std::string_view name,
                                                     Error* error) {
    if (!isSafeName(name)) {
        Error refused = Error::withDescription(kCocoaErrorDomain, kFileWriteInvalidFileNameError,
                                               "The file name \u201c" + std::string(name) + "\u201d is invalid.");
        refused.userInfo.set(kFilePathErrorKey, std::string(name));
        setError(error, std::move(refused));
        return std::nullopt;
    }
    std::string path = directory;
    // Adds a separator just when needed: "/data" and "/data/" both give "/data/x" for the name
    // "x".
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

} // namespace platform
