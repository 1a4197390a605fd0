#pragma once
// DVANativeExpressAdView: the public view for native express ads, shown like
// a banner. It is no banner itself: it wraps one internal DVABannerView that
// fills it, hands the publisher's settings to that banner, marks every
// request as native express (a copy of the publisher's request carries the
// mark, which the request sends as "ene"), passes the banner's delegate calls
// on under its own delegate protocol, and takes over the ad-response role of
// the banner's slot, so that mediated native express ads can be given a
// native ad loader configuration of their own. It links itself under its
// banner in the logging hierarchy, so it shares the banner's slot's logger,
// and reports {"native_express_adview": {"ad_unit_id"}} to each new logger of
// that slot.
//
// Threads: main thread only; the relayed delegate calls come from the banner,
// which makes them on the main thread.
#include "platform/foundation/Value.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/formats/DVABannerView.h"
#include "sdk/mediation/DVAAdMediationDelegate.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVAAdLoaderConfiguration.h"
#include "sdk/values/DVAAdSize.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVANativeExpressAdView;

// The publisher's delegate; every method optional (false: not implemented).
class DVANativeExpressAdViewDelegate {
public:
    virtual ~DVANativeExpressAdViewDelegate() = default;
    virtual bool nativeExpressAdViewDidReceiveAd(const std::shared_ptr<DVANativeExpressAdView>&) { return false; }
    virtual bool nativeExpressAdViewDidFailToReceiveAdWithError(const std::shared_ptr<DVANativeExpressAdView>&,
                                                                const platform::Error&) {
        return false;
    }
    virtual bool nativeExpressAdViewWillPresentScreen(const std::shared_ptr<DVANativeExpressAdView>&) { return false; }
    virtual bool nativeExpressAdViewWillDismissScreen(const std::shared_ptr<DVANativeExpressAdView>&) { return false; }
    virtual bool nativeExpressAdViewDidDismissScreen(const std::shared_ptr<DVANativeExpressAdView>&) { return false; }
    virtual bool nativeExpressAdViewWillLeaveApplication(const std::shared_ptr<DVANativeExpressAdView>&) {
        return false;
    }
};

class DVANativeExpressAdView : public platform::View,
                               public DVABannerViewDelegate,
                               public DVASlotAdResponseDelegate,
                               public DVAAdMediationDelegate {
public:
    static std::shared_ptr<DVANativeExpressAdView> createWithFrameAdSize(const platform::Rect& frame, DVAAdSize adSize);
    // The ad size of the frame's size.
    static std::shared_ptr<DVANativeExpressAdView> createWithFrame(const platform::Rect& frame);
    static std::shared_ptr<DVANativeExpressAdView> createWithAdSize(DVAAdSize adSize);
    static std::shared_ptr<DVANativeExpressAdView> createWithAdSizeOrigin(DVAAdSize adSize, platform::Point origin);
    // As a view made from a stored layout: a plain banner (custom 0 by 0 size) and a zero frame.
    static std::shared_ptr<DVANativeExpressAdView> createFromStoredLayout(const platform::Rect& decodedFrame);
    std::string className() const override { return "DVANativeExpressAdView"; }

    // ---- The publisher's operations ----
    // The banner loads a native express copy of the request (a fresh request when none is given).
    void loadRequest(const DVARequestPtr& request);
    std::optional<std::string> adUnitID() const;
    void setAdUnitID(const std::optional<std::string>& adUnitID);
    platform::ViewControllerPtr rootViewController() const;
    void setRootViewController(const platform::ViewControllerPtr& controller);
    // All zero without a banner.
    DVAAdSize adSize() const;
    void setAdSize(DVAAdSize adSize);
    bool isAutoloadEnabled() const;
    void setAutoloadEnabled(bool enabled);
    std::optional<std::string> adNetworkClassName() const;
    // The banner's ad options (video options and the like).
    void setAdOptions(const std::vector<platform::ObjectPtr>& options);
    std::shared_ptr<DVANativeExpressAdViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVANativeExpressAdViewDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<DVABannerView>& bannerView() const { return bannerView_; }
    // The banner's video controller (nullptr without a banner).
    std::shared_ptr<DVAVideoController> videoController() const {
        return bannerView_ ? bannerView_->videoController() : nullptr;
    }

    // ---- The banner's delegate calls, passed on ----
    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>&) override;
    bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&, const platform::Error& error) override;
    bool adViewWillPresentScreen(const std::shared_ptr<DVABannerView>&) override;
    bool adViewWillDismissScreen(const std::shared_ptr<DVABannerView>&) override;
    bool adViewDidDismissScreen(const std::shared_ptr<DVABannerView>&) override;
    bool adViewWillLeaveApplication(const std::shared_ptr<DVABannerView>&) override;

    // ---- The slot's ad responses ----
    // Every response is rendered.
    std::optional<bool> slotShouldProcessAdResponseError(const DVASlotPtr&, const std::shared_ptr<DVAAd>&,
                                                         platform::Error*) override {
        return true;
    }
    // Mediated responses are served by native express network connectors this view makes.
    bool slotWillProcessMediatedAdResponse(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad) override;
    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) override;
    // The native ad types and options a network's connector asks for.
    std::optional<std::shared_ptr<DVAAdLoaderConfiguration>> adLoaderConfigurationForAdNetworkConfiguration(
        const std::shared_ptr<DVAAd>& ad, const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) override;

    // The loader configuration for a mediated native express ad from the
    // network configuration's native express template IDs and loader options:
    // image loading disabled, "multiple_images" (a boolean) and
    // "native_image_orientation" ("portrait" 1, "horizonal" 2, anything else
    // the default). nullptr when the IDs name no known ad type.
    static std::shared_ptr<DVAAdLoaderConfiguration> adLoaderConfigurationForNativeExpressTemplateIDsOptions(
        const std::vector<std::string>& nativeExpressTemplateIDs, const platform::Dictionary& nativeExpressAdLoaderOptions);

    ~DVANativeExpressAdView() override;

private:
    explicit DVANativeExpressAdView(const platform::Rect& frame) : View(frame) {}

    void commonInitWithBannerView(const std::shared_ptr<DVABannerView>& banner);
    // Links this view under its banner and follows the logger of the banner's root.
    void createdBannerView(const std::shared_ptr<DVABannerView>& banner);
    void rootObjectLoggerChanged();
    std::shared_ptr<DVANativeExpressAdView> selfView() {
        return std::static_pointer_cast<DVANativeExpressAdView>(self());
    }
    // Passes a call on when there is a delegate; whether it answered.
    bool relay(bool (DVANativeExpressAdViewDelegate::*method)(const std::shared_ptr<DVANativeExpressAdView>&));

    std::shared_ptr<DVABannerView> bannerView_;
    std::weak_ptr<DVANativeExpressAdViewDelegate> delegate_;
    platform::ObjectPtr loggerObservation_;
};
