#pragma once
// DVASlot: the request engine of one ad placement. A format object (banner
// view, interstitial, ad loader, mediation adapter) makes one slot, becomes
// its delegates, sets its ad unit and ad type and calls loadRequest. The
// slot decides whether it may request, asks the SDK core page for the ad URL
// (state 2 → 3), fetches the ad (state 4), hands it to response processing
// (state 5: an HTML ad goes into the slot's ad view) and re-arms its reload
// timer so that a banner refreshes itself. It owns its ad view, the current
// and the loading ad, the fetcher, the mediation manager and its statistics.
//
// One class over several files, declared here in sections: DVASlot.cpp (the
// class proper), DVASlot+States.cpp (states and their bookkeeping),
// DVASlot+AdResponse.cpp (dispatch by response type, sizing, impressions,
// the end of each load), DVASlot+AdNetworkJavaScript.cpp (script ads),
// DVASlot+RequestParameters.cpp (what the SDK core page is given) and
// DVASlot+Mediation.cpp, DVASlot+SwipeToViewController.cpp (the store page
// that follows a swipe on the ad), DVASlot+MRAIDEvents.cpp (what an MRAID
// ad's page hears of its environment, and the interface orientation) and
// DVASlot+ActiveView.cpp (viewability measurement of the shown ad).
//
// Threads: the slot lives on the main thread. loadRequest and
// loadNextRequestWithAutoRefresh hop to the main queue when called from
// another thread; the other operations must be called on the main thread and
// say so in the log when they are not (the cancel family and invalidate then
// hop as well). Every delegate hears from the slot on the main thread, and a
// load failure always on a later main-queue turn than the call that caused it,
// so a delegate may start a new load from inside its failure callback. After
// cancelPendingAndFutureActions or invalidate (state 8) no delegate hears from
// the slot again. setRequestID may arrive on the SDK core controller's queue.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/services/StoreProductViewController.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewController.h"
#include "sdk/ad/DVAAdFetcher.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/core/DVAActiveViewMonitor.h"
#include "sdk/core/DVAImpressionMonitor.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAPercentDrivenUserInteractionAnimationController.h"
#include "sdk/request/DVAStoppedCreatives.h"
#include "sdk/values/DVAAdSize.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVAMRAIDEventHandling.h"
#include "sdk/web/DVAAdViewActiveViewMonitoring.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace platform {
class Timer;
class Window;
}

class DVAAd;
class DVAAdType;
class DVAAdView;
class DVAAdViewDelegate;
class DVAInAppPurchase;
class DVAInAppPurchaseDelegate;
class DVACorrelator;
class DVACSI;
class DVACSITimeRecorder;
class DVAChronicleLogger;
class DVAMAdNetworkConnector;
class DVASlot;
class DVASlotMediation;
class DVAScheduler;
class DVASDKCoreWebView;
class DVASlotStatistics;
class DVAStatisticDictionary;
class DVASwipeToViewControllerConfigurations;

using DVASlotPtr = std::shared_ptr<DVASlot>;

// The slot's states (DVASlotState) and the notifications the ad view's side
// observes are declared with DVAAdViewSlot (sdk/render/DVAAdViewSlot.h).
inline constexpr const char* kDVASlotLoadAction = "load_ad_ios";
inline constexpr const char* kDVALastRequestedAdUnitIDKey = "last_requested_ad_unit_id";
inline constexpr std::int64_t kDVALastRequestedAdUnitIDPriority = 999;
inline constexpr const char* kDVAClickNavigationEnabledKey = "/dovade/ads/zads:sai:click_navigation_enabled";
inline constexpr double kDVASlotDefaultReloadInterval = 60.0;
inline constexpr const char* kDVASlotCreativeOrientationChangedNotification = "dva_slot_creative_orientation_changed";
// The class name of the SDK's own network adapter: the network of every ad the slot shows without mediating.
inline constexpr const char* kDVAOwnNetworkAdapterClassName = "DVAMAdapterDovadeZiZadAds";

// The slot's owner. Every operation is optional: a default body answers
// "not implemented" (nullopt, or false for operations without a value).
class DVASlotDelegate {
public:
    virtual ~DVASlotDelegate() = default;
    // false refuses the load; an error written to `error` is reported (else code 0).
    virtual std::optional<bool> slotShouldLoadRequestError(const DVASlotPtr&, const DVARequestPtr&, platform::Error*) {
        return std::nullopt;
    }
    virtual std::optional<bool> slotShouldReloadCurrentRequest(const DVASlotPtr&) { return std::nullopt; }
    virtual std::optional<bool> slotShouldPreemptInProgressRequest(const DVASlotPtr&) { return std::nullopt; }
    virtual std::optional<platform::Rect> frame() { return std::nullopt; }
    virtual std::optional<platform::Rect> frameInInterface() { return std::nullopt; }
    virtual std::optional<platform::Rect> bounds() { return std::nullopt; }
    virtual std::optional<platform::ObjectPtr> inAppPurchaseDelegate() { return std::nullopt; }
    virtual std::optional<platform::ViewControllerPtr> rootViewController() { return std::nullopt; }
    // What kind of owner the slot serves (banner views and interstitials say so).
    virtual DVARequestedAdType requestedAdType() { return DVARequestedAdType::Plain; }
    virtual bool slotDidReceiveAdView(const DVASlotPtr&, const std::shared_ptr<DVAAdView>&) { return false; }
    // A mediated network's own view (a banner of another network's SDK).
    virtual bool slotDidReceiveMediatedAdView(const DVASlotPtr&, const platform::ViewPtr&) { return false; }
    virtual bool slotContentSizeDidChange(const DVASlotPtr&, platform::Size) { return false; }
    virtual bool setAdSizeAndReload(DVAAdSize, bool) { return false; }
    virtual bool layoutSubviewsIfNeeded() { return false; }
    virtual std::optional<DVAAdSize> adSize() { return std::nullopt; }
    // Boxed ad sizes (DVAValueFromAdSize).
    virtual std::optional<platform::Array> validAdSizes() { return std::nullopt; }
    virtual bool slotWillResizeToAdSize(const DVASlotPtr&, DVAAdSize) { return false; }
    virtual bool slotDidReceiveAppEventWithInfo(const DVASlotPtr&, const std::string&, const std::optional<std::string>&) {
        return false;
    }
    virtual std::optional<bool> slotNotifyPublisherToRenderCustomRenderingAdError(const DVASlotPtr&,
                                                                                 const std::shared_ptr<DVAAd>&,
                                                                                 platform::Error*) {
        return std::nullopt;
    }
    virtual bool slotWillLoadAdWithRequest(const DVASlotPtr&, const DVARequestPtr&) { return false; }
    virtual bool slotDidReceiveAdClick(const DVASlotPtr&) { return false; }
    virtual std::optional<bool> slotShouldChangeAudioSessionCategoryTo(const DVASlotPtr&, const std::string&) {
        return std::nullopt;
    }
    virtual std::optional<bool> slotShouldDisableVideoEventReportToAudioVideoManager(const DVASlotPtr&,
                                                                                    const platform::ObjectPtr&) {
        return std::nullopt;
    }
};

// Told how each load ends.
class DVASlotAdLoadDelegate {
public:
    virtual ~DVASlotAdLoadDelegate() = default;
    virtual bool slotFinishedLoadingAdContent(const DVASlotPtr&) { return false; }
    virtual bool slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error&) { return false; }
};

// Told of screens, leaving the application, video sizes, impressions and clicks.
class DVASlotAdEventDelegate {
public:
    virtual ~DVASlotAdEventDelegate() = default;
    virtual bool slotWillPresentScreen(const DVASlotPtr&) { return false; }
    virtual bool slotWillDismissScreen(const DVASlotPtr&) { return false; }
    virtual bool slotDidDismissScreen(const DVASlotPtr&) { return false; }
    virtual bool slotWillLeaveApplication(const DVASlotPtr&) { return false; }
    virtual bool slotDidLoadVideoWithSize(const DVASlotPtr&, platform::Size) { return false; }
    virtual bool slotDidRecordImpression(const DVASlotPtr&) { return false; }
    virtual bool slotDidRecordClick(const DVASlotPtr&) { return false; }
};

// May veto or take over a response.
class DVASlotAdResponseDelegate {
public:
    virtual ~DVASlotAdResponseDelegate() = default;
    // false takes the ad over; an error written to `error` fails the load.
    virtual std::optional<bool> slotShouldProcessAdResponseError(const DVASlotPtr&, const std::shared_ptr<DVAAd>&,
                                                                 platform::Error*) {
        return std::nullopt;
    }
    virtual bool slotWillProcessMediatedAdResponse(const DVASlotPtr&, const std::shared_ptr<DVAAd>&) { return false; }
};

// View hierarchy information for the request.
class DVASlotAdKeyDelegate {
public:
    virtual ~DVASlotAdKeyDelegate() = default;
    virtual bool cacheViewHierarchyInformationForSlot(const DVASlotPtr&) { return false; }
    virtual std::optional<platform::Value> viewHierarchyInformationForSlot(const DVASlotPtr&) { return std::nullopt; }
};

// Link DVASlot+Audio.cpp and DVASlot+InAppPurchase.cpp (the category-linking routine calls them).
void DVALinkSlotAudioCategory();
void DVALinkSlotInAppPurchaseCategory();

class DVASlot : public platform::Object,
                public DVAAdViewSlot,
                public DVAAdFetcherDelegate,
                public DVAMediationStateProviding,
                public DVAImpressionMonitorDelegate,
                public DVAMRAIDEventHandling,
                public DVAActiveViewMonitorDelegate,
                public DVAAdViewActiveViewMonitoring,
                public DVAPercentDrivenUserInteractionAnimationControllerDelegate,
                public platform::StoreProductViewControllerDelegate {
public:
    // ---- Creation and configuration (DVASlot.cpp) ----
    // Main thread. The first slot of the process runs the SDK's start-up activities.
    static DVASlotPtr create(const platform::Rect& frame = {});
    ~DVASlot() override;
    std::string className() const override { return "DVASlot"; }
    // "<DVASlot: 0x…>\nad unit ID:…"
    std::string description() const override;

    const std::optional<std::string>& adUnitID() const override { return adUnitID_; }
    void setAdUnitID(const std::optional<std::string>& adUnitID);
    const std::shared_ptr<DVAAdType>& adType() const override { return adType_; }
    void setAdType(std::shared_ptr<DVAAdType> adType);
    // An invalid banner size is logged every time it is set; an equal type
    // then changes nothing.
    void setAdTypeAndReloadRequest(const std::shared_ptr<DVAAdType>& adType, bool reload);
    platform::ObjectPtr placement() const override { return placement_.lock(); }
    void setPlacement(const platform::ObjectPtr& placement);

    std::shared_ptr<DVASlotDelegate> slotDelegate() const { return slotDelegate_.lock(); }
    void setSlotDelegate(std::weak_ptr<DVASlotDelegate> delegate) { slotDelegate_ = std::move(delegate); }
    std::shared_ptr<DVASlotAdLoadDelegate> adLoadDelegate() const { return adLoadDelegate_.lock(); }
    void setAdLoadDelegate(std::weak_ptr<DVASlotAdLoadDelegate> delegate) { adLoadDelegate_ = std::move(delegate); }
    std::shared_ptr<DVASlotAdEventDelegate> adEventDelegate() const { return adEventDelegate_.lock(); }
    void setAdEventDelegate(std::weak_ptr<DVASlotAdEventDelegate> delegate) { adEventDelegate_ = std::move(delegate); }
    std::shared_ptr<DVASlotAdResponseDelegate> adResponseDelegate() const { return adResponseDelegate_.lock(); }
    void setAdResponseDelegate(std::weak_ptr<DVASlotAdResponseDelegate> delegate) {
        adResponseDelegate_ = std::move(delegate);
    }
    std::shared_ptr<DVASlotAdKeyDelegate> adKeyDelegate() const { return adKeyDelegate_.lock(); }
    void setAdKeyDelegate(std::weak_ptr<DVASlotAdKeyDelegate> delegate) { adKeyDelegate_ = std::move(delegate); }

    bool reloadable() const { return reloadable_; }
    void setReloadable(bool reloadable) override { reloadable_ = reloadable; }
    bool manualImpressionsEnabled() const { return manualImpressionsEnabled_; }
    void setManualImpressionsEnabled(bool enabled) { manualImpressionsEnabled_ = enabled; }
    const std::shared_ptr<DVACorrelator>& correlator() const { return correlator_; }
    void setCorrelator(std::shared_ptr<DVACorrelator> correlator) { correlator_ = std::move(correlator); }
    platform::ObjectPtr intermission() const override { return intermission_.lock(); }
    void setIntermission(const platform::ObjectPtr& intermission) override { intermission_ = intermission; }
    // The request ID the SDK core gave the current load; any thread.
    std::optional<std::string> requestID() const;
    void setRequestID(std::optional<std::string> requestID);
    const DVARequestPtr& nextRequest() const { return nextRequest_; }
    void setNextRequest(const DVARequestPtr& request) { nextRequest_ = request ? request->copy() : nullptr; }
    const DVARequestPtr& loadingRequest() const override { return loadingRequest_; }
    void setLoadingRequest(const DVARequestPtr& request) { loadingRequest_ = request ? request->copy() : nullptr; }
    double reloadInterval() const { return reloadInterval_; }
    // Below one second, or not a finite number: 0 (no refresh).
    void setReloadInterval(double seconds);
    bool hasAutoRefreshed() const { return hasAutoRefreshed_; }
    void setHasAutoRefreshed(bool autoRefreshed) { hasAutoRefreshed_ = autoRefreshed; }
    bool slotHasAttemptedAnAdRequestAtLeastOnce() const { return slotHasAttemptedAnAdRequestAtLeastOnce_; }

    const std::shared_ptr<DVAAd>& ad() const override { return ad_; }
    const std::shared_ptr<DVAAd>& loadingAd() const override { return loadingAd_; }
    // A custom-rendering ad waiting for the owner's placement.
    const std::shared_ptr<DVAAd>& pendingCustomRenderingAd() const { return pendingCustomRenderingAd_; }
    void setLoadingAd(std::shared_ptr<DVAAd> ad) { loadingAd_ = std::move(ad); }
    // The slot fails an ad whose creative it had to stop before and, once
    // a load, asks for another in its place (processStandardAdResponse).
    void adViewStoppedCreative(const std::shared_ptr<DVAAd>& ad) override;
    const DVAStoppedCreatives& stoppedCreatives() const { return stoppedCreatives_; }
    const std::shared_ptr<DVAAdView>& adView() const override { return adView_; }
    const std::shared_ptr<DVAAdViewDelegate>& adViewDelegate() const override { return adViewDelegate_; }
    const std::shared_ptr<DVAAdFetcher>& adFetcher() const { return adFetcher_; }
    // The slot's mediation waterfall (made by the mediation floor; nullptr when none is registered).
    const std::shared_ptr<DVASlotMediation>& mediationManager() const { return mediationManager_; }
    const std::shared_ptr<DVASlotStatistics>& slotStats() const { return slotStats_; }
    const std::shared_ptr<DVACSI>& CSI() const override { return CSI_; }
    const std::shared_ptr<platform::Timer>& reloadTimer() const { return reloadTimer_; }
    const std::optional<platform::Dictionary>& applicationStatistics() const { return applicationStatistics_; }
    using StatisticDictionarySet = std::set<std::shared_ptr<DVAStatisticDictionary>>;
    const StatisticDictionarySet& pendingAdStatistics() const { return pendingAdStatistics_; }
    platform::Size newAdSize() const { return newAdSize_; }
    void setNewAdSize(platform::Size size) { newAdSize_ = size; }
    const platform::Value& timeLastLoaded() const override { return timeLastLoaded_; }
    const std::shared_ptr<platform::View>& activeViewMonitoredView() const { return activeViewMonitoredView_; }

    // ---- Loading (DVASlot.cpp) ----
    // Any thread: the request (copied; nullptr loads an empty request) becomes the next request and is loaded.
    void loadRequest(const DVARequestPtr& request);
    // Any thread (hops to the main queue).
    void loadNextRequestWithAutoRefresh(bool autoRefresh);
    // Whether the load may go on. A refusal that the owner must hear (the
    // owner's own, an invalid banner size, an OS below 6.0) fails the load on
    // a later main-queue turn; the others (a load in progress, an invalidated
    // slot, an application that may not load now) say nothing.
    bool shouldMakeRequest(const DVARequestPtr& request);
    // Fetches the given ad (headers: response headers handed in, or nullopt).
    void loadAdHeaders(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>& headers);
    void reloadCurrentRequest();
    void scheduleAdReloadTimer() override;
    void deactivateReloadTimer() override;
    void cancelLoad();
    void cancelPendingActions();
    void cancelPendingAndFutureActions();
    void invalidate();
    void resetRequestState();
    void logRequestTestAdInstructions();

    // ---- Clicks, views, notifications (DVASlot.cpp) ----
    // Click URLs get the ad's impression ticket recorded and, for the SDK's
    // own ad hosts with an "ai" value, the click signal appended.
    platform::URLPtr gestureClickURLWithURL(const platform::URLPtr& url) override;
    static bool isDovadeAdURL(const platform::URLPtr& url);
    // The current ad's click URLs, then the owner's slotDidReceiveAdClick.
    void pingClickURLs() override;
    void pingImpressionURLs();
    void pingManualTrackingURLs();
    // A click on the current ad: the application's click count, the ad's
    // "tclickcurr" time and "pcc" count.
    void adWasClicked() override;
    void adDidLoadVideoWithSize(platform::Size size) override;
    void ownerViewDidMoveToWindow(const std::shared_ptr<platform::Window>& window);
    // A full-screen controller showing the slot's ad view comes on screen:
    // viewability sampling runs while it is there. Leaving: one last sample,
    // then sampling stops.
    void interstitialViewWillAppear() override;
    void interstitialViewWillDisappear() override;
    // The reload timer stops (resumes), then the ad is sampled once.
    void mediatedAdNetworkAutoRefreshed() { hasAutoRefreshed_ = true; }
    void appWillBecomeInactive();
    void appDidBecomeActive();
    void adWillPresentFullScreen();
    void adDidRelinquishFullScreen();
    // The ad event delegate's slotWillPresentScreen / slotWillDismissScreen / slotDidDismissScreen.
    void adWillPresentScreen() override;
    void adWillDismissScreen() override;
    void adDidDismissScreen() override;
    // The ad event delegate's slotWillLeaveApplication.
    void adWillLeaveApplication() override;
    // The ad event delegate's slotDidRecordImpression / slotDidRecordClick.
    void adDidRecordImpression() override;
    void adDidRecordClick() override;
    // The slot delegate's slotDidReceiveAppEventWithInfo.
    void didReceiveAppEventWithInfo(const std::string& name, const std::optional<std::string>& info) override;
    // The slot delegate is a DVAInterstitialScreenNaming that shows a reward-based video ad.
    bool ownerShowsRewardBasedVideoAd() const override;
    // The slot itself.
    const platform::Object* notificationObject() const override { return this; }
    // ---- Audio (DVASlot+Audio.cpp) ----
    // The owner's answer to slotShouldChangeAudioSessionCategoryTo; YES when it has none.
    bool shouldChangeAudioSessionCategoryTo(const std::string& category) override;
    // The owner's answer to slotShouldDisableVideoEventReportToAudioVideoManager for the SDK's
    // audio-video manager; NO when it has none.
    bool shouldDisableVideoEventReportToAudioVideoManager() override;
    // The "volume" event for the ad's page, built and posted on the main thread
    // (queued when called elsewhere).
    void postVolumeNotification();
    void applicationVolumeDidChange();
    // The event's keys and values from the current app and device state (main thread).
    platform::Dictionary volumeNotificationUserInfo() const;
    // Who completes this slot's purchase offers: the default purchase flow
    // while it is enabled (it wins over the owner's delegate), else the
    // owner's in-app purchase delegate, else nobody (DVASlot+InAppPurchase.cpp).
    std::shared_ptr<DVAInAppPurchaseDelegate> inAppPurchaseDelegate() const;
    // An ad's purchase offer for that delegate (on the main thread), or a
    // public log line when there is none.
    void didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) override;

    // ---- SDK core answers (DVASlot.cpp; main thread) ----
    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() const { return adLoadActionTimeRecorder_; }
    // 1 for a banner view owner, 2 for an interstitial owner (their subclasses too), else 0.
    DVARequestedAdType requestedAdType() const;
    void loadAdURLWithParameters(const platform::Dictionary& parameters);
    void invalidJavaScriptRequest();
    // The page failed to load (code 2, state 1), or its answer did not come in
    // time or was dropped by a refresh of the page (code 5, state 7).
    void failedJavaScriptFile();

    // ---- Fetcher answers (DVASlot.cpp) ----
    void adFetcherDidFetchAd(const std::shared_ptr<DVAAdFetcher>& fetcher, const std::shared_ptr<DVAAd>& ad) override;
    void adFetcherDidFailToFetchAdWithErrorResponseCode(const std::shared_ptr<DVAAdFetcher>& fetcher,
                                                        const std::shared_ptr<DVAAd>& ad, const DVARequestError& error,
                                                        std::int64_t responseCode) override;

    // ---- States (DVASlot+States.cpp) ----
    DVASlotState state() const override { return state_; }
    // Nothing leaves state 8.
    void setState(DVASlotState state);
    // Test support: hears every change of every slot's state (main thread); empty to stop.
    static void setStateObserverForTesting(std::function<void(const DVASlot&, DVASlotState)> observer);
    bool isMakingRequest() const;
    void willRequestAdURL();
    void didFailToRetrieveSDKCoreWithError(const platform::Error& error);
    void didReceiveAdURL();
    void willFetchAdContent();
    void didFetchAdContent();
    void willProcessMediationResponse();
    // A missing error is reported as an internal error (code 11).
    void didFailToReceiveAdWithErrorShouldCancelPendingActions(const std::optional<platform::Error>& error,
                                                               bool cancel) override;
    void didReceiveValidAd() override;
    void willStartAdRendering();
    void willLoadAdHTMLInWebView() override { willStartAdRendering(); }
    void didLoadAdHTMLInWebView() override;
    // "pimp" counted, the impression URLs pinged.
    void didMakeAdImpression();
    bool viewHasMadeImpression() const { return viewHasMadeImpression_; }
    void willLeaveAppDueToClick() override;
    void resetState() { setState(DVASlotState::Idle); }
    void invalidateState() { setState(DVASlotState::Invalidated); }

    // ---- Response processing and the end of a load (DVASlot+AdResponse.cpp) ----
    void processAdResponse(const std::shared_ptr<DVAAd>& ad);
    void processStandardAdResponse(const std::shared_ptr<DVAAd>& ad);
    void processCustomRenderingAdResponse(const std::shared_ptr<DVAAd>& ad);
    void renderPendingCustomRenderingAd();
    void finishedLoadingAdResponse(const std::shared_ptr<DVAAd>& ad);
    // The size hand-off to the owner: the ad view, the response size a
    // fluid-accepting owner keeps, and the owner's resize for a multi-size ad.
    void setViewForAdUsingView(const std::shared_ptr<DVAAdView>& view);
    // The size the owner should take for the loading ad, or kDVAAdSizeInvalid (it keeps its size).
    DVAAdSize adSizeForMultiSizeAd();
    // Whether one of the boxed sizes is valid and equals the size.
    static bool validateAdResponseWithAdSizeAndValidAdSizes(const DVAAdSize& size, const platform::Array& validSizes);
    // The page's content size, told to the slot delegate as the size the ad
    // wants: a fluid ad's height, or the response size the owner kept.
    void updateContentSize(platform::Size size) override;
    // A monitor for the current ad by its impression definition (not for interstitials).
    void startImpressionMonitoring();
    void impressionMonitorDidMonitorImpression(const std::shared_ptr<DVAImpressionMonitor>& monitor) override;
    const std::shared_ptr<DVAImpressionMonitor>& impressionMonitor() const { return impressionMonitor_; }
    void sendCSIAdLoadTimings();
    // The load delegate hears of the failure on a later main-queue turn.
    void adFailedToReceiveContentWithError(const platform::Error& error);
    void adFinishedLoadingContent() override;

    // ---- Ad network script ads (DVASlot+AdNetworkJavaScript.cpp) ----
    // Shows the ad's script in the ad view under a DVAAdNetworkJavaScriptAdViewDelegate, without fetching.
    void loadAdNetworkJavaScriptRequest(const std::shared_ptr<DVAAd>& ad);

    // ---- Event log (DVASlot+AdEvents.cpp; main thread) ----
    // The slot is the root of its loads' logging hierarchy; every load
    // reports {"slot": {event: payload}} to a fresh logger (nullptr while the
    // event log is off).
    const std::shared_ptr<DVAChronicleLogger>& logger() const { return logger_; }
    void makeRootLoggingObject();
    void resetLogger();
    void createdAdView(const std::shared_ptr<DVAAdView>& adView);
    void adLoadingStarted();
    void adLoadingFromInlineAd(const std::shared_ptr<DVAAd>& ad);
    void adLoadingFromSecretAdURL(const platform::URLPtr& url);
    void adURLBuildRequestStarted();
    void adURLBuildRequestCompleted();
    void adFetchingStartedWithURL(const platform::URLPtr& url);
    void adFetchingSucceeded();
    void adFetchingFailedWithResponseCodeError(std::int64_t responseCode, const platform::Error& error);
    void startedProcessingAd(const std::shared_ptr<DVAAd>& ad);
    void reportSlotEvent(const std::string& name, platform::Value payload);

    // ---- Request parameters (DVASlot+RequestParameters.cpp) ----
    // The dictionary handed to the SDK core page for this load; takes the
    // application's pending ad statistics for the request.
    platform::Dictionary requestParameters();

    // ---- Mediation (DVASlot+Mediation.cpp) ----
    // The current ad is a mediation response.
    bool isMediating() const override;
    // The next request carries the SDK's own extras with a "zw" value (a load for a mediation adapter).
    bool isBeingMediated() const override;
    bool changeAdTypeTo(const std::shared_ptr<DVAAdType>& adType);
    // Parses the response and hands it to the mediation manager; an ad whose
    // owner cannot mediate, or an invalid response, fails the load (code 7).
    void processMediationAdResponse(const std::shared_ptr<DVAAd>& ad);
    // The connector whose network's ad the slot shows.
    std::shared_ptr<DVAMAdNetworkConnector> mediationConnector() const;
    // Only with a valid ad (state 6): the adapter class of the received
    // connector's network when mediating (nullopt without one), else the own
    // network's adapter. nullopt in every other state.
    std::optional<std::string> adNetworkClassName() const;
    // Moves a mediated ad's connector from another slot into this one.
    void setMediationConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector);
    // Only while mediating an interstitial: the shown network presents its ad.
    void presentMediatedInterstitialFromRootViewController(const platform::ViewControllerPtr& rootViewController);
    // The slot delegate's root view controller; nullptr when it gives none.
    platform::ViewControllerPtr viewControllerForPresentingModalView() const;
    // A mediated network's view becomes the slot's ad (the slot delegate's
    // slotDidReceiveMediatedAdView), sized like the slot's own ad views.
    void setViewForMediatedAd(const platform::ViewPtr& view);

    // ---- Active view (DVASlot+ActiveView.cpp; main thread) ----
    // Once the ad has made its impression (and is not mediated), each sample
    // of the ad view becomes a unit for the viewability script, sent as
    // "ZORO_updateActiveView(json)" to the receivers that asked for it: the
    // ad's own page (receiver 2, after its "trackActiveViewUnit") and an
    // active-view SDK core page borrowed from the SDK core controller
    // (receiver 1, for ads with an active-view configuration or MRAID). The
    // last unit of a measurement carries "doneReasonCode" "u"; the borrowed
    // page goes back to the controller, which keeps it while it still
    // measures. Each measurement on a borrowed page has an ID of its own.
    void startActiveViewReportingIfEnabled();
    bool canEnableActiveViewMonitoring() const;
    void startActiveViewReporting();
    void createActiveViewMonitor();
    void finishActiveViewReporting();
    void unloadActiveViewMonitor();
    void activeViewMonitorWillUnload();
    void activeViewMonitorDidRefresh(const std::shared_ptr<DVAActiveViewMonitor>& monitor) override;
    std::optional<bool> isMRAIDEnabledForActiveViewMonitor(const std::shared_ptr<DVAActiveViewMonitor>& monitor) override;
    std::optional<std::uint32_t> identifierForActiveViewMonitor(
        const std::shared_ptr<DVAActiveViewMonitor>& monitor) override;
    // "ZORO_updateActiveView(<compact JSON>)", or nullopt when the parameters cannot be written as JSON.
    static std::optional<std::string> activeViewJSCommandWithParams(const platform::Dictionary& params);
    // "interstitial_mb" for an interstitial ad type, else "banner_mb".
    std::string adFormat() const;
    bool monitoredViewIsSubviewOfDeviceScreen() const;
    // The loading or the current ad has an MRAID event handler.
    bool isMRAIDEnabled() const override;
    // Receivers: 1 the borrowed SDK core page, 2 the ad's own page; other values are refused.
    bool activeViewMonitoringStarted(std::uint32_t receiver) override;
    void activeViewMonitoringDidStop(std::uint32_t receiver) override;
    void activeViewVisibilityChanged(bool visible) override;
    void setViewHasMadeImpression(bool made) { viewHasMadeImpression_ = made; }
    bool monitoredViewVisible() const override { return monitoredViewVisible_; }
    const std::shared_ptr<DVAActiveViewMonitor>& activeViewMonitor() const { return activeViewMonitor_; }
    const std::shared_ptr<DVASDKCoreWebView>& SDKCoreWebView() const { return SDKCoreWebView_; }
    std::uint32_t activeViewID() const { return activeViewID_; }
    std::uint32_t measurementReceivers() const { return measurementReceivers_; }

    // ---- Swipe to view controller (DVASlot+SwipeToViewController.cpp; main thread) ----
    // While the current ad has a swipe configuration, its page hears "onAdVisible"
    // with the ad's geometry whenever that changes; a vertical pan starting in
    // one of the ad's swipeable areas brings the ad's store page in after the finger.
    void scheduleSwipeToViewControllerChecker();
    void unscheduleSwipeToViewControllerChecker();
    void canEnableSwipeToViewController();
    void enableSwipeToViewController() override;
    void disableSwipeToViewController() override;
    void setUpAnimationController();
    void handlePanGesture(const platform::GestureRecognizerPtr& recognizer);
    // `view` null: the point is in window coordinates.
    bool shouldProcessTouchInView(platform::Point point, const platform::View* view) const;
    void loadStoreProductViewController();
    // The "onAdVisible" parameters of the ad view as it stands.
    platform::Dictionary swipeToViewControllerAdVisibleParameters() const;
    const std::shared_ptr<DVAScheduler>& swipeToViewControllerChecker() const { return swipeToViewControllerChecker_; }
    bool swipeToViewControllerEnabled() const { return swipeToViewControllerEnabled_; }
    const std::shared_ptr<platform::PanGestureRecognizer>& swipeGestureRecognizer() const {
        return swipeGestureRecognizer_;
    }
    const std::shared_ptr<DVAPercentDrivenUserInteractionAnimationController>& animationController() const {
        return animationController_;
    }
    const std::shared_ptr<platform::StoreProductViewController>& swipeableStoreProductViewController() const {
        return swipeableStoreProductViewController_;
    }
    // Whether a swipe's presentation holds the slot alive.
    bool isHeldForSwipeToViewController() const { return strongSlotForSwipeToViewController_ != nullptr; }
    void productViewControllerDidFinish(const std::shared_ptr<platform::StoreProductViewController>& controller) override;
    void animationControllerDidFinishAnimationTransition(
        const std::shared_ptr<DVAPercentDrivenUserInteractionAnimationController>& controller) override;
    void animationControllerDidCancelAnimationTransition(
        const std::shared_ptr<DVAPercentDrivenUserInteractionAnimationController>& controller) override;
    // Test support: hears every page command of this feature (name, parameters); empty to stop.
    static void setSwipePageCommandObserverForTesting(
        std::function<void(const std::string&, const platform::Dictionary&)> observer);

    // ---- MRAID events and device orientation (DVASlot+MRAIDEvents.cpp; main thread) ----
    // The slot is the MRAID event handler of its ads. Page commands run at
    // once; SDK events wait for the page (DVAAdView::dispatchSDKEventParameters).
    // On load: "onScreenInfoChanged" twice, "onDeviceFeaturesReceived",
    // "onReadyEventReceived"; the slot then follows the interface orientation
    // until the ad unloads. A repeated load report observes nothing twice.
    void MRAIDAdDidLoad() override;
    void MRAIDAdDidUnload() override;
    void updateVisibility(bool visible) override;
    // "onSizeChanged" and "onDefaultPositionReceived", each only on change
    // (after "onScreenInfoChanged" when the usable area changed).
    void updatePositionFromView(const std::shared_ptr<platform::View>& view) override;
    // Only while the loading or the current ad has an MRAID event handler.
    void notifyOrientationToMRAIDCreative() override;
    // An empty message or action is filled in, so the page always gets both keys.
    void handleErrorAction(const std::string& message, const std::string& action) override;
    void notifyDeviceFeatures();
    void SDKDidBecomeReady();
    // {"width", "height", "x", "y"} of the standardized rectangle.
    static platform::Dictionary creativePositionDictionaryForActiveViewBounds(const platform::Rect& bounds);
    // "p" or "l" while the ad view's controller is an ad-app view controller with a forced orientation.
    std::optional<std::string> forcedAdOrientation() const;
    void beginListeningToDeviceOrientationChangeEvent();
    void endListeningToDeviceOrientationChangeEvent();
    bool isListeningToDeviceOrientationChangeEvent() const { return isListeningToDeviceOrientationChangeEvent_; }
    // `observer` identifies the registration; it must remove itself before it goes away.
    void addCreativeOrientationChangeObserver(const void* observer, std::function<void()> handler);
    void didChangeDeviceOrientation();
    platform::Rect usableInterfaceFrame() const { return usableInterfaceFrame_; }
    platform::Rect creativeWebViewFrame() const { return creativeWebViewFrame_; }
    platform::Rect creativeAdFrame() const { return creativeAdFrame_; }
    // Test support: hears every MRAID event the slot sends (name, parameters); empty to stop.
    static void setMRAIDEventObserverForTesting(
        std::function<void(const std::string&, const platform::Dictionary&)> observer);

protected:
    explicit DVASlot(const platform::Rect& frame);

private:
    class CoreRequest;
    DVASlotPtr selfSlot() { return std::static_pointer_cast<DVASlot>(shared_from_this()); }
    void observeNotifications();
    // Logs and answers false when not on the main thread.
    bool checkMainThread(const char* operation) const;
    // Runs the operation now on the main thread, else logs and queues it there.
    void onMainThread(const char* operation, void (DVASlot::*member)());
    // Hands the statistics taken for a request back to the application, once.
    void givePendingAdStatisticsBack();
    // After a script ad, the ad view goes back to an ordinary banner delegate.
    void useBannerAdViewDelegate();
    // The fetched ad is one the slot had to stop: another is asked for, once a load.
    void refuseStoppedCreative();
    // The fetcher of the load stops and reports nothing more.
    void stopFetcher();
    // Ends an ad-URL job of the SDK core page; its answers then go nowhere.
    void detachCoreRequest();
    void cancelPendingAndFutureActionsNow();
    void invalidateNow();

    DVASlotState state_ = DVASlotState::Idle;
    std::optional<std::string> adUnitID_;
    std::shared_ptr<DVAAdType> adType_;
    std::weak_ptr<DVASlotDelegate> slotDelegate_;
    std::weak_ptr<DVASlotAdLoadDelegate> adLoadDelegate_;
    std::weak_ptr<DVASlotAdEventDelegate> adEventDelegate_;
    std::weak_ptr<DVASlotAdResponseDelegate> adResponseDelegate_;
    std::weak_ptr<DVASlotAdKeyDelegate> adKeyDelegate_;
    std::weak_ptr<platform::Object> placement_;
    std::weak_ptr<platform::Object> intermission_;
    DVARequestPtr nextRequest_;
    DVARequestPtr loadingRequest_;
    std::shared_ptr<DVAAd> ad_;
    std::shared_ptr<DVAAd> loadingAd_;
    std::shared_ptr<DVAAd> pendingCustomRenderingAd_;
    std::shared_ptr<DVAAdView> adView_;
    std::shared_ptr<DVAAdViewDelegate> adViewDelegate_;
    std::shared_ptr<DVAImpressionMonitor> impressionMonitor_;
    std::shared_ptr<platform::View> activeViewMonitoredView_;
    std::shared_ptr<DVAAdFetcher> adFetcher_;
    std::shared_ptr<DVASlotMediation> mediationManager_;
    std::shared_ptr<CoreRequest> coreRequest_;
    bool reloadable_ = false;
    double reloadInterval_ = kDVASlotDefaultReloadInterval;
    std::shared_ptr<platform::Timer> reloadTimer_;
    bool hasAutoRefreshed_ = false;
    bool slotHasAttemptedAnAdRequestAtLeastOnce_ = false;
    DVAStoppedCreatives stoppedCreatives_;
    // This load asks again in place of a stopped creative (at most once a load).
    bool askingAgainForStoppedCreative_ = false;
    bool askedAgainForStoppedCreative_ = false;
    // Full-screen screens (of any slot or format) shown now: presented and not yet dismissed.
    int fullScreenPresentations_ = 0;
    bool manualImpressionsEnabled_ = false;
    bool viewHasMadeImpression_ = false;
    std::shared_ptr<DVACorrelator> correlator_;
    // Shared with the SDK core job, which writes it on the controller's queue.
    struct RequestIDBox {
        mutable std::mutex mutex;
        std::optional<std::string> value;
    };
    std::shared_ptr<RequestIDBox> requestID_ = std::make_shared<RequestIDBox>();
    platform::Value timeLastLoaded_;
    std::optional<platform::Dictionary> applicationStatistics_;
    StatisticDictionarySet pendingAdStatistics_;
    std::shared_ptr<DVASlotStatistics> slotStats_;
    std::shared_ptr<DVACSI> CSI_;
    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder_;
    platform::Size newAdSize_;
    // Swipe to view controller.
    std::shared_ptr<DVASwipeToViewControllerConfigurations> swipeConfigurations() const;
    void sendSwipePageCommand(const std::string& name, const platform::Dictionary& parameters);
    std::shared_ptr<DVAScheduler> swipeToViewControllerChecker_;
    std::int32_t swipeToViewControllerCheckerTaskID_ = 0;
    std::optional<platform::Dictionary> savedParamsForCheckingSwipeToViewController_;
    bool swipeToViewControllerEnabled_ = false;
    bool swipeToViewControllerAnimationControllerInitialized_ = false;
    std::shared_ptr<DVAViewControllerFullScreenSwipeAnimation> animation_;
    std::shared_ptr<DVAPercentDrivenUserInteractionAnimationController> animationController_;
    std::shared_ptr<platform::PanGestureRecognizer> swipeGestureRecognizer_;
    std::shared_ptr<platform::StoreProductViewController> swipeableStoreProductViewController_;
    DVASlotPtr strongSlotForSwipeToViewController_;

    // MRAID events.
    void sendMRAIDPageCommand(const std::string& name, const platform::Dictionary& parameters);
    void sendMRAIDSDKEvent(const std::string& name, const platform::Dictionary& parameters);
    platform::Rect usableInterfaceFrame_;
    platform::Rect creativeWebViewFrame_;
    platform::Rect creativeAdFrame_;
    bool isListeningToDeviceOrientationChangeEvent_ = false;
    bool observesCreativeOrientationChange_ = false;

    // Active view.
    void sendActiveViewUnit(bool unloaded);
    std::shared_ptr<DVAActiveViewMonitor> activeViewMonitor_;
    std::uint32_t activeViewID_ = 0;
    std::shared_ptr<DVASDKCoreWebView> SDKCoreWebView_;
    std::uint32_t measurementReceivers_ = 0;
    bool monitoredViewVisible_ = false;

    // Event log.
    std::shared_ptr<DVAChronicleLogger> logger_;
};
