#pragma once
// DVANativeContentAd: an article-style native ad: headline, body, call to
// action, advertiser, its logo ("secondary_image"), the images and the
// AdChoices attribution. Made from one ad dictionary of a processed
// response; no ad without "headline" and "body". Before the loader hands it
// over it loads its attribution (required: a failure fails the ad), its logo
// and its images (both optional). Its ad type string is "1", its delegate
// protocol DVANativeContentAdLoaderDelegate.
//
// Main thread, like its base.
#include "sdk/native/DVANativeAd.h"
#include "sdk/native/DVANativeAdAttribution.h"
#include "sdk/native/DVANativeAdImage.h"
#include "sdk/render/DVAOverlayView.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVANativeContentAd : public DVANativeAd {
public:
    static std::shared_ptr<DVANativeContentAd> createWithDictionaryOptions(const platform::Dictionary& dictionary,
                                                                             const DVAAdLoaderOptionsByClass& options);
    // The class object the ad loader uses.
    // Made from another network's content ad; nullptr when the network's ad is
    // of another kind or lacks the headline or body.
    static std::shared_ptr<DVANativeContentAd> createWithMediatedNativeAdOptions(
        const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd, const DVAAdLoaderOptionsByClass& options);
    static DVALoadableClassPtr adClass();
    std::string className() const override { return "DVANativeContentAd"; }

    std::string adFormatTemplateID() const override { return "1"; }
    // "headline", "body" and "attribution" (when there is one).
    std::set<std::string> requiredAssets() const override;
    void loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) override;
    void adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) override;
    // The base's, then the overlay listens to the slot's ad view.
    void setSlot(const DVASlotPtr& slot) override;

    const std::optional<std::string>& headline() const { return headline_; }
    const std::optional<std::string>& body() const { return body_; }
    const DVANativeAdImagePtr& logo() const { return logo_; }
    const std::optional<std::string>& callToAction() const { return callToAction_; }
    const std::optional<std::string>& advertiser() const { return advertiser_; }
    // The images ready for the publisher, in the order their loads ended.
    const std::vector<DVANativeAdImagePtr>& images() const { return availableNativeAdImages_; }
    const std::vector<DVANativeAdImagePtr>& nativeAdImages() const { return nativeAdImages_; }
    const std::shared_ptr<DVANativeAdAttribution>& attribution() const { return attribution_; }
    std::shared_ptr<DVAOverlayView> overlayView() const override { return overlayView_; }
    // The view set earlier, else the attribution's badge, made on the first
    // read and kept; nullptr without an attribution.
    platform::ViewPtr adChoicesContentView() override;
    void setAdChoicesContentView(const platform::ViewPtr& view) { adChoicesContentView_ = view; }
    std::shared_ptr<DVAMediaContent> mediaContent() const override { return mediaContent_; }
    void setMediaContent(const std::shared_ptr<DVAMediaContent>& content) { mediaContent_ = content; }
    std::shared_ptr<DVAVideoController> videoController() const override { return videoController_; }
    bool disableImageLoading() const { return disableImageLoading_; }

    DVANativeContentAd() = default;

private:
    std::optional<std::string> headline_;
    std::optional<std::string> callToAction_;
    std::optional<std::string> body_;
    std::optional<std::string> advertiser_;
    DVANativeAdImagePtr logo_;
    std::vector<DVANativeAdImagePtr> nativeAdImages_;
    std::vector<DVANativeAdImagePtr> availableNativeAdImages_;
    std::shared_ptr<DVANativeAdAttribution> attribution_;
    std::shared_ptr<DVAOverlayView> overlayView_;
    platform::ViewPtr adChoicesContentView_;
    std::shared_ptr<DVAMediaContent> mediaContent_;
    std::shared_ptr<DVAVideoController> videoController_ = DVAVideoController::create();
    bool disableImageLoading_ = false;
};
