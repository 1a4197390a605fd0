#pragma once
// DVANativeAppInstallAd: the native ad of an app: its name (headline), icon,
// call to action, description (body), rating, store and price, the images
// and the AdChoices attribution. Made from one ad dictionary of a processed
// response; no ad without "headline", "call_to_action" and a usable
// "app_icon". Before the loader hands it over it loads its icon and its
// attribution (both required: a failure fails the ad) and its images
// (optional). Its ad type string is "2", its delegate protocol
// DVANativeAppInstallAdLoaderDelegate.
//
// Main thread, like its base.
#include "platform/foundation/Decimal.h"
#include "sdk/native/DVANativeAd.h"
#include "sdk/native/DVANativeAdAttribution.h"
#include "sdk/native/DVANativeAdImage.h"
#include "sdk/render/DVAOverlayView.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVANativeAppInstallAd : public DVANativeAd {
public:
    static std::shared_ptr<DVANativeAppInstallAd> createWithDictionaryOptions(const platform::Dictionary& dictionary,
                                                                             const DVAAdLoaderOptionsByClass& options);
    // Made from another network's app install ad; nullptr when the network's ad
    // is of another kind or lacks the headline, call to action or icon.
    static std::shared_ptr<DVANativeAppInstallAd> createWithMediatedNativeAdOptions(
        const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd, const DVAAdLoaderOptionsByClass& options);
    // The class object the ad loader uses.
    static DVALoadableClassPtr adClass();
    std::string className() const override { return "DVANativeAppInstallAd"; }

    std::string adFormatTemplateID() const override { return "2"; }
    // "headline", "callToAction", "icon" and "attribution" (when there is one).
    std::set<std::string> requiredAssets() const override;
    void loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) override;
    void adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) override;
    // The base's, then the overlay listens to the slot's ad view.
    void setSlot(const DVASlotPtr& slot) override;

    const std::optional<std::string>& headline() const { return headline_; }
    const std::optional<std::string>& callToAction() const { return callToAction_; }
    const DVANativeAdImagePtr& icon() const { return icon_; }
    const std::optional<std::string>& body() const { return body_; }
    const std::optional<std::string>& store() const { return store_; }
    const std::optional<std::string>& price() const { return price_; }
    // The images ready for the publisher, in the order their loads ended.
    const std::vector<DVANativeAdImagePtr>& images() const { return availableNativeAdImages_; }
    const platform::Decimal& starRating() const { return starRating_; }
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

    DVANativeAppInstallAd() = default;

private:
    std::optional<std::string> headline_;
    std::optional<std::string> callToAction_;
    std::optional<std::string> body_;
    std::optional<std::string> store_;
    std::optional<std::string> price_;
    platform::Decimal starRating_;
    DVANativeAdImagePtr icon_;
    std::vector<DVANativeAdImagePtr> nativeAdImages_;
    std::vector<DVANativeAdImagePtr> availableNativeAdImages_;
    std::shared_ptr<DVANativeAdAttribution> attribution_;
    std::shared_ptr<DVAOverlayView> overlayView_;
    platform::ViewPtr adChoicesContentView_;
    std::shared_ptr<DVAMediaContent> mediaContent_;
    std::shared_ptr<DVAVideoController> videoController_ = DVAVideoController::create();
    bool disableImageLoading_ = false;
};
