#pragma once
// DVADevice: the process-wide source of facts about the device, the operating
// system and the running application that the SDK reports with every ad
// request and uses to lay out ads.
//
// Three kinds of value: static ones, computed once on the main thread at SDK
// start-up (cacheStaticParameters) and published whole, as one immutable
// snapshot under a mutex, so that a reader on any thread sees either all of
// them or none (empty values, and nothing derived from them is kept before
// they are there); dynamic ones, refreshed on the main thread
// before each ad request (updateDynamicParameters, which checks it with
// platform::assertIsMainThread); and live ones, read at each
// call. The dynamic values, the radio technology, the carrier codes and the
// user agent are written by blocks queued asynchronously on a serial lock
// queue and read by synchronous blocks on it, so a read right after a refresh
// on the same thread sees the refreshed value.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Orientation.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class TelephonyNetworkInfo;
class View;
class VolumeSlider;
} // namespace platform

class DVANetwork;

inline constexpr const char* kDVADeviceQueueLabel = "com.dovade.zizad.device";
// Directory names: the SDK's temporary directory (emptied at start-up) and its cache directory.
inline constexpr const char* kDVATemporaryDirectoryName = "ZiZadTemp";
inline constexpr const char* kDVACacheDirectoryName = "ZiZad";
// User-defaults switches.
inline constexpr const char* kDVAVolumeViewKey = "/dovade/ads/volume_view";
inline constexpr const char* kDVAIdentifierInAdRequestKey = "/dovade/ads/zads:idfa_lat_in_adrequest:enabled";
// The code of an audio output without a port type.
inline constexpr const char* kDVAInvalidAudioPortCode = "zma_invalid";

// Bits of the book-store mask.
enum DVABookstore : unsigned {
    DVABookstoreAvailable = 1,        // a book store is available
    DVABookstoreEReaderInstalled = 2, // the e-reader application is installed
};

struct DVAOperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
};

// The code of one audio output port type: the table's code, the type itself
// when the table lacks it, kDVAInvalidAudioPortCode when there is none.
std::string DVAAudioPortCode(const std::optional<std::string>& portType);

class DVADevice : public platform::Object {
public:
    static std::shared_ptr<DVADevice> sharedInstance();
    ~DVADevice() override;

    // ---- Refresh (main thread; the dynamic refresh and the volume check it) ----
    // Caches the static values once; does nothing off the main thread or when already cached.
    // They are published before the dynamic refresh it ends with.
    void cacheStaticParameters();
    // updateOrientation, updateBookstores, updateMobileCarrierInformation,
    // updateOrientedKeyWindowSize, updateAudio, in that order.
    void updateDynamicParameters();
    void updateOrientation();
    void updateBookstores();
    void updateMobileCarrierInformation();
    void updateOrientedKeyWindowSize();
    void updateAudio();
    void updateAudioVolume();
    void updateAudioPortNames();
    // Follows the platform's radio-technology change notifications (OS 7 and later).
    void enableRadioAccessTechnologyChecking();
    void disableRadioAccessTechnologyChecking();

    // ---- The device part of an ad request; any thread ----
    platform::Dictionary parameters();
    // The reachability watcher ("net", "net_last"), checking from the device's creation on.
    const std::shared_ptr<DVANetwork>& network() const { return network_; }

    // ---- Operating system ----
    // The main bundle's SDK name without its platform name, fixed with the static values
    // (nullopt until they are cached; a read before then does not keep it nullopt for the process).
    std::optional<std::string> baseSDKVersion() const;
    // {"disk_free_bytes", "disk_total_bytes"} of the documents directory's file system.
    std::optional<platform::Dictionary> diskUsageStatisticsWithError(platform::Error* error);
    void updateOperatingSystemVersionProperties();
    // The SDK's one OS-version test: the stored version compared lexicographically.
    bool isOSAtLeastMajorMinorPatch(int major, int minor, int patch) const;
    // At least 6.0.0.
    bool OSIsSupported() const;
    // Each string mapped to whether the application can open it.
    platform::Dictionary canOpenURLs(const std::vector<std::string>& urlStrings);
    std::string systemVersion() const;
    DVAOperatingSystemVersion operatingSystemVersion() const;

    // ---- Identity ----
    // YES unless the platform reports advertising tracking enabled.
    bool limitAdTracking() const;
    std::string limitAdTrackingString() const;
    bool jailbroken();
    // The advertising identifier's UUID text, read live.
    std::optional<std::string> rawDeviceIdentifier() const;
    // "" with limited ad tracking, else the MD5 text of the raw identifier.
    std::string deviceIdentifier() const;
    std::optional<std::string> deviceModel() const { return staticValues()->deviceModel; }
    // The hardware identifier of the system-identification call, fixed at the first read.
    std::optional<std::string> deviceSubmodel();
    float mainScreenDensity() const { return staticValues()->mainScreenDensity; }
    // The first preferred language, lower case; fixed at the first read.
    std::optional<std::string> locale();
    bool isSimulator() const { return false; }

    // ---- Geometry ----
    // Refreshes the orientation on the main thread first (queued when called elsewhere).
    bool orientationLandscape();
    platform::Rect standardizedPortraitScreenBounds() const { return staticValues()->portraitBounds; }
    platform::Rect standardizedLandscapeScreenBounds() const { return staticValues()->landscapeBounds; }
    platform::Rect standardizedOrientedScreenBounds();
    platform::Rect standardizedOrientedApplicationFrame();
    platform::Size standardizedOrientedKeyWindowSize() const;
    platform::Size standardizedPortraitKeyWindowSize();
    unsigned supportedInterfaceOrientationsForKeyWindow() const { return staticValues()->supportedOrientations; }

    // ---- Dynamic values, read on the lock queue ----
    float audioVolume() const;
    // nullopt until the first audio refresh.
    std::optional<std::vector<std::string>> audioRoutePortNames() const;
    unsigned bookstores() const;
    std::optional<std::string> lastKnownRadioAccessTechnology() const;
    std::optional<std::string> radioAccessTechnology() const;
    std::optional<std::string> mobileNetworkCode() const;
    std::optional<std::string> mobileCountryCode() const;
    // The web views' user agent; nullopt until an ad web view made its first request.
    std::optional<std::string> userAgentString() const;
    void setRadioAccessTechnology(std::optional<std::string> technology);
    void setMobileNetworkCode(std::optional<std::string> code);
    void setMobileCountryCode(std::optional<std::string> code);
    // Ad web views call this with each request's "User-Agent"; empty values are ignored.
    void setUserAgentString(std::optional<std::string> userAgent);

    // ---- Capabilities and audio state ----
    bool canText() const { return staticValues()->canText; }
    bool canMakePhoneCalls() const { return staticValues()->canMakePhoneCalls; }
    bool isOtherAudioPlaying() const { return otherAudioPlaying_; }
    std::optional<bool> shouldSilenceAudioValue() const;
    // The off-screen volume view's slider while the volume-view switch is on.
    std::shared_ptr<platform::VolumeSlider> volumeSliderView() const { return volumeSliderView_; }
    std::shared_ptr<platform::View> volumeView() const { return volumeView_; }

    // ---- Directories ----
    // The platform's temporary directory plus "ZiZadTemp"; created on request.
    std::string temporaryPathWithCreation(bool create);
    // The same as a file URL; nullptr and an error when it cannot be formed or created.
    platform::URLPtr temporaryDirectoryURLWithCreationError(bool create, platform::Error* error);
    // The caches directory plus "ZiZad", always created.
    platform::URLPtr cacheDirectoryURLWithError(platform::Error* error);

private:
    DVADevice();

    // Values guarded by the lock queue.
    struct Locked {
        platform::InterfaceOrientation statusBarOrientation = platform::InterfaceOrientation::Unknown;
        unsigned bookstores = 0;
        float audioVolume = 1.0f;
        std::optional<std::vector<std::string>> audioRoutePortNames;
        std::shared_ptr<platform::TelephonyNetworkInfo> telephonyNetworkInfo;
        platform::Size orientedKeyWindowSize;
        std::optional<std::string> lastKnownRadioAccessTechnology;
        std::optional<std::string> radioAccessTechnology;
        std::optional<std::string> mobileCountryCode;
        std::optional<std::string> mobileNetworkCode;
        std::optional<std::string> userAgentString;
    };
    template <typename T> T readLocked(T Locked::*field) const;
    template <typename T> void writeLocked(T Locked::*field, T value);
    platform::InterfaceOrientation storedOrientation() const { return readLocked(&Locked::statusBarOrientation); }

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::shared_ptr<Locked> locked_ = std::make_shared<Locked>();
    std::shared_ptr<DVANetwork> network_;
    platform::ObjectPtr radioAccessTechnologyChangeObserver_;

    // The static values: made whole on the main thread, then published once and never changed.
    struct StaticValues {
        bool cached = false;  // the published values; false in the empty ones
        platform::Dictionary infoPlist;
        std::optional<std::string> baseSDKVersion;
        std::optional<std::string> deviceModel;
        bool userInterfaceIdiomIsPhone = false;
        float mainScreenDensity = 0;
        platform::Rect portraitBounds;
        platform::Rect landscapeBounds;
        unsigned supportedOrientations = 0;
        bool canText = false;
        bool canMakePhoneCalls = false;
    };
    // The published values, or the empty ones (never null); any thread.
    std::shared_ptr<const StaticValues> staticValues() const;
    // canOpenURLs with the schemes the given information dictionary declares.
    platform::Dictionary canOpenURLs(const std::vector<std::string>& urlStrings, const platform::Dictionary& infoPlist);

    mutable platform::Mutex staticValuesMutex_;
    std::shared_ptr<const StaticValues> staticValues_ GUARDED_BY(staticValuesMutex_);

    // Main-thread state of the volume view.
    std::shared_ptr<platform::View> volumeView_;
    std::shared_ptr<platform::VolumeSlider> volumeSliderView_;

    // Stored directly by the audio refresh, read from any thread.
    std::atomic<bool> otherAudioPlaying_{false};
    std::atomic<int> shouldSilenceAudio_{-1};  // -1: not measured

    mutable platform::Mutex versionMutex_;
    std::string systemVersion_ GUARDED_BY(versionMutex_);
    DVAOperatingSystemVersion operatingSystemVersion_ GUARDED_BY(versionMutex_);

    // Once-per-process values.
    std::once_flag jailbrokenOnce_, submodelOnce_, localeOnce_;
    bool jailbroken_ = false;
    std::optional<std::string> deviceSubmodel_;
    std::optional<std::string> locale_;
};
