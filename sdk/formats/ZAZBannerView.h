#pragma once
// ZAZBannerView: the banner view for ad manager requests. So far it is a
// DVABannerView under its own class name; the ad view controller shows one
// when its request is a ZAZRequest.
//
// Threads: main thread, as DVABannerView.
#include "sdk/formats/DVABannerView.h"

class ZAZBannerView : public DVABannerView {
public:
    static std::shared_ptr<ZAZBannerView> createWithAdSize(DVAAdSize adSize) {
        std::shared_ptr<ZAZBannerView> banner(new ZAZBannerView());
        banner->commonInitWithAdSize(adSize);
        return banner;
    }
    std::string className() const override { return "ZAZBannerView"; }

private:
    ZAZBannerView() : DVABannerView(platform::Rect{}) {}
};
