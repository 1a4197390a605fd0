#pragma once
// DVAApplication: the SDK's process-wide object for what belongs to the host
// application rather than to one ad. It records when the application has
// finished launching, keeps the application's identity (version, bundle
// identifier, a per-process UUID), the current session, the application
// statistics and the ad statistics waiting for the next request, answers the
// questions about windows, the top view controller and orientations, opens
// URLs, and contributes the application part of every ad request.
//
// Start-up is not here: the SDK's start-up code (DVAStartup.h) observes the
// end of launching, calls appDidFinishLaunching and runs the one-time start-up
// activities, which the lower floors start through DVAStartEarlyActivities
// (DVAStartupTrigger.h).
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Orientation.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVAAdStatisticsProviding.h"
#include "sdk/foundation/DVAConfiguration.h"
#include "sdk/foundation/DVAStatisticDictionary.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class DVASession;

// The user-defaults switch that lets full-screen ads follow a split-screen app.
inline constexpr const char* kDVAApplicationSupportsSplitScreenKey = "/dovade/ads/application_supports_split_screen";
// The store metadata file, next to the documents directory.
inline constexpr const char* kDVAiTunesMetadataFileName = "iTunesMetadata.plist";
// Standard user-defaults keys read by the application object.
inline constexpr const char* kDVAPreqsInSessionKey = "/dovade/ads/preqs_in_session";
inline constexpr const char* kDVABackgroundReloadEnabledKey = "/dovade/ads/bg_reload_enabled";
inline constexpr const char* kDVAInterstitialAdPoolEnabledKey = "/dovade/ads/zads:interstitial_ad_pool:enabled";
inline constexpr const char* kDVAMediatingSlotCheckEnabledKey = "/dovade/ads/zads:mediating_slot_check:enabled";
// Posted (object nil, from a global queue) whenever "crqc" changes.
inline constexpr const char* DVAApplicationStatisticsCurrentAdRequestCountChangedNotification =
    "DVAApplicationStatisticsCurrentAdRequestCountChangedNotification";
// Queue labels.
inline constexpr const char* kDVAApplicationNotificationQueueLabel = "com.dovade.zizad.application-notification";
inline constexpr const char* kDVAApplicationStatisticsQueueLabel = "com.dovade.zizad.application-statistics";
inline constexpr const char* kDVAApplicationLockQueueLabel = "com.dovade.zizad.application-ivar-lock";
// App settings: where the configuration is archived, the notification of its
// changes, and the user-defaults age after which the settings are stale.
inline constexpr const char* kDVAApplicationConfigurationDefaultsKey = "/dovade/ads/DVAApplicationConfiguration";
inline constexpr const char* DVAApplicationConfigurationChangedNotification = "DVAApplicationConfigurationChangedNotification";
inline constexpr const char* kDVAAppSettingsStaleTimeKey = "/dovade/ads/zads:app_settings_stale_time";
inline constexpr double kDVAAppSettingsDefaultStaleTime = 7200.0;
inline constexpr const char* kDVAApplicationConfigurationArchiveQueueLabel =
    "com.dovade.zizad.application-config-archive";

// What a full-screen ad view controller tells about the orientation its ad
// forces; the SDK's ad app view controller ("DVAAdAppViewController") adopts it.
class DVAForcedAdOrientationProviding {
public:
    virtual ~DVAForcedAdOrientationProviding() = default;
    // Unknown (0) when the ad forces none.
    virtual platform::InterfaceOrientation forcedAdOrientation() const = 0;
};

// What the request statistics ask of the slot that requests: whether it
// runs a mediation, and whether it is itself served through one. The ad slot
// adopts it.
class DVAMediationStateProviding {
public:
    virtual ~DVAMediationStateProviding() = default;
    virtual bool isMediating() const = 0;
    virtual bool isBeingMediated() const = 0;
};

class DVAApplication : public platform::Object,
                       public DVAStatisticDictionaryDelegate,
                       public DVAConfigurationDelegate {
public:
    using StatisticDictionarySet = std::set<std::shared_ptr<DVAStatisticDictionary>>;

    static std::shared_ptr<DVAApplication> sharedInstance();
    ~DVAApplication() override;

    std::string className() const override { return "DVAApplication"; }

    // ---- Launch (main thread) ----
    // Records that the application has finished launching.
    void appDidFinishLaunching();

    // ---- Identity and state ----
    // The main bundle's "CFBundleVersion" at creation, "" when absent.
    const std::string& version() const { return version_; }
    // The main bundle's identifier at creation.
    const std::optional<std::string>& mainBundleIdentifier() const { return mainBundleIdentifier_; }
    // A random UUID made at creation.
    const std::string& UUIDString() const { return UUIDString_; }
    std::shared_ptr<DVASession> currentSession() const;
    // The application statistics.
    const std::shared_ptr<DVAStatisticDictionary>& statistics() const { return statistics_; }
    std::shared_ptr<platform::DispatchQueue> notificationSerialQueue() const;
    void setNotificationSerialQueue(std::shared_ptr<platform::DispatchQueue> queue);
    std::shared_ptr<platform::DispatchQueue> statisticsSerialQueue() const;
    void setStatisticsSerialQueue(std::shared_ptr<platform::DispatchQueue> queue);
    std::uint64_t sequenceNumber() const { return sequenceNumber_; }
    void setSequenceNumber(std::uint64_t number) { sequenceNumber_ = number; }
    bool debugModeEnabled() const { return debugModeEnabled_; }
    void setDebugModeEnabled(bool enabled) { debugModeEnabled_ = enabled; }
    std::optional<std::string> inAppPreviewCreativeToken() const;
    void setInAppPreviewCreativeToken(std::optional<std::string> token);

    // YES unless the application is in the background; in the background YES
    // only until it has finished launching.
    bool active() const;
    // Allows ads to load in the background; never undone.
    void enableBackgroundAdLoading() { backgroundLoadingEnabled_ = true; }
    bool backgroundLoadingEnabled() const { return backgroundLoadingEnabled_; }
    // Whether a slot starts a load now: while the application is active, or
    // with background loading allowed. Otherwise it drops the load quietly.
    bool slotsLoadNow() const { return backgroundLoadingEnabled() || active(); }
    // Background loading allowed and the standard user defaults' kDVABackgroundReloadEnabledKey set.
    bool backgroundReloadingEnabled() const;
    // 1, 2, 3, … across all threads.
    std::uint32_t nextActiveViewID();

    // The application part of an ad request: "appversion", "bundleid",
    // "osversion", "rdid", "lat" and "sdkversion", each a string.
    platform::Dictionary parameters() const;

    // ---- Ad statistics (statistic dictionary delegate) ----
    // The ad statistics that changed since the last call; the set is emptied.
    StatisticDictionarySet pendingAdStatistics();
    // The ad statistics waiting for the next request, left in place.
    StatisticDictionarySet adStatistics();
    std::shared_ptr<platform::DispatchQueue> notificationQueue() override { return notificationSerialQueue(); }
    // Runs on the notification queue: keeps the dictionary for the next request.
    void didUpdateStatisticDictionary(const std::shared_ptr<DVAStatisticDictionary>& dictionary) override;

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
    // From the main window's root view controller along the presented controllers, the last one.
    platform::ViewControllerPtr topViewController() const;
    // The status bar orientation, unless the top view controller is a
    // full-screen ad view controller whose ad forces an orientation.
    platform::InterfaceOrientation topViewControllerOrientation() const;
    // The standard user defaults' switch kDVAApplicationSupportsSplitScreenKey.
    bool isSplitScreenEnabled() const;
    // The interface orientations for the main window: the application
    // delegate's answer unless split screen is enabled or it gives none,
    // else what the application declares.
    unsigned mainWindowSupportedInterfaceOrientations() const;

    // Opens the URL with the options form from OS 10 on, else the plain form.
    void openURL(const platform::URLPtr& url);

    // ---- Server-side configuration (app settings; DVAApplication+ServerSideConfiguration.cpp) ----
    // The application's configuration, made on first use: the archive saved in
    // the user defaults (marked not refreshed since app start) or an empty one.
    std::shared_ptr<DVAConfiguration> configuration();
    // Records the publisher's application ID (priority 999) and refreshes the settings.
    void loadServerSideConfigurationForPublisherApplicationID(const std::string& applicationID);
    // Asks the SDK core page to fetch the settings once it is ready (through
    // the fetcher below); several requests before then give one fetch.
    void refreshServerSideConfiguration();
    // Refreshes unless the last fetch is younger than the stale time.
    void loadServerSideConfigurationIfNeeded();
    // The page's fetch call, consuming the pending refresh; nullopt when no
    // refresh is pending or neither an app ID nor an ad unit ID is known.
    std::optional<std::string> javaScriptForRequestingServerSideConfiguration();
    // Archives the configuration into the user defaults on one serial queue, so
    // the latest state is written last, then posts the change notification.
    void configurationDidUpdate(const std::shared_ptr<DVAConfiguration>& configuration) override;
    // What runs the fetch on the SDK core page: given the maker of the fetch
    // call (nullopt: nothing to fetch), it runs the call on the page once the
    // page is ready. The start-up code sets it at load (the SDK core
    // controller); without one a refresh stays pending.
    using ServerSideConfigurationFetcher =
        std::function<void(std::function<std::optional<std::string>()> makeFetchCall)>;
    static void setServerSideConfigurationFetcher(ServerSideConfigurationFetcher fetcher);

    // ---- Lifecycle handlers (request statistics: session time-out,
    // engagement time, foreground ping). Main thread (checked). ----
    void didBecomeActive();
    void willEnterForeground();
    void willResignActive();
    // The foreground ping that willEnterForeground sends (DVAForegroundPing);
    // the start-up code sets it at load; without one none is sent.
    static void setForegroundPingSender(std::function<void()> sender);

    // ---- Request statistics (DVAApplication+RequestStatistics.cpp) ----
    // Counts the application's ad requests and clicks, hands each request a
    // snapshot of the counts, and measures the time away after a click that
    // left the app. Any thread unless noted.
    // Remembers the ad whose click is leaving the app, until the next did-become-active.
    void willLeaveApplicationDueToClickOnAd(const std::shared_ptr<DVAAdStatisticsProviding>& ad);
    // "preqs_in_session" back to −1 and its stored value removed.
    void resetPreqsInSession();
    // A requester is known by its address and not kept alive; beginning twice counts once.
    void requesterWillBeginRequest(const void* requester);
    void requesterDidEndRequest(const void* requester);
    // The number of requesters under way ("crqc").
    std::int64_t currentAdRequestCount() const;
    void incrementTotalAdClickCount();
    // On the statistics queue (checked), where a request's snapshot counts.
    void incrementTotalAdRequestCount();
    void decrementTotalAdRequestCount();
    void incrementTotalAdRequestCountInCurrentSession();
    void incrementSequenceNumber();
    // Counts a new sequence number and returns it ("seq_num") as text.
    std::string nextSequenceNumberAsString();
    // Awake-clock milliseconds since the first ad request; 0 before it.
    std::uint64_t timeSinceFirstAdRequestInMilliseconds() const;
    // Counts a new ad request of the slot (nullptr: a slot that is not
    // mediating) and returns a copy of the statistics.
    platform::Dictionary nextRequestStatisticsDictionaryForSlot(const DVAMediationStateProviding* slot);
    // Puts ad statistics that a request could not carry back for the next one.
    void didNotSendAdStatistics(const StatisticDictionarySet& statistics);

    // ---- Adapter names (DVAApplication+AdapterNames.cpp; any thread) ----
    // The linked mediation adapter class names that requests carry under
    // "adapters"; nullopt until the SDK core's constants first name them. The
    // field lives on the lock queue: writes are asynchronous, reads synchronous.
    // Keeps, of the built-in adapters and the given names, those whose class
    // is registered and adopts the adapter protocol (the filter below).
    void updateAvailableAdapterNamesWithPotentialAdapterNames(const std::vector<std::string>& names);
    void setAvailableAdapterNames(platform::Array names);
    std::optional<platform::Array> availableAdapterNames() const;
    // Of the given class names, those of registered classes that adopt the
    // mediation adapter protocol. The start-up code sets it at load (the
    // mediation adapter class checks); without one no adapter is available.
    using AdapterClassFilter = std::function<std::set<std::string>(const std::set<std::string>& names)>;
    static void setAdapterClassFilter(AdapterClassFilter filter);

private:
    DVAApplication();
    // The lifecycle observers, holding this object weakly.
    void observeApplicationLifecycle();
    // The doors above, as set at load.
    static std::function<void()> foregroundPingSender();
    static ServerSideConfigurationFetcher serverSideConfigurationFetcher();
    static AdapterClassFilter adapterClassFilter();
    // Reads and writes of the fields guarded by mutex_.
    template <typename T> T locked(const T& field) const {
        std::lock_guard lock(mutex_);
        return field;
    }
    template <typename T> void setLocked(T& field, T value) {
        std::lock_guard lock(mutex_);
        field = std::move(value);
    }

    std::string version_;
    std::optional<std::string> mainBundleIdentifier_;
    std::string UUIDString_;
    mutable std::mutex mutex_;  // guards the session, the two replaceable queues and the preview token
    std::shared_ptr<DVASession> currentSession_;
    std::shared_ptr<DVAStatisticDictionary> statistics_;
    StatisticDictionarySet adStatistics_;  // notification queue only
    std::shared_ptr<platform::DispatchQueue> notificationSerialQueue_;
    std::shared_ptr<platform::DispatchQueue> statisticsSerialQueue_;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::uint32_t activeViewID_ = 0;  // lock queue only
    std::optional<platform::Array> availableAdapterNames_;  // lock queue only
    std::atomic<bool> appFinishedLaunching_{false};
    std::atomic<bool> backgroundLoadingEnabled_{false};
    std::atomic<bool> debugModeEnabled_{false};
    std::atomic<std::uint64_t> sequenceNumber_{0};
    std::optional<std::string> inAppPreviewCreativeToken_;
    platform::ObjectPtr appBecameActiveObserver_;
    platform::ObjectPtr appWillEnterForegroundObserver_;
    platform::ObjectPtr appWillResignActiveObserver_;
    std::once_flag metadataOnce_;
    platform::Dictionary iTunesMetadata_;
    // App settings: the configuration and the two refresh flags live on lockQueue_.
    std::shared_ptr<DVAConfiguration> configuration_;
    // Request statistics: the requesters live on lockQueue_, the ad whose
    // click left the app on statisticsSerialQueue_.
    std::set<const void*> adRequesters_;
    std::shared_ptr<DVAAdStatisticsProviding> backgroundingAd_;
    bool needsConfigurationUpdate_ = false;
    bool isConfigurationUpdatePublisherInitiated_ = false;
    std::shared_ptr<platform::DispatchQueue> configurationArchiveQueue_ =
        platform::DispatchQueue::createSerial(kDVAApplicationConfigurationArchiveQueueLabel);
};

// The orientation mask that the application's Info.plist declares for a
// window ("UISupportedInterfaceOrientations", or its "~ipad" form on a
// tablet); without a declaration, all orientations but upside-down on a
// phone and all four on a tablet.
unsigned DVAApplicationSupportedInterfaceOrientationsForWindow(const std::shared_ptr<platform::Window>& window);
