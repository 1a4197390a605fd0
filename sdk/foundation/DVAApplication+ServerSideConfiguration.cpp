// DVAApplication: the app settings from the ad servers. They live in the
// application's DVAConfiguration, are archived into the standard user
// defaults after every change, and are refreshed by asking the SDK core page
// to fetch them (through the fetcher the start-up code sets); the page's
// answer reaches the configuration through the SDK core message handler.
#include "platform/dispatch/Clock.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVAStoredArchive.h"

namespace {
constexpr const char* kFetchAppSettingsFunction = "ZORO_fetchAppSettings";
constexpr const char* kSavedConfigurationName = "server-side configuration";

void postConfigurationChanged(const std::shared_ptr<DVAConfiguration>& configuration) {
    platform::NotificationCenter::defaultCenter()->post(DVAApplicationConfigurationChangedNotification, configuration);
}
} // namespace

std::shared_ptr<DVAConfiguration> DVAApplication::configuration() {
    std::shared_ptr<DVAConfiguration> configuration;
    bool restored = false;
    lockQueue_->sync([&] {
        if (!configuration_) {
            // A damaged saved configuration is dropped (and logged): the defaults apply.
            if (auto root = DVAReadStoredArchive(kDVAApplicationConfigurationDefaultsKey, kSavedConfigurationName)) {
                configuration_ = root->asObjectOf<DVAConfiguration>();
                if (!configuration_)
                    DVADropDamagedStoredValue(kDVAApplicationConfigurationDefaultsKey, kSavedConfigurationName,
                                              "it holds no configuration");
            }
            restored = configuration_ != nullptr;
            if (!restored) configuration_ = DVAConfiguration::create();
            // The delegate first, so the mark below is saved and announced as every change is.
            configuration_->setDelegate(std::static_pointer_cast<DVAApplication>(shared_from_this()));
            if (restored)
                configuration_->setObjectForKeyPriority(false, "app_config_refreshed_since_app_start",
                                                        kDVAConfigurationServerPriority);
        }
        configuration = configuration_;
    });
    // Outside the lock queue, so observers may read the configuration again.
    if (restored) postConfigurationChanged(configuration);
    return configuration;
}

void DVAApplication::configurationDidUpdate(const std::shared_ptr<DVAConfiguration>& configuration) {
    // Calls come concurrently from a global queue; one serial queue archives
    // whatever the configuration holds when each turn comes, so the last
    // write reflects the latest change.
    // The block holds the services it uses, so work still queued when the
    // process ends does not reach for them.
    configurationArchiveQueue_->async([configuration, defaults = platform::UserDefaults::standard(),
                                       center = platform::NotificationCenter::defaultCenter()] {
        auto data = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(configuration));
        if (data) defaults->setObjectForKey(*data, kDVAApplicationConfigurationDefaultsKey);
        center->post(DVAApplicationConfigurationChangedNotification, configuration);
    });
}

void DVAApplication::loadServerSideConfigurationForPublisherApplicationID(const std::string& applicationID) {
    configuration()->setObjectForKeyPriority(applicationID, "app_id", kDVAConfigurationPublisherPriority);
    lockQueue_->async([self = std::static_pointer_cast<DVAApplication>(shared_from_this())] {
        self->isConfigurationUpdatePublisherInitiated_ = true;
    });
    refreshServerSideConfiguration();
}

void DVAApplication::refreshServerSideConfiguration() {
    auto self = std::static_pointer_cast<DVAApplication>(shared_from_this());
    lockQueue_->async([self] { self->needsConfigurationUpdate_ = true; });
    if (auto fetcher = serverSideConfigurationFetcher())
        fetcher([self] { return self->javaScriptForRequestingServerSideConfiguration(); });
}

std::optional<std::string> DVAApplication::javaScriptForRequestingServerSideConfiguration() {
    bool needsUpdate = false;
    bool publisherInitiated = false;
    lockQueue_->sync([&] {
        needsUpdate = needsConfigurationUpdate_;
        publisherInitiated = isConfigurationUpdatePublisherInitiated_;
        needsConfigurationUpdate_ = false;
        isConfigurationUpdatePublisherInitiated_ = false;
    });
    if (!needsUpdate) return std::nullopt;
    auto configuration = this->configuration();
    platform::Dictionary request;
    if (platform::Value appID = configuration->objectForKeyedSubscript("app_id"); !appID.isNull())
        request.set("app_id", appID);
    else if (platform::Value adUnitID = configuration->objectForKeyedSubscript("last_requested_ad_unit_id");
             !adUnitID.isNull())
        request.set("ad_unit_id", adUnitID);
    else
        return std::nullopt;
    if (mainBundleIdentifier_) request.set("pn", *mainBundleIdentifier_);
    if (publisherInitiated) request.set("is_init", true);
    auto json = dva_JSONStringPretty(request, false, nullptr);
    if (!json) return std::nullopt;
    return "setTimeout(function(){" + std::string(kFetchAppSettingsFunction) + "(" + *json + ");}, 1);";
}

void DVAApplication::loadServerSideConfigurationIfNeeded() {
    const platform::Value timestamp = configuration()->objectForKeyedSubscript("app_config_last_refresh_timestamp");
    // A time that is no positive number of seconds, or past a week, is the
    // default: a negative one would fetch the settings at every load.
    const double stale = DVABoundedNumberForDefaultsKey(kDVAAppSettingsStaleTimeKey, {.maximum = 7 * 86400})
                             .value_or(kDVAAppSettingsDefaultStaleTime);
    if (const platform::Date* refreshed = timestamp.asDate()) {
        const double elapsed = platform::Clock::current()->wall() - refreshed->secondsSince1970;
        // A refresh time ahead of the clock (the device's time was set back
        // since) says nothing about the settings' age: they are fetched again,
        // or they would wait for the clock to catch up.
        if (elapsed >= 0 && elapsed < stale) return;
    }
    refreshServerSideConfiguration();
}
