#pragma once
// DVANativeAdContainerView: what the publisher's native ad containers
// (DVANativeAppInstallAdView, DVANativeContentAdView) share. It owns the
// DVANativeAdViewPolicy that gives the container all ad behaviour (clicks,
// impression, AdChoices, overlay), keeps the media and AdChoices outlets and
// hands the ad's media content to the media view on a later main-queue turn.
// A subclass names its asset ids and keeps its own asset outlets.
//
// Threads: main thread only.
#include "platform/ui/View.h"
#include "sdk/native/DVAAdChoicesView.h"
#include "sdk/native/DVAMediaView.h"
#include "sdk/native/DVANativeAdViewPolicy.h"

#include <memory>
#include <string>

class DVANativeAdContainerView : public platform::View {
public:
    const std::shared_ptr<DVANativeAdViewPolicy>& nativeAdViewPolicy() const { return policy_; }

    void layoutSubviews() override;
    void didMoveToSuperview() override;

    std::shared_ptr<DVAMediaView> mediaView() const;
    void setMediaView(const std::shared_ptr<DVAMediaView>& view);
    std::shared_ptr<DVAAdChoicesView> adChoicesView() const;
    void setAdChoicesView(const std::shared_ptr<DVAAdChoicesView>& view);

    // Hands the current ad's media content to the media view, on a later main-queue turn.
    void updateMediaView();

protected:
    // The asset names of the container's own kind of ad.
    struct AssetNames {
        const char* badgeIcon;
        const char* badgeText;
        const char* background;
        const char* media;
        const char* adChoices;
    };
    DVANativeAdContainerView(const platform::Rect& frame, AssetNames names) : View(frame), names_(names) {}
    // Called once by the subclass's create, when the view is owned.
    void commonInit();
    std::shared_ptr<DVANativeAd> currentNativeAd() const { return policy_ ? policy_->nativeAd() : nullptr; }
    void setCurrentNativeAd(const std::shared_ptr<DVANativeAd>& ad);
    void replace(const char* name, const platform::ViewPtr& view, std::weak_ptr<platform::View>& outlet);

private:
    AssetNames names_;
    std::shared_ptr<DVANativeAdViewPolicy> policy_;
    std::weak_ptr<platform::View> mediaView_;
    std::weak_ptr<platform::View> adChoicesView_;
};
