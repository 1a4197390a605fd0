#include "sdk/native/DVANativeContentAd.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/mediation/DVAMediatedNativeAd.h"
#include "sdk/native/DVAAdLoader.h"
#include "sdk/native/DVAAdLoaderDelegate.h"
#include "sdk/native/DVANativeAdImageAdLoaderOptions.h"

namespace {

class ContentAdClass : public DVALoadableClass {
public:
    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config,
        const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) const override {
        return DVANativeAd::mediationConnectorForConfigurationNetworkConfiguration(config, networkConfig);
    }
    std::string name() const override { return "DVANativeContentAd"; }
    std::string requiredDelegateProtocol() const override { return "DVANativeContentAdLoaderDelegate"; }
    bool delegateAdoptsRequiredProtocol(const DVAAdLoaderDelegate& delegate) const override {
        return dynamic_cast<const DVANativeContentAdLoaderDelegate*>(&delegate) != nullptr;
    }
    platform::Dictionary requestParametersForAdLoader(const std::shared_ptr<DVAAdLoader>&) const override {
        return {{"format", platform::Value(1LL)}, {"allowed_response_types", platform::Array{"ina"}}};
    }
    bool canInitWithAdLoaderError(const std::shared_ptr<DVAAdLoader>&, platform::Error*) const override { return true; }
    std::shared_ptr<DVANativeAd> createWithDictionaryOptions(const platform::Dictionary& dictionary,
                                                           const DVAAdLoaderOptionsByClass& options) const override {
        return DVANativeContentAd::createWithDictionaryOptions(dictionary, options);
    }
    std::shared_ptr<DVANativeAd> createWithMediatedNativeAdOptions(const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd,
                                                                 const DVAAdLoaderOptionsByClass& options) const override {
        return DVANativeContentAd::createWithMediatedNativeAdOptions(mediatedAd, options);
    }
};

} // namespace

DVALoadableClassPtr DVANativeContentAd::adClass() {
    static const ContentAdClass adClass;
    return &adClass;
}

std::shared_ptr<DVANativeContentAd> DVANativeContentAd::createWithDictionaryOptions(
    const platform::Dictionary& dictionary, const DVAAdLoaderOptionsByClass& options) {
    auto ad = std::make_shared<DVANativeContentAd>();
    ad->initWithDictionaryOptions(dictionary, options);
    auto imageOptions = imageAdLoaderOptions(options);
    ad->disableImageLoading_ = imageOptions && imageOptions->disableImageLoading();
    ad->headline_ = textForKey(dictionary, "headline");
    ad->callToAction_ = textForKey(dictionary, "call_to_action");
    ad->body_ = textForKey(dictionary, "body");
    ad->advertiser_ = textForKey(dictionary, "advertiser");
    ad->nativeAdImages_ = imagesForDictionaryImageOptions(dictionary, imageOptions);
    if (const platform::Dictionary* logo = dictionary.get("secondary_image").asDictionary())
        ad->logo_ = DVANativeAdImage::createWithDictionary(*logo);
    ad->attribution_ = attributionForDictionary(dictionary);
    ad->mediaContent_ = mediaContentForDictionaryImagesOptions(dictionary, ad->nativeAdImages_, options);
    if (!ad->headline_ || !ad->body_) return nullptr;
    ad->overlayView_ = DVAOverlayView::create();
    return ad;
}

std::shared_ptr<DVANativeContentAd> DVANativeContentAd::createWithMediatedNativeAdOptions(
    const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd, const DVAAdLoaderOptionsByClass& options) {
    auto network = mediatedAd ? std::dynamic_pointer_cast<DVAMediatedNativeContentAd>(mediatedAd->ad()) : nullptr;
    if (!network) return nullptr;
    auto ad = std::make_shared<DVANativeContentAd>();
    ad->initWithMediatedNativeAdOptions(mediatedAd, options);
    auto imageOptions = imageAdLoaderOptions(options);
    ad->disableImageLoading_ = imageOptions && imageOptions->disableImageLoading();
    ad->headline_ = network->headline();
    ad->callToAction_ = network->callToAction();
    ad->body_ = network->body();
    ad->advertiser_ = network->advertiser();
    ad->availableNativeAdImages_ = network->images();
    ad->logo_ = network->logo();
    if (auto choices = network->adChoicesView()) ad->adChoicesContentView_ = *choices;
    if (!ad->headline_ || !ad->body_) return nullptr;
    ad->observeNotificationsFromMediatedNativeAd();
    return ad;
}

std::set<std::string> DVANativeContentAd::requiredAssets() const {
    std::set<std::string> names = DVANativeAd::requiredAssets();
    names.insert({"headline", "body"});
    if (attribution_) names.insert("attribution");
    return names;
}

void DVANativeContentAd::loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) {
    platform::assertIsMainThread();
    DVANativeAd::loadAssetsWithCompletionHandler(std::move(handler));
    loadImageAndAttributionAssets("logo", logo_, nativeAdImages_, disableImageLoading_, availableNativeAdImages_,
                                  attribution_);
    loadMediaContentAsset(mediaContent_, videoController_);
}

void DVANativeContentAd::adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) {
    if (!loader) return;
    auto delegate = std::dynamic_pointer_cast<DVANativeContentAdLoaderDelegate>(loader->delegate());
    if (delegate)
        delegate->adLoaderDidReceiveNativeContentAd(loader, std::static_pointer_cast<DVANativeContentAd>(selfAd()));
}

void DVANativeContentAd::setSlot(const DVASlotPtr& slot) { setSlotWithOverlay(slot, overlayView_); }

platform::ViewPtr DVANativeContentAd::adChoicesContentView() {
    return adChoicesContentViewKeptIn(adChoicesContentView_, attribution_);
}
