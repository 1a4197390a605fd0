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
#include "platform/ui/View.h"
#include "sdk/native/DVAAdChoicesView.h"
#include "sdk/native/DVAMediaView.h"
#include "sdk/native/DVANativeAdViewPolicy.h"
#include "sdk/native/DVANativeContentAd.h"

#include <memory>

class DVANativeContentAdView : public platform::View {
public:
    static std::shared_ptr<DVANativeContentAdView> create(const platform::Rect& frame = {});
    std::string className() const override { return "DVANativeContentAdView"; }

    std::shared_ptr<DVANativeContentAd> nativeContentAd() const;
    void setNativeContentAd(const std::shared_ptr<DVANativeContentAd>& ad);
    const std::shared_ptr<DVANativeAdViewPolicy>& nativeAdViewPolicy() const { return policy_; }

    void layoutSubviews() override;
    void didMoveToSuperview() override;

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
    std::shared_ptr<DVAMediaView> mediaView() const;
    void setMediaView(const std::shared_ptr<DVAMediaView>& view);
    std::shared_ptr<DVAAdChoicesView> adChoicesView() const;
    void setAdChoicesView(const std::shared_ptr<DVAAdChoicesView>& view) { replace("1010", view, adChoicesView_); }

    // Hands the current ad's media content to the media view, on a later main-queue turn.
    void updateMediaView();

    explicit DVANativeContentAdView(const platform::Rect& frame) : View(frame) {}

private:
    void commonInit();
    void replace(const char* name, const platform::ViewPtr& view, std::weak_ptr<platform::View>& outlet);

    std::shared_ptr<DVANativeAdViewPolicy> policy_;
    std::weak_ptr<platform::View> headlineView_;
    std::weak_ptr<platform::View> bodyView_;
    std::weak_ptr<platform::View> imageView_;
    std::weak_ptr<platform::View> logoView_;
    std::weak_ptr<platform::View> callToActionView_;
    std::weak_ptr<platform::View> advertiserView_;
    std::weak_ptr<platform::View> mediaView_;
    std::weak_ptr<platform::View> adChoicesView_;
};
