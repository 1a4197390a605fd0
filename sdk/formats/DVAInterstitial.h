#pragma once
// DVAInterstitial: the public full-screen ad. The publisher makes one for an
// ad unit, loads a request, waits for interstitialDidReceiveAd and presents
// it once from a view controller that is on screen. It is single use: after
// one presentation every further load fails with code 6 and every further
// presentation only logs.
//
// It drives one slot (made at the first load) and is the slot's delegate;
// the slot's ad view goes on screen through a DVAInterstitialViewController.
// Its DVAInterstitialOwner keeps it alive while it is on screen and, when the
// ad page asks for a delayed close, a little longer with the ad view parked
// in the placeholder window.
//
// Slots load nothing while the application is in the background (they drop
// such a load quietly): a load asked for there waits for the application to
// become active and goes out then (the latest of several).
//
// Threads: main thread, except loadRequest, which may be called from any
// thread and does its work on the main queue. Every delegate call reaches the
// publisher on the main thread. The slot (with its timers, web view and
// observers) is torn down and released on the main thread, whatever thread
// lets go of the interstitial last.
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ViewController.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/formats/DVAAdDelegate.h"
#include "sdk/foundation/DVAApplicationActiveWaiter.h"
#include "sdk/foundation/DVAGeometryFunctions.h"
#include "sdk/mediation/DVAAdMediationDelegate.h"
#include "sdk/render/DVAInterstitialViewController.h"
#include "sdk/render/DVARewardBasedVideoAdZMSGHandler.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVARequestError.h"

#include <memory>
#include <optional>
#include <string>

class DVAAdReward;
class DVAFormatEventReporter;
class DVAInterstitial;
class DVAInterstitialCacheEntry;
class DVAInterstitialOwner;
class DVAInterstitialViewController;

inline constexpr const char* kDVAInterstitialNotReadyMessage = "Cannot present interstitial. It is not ready.";
inline constexpr const char* kDVAInterstitialUnsupportedOrientationMessage =
    "Ad cannot be presented. Application does not support the ad's orientation.";
inline constexpr const char* kDVAInterstitialSizeMismatchMessage =
    "The interstitial size differs from the current window size.";
inline constexpr const char* kDVAInterstitialPoolEnabledKey = "/dovade/ads/zads:interstitial_ad_pool:enabled";
inline constexpr const char* kDVAInterstitialPlayerReportingEnabledKey =
    "/dovade/ads/zads:interstitial_player_to_video_manager_reporting_enabled";

// The interstitial's publisher delegate; every method is optional (false: not implemented).
class DVAInterstitialDelegate : public DVAAdDelegate {
public:
    virtual bool interstitialDidReceiveAd(const std::shared_ptr<DVAInterstitial>&) { return false; }
    virtual bool interstitialDidFailToReceiveAdWithError(const std::shared_ptr<DVAInterstitial>&,
                                                         const platform::Error&) {
        return false;
    }
    virtual bool interstitialWillPresentScreen(const std::shared_ptr<DVAInterstitial>&) { return false; }
    virtual bool interstitialDidFailToPresentScreen(const std::shared_ptr<DVAInterstitial>&) { return false; }
    virtual bool interstitialWillDismissScreen(const std::shared_ptr<DVAInterstitial>&) { return false; }
    virtual bool interstitialDidDismissScreen(const std::shared_ptr<DVAInterstitial>&) { return false; }
    virtual bool interstitialWillLeaveApplication(const std::shared_ptr<DVAInterstitial>&) { return false; }
};

// Asked of the interstitial's delegate by type: told of each click on the ad.
class DVAInterstitialAdClickDelegate {
public:
    virtual ~DVAInterstitialAdClickDelegate() = default;
    virtual bool interstitialDidReceiveAdClick(const std::shared_ptr<DVAInterstitial>&) { return false; }
};

// Asked of the interstitial's delegate by type: the reward-based video ad's
// internal interstitial tells it of the page's video start and reward grant.
class DVAInterstitialRewardBasedVideoAdDelegate {
public:
    virtual ~DVAInterstitialRewardBasedVideoAdDelegate() = default;
    virtual void interstitialDidStartPlayingRewardBasedVideoAd(const std::shared_ptr<DVAInterstitial>& interstitial) = 0;
    virtual void interstitialDidRewardUserWithReward(const std::shared_ptr<DVAInterstitial>& interstitial,
                                                     const std::shared_ptr<DVAAdReward>& reward) = 0;
};

class DVAInterstitial : public platform::Object,
                        public DVARewardBasedVideoAdZMSGHandlerDelegate,
                        public DVASlotDelegate,
                        public DVASlotAdLoadDelegate,
                        public DVASlotAdEventDelegate,
                        public DVASlotAdResponseDelegate,
                        public DVAAdMediationDelegate,
                        public DVAInterstitialScreenNaming {
public:
    static std::shared_ptr<DVAInterstitial> create() { return createWithAdUnitID(""); }
    static std::shared_ptr<DVAInterstitial> createWithAdUnitID(const std::string& adUnitID);
    ~DVAInterstitial() override;
    std::string className() const override { return "DVAInterstitial"; }
    // The delegate is a reward-based video ad.
    bool showsRewardBasedVideoAd() const override;

    // ---- Publisher operations.
    const std::string& adUnitID() const { return adUnitID_; }
    // Also the slot's, when there is one.
    void setAdUnitID(const std::string& adUnitID);
    std::shared_ptr<DVAInterstitialDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVAInterstitialDelegate> delegate) { delegate_ = std::move(delegate); }
    platform::ObjectPtr inAppPurchaseDelegate() const { return inAppPurchaseDelegate_.lock(); }
    void setInAppPurchaseDelegate(const platform::ObjectPtr& delegate) { inAppPurchaseDelegate_ = delegate; }
    // The slot holds a valid ad (state 6).
    bool isReady() const;
    bool hasBeenUsed() const { return hasBeenUsed_; }
    std::optional<std::string> adNetworkClassName() const;
    // Any thread; the request is copied and loaded on the main queue.
    void loadRequest(const DVARequestPtr& request);
    // Main thread. A used interstitial or one not ready only logs; one that
    // cannot be shown (no root view controller, an orientation or size the
    // window cannot take) logs and tells the delegate (adPresentationDidFail)
    // and stays unused.
    virtual void presentFromRootViewController(const platform::ViewControllerPtr& rootViewController);

    // ---- For subclasses and the SDK (main thread).
    const std::shared_ptr<DVASlot>& slot() const { return slot_; }
    const std::shared_ptr<DVAInterstitialViewController>& viewController() const { return viewController_; }
    void setViewController(std::shared_ptr<DVAInterstitialViewController> controller) {
        viewController_ = std::move(controller);
    }
    void setHasBeenUsed(bool used) { hasBeenUsed_ = used; }
    const std::shared_ptr<DVAInterstitialOwner>& interstitialOwner() const { return owner_; }
    // Takes the slot of a prefetched entry and carries on from its state: a
    // loaded or failed entry is reported at once, a loading one reports itself.
    void loadSlotFromCacheEntry(const std::shared_ptr<DVAInterstitialCacheEntry>& entry);
    // The slot stops every pending and future action.
    void cancel();
    // Makes and wires the slot and its view controller; nothing when there is a slot.
    void createSlot();
    // Tells the delegate that the ad could not be shown (on a later main-queue
    // turn): interstitialDidFailToPresentScreen, or, when the delegate does not
    // implement it, will present / will dismiss / did dismiss in a row.
    void adPresentationDidFail();
    bool canPresentFullScreen();
    // The ad fits the window as it is or turned by 90 degrees, each side closer than the threshold.
    static bool canFitAdSizeInWindowSizeWithThreshold(platform::Size adSize, platform::Size windowSize, float threshold);

    // ---- DVASlotDelegate.
    DVARequestedAdType requestedAdType() override { return DVARequestedAdType::Interstitial; }
    std::optional<bool> slotShouldReloadCurrentRequest(const DVASlotPtr&) override { return false; }
    std::optional<bool> slotShouldLoadRequestError(const DVASlotPtr&, const DVARequestPtr&, platform::Error* error) override;
    std::optional<platform::ObjectPtr> inAppPurchaseDelegate() override { return inAppPurchaseDelegate_.lock(); }
    bool slotDidReceiveAdClick(const DVASlotPtr&) override;
    std::optional<bool> slotShouldChangeAudioSessionCategoryTo(const DVASlotPtr&, const std::string& category) override;
    std::optional<bool> slotShouldDisableVideoEventReportToAudioVideoManager(const DVASlotPtr&,
                                                                            const platform::ObjectPtr&) override;
    // ---- DVASlotAdLoadDelegate.
    bool slotFinishedLoadingAdContent(const DVASlotPtr&) override;
    bool slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error& error) override;
    // ---- DVASlotAdEventDelegate.
    bool slotWillPresentScreen(const DVASlotPtr&) override;
    bool slotWillDismissScreen(const DVASlotPtr&) override;
    bool slotDidDismissScreen(const DVASlotPtr&) override;
    bool slotWillLeaveApplication(const DVASlotPtr&) override;
    // ---- DVASlotAdResponseDelegate: with the orientation flag on, an ad the
    // app cannot show fails the load with code 13.
    std::optional<bool> slotShouldProcessAdResponseError(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad,
                                                         platform::Error* error) override;
    bool slotWillProcessMediatedAdResponse(const DVASlotPtr&, const std::shared_ptr<DVAAd>&) override;
    // DVAAdMediationDelegate: interstitial network connectors.
    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& network) override;

    // ---- Reward-based video (DVAInterstitial+RewardBasedVideoAd.cpp): the
    // slot's ad view hands the page's "reward" messages here, and they go on
    // to a delegate that is a DVAInterstitialRewardBasedVideoAdDelegate; any
    // other delegate hears nothing. The reward passed on is the ad's own when
    // the response named one, else the page's. Main thread.
    bool rewardBasedVideoAdZMSGHandlerDidReceiveStartVideoNotification(
        const std::shared_ptr<DVARewardBasedVideoAdZMSGHandler>& handler) override;
    bool rewardBasedVideoAdZMSGHandlerDidReceiveRewardNotificationWithRewardItem(
        const std::shared_ptr<DVARewardBasedVideoAdZMSGHandler>& handler,
        const std::shared_ptr<DVAAdReward>& reward) override;

protected:
    explicit DVAInterstitial(std::string adUnitID);
    // The one common initialisation of every way of making an interstitial.
    void commonInit();
    std::shared_ptr<DVAInterstitial> selfInterstitial() {
        return std::static_pointer_cast<DVAInterstitial>(shared_from_this());
    }
    // Runs the delegate method on the main thread (at once when already there).
    void notifyDelegate(bool (DVAInterstitialDelegate::*method)(const std::shared_ptr<DVAInterstitial>&));

private:
    // The load on the main queue: on the slot, a prefetched entry's or a new
    // one; it ends the application's count of this interstitial's request.
    void startLoad(const DVARequestPtr& copy);
    // The ad's orientations are ones the application can show (always, unless
    // the orientation flag is on and split screen is off).
    bool supportsOrientationsOfAd(const std::shared_ptr<DVAAd>& ad) const;

    std::optional<DVARequestError> alreadyUsedError_;
    std::shared_ptr<DVAInterstitialOwner> owner_;
    std::shared_ptr<DVAFormatEventReporter> eventReporter_;
    bool hasBeenUsed_ = false;
    std::string adUnitID_;
    std::weak_ptr<DVAInterstitialDelegate> delegate_;
    std::weak_ptr<platform::Object> inAppPurchaseDelegate_;
    std::shared_ptr<DVAInterstitialViewController> viewController_;
    std::shared_ptr<DVASlot> slot_;
    // A load asked for in the background, waiting for the application.
    DVAApplicationActiveWaiter loadAwaitingActiveApplication_;
};
