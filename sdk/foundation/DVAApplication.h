#pragma once
// DVAApplication: the SDK's process-wide object for what belongs to the host
// application rather than to one ad: its identity (version, bundle
// identifier), the store metadata file, and the questions about windows and
// orientations that device information and ad presentation ask.
//
// Start-up, sessions and statistics join this class in their own sections.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Window.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The user-defaults switch that lets full-screen ads follow a split-screen app.
inline constexpr const char* kDVAApplicationSupportsSplitScreenKey = "/dovade/ads/application_supports_split_screen";
// The store metadata file, next to the documents directory.
inline constexpr const char* kDVAiTunesMetadataFileName = "iTunesMetadata.plist";

class DVAApplication : public platform::Object {
public:
    static std::shared_ptr<DVAApplication> sharedInstance();

    // ---- Identity ----
    // The main bundle's "CFBundleVersion" at creation, "" when absent.
    const std::string& version() const { return version_; }
    // The main bundle's identifier at creation.
    const std::optional<std::string>& mainBundleIdentifier() const { return mainBundleIdentifier_; }

    // ---- Store metadata ----
    // "<documents>/../iTunesMetadata.plist", standardized; nullopt without a documents directory.
    static std::optional<std::string> iTunesMetadataPath();
    // The metadata file's dictionary, read once per process; empty when the
    // file is missing, unreadable or not a dictionary.
    platform::Dictionary iTunesMetadata();

    // ---- Windows and orientation (main thread) ----
    // A window made once, on first use, and kept for the process.
    std::shared_ptr<platform::Window> placeholderWindow();
    // The key window, else the application delegate's window, else nullptr.
    std::shared_ptr<platform::Window> mainWindow() const;
    // The standard user defaults' switch kDVAApplicationSupportsSplitScreenKey.
    bool isSplitScreenEnabled() const;
    // The interface orientations the application supports for the main window.
    unsigned mainWindowSupportedInterfaceOrientations() const;

private:
    DVAApplication();

    std::string version_;
    std::optional<std::string> mainBundleIdentifier_;
    std::once_flag metadataOnce_;
    platform::Dictionary iTunesMetadata_;
    std::shared_ptr<platform::Window> placeholderWindow_;
};

// The orientation mask that the application's Info.plist declares for a
// window ("UISupportedInterfaceOrientations", or its "~ipad" form on a
// tablet); without a declaration, all orientations but upside-down on a
// phone and all four on a tablet.
unsigned DVAApplicationSupportedInterfaceOrientationsForWindow(const std::shared_ptr<platform::Window>& window);
