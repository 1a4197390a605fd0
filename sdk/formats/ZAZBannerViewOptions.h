#pragma once
// ZAZBannerViewOptions: the ad loader option for ad manager banners: who
// hears the banner's app events and size changes, and whether its
// impressions are counted by the publisher (then requests carry
// "d_imp_hdr" = "1"). A copy keeps both delegates weakly. Main thread.
#include "sdk/formats/DVABannerView.h"
#include "sdk/formats/ZAZCustomRenderedAd.h"
#include "sdk/values/DVAAdLoaderOptions.h"

#include <memory>

class ZAZBannerViewOptions : public DVAAdLoaderOptions {
public:
    static std::shared_ptr<ZAZBannerViewOptions> create() {
        return std::shared_ptr<ZAZBannerViewOptions>(new ZAZBannerViewOptions());
    }
    std::string className() const override { return "ZAZBannerViewOptions"; }
    DVAAdLoaderOptionsPtr copy() const override { return std::make_shared<ZAZBannerViewOptions>(*this); }
    std::optional<platform::Dictionary> requestParameters() const override {
        if (!enableManualImpressions_) return std::nullopt;
        return platform::Dictionary{{"d_imp_hdr", "1"}};
    }

    std::shared_ptr<DVAAppEventDelegate> appEventDelegate() const { return appEventDelegate_.lock(); }
    void setAppEventDelegate(std::weak_ptr<DVAAppEventDelegate> delegate) { appEventDelegate_ = std::move(delegate); }
    std::shared_ptr<DVAAdSizeDelegate> adSizeDelegate() const { return adSizeDelegate_.lock(); }
    void setAdSizeDelegate(std::weak_ptr<DVAAdSizeDelegate> delegate) { adSizeDelegate_ = std::move(delegate); }
    bool enableManualImpressions() const { return enableManualImpressions_; }
    void setEnableManualImpressions(bool enabled) { enableManualImpressions_ = enabled; }

private:
    ZAZBannerViewOptions() = default;

    std::weak_ptr<DVAAppEventDelegate> appEventDelegate_;
    std::weak_ptr<DVAAdSizeDelegate> adSizeDelegate_;
    bool enableManualImpressions_ = false;
};
