/*
 * Runs a search banner in one of two modes, settled at creation. For the fluid size an inner
 * dynamic-height view does the loading, and its callbacks go on to the publisher with this banner
 * as the sender; for other sizes the calls fall through to the base banner. Whether
 * dynamicHeightAdView_ is set is the switch the later calls test, so the factories run the
 * initialisation before they hand the banner out.
 */
#include "sdk/formats/DVASearchBannerView.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Application.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/values/DVARequestError.h"

#include <algorithm>
#include <cctype>

std::shared_ptr<DVASearchBannerView> DVASearchBannerView::createWithAdSize(DVAAdSize adSize) {
    return createWithFrameAdSize({}, adSize);
}

std::shared_ptr<DVASearchBannerView> DVASearchBannerView::createWithFrameAdSize(const platform::Rect& frame,
                                                                                DVAAdSize adSize) {
    // Built in two steps: the initialisation calls selfSearch(), and shared_from_this() works only
    // once a shared_ptr owns the object, so the constructor could not do this.
    std::shared_ptr<DVASearchBannerView> banner(new DVASearchBannerView(frame));
    banner->commonInitWithAdSize(adSize);
    return banner;
}

void DVASearchBannerView::commonInitWithAdSize(DVAAdSize adSize) {
    platform::assertIsMainThread();
    if (!DVAAdSizeEqualToAdSize(adSize, kDVAAdSizeFluid)) {
        DVABannerView::commonInitWithAdSize(adSize);
        return;
    }
    // The fluid search banner works without a slot.
    const platform::Rect bounds = this->bounds();
    dynamicHeightAdView_ = DVADynamicHeightSearchBannerView::createWithFrame({{0, 0}, bounds.size});
    if (!dynamicHeightAdView_) return;
    // Only the width follows this view; the height comes from the inner view's wanted size, in
    // bannerViewDidUpdateDesiredContentSize.
    dynamicHeightAdView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth);
    dynamicHeightAdView_->setDelegate(selfSearch());
    addSubview(dynamicHeightAdView_);
}

void DVASearchBannerView::loadRequest(const DVARequestPtr& request) {
    if (dynamicHeightAdView_) dynamicHeightAdView_->loadRequest(request);
    else DVABannerView::loadRequest(request);
}

void DVASearchBannerView::setAdUnitID(const std::optional<std::string>& adUnitID) {
    DVABannerView::setAdUnitID(adUnitID);
    if (dynamicHeightAdView_) dynamicHeightAdView_->setAdUnitID(adUnitID);
}

void DVASearchBannerView::setFrame(const platform::Rect& frame) {
    DVABannerView::setFrame(frame);
    if (dynamicHeightAdView_) dynamicHeightAdView_->setHidden(frame.size.width == 0 || frame.size.height == 0);
}

bool DVASearchBannerView::bannerViewDidReceiveAd(const std::shared_ptr<DVADynamicHeightSearchBannerView>&) {
    if (auto delegate = this->delegate()) delegate->adViewDidReceiveAd(selfSearch());
    return true;
}

bool DVASearchBannerView::bannerViewDidUpdateDesiredContentSize(const std::shared_ptr<DVADynamicHeightSearchBannerView>&,
                                                                platform::Size size) {
    // The inner view takes the new size before the delegate hears of it. It can then be larger
    // than this view, say 320 x 400 inside 320 x 100, until the publisher resizes the banner.
    if (dynamicHeightAdView_) dynamicHeightAdView_->setFrame({{0, 0}, size});
    // This view's own frame is left to the publisher.
    if (auto delegate = adSizeDelegate()) delegate->adViewWillChangeAdSizeTo(selfSearch(), DVAAdSizeFromCGSize(size));
    return true;
}

bool DVASearchBannerView::bannerViewDidFailToReceiveAdWithError(const std::shared_ptr<DVADynamicHeightSearchBannerView>&,
                                                                const platform::Error& error) {
    auto delegate = this->delegate();
    if (!delegate) return true;
    // The page's codes (1 no ad, 2 network, 12 a refused request) are the
    // publisher's codes; the web view's own errors are network errors.
    const bool publisherCode = error.code >= kDVAErrorInvalidRequest && error.code <= kDVAErrorReceivedInvalidResponse;
    // A code of 2 lies in the range and passes unchanged; a web view code such as -1009 does not
    // and becomes kDVAErrorNetworkError. The original error goes along as the last argument, so
    // its own code is not lost.
    const std::int64_t code = publisherCode ? error.code : kDVAErrorNetworkError;
    DVARequestError requestError(code, nullptr, 0, error.localizedDescription(), error);
    delegate->adViewDidFailToReceiveAdWithError(selfSearch(), requestError);
    return true;
}

std::optional<bool> DVASearchBannerView::bannerViewDidReceiveLandingPageURL(
    const std::shared_ptr<DVADynamicHeightSearchBannerView>&, const platform::URLPtr& url) {
    platform::assertIsMainThread();
    if (!url) return true;
    std::string scheme = url->scheme().value_or("");
    // URL schemes are case-insensitive, so "HTTPS" must match too. The parameter is unsigned char
    // because std::tolower is undefined for other negative values.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") {
        // Other schemes follow the opener's rules: some are refused, some ask
        // the user first; the delegate hears when another app is opened.
        if (!opener_) {
            opener_ = DVAOpener::create();
            // Weak, because the banner owns the opener and the opener holds this handler: a strong
            // reference would be a cycle that keeps both alive.
            std::weak_ptr<DVASearchBannerView> weakSelf = selfSearch();
            opener_->setWillLeaveApplicationHandler([weakSelf] {
                auto self = weakSelf.lock();
                if (auto delegate = self ? self->delegate() : nullptr) delegate->adViewWillLeaveApplication(self);
            });
        }
        opener_->openApp(url);
        return true;
    }
    platform::Application::sharedApplication()->openURL(url);
    // Sent right after openURL, without waiting for an outcome; the opener branch reports only
    // through its handler.
    if (auto delegate = this->delegate()) delegate->adViewWillLeaveApplication(selfSearch());
    return true;
}
