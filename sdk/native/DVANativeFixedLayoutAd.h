#pragma once
// DVANativeFixedLayoutAd: what the two fixed-layout native ads (app install
// and content) share. Both have a headline, a call to action, a body, a small
// image beside the headline (the app's icon, the advertiser's logo), the
// images, the AdChoices attribution, an overlay laid over their views and a
// video. Each reads its own texts after the shared ones, names the assets it
// requires, and tells the loader's delegate through its own delegate method.
// DVANativeFixedLayoutAdClass is the class object both hand the ad loader.
//
// Main thread, like its base.
#include "sdk/native/DVANativeAd.h"
#include "sdk/native/DVANativeAdAttribution.h"
#include "sdk/render/DVAOverlayView.h"
#include "sdk/values/DVANativeAdImage.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class DVAAdLoaderDelegate;

class DVANativeFixedLayoutAd : public DVANativeAd {
public:
    // "headline" and "attribution" (when there is one); the ad types add their own.
    std::set<std::string> requiredAssets() const override;
    // The base's, then the small image, the images, the attribution and the video.
    void loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) override;
    // The base's, then the overlay listens to the slot's ad view.
    void setSlot(const DVASlotPtr& slot) override;

    const std::optional<std::string>& headline() const { return headline_; }
    const std::optional<std::string>& callToAction() const { return callToAction_; }
    const std::optional<std::string>& body() const { return body_; }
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
    // nullptr for an ad made from another network's ad.
    std::shared_ptr<DVAVideoController> videoController() const override { return videoController_; }
    bool disableImageLoading() const { return disableImageLoading_; }

protected:
    // `iconAssetName`: the asset name the small image loads under.
    explicit DVANativeFixedLayoutAd(std::string iconAssetName) : iconAssetName_(std::move(iconAssetName)) {}

    // The shared part of an ad from a response: the base's set-up, the
    // headline, call to action and body, the images, the attribution, the
    // video and its controller, and the small image under `iconKey` (when it
    // is a dictionary).
    void initFixedLayoutWithDictionaryOptions(const platform::Dictionary& dictionary,
                                              const DVAAdLoaderOptionsByClass& options, const char* iconKey);
    // The shared part of an ad made from another network's ad of the same
    // kind: the base's set-up, the texts, the images (ready as they are) and
    // the network's AdChoices view, when it has one.
    template <class NetworkAd>
    void initFixedLayoutWithNetworkAdOptions(const NetworkAd& network,
                                             const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd,
                                             const DVAAdLoaderOptionsByClass& options) {
        initWithMediatedNativeAdOptions(mediatedAd, options);
        takeImageLoadingOption(options);
        headline_ = network.headline();
        callToAction_ = network.callToAction();
        body_ = network.body();
        availableNativeAdImages_ = network.images();
        if (auto choices = network.adChoicesView()) adChoicesContentView_ = *choices;
    }
    // The ad from a response is complete: its overlay is made.
    void makeOverlayView() { overlayView_ = DVAOverlayView::create(); }

    // The icon or the logo.
    const DVANativeAdImagePtr& iconImage() const { return iconImage_; }
    void setIconImage(DVANativeAdImagePtr image) { iconImage_ = std::move(image); }

    // Tells the loader's delegate, when it adopts the ad type's protocol, that this ad has arrived.
    template <class Ad, class Delegate>
    void tellLoaderDelegate(const std::shared_ptr<DVAAdLoader>& loader,
                            bool (Delegate::*didReceive)(const std::shared_ptr<DVAAdLoader>&,
                                                         const std::shared_ptr<Ad>&)) {
        if (auto delegate = std::dynamic_pointer_cast<Delegate>(delegateOfLoader(loader)))
            ((*delegate).*didReceive)(loader, std::static_pointer_cast<Ad>(selfAd()));
    }

private:
    // The loader's delegate; nullptr without a loader.
    static std::shared_ptr<DVAAdLoaderDelegate> delegateOfLoader(const std::shared_ptr<DVAAdLoader>& loader);
    void takeImageLoadingOption(const DVAAdLoaderOptionsByClass& options);

    std::string iconAssetName_;
    std::optional<std::string> headline_;
    std::optional<std::string> callToAction_;
    std::optional<std::string> body_;
    DVANativeAdImagePtr iconImage_;
    std::vector<DVANativeAdImagePtr> nativeAdImages_;
    std::vector<DVANativeAdImagePtr> availableNativeAdImages_;
    std::shared_ptr<DVANativeAdAttribution> attribution_;
    std::shared_ptr<DVAOverlayView> overlayView_;
    platform::ViewPtr adChoicesContentView_;
    std::shared_ptr<DVAMediaContent> mediaContent_;
    // Only an ad from a response has one: it takes the video page's controller.
    std::shared_ptr<DVAVideoController> videoController_;
    bool disableImageLoading_ = false;
};

// The class object of a fixed-layout ad type `Ad` whose loader delegates adopt
// `Delegate`: the ad type's name, its delegate protocol's name and its
// "format" number in the request; "ina" responses only.
template <class Ad, class Delegate>
class DVANativeFixedLayoutAdClass : public DVALoadableClass {
public:
    DVANativeFixedLayoutAdClass(const char* name, const char* delegateProtocol, long long format)
        : name_(name), delegateProtocol_(delegateProtocol), format_(format) {}

    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config,
        const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) const override {
        return DVANativeAd::mediationConnectorForConfigurationNetworkConfiguration(config, networkConfig);
    }
    std::string name() const override { return name_; }
    std::string requiredDelegateProtocol() const override { return delegateProtocol_; }
    bool delegateAdoptsRequiredProtocol(const DVAAdLoaderDelegate& delegate) const override {
        return dynamic_cast<const Delegate*>(&delegate) != nullptr;
    }
    platform::Dictionary requestParametersForAdLoader(const std::shared_ptr<DVAAdLoader>&) const override {
        return {{"format", platform::Value(format_)}, {"allowed_response_types", platform::Array{"ina"}}};
    }
    bool canInitWithAdLoaderError(const std::shared_ptr<DVAAdLoader>&, platform::Error*) const override { return true; }
    std::shared_ptr<DVANativeAd> createWithDictionaryOptions(const platform::Dictionary& dictionary,
                                                           const DVAAdLoaderOptionsByClass& options) const override {
        return Ad::createWithDictionaryOptions(dictionary, options);
    }
    std::shared_ptr<DVANativeAd> createWithMediatedNativeAdOptions(const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd,
                                                                 const DVAAdLoaderOptionsByClass& options) const override {
        return Ad::createWithMediatedNativeAdOptions(mediatedAd, options);
    }

private:
    const char* name_;
    const char* delegateProtocol_;
    long long format_;
};
