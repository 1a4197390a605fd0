#pragma once
// DVAMobileAds: the class an app may call to configure the SDK as a whole.
// Nothing in it is needed to start the SDK (start-up is automatic). It
// forwards the application identifier to the app settings, switches off
// reporting features, allows background ad loading, sets the application's
// audio volume and mute state for ads (kept in DVAAudioSettings, where the
// rest of the SDK reads them; each change posts
// kDVAMobileAdsApplicationVolumeDidChangeNotification), and answers whether
// the SDK is at least a given version.
#include "platform/runtime/Object.h"
#include "sdk/foundation/DVAAudioSettings.h"

#include <memory>
#include <string>

class DVAAudioVideoManager;

class DVAMobileAds : public platform::Object {
public:
    static std::shared_ptr<DVAMobileAds> sharedInstance();

    std::string className() const override { return "DVAMobileAds"; }

    // ---- Configuring the SDK ----
    // Starts the app settings for the publisher's application identifier.
    static void configureWithApplicationID(const std::string& applicationID);
    // Stops the automatic conversion pings of store purchases for the rest of the process.
    static void disableAutomatedInAppPurchaseReporting();
    static void disableSDKCrashReporting();
    static void enableBackgroundAdLoading();

    // ---- Ad video audio ----
    // The process-wide audio-video manager (DVAAudioVideoManager::sharedInstance);
    // nullptr below system version 7.0.0.
    const std::shared_ptr<DVAAudioVideoManager>& audioVideoManager() const { return audioVideoManager_; }

    // ---- Volume and mute (DVAAudioSettings) ----
    // Stored as given (a volume that is not finite is ignored); a change posts
    // the notification with this object.
    void setApplicationVolume(float volume);
    // The stored volume limited to 0...1.
    float clampedApplicationVolume() const;
    void setApplicationMuted(bool muted);
    float applicationVolume() const;
    bool applicationMuted() const;

    // ---- Version ----
    // Whether the SDK's own version (7.17.0) is at least major.minor.patch.
    bool isSDKVersionAtLeastMajorMinorPatch(int major, int minor, int patch) const;

private:
    DVAMobileAds();
    void postVolumeChange();

    const std::shared_ptr<DVAAudioVideoManager> audioVideoManager_;
};
