#pragma once
// DVAAdViewSlot: the slot as the ad view's side sees it. The ad view's
// delegates, message handlers, opener, overlays and full-screen controllers
// hold their slot through this interface (weakly: the slot owns its ad view),
// and ask of it only what is listed here; DVASlot (sdk/request) implements it.
// What the slot's owner and its delegates answer reaches the ad view's side
// only through the slot's operations below, never as the slot's delegates.
//
// Threads: like the slot, main thread only.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class DVAAd;
class DVAAdType;
class DVAAdView;
class DVAAdViewDelegate;
class DVACSI;
class DVAInAppPurchase;
class DVARequest;

// Where the slot's current load stands. 2 to 5 count as a request in flight.
enum class DVASlotState : std::int32_t {
    Idle = 0,
    SDKCoreFailed = 1,
    AdURLRequested = 2,
    AdURLReceived = 3,
    Fetching = 4,
    Rendering = 5,
    ValidAd = 6,
    Failed = 7,
    Invalidated = 8,
};

// Posted by the slot (object: its notificationObject) when its placement leaves its window.
inline constexpr const char* kDVASlotDidLeaveWindowNotification = "DVASlotDidLeaveWindowNotification";
// Posted by a slot's intermission (object: the intermission) at its start and at its end.
inline constexpr const char* kDVAAdModalViewControllerWillPresentFullScreenNotification =
    "kAdModalViewControllerWillPresentFullScreen";
inline constexpr const char* kDVAAdModalViewControllerDidDismissFullScreenNotification =
    "kAdModalViewControllerDidDismissFullScreen";

class DVAAdViewSlot {
public:
    virtual ~DVAAdViewSlot() = default;

    // ---- Identity and state ----
    virtual const std::optional<std::string>& adUnitID() const = 0;
    virtual const std::shared_ptr<DVAAdType>& adType() const = 0;
    // The owner's view the ad is placed in; nullptr until it has one.
    virtual platform::ObjectPtr placement() const = 0;
    virtual DVASlotState state() const = 0;
    virtual const std::shared_ptr<DVAAd>& ad() const = 0;
    virtual const std::shared_ptr<DVAAd>& loadingAd() const = 0;
    virtual const std::shared_ptr<DVARequest>& loadingRequest() const = 0;
    // The awake time, in milliseconds, at which the last ad page finished loading (null before one).
    virtual const platform::Value& timeLastLoaded() const = 0;
    virtual const std::shared_ptr<DVAAdView>& adView() const = 0;
    virtual const std::shared_ptr<DVAAdViewDelegate>& adViewDelegate() const = 0;
    // The timing report of the slot's loads.
    virtual const std::shared_ptr<DVACSI>& CSI() const = 0;
    // The object the slot's notifications (kDVASlotDidLeaveWindowNotification) are posted with.
    virtual const platform::Object* notificationObject() const = 0;

    // ---- Loading and reloading ----
    virtual void setReloadable(bool reloadable) = 0;
    virtual void scheduleAdReloadTimer() = 0;
    virtual void deactivateReloadTimer() = 0;
    virtual void willLoadAdHTMLInWebView() = 0;
    virtual void didLoadAdHTMLInWebView() = 0;
    virtual void didReceiveValidAd() = 0;
    virtual void adFinishedLoadingContent() = 0;
    // A missing error is reported as an internal error (code 11).
    virtual void didFailToReceiveAdWithErrorShouldCancelPendingActions(const std::optional<platform::Error>& error,
                                                                       bool cancel) = 0;
    // The page's content size (the size the ad wants), told to the slot's owner.
    virtual void updateContentSize(platform::Size size) = 0;
    virtual void adDidLoadVideoWithSize(platform::Size size) = 0;
    // The creative shown in the slot's ad view had to be stopped (its page
    // went over its budget, or with its web process): the slot's next loads
    // do not show it again.
    virtual void adViewStoppedCreative(const std::shared_ptr<DVAAd>& ad) = 0;

    // ---- User events and clicks ----
    // The URL with the ad's impression ticket (and the click signal for the SDK's own ad hosts).
    virtual platform::URLPtr gestureClickURLWithURL(const platform::URLPtr& url) = 0;
    virtual void pingClickURLs() = 0;
    virtual void adWasClicked() = 0;
    virtual void adWillLeaveApplication() = 0;
    virtual void willLeaveAppDueToClick() = 0;
    // The slot's ad event delegate hears of the ad's own impression and click reports.
    virtual void adDidRecordImpression() = 0;
    virtual void adDidRecordClick() = 0;
    // The page's app event, for the slot's owner.
    virtual void didReceiveAppEventWithInfo(const std::string& name, const std::optional<std::string>& info) = 0;
    // The user took an ad's purchase offer: the slot hands it to whoever completes purchases.
    virtual void didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) = 0;

    // ---- Presentation and full screen ----
    // The slot's running DVAIntermission, held weakly.
    virtual platform::ObjectPtr intermission() const = 0;
    virtual void setIntermission(const platform::ObjectPtr& intermission) = 0;
    virtual void adWillPresentScreen() = 0;
    virtual void adWillDismissScreen() = 0;
    virtual void adDidDismissScreen() = 0;
    virtual void interstitialViewWillAppear() = 0;
    virtual void interstitialViewWillDisappear() = 0;
    // Whether the slot's owner shows a reward-based video ad (DVAInterstitialScreenNaming).
    virtual bool ownerShowsRewardBasedVideoAd() const = 0;
    virtual void enableSwipeToViewController() = 0;
    virtual void disableSwipeToViewController() = 0;

    // ---- MRAID, viewability and audio ----
    // The loading or the current ad has an MRAID event handler.
    virtual bool isMRAIDEnabled() const = 0;
    virtual bool monitoredViewVisible() const = 0;
    virtual void MRAIDAdDidLoad() = 0;
    virtual void notifyOrientationToMRAIDCreative() = 0;
    virtual void handleErrorAction(const std::string& message, const std::string& action) = 0;
    // The owner's answer; true when it has none.
    virtual bool shouldChangeAudioSessionCategoryTo(const std::string& category) = 0;
    // Whether the owner keeps the ad's video playback from the audio-video manager; false when it has no answer.
    virtual bool shouldDisableVideoEventReportToAudioVideoManager() = 0;
};
