#pragma once
// DVABannerView: the public banner ad view. The publisher places it, gives it
// an ad unit ID, a root view controller and an ad size, and asks it to load.
// It owns one slot, which fetches, renders and refreshes the ad, and shows
// the view the slot hands it (the slot's ad view) as its root ad view. It
// turns the slot's events into the publisher's delegate calls, keeps its
// frame and its ad size in step, lets a refresh through only while the ad is
// visible in a window, and gives every request the view-hierarchy signal.
//
// Threads: main thread for everything (platform::assertIsMainThread in the
// operations that change state). Every delegate call reaches the publisher on
// the main thread; a failure always on a later main-queue turn than the call
// that caused it, so a delegate may load again from inside its failure call.
// The view-hierarchy signal is the only state read off the main
// thread: it is written asynchronously and read synchronously on the banner's
// serial queue "com.dovade.zizad.banner-view".
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/formats/DVAAdDelegate.h"
#include "sdk/values/DVAAdSize.h"
#include "sdk/video/DVAVideoController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAAd;
class DVAAdConfiguration;
class DVAAdExposureMonitor;
class DVAAdView;
class DVABannerView;
class DVAFormatEventReporter;
class DVASlot;

inline constexpr const char* kDVABannerViewLockQueueLabel = "com.dovade.zizad.banner-view";
// The user-defaults key of the number of ancestors the view-hierarchy signal names (20 when absent).
inline constexpr const char* kDVAAdKeyParentViewCountKey = "/dovade/ads/ad_key_parent_view_count";
inline constexpr long kDVAAdKeyDefaultParentViewCount = 20;

// The banner's publisher delegate; every method is optional (false: not implemented).
class DVABannerViewDelegate : public DVAAdDelegate {
public:
    virtual bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>&) { return false; }
    virtual bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&, const platform::Error&) {
        return false;
    }
    virtual bool adViewWillPresentScreen(const std::shared_ptr<DVABannerView>&) { return false; }
    virtual bool adViewWillDismissScreen(const std::shared_ptr<DVABannerView>&) { return false; }
    virtual bool adViewDidDismissScreen(const std::shared_ptr<DVABannerView>&) { return false; }
    virtual bool adViewWillLeaveApplication(const std::shared_ptr<DVABannerView>&) { return false; }
};

// Told before a fluid banner takes the size its content asks for.
class DVAAdSizeDelegate {
public:
    virtual ~DVAAdSizeDelegate() = default;
    virtual bool adViewWillChangeAdSizeTo(const std::shared_ptr<DVABannerView>&, DVAAdSize) { return false; }
};

class DVABannerView : public platform::View {
public:
    // Every way of making a banner ends in the one common initialisation.
    static std::shared_ptr<DVABannerView> create();
    // The ad size follows from the frame's size (DVAAdSizeFromCGSize).
    static std::shared_ptr<DVABannerView> createWithFrame(const platform::Rect& frame);
    static std::shared_ptr<DVABannerView> createWithAdSize(DVAAdSize adSize);
    static std::shared_ptr<DVABannerView> createWithAdSizeOrigin(DVAAdSize adSize, platform::Point origin);
    static std::shared_ptr<DVABannerView> createWithFrameAdSize(const platform::Rect& frame, DVAAdSize adSize);
    ~DVABannerView() override;
    std::string className() const override { return "DVABannerView"; }

    // ---- Publisher operations.
    // The request is copied; nullptr lets the slot use a default request.
    virtual void loadRequest(const DVARequestPtr& request);
    std::optional<std::string> adUnitID() const;
    virtual void setAdUnitID(const std::optional<std::string>& adUnitID);
    platform::ViewControllerPtr rootViewController() const { return rootViewController_.lock(); }
    void setRootViewController(const platform::ViewControllerPtr& controller);
    std::shared_ptr<DVABannerViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVABannerViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<DVAAdSizeDelegate> adSizeDelegate() const { return adSizeDelegate_.lock(); }
    void setAdSizeDelegate(std::weak_ptr<DVAAdSizeDelegate> delegate) { adSizeDelegate_ = std::move(delegate); }
    platform::ObjectPtr inAppPurchaseDelegate() const { return inAppPurchaseDelegate_.lock(); }
    void setInAppPurchaseDelegate(const platform::ObjectPtr& delegate) { inAppPurchaseDelegate_ = delegate; }
    // The slot's ad type's size; all zero (flags 0) while the slot has no banner type.
    DVAAdSize adSize() const;
    // Reloads when the size changes between fixed sizes or when a zero-dimension size's flags change.
    void setAdSize(DVAAdSize adSize);
    // Applies a size (after initialisation, when it differs and is valid) and tells the slot whether to reload.
    void setAdSizeAndReload(DVAAdSize adSize, bool reload);
    bool isAutoloadEnabled() const { return autoloadEnabled_; }
    // A change to true loads once, on a later main-queue turn; false cancels nothing.
    void setAutoloadEnabled(bool enabled);
    bool hasAutoRefreshed() const;
    // The class name of the network adapter that filled the shown ad (the slot's).
    std::optional<std::string> adNetworkClassName() const;
    // The shown view while the slot is mediating (another network's view), else nullptr.
    platform::ViewPtr mediatedAdView() const;
    // This banner is itself shown by a mediation adapter inside another banner.
    void setMediated() { isMediated_ = true; }
    bool isMediated() const { return isMediated_; }
    // The publisher's handle on the shown ad's video, made with the banner and
    // never replaced; each loaded ad binds it to that ad's video.
    const std::shared_ptr<DVAVideoController>& videoController() const { return videoController_; }
    // The ad loader options that apply to the banner's ads (video options and
    // the like), replacing earlier ones; their request parameters go with
    // every later load, and the video options apply to each loaded ad.
    void setAdOptions(const std::vector<platform::ObjectPtr>& options);
    const std::shared_ptr<DVAAdConfiguration>& adConfiguration() const { return adConfiguration_; }

    // ---- For the SDK and subclasses.
    const std::shared_ptr<DVASlot>& slot() const { return slot_; }
    std::shared_ptr<DVAAdView> adView() const;
    const platform::ViewPtr& rootAdView() const { return rootAdView_; }
    void setRootAdView(const platform::ViewPtr& view);
    // Binds the video controller to the root ad view's video (an ad view's or
    // an inner banner's), or to none; each loaded ad does this.
    void resetVideoController();
    bool hasLoadedAd() const { return hasLoadedAd_; }
    // The monitor of the current ad unit's exposure (nullptr while the analytics bridge is off).
    const std::shared_ptr<DVAAdExposureMonitor>& adExposureMonitor() const { return adExposureMonitor_; }
    // The cached view-hierarchy signal ({"creator_class", "parents"}), read on the banner's queue.
    platform::Value viewHierarchyInformation() const;
    const std::shared_ptr<platform::DispatchQueue>& lockQueue() const { return lockQueue_; }

    // ---- View overrides.
    void setFrame(const platform::Rect& frame) override;
    void setBounds(const platform::Rect& bounds) override;
    // Any value but 0 shows the banner fully opaque.
    void setAlpha(double alpha) override;
    platform::Size intrinsicContentSize() const override;
    void layoutSubviews() override;
    void didMoveToWindow() override;

protected:
    explicit DVABannerView(const platform::Rect& frame);
    void commonInitWithAdSize(DVAAdSize adSize);

    // What the slot asks of an ad manager banner (ZAZBannerView); a plain
    // banner answers "not implemented" (nullopt or false).
    // Boxed ad sizes the server may choose from.
    virtual std::optional<platform::Array> validAdSizesForSlot() const { return std::nullopt; }
    virtual bool slotWillResizeToAdSize(DVAAdSize) { return false; }
    virtual bool slotDidReceiveAppEventWithInfo(const std::string&, const std::optional<std::string>&) { return false; }
    virtual std::optional<bool> slotNotifyPublisherToRenderCustomRenderingAdError(const std::shared_ptr<DVAAd>&,
                                                                                 platform::Error*) {
        return std::nullopt;
    }
    virtual std::optional<bool> slotShouldPreemptInProgressRequest() { return std::nullopt; }
    virtual bool slotWillLoadAdWithRequest(const DVARequestPtr&) { return false; }

private:
    class SlotOwner;
    friend class SlotOwner;
    std::shared_ptr<DVABannerView> selfBanner() {
        return std::static_pointer_cast<DVABannerView>(shared_from_this());
    }
    void setAdSizeFromExternalCGSize(platform::Size size);
    void commonLayoutSubviews();
    // Slot events.
    bool shouldLoadRequest(platform::Error* error);
    bool shouldReloadCurrentRequest() const;
    void cacheViewHierarchyInformation();
    void finishedLoadingAdContent();
    void failedToLoadAdContent(const platform::Error& error);
    void contentSizeDidChange(platform::Size size);

    bool hasLoadedAd_ = false;
    bool hasInitialized_ = false;
    bool isMediated_ = false;
    std::shared_ptr<platform::Value> viewHierarchy_ = std::make_shared<platform::Value>();  // on lockQueue_
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    bool setAdSizeAndReloadWasCalled_ = false;
    std::shared_ptr<DVAFormatEventReporter> eventReporter_;
    bool autoloadEnabled_ = false;
    std::weak_ptr<platform::ViewController> rootViewController_;
    std::weak_ptr<DVABannerViewDelegate> delegate_;
    std::weak_ptr<platform::Object> inAppPurchaseDelegate_;
    std::weak_ptr<DVAAdSizeDelegate> adSizeDelegate_;
    std::shared_ptr<DVAVideoController> videoController_ = DVAVideoController::create();
    platform::ViewPtr rootAdView_;
    std::shared_ptr<SlotOwner> slotOwner_;
    std::shared_ptr<DVASlot> slot_;
    // Reports the ad unit's exposure to the analytics bridge; none while the bridge is off.
    std::shared_ptr<DVAAdExposureMonitor> adExposureMonitor_;
    std::shared_ptr<DVAAdConfiguration> adConfiguration_;
};
