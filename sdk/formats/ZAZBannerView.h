#pragma once
// ZAZBannerView: the banner view for ad manager publishers (the ad view
// controller shows one when its request is a ZAZRequest). A DVABannerView
// that adds: the sizes the server may choose from (sent as "sz" and
// "sz_array"), a publisher-set correlator (a load that arrives while another
// is in flight replaces it only when the correlator's id has changed since the
// request in flight started), manual impressions, app events from the ad's
// page, a resize that asks for no new ad, and custom rendering: an ad that
// allows it goes to the publisher's custom-rendered banner delegate as a
// ZAZCustomRenderedAd, and counts as received only when the publisher says
// it has rendered it.
//
// Threads: main thread, as DVABannerView; app events reach the delegate on
// the thread the slot uses.
#include "sdk/formats/DVABannerView.h"
#include "sdk/formats/ZAZCustomRenderedAd.h"
#include "sdk/values/DVALoadable.h"

#include <cstdint>
#include <initializer_list>
#include <memory>

class DVACorrelator;
class ZAZBannerView;

inline constexpr const char* kZAZBannerViewNoAdSizesMessage = "Must provide at least one ad size to load banner ads.";
inline constexpr const char* kZAZCustomRenderedBannerViewDelegateMessage =
    "Ignoring delegate callback. Delegate does not conform to %@.\nBanner view: %@\nDelegate: %@";

// Receives the custom-rendered banners (required; false: not implemented).
class ZAZCustomRenderedBannerViewDelegate {
public:
    virtual ~ZAZCustomRenderedBannerViewDelegate() = default;
    virtual bool bannerViewDidReceiveCustomRenderedAd(const std::shared_ptr<ZAZBannerView>&,
                                                      const std::shared_ptr<ZAZCustomRenderedAd>&) {
        return false;
    }
};

// Also an ad type of the ad loader ("-1"): a loader whose delegate adopts
// ZAZBannerAdLoaderDelegate gets ready banners, which arrive only through
// mediation (DVAMediatedBannerAd makes them).
class ZAZBannerView : public DVABannerView, public ZAZCustomRenderedAdEventHandler, public DVALoadable {
public:
    // The class object the ad loader uses.
    static DVALoadableClassPtr adClass();
    // A mediated banner has nothing left to load: the handler runs on a later main-queue turn.
    void loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) override;
    void adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) override;

    static std::shared_ptr<ZAZBannerView> createWithAdSize(DVAAdSize adSize);
    static std::shared_ptr<ZAZBannerView> createWithAdSizeOrigin(DVAAdSize adSize, platform::Point origin);
    std::string className() const override { return "ZAZBannerView"; }

    // The slot's correlator (carried by the requests as "correlation_id").
    std::shared_ptr<DVACorrelator> correlator() const;
    void setCorrelator(std::shared_ptr<DVACorrelator> correlator);
    // The slot's manual impressions: requests then carry "d_imp_hdr" = "1".
    bool enableManualImpressions() const;
    void setEnableManualImpressions(bool enabled);
    // The slot pings the ad's manual tracking URLs.
    void recordImpression();
    // Applies the size (frame, ad type, layout) without asking for a new ad.
    void resize(DVAAdSize adSize);
    // The pointed-to sizes up to the first null pointer, in order.
    void setValidAdSizesWithSizes(std::initializer_list<const DVAAdSize*> sizes);
    // Boxed sizes (DVAValueFromAdSize); copied.
    const std::optional<platform::Array>& validAdSizes() const { return validAdSizes_; }
    void setValidAdSizes(std::optional<platform::Array> sizes) { validAdSizes_ = std::move(sizes); }
    std::shared_ptr<DVAAppEventDelegate> appEventDelegate() const { return appEventDelegate_.lock(); }
    void setAppEventDelegate(std::weak_ptr<DVAAppEventDelegate> delegate) { appEventDelegate_ = std::move(delegate); }
    std::shared_ptr<ZAZCustomRenderedBannerViewDelegate> customRenderedBannerViewDelegate() const {
        return customRenderedBannerViewDelegate_.lock();
    }
    void setCustomRenderedBannerViewDelegate(std::weak_ptr<ZAZCustomRenderedBannerViewDelegate> delegate) {
        customRenderedBannerViewDelegate_ = std::move(delegate);
    }
    std::uint32_t previousCorrelationID() const { return previousCorrelationID_; }

    // ---- ZAZCustomRenderedAdEventHandler.
    void recordClick() override;
    void recordCustomAdImpression() override;
    // The slot counts the ad as received (state 6); no adViewDidReceiveAd follows.
    void finishedRenderingAdView(const platform::ViewPtr& view) override;
    bool showsCustomRenderingAd(const std::shared_ptr<DVAAd>& ad, bool awaitingRendering) const override;

protected:
    std::optional<platform::Array> validAdSizesForSlot() const override { return validAdSizes_; }
    bool slotWillResizeToAdSize(DVAAdSize size) override;
    bool slotDidReceiveAppEventWithInfo(const std::string& name, const std::optional<std::string>& info) override;
    std::optional<bool> slotNotifyPublisherToRenderCustomRenderingAdError(const std::shared_ptr<DVAAd>& ad,
                                                                         platform::Error* error) override;
    std::optional<bool> slotShouldPreemptInProgressRequest() override;
    bool slotWillLoadAdWithRequest(const DVARequestPtr& request) override;

private:
    ZAZBannerView() : DVABannerView(platform::Rect{}) {}
    std::shared_ptr<ZAZBannerView> selfZAZ() { return std::static_pointer_cast<ZAZBannerView>(shared_from_this()); }

    std::uint32_t previousCorrelationID_ = 0;
    std::weak_ptr<DVAAppEventDelegate> appEventDelegate_;
    std::optional<platform::Array> validAdSizes_;
    std::weak_ptr<ZAZCustomRenderedBannerViewDelegate> customRenderedBannerViewDelegate_;
};
