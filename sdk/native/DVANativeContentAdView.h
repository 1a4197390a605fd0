#pragma once
// DVANativeContentAdView: the publisher's container for a content ad. It
// holds one weak outlet per asset view; all ad behaviour (clicks,
// impression, AdChoices, overlay) comes from the DVANativeAdViewPolicy it
// owns. Asset views may be assigned before or after the ad; the media view
// receives the ad's media content on a later main-queue turn.
//
// Asset names: headline "1001", body "1002", call to action "1003",
// advertiser "1004", image "1005", logo "1006", media "1009", AdChoices
// "1010"; the badge's icon "1007" and text "1008"; the background "1099".
//
// Threads: main thread only.
#include "sdk/native/DVANativeAdContainerView.h"
#include "sdk/native/DVANativeContentAd.h"

#include <memory>

class DVANativeContentAdView : public DVANativeAdContainerView {
public:
    static std::shared_ptr<DVANativeContentAdView> create(const platform::Rect& frame = {});
    std::string className() const override { return "DVANativeContentAdView"; }

    std::shared_ptr<DVANativeContentAd> nativeContentAd() const;
    void setNativeContentAd(const std::shared_ptr<DVANativeContentAd>& ad);

    platform::ViewPtr headlineView() const { return headlineView_.lock(); }
    void setHeadlineView(const platform::ViewPtr& view) { replace("1001", view, headlineView_); }
    platform::ViewPtr bodyView() const { return bodyView_.lock(); }
    void setBodyView(const platform::ViewPtr& view) { replace("1002", view, bodyView_); }
    platform::ViewPtr imageView() const { return imageView_.lock(); }
    void setImageView(const platform::ViewPtr& view) { replace("1005", view, imageView_); }
    platform::ViewPtr logoView() const { return logoView_.lock(); }
    void setLogoView(const platform::ViewPtr& view) { replace("1006", view, logoView_); }
    platform::ViewPtr callToActionView() const { return callToActionView_.lock(); }
    void setCallToActionView(const platform::ViewPtr& view) { replace("1003", view, callToActionView_); }
    platform::ViewPtr advertiserView() const { return advertiserView_.lock(); }
    void setAdvertiserView(const platform::ViewPtr& view) { replace("1004", view, advertiserView_); }

private:
    explicit DVANativeContentAdView(const platform::Rect& frame)
        : DVANativeAdContainerView(frame, {"1007", "1008", "1099", "1009", "1010"}) {}

    std::weak_ptr<platform::View> headlineView_;
    std::weak_ptr<platform::View> bodyView_;
    std::weak_ptr<platform::View> imageView_;
    std::weak_ptr<platform::View> logoView_;
    std::weak_ptr<platform::View> callToActionView_;
    std::weak_ptr<platform::View> advertiserView_;
};
