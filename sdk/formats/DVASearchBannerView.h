#pragma once
// DVASearchBannerView: the public search banner. Made with kDVAAdSizeFluid it
// builds no slot: it hosts a DVADynamicHeightSearchBannerView, which loads a
// DVADynamicHeightSearchRequest, and turns that view's callbacks into the
// banner view's delegate calls (the ad, the wanted size through the ad size
// delegate, failures as DVARequestError, and landing pages, which it opens:
// http and https directly, anything else through the opener's rules, which
// refuse some schemes and ask first for others). Made with any other size it
// is an ordinary banner.
//
// Threads: main thread (platform::assertIsMainThread), like the banner view.
#include "sdk/formats/DVABannerView.h"
#include "sdk/formats/DVADynamicHeightSearchBannerView.h"

#include <memory>

class DVAOpener;

class DVASearchBannerView : public DVABannerView, public DVADynamicHeightSearchBannerViewDelegate {
public:
    static std::shared_ptr<DVASearchBannerView> createWithAdSize(DVAAdSize adSize);
    static std::shared_ptr<DVASearchBannerView> createWithFrameAdSize(const platform::Rect& frame, DVAAdSize adSize);
    std::string className() const override { return "DVASearchBannerView"; }

    // Present only for the fluid size.
    const std::shared_ptr<DVADynamicHeightSearchBannerView>& dynamicHeightAdView() const { return dynamicHeightAdView_; }

    void loadRequest(const DVARequestPtr& request) override;
    void setAdUnitID(const std::optional<std::string>& adUnitID) override;
    // The banner view's frame handling; the dynamic-height view shows only with both dimensions non-zero.
    void setFrame(const platform::Rect& frame) override;

    // DVADynamicHeightSearchBannerViewDelegate.
    bool bannerViewDidReceiveAd(const std::shared_ptr<DVADynamicHeightSearchBannerView>&) override;
    bool bannerViewDidUpdateDesiredContentSize(const std::shared_ptr<DVADynamicHeightSearchBannerView>&,
                                               platform::Size size) override;
    bool bannerViewDidFailToReceiveAdWithError(const std::shared_ptr<DVADynamicHeightSearchBannerView>&,
                                               const platform::Error& error) override;
    std::optional<bool> bannerViewDidReceiveLandingPageURL(const std::shared_ptr<DVADynamicHeightSearchBannerView>&,
                                                           const platform::URLPtr& url) override;

private:
    explicit DVASearchBannerView(const platform::Rect& frame) : DVABannerView(frame) {}
    void commonInitWithAdSize(DVAAdSize adSize);
    std::shared_ptr<DVASearchBannerView> selfSearch() {
        return std::static_pointer_cast<DVASearchBannerView>(shared_from_this());
    }

    std::shared_ptr<DVADynamicHeightSearchBannerView> dynamicHeightAdView_;
    std::shared_ptr<DVAOpener> opener_;
};
