#pragma once
// DVANativeAppInstallAdView: the publisher's container for an app install ad. It
// holds one weak outlet per asset view; all ad behaviour (clicks,
// impression, AdChoices, overlay) comes from the DVANativeAdViewPolicy it
// owns. Asset views may be assigned before or after the ad; the media view
// receives the ad's media content on a later main-queue turn.
//
// Asset names: headline "2001", call to action "2002", icon "2003", body
// "2004", store "2005", price "2006", image "2007", star rating "2008",
// media "2011", AdChoices "2012"; the badge's icon "2009" and text "2010";
// the background "2099".
//
// Threads: main thread only.
#include "sdk/native/DVANativeAdContainerView.h"
#include "sdk/native/DVANativeAppInstallAd.h"

#include <memory>

class DVANativeAppInstallAdView : public DVANativeAdContainerView {
public:
    static std::shared_ptr<DVANativeAppInstallAdView> create(const platform::Rect& frame = {});
    std::string className() const override { return "DVANativeAppInstallAdView"; }

    std::shared_ptr<DVANativeAppInstallAd> nativeAppInstallAd() const;
    void setNativeAppInstallAd(const std::shared_ptr<DVANativeAppInstallAd>& ad);

    platform::ViewPtr headlineView() const { return headlineView_.lock(); }
    void setHeadlineView(const platform::ViewPtr& view) { replace("2001", view, headlineView_); }
    platform::ViewPtr callToActionView() const { return callToActionView_.lock(); }
    void setCallToActionView(const platform::ViewPtr& view) { replace("2002", view, callToActionView_); }
    platform::ViewPtr iconView() const { return iconView_.lock(); }
    void setIconView(const platform::ViewPtr& view) { replace("2003", view, iconView_); }
    platform::ViewPtr bodyView() const { return bodyView_.lock(); }
    void setBodyView(const platform::ViewPtr& view) { replace("2004", view, bodyView_); }
    platform::ViewPtr storeView() const { return storeView_.lock(); }
    void setStoreView(const platform::ViewPtr& view) { replace("2005", view, storeView_); }
    platform::ViewPtr priceView() const { return priceView_.lock(); }
    void setPriceView(const platform::ViewPtr& view) { replace("2006", view, priceView_); }
    platform::ViewPtr imageView() const { return imageView_.lock(); }
    void setImageView(const platform::ViewPtr& view) { replace("2007", view, imageView_); }
    platform::ViewPtr starRatingView() const { return starRatingView_.lock(); }
    void setStarRatingView(const platform::ViewPtr& view) { replace("2008", view, starRatingView_); }

private:
    explicit DVANativeAppInstallAdView(const platform::Rect& frame)
        : DVANativeAdContainerView(frame, {"2009", "2010", "2099", "2011", "2012"}) {}

    std::weak_ptr<platform::View> headlineView_;
    std::weak_ptr<platform::View> callToActionView_;
    std::weak_ptr<platform::View> iconView_;
    std::weak_ptr<platform::View> bodyView_;
    std::weak_ptr<platform::View> storeView_;
    std::weak_ptr<platform::View> priceView_;
    std::weak_ptr<platform::View> imageView_;
    std::weak_ptr<platform::View> starRatingView_;
};
