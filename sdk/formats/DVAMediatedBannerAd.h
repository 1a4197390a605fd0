#pragma once
// DVAMediatedBannerAd: a banner network's view on its way to an ad loader that
// asked for ad manager banners. The ad loader gets a ZAZBannerView that shows
// the network's view: sized from the network's first slot size, else the
// response's default slot size, else the view's frame; with the loader's ad
// unit, the options' manual impressions and delegates, and the app events
// the network sent before anyone listened, replayed once in order. The
// banner's slot takes over the network's connector, so later events of the
// network reach the banner. Main thread.
#include "platform/ui/View.h"
#include "sdk/mediation/DVAMediatedAd.h"

#include <memory>

class DVAMAdNetworkConnectorBanner;

class DVAMediatedBannerAd : public DVAMediatedAd {
public:
    static std::shared_ptr<DVAMediatedBannerAd> createWithViewBannerConnector(
        platform::ViewPtr view, std::shared_ptr<DVAMAdNetworkConnectorBanner> connector);
    std::string className() const override { return "DVAMediatedBannerAd"; }

    const platform::ViewPtr& view() const { return view_; }
    // A ZAZBannerView showing the network's view, counted as received by its slot.
    std::shared_ptr<DVALoadable> loadableAdForAdLoader(const std::shared_ptr<DVAAdLoader>& loader) override;

private:
    DVAMediatedBannerAd() = default;
    std::shared_ptr<DVAMAdNetworkConnectorBanner> connector_;
    platform::ViewPtr view_;
};
