#include "sdk/native/DVANativeAppInstallAd.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/mediation/DVAMediatedNativeAd.h"
#include "sdk/native/DVAAdLoader.h"
#include "sdk/native/DVAAdLoaderDelegate.h"
#include "sdk/native/DVANativeAdImageAdLoaderOptions.h"

namespace {

class AppInstallAdClass : public DVALoadableClass {
public:
    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config,
        const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) const override {
        return DVANativeAd::mediationConnectorForConfigurationNetworkConfiguration(config, networkConfig);
    }
    std::string name() const override { return "DVANativeAppInstallAd"; }
    std::string requiredDelegateProtocol() const override { return "DVANativeAppInstallAdLoaderDelegate"; }
    bool delegateAdoptsRequiredProtocol(const DVAAdLoaderDelegate& delegate) const override {
        return dynamic_cast<const DVANativeAppInstallAdLoaderDelegate*>(&delegate) != nullptr;
    }
    platform::Dictionary requestParametersForAdLoader(const std::shared_ptr<DVAAdLoader>&) const override {
        return {{"format", platform::Value(2LL)}, {"allowed_response_types", platform::Array{"ina"}}};
    }
    bool canInitWithAdLoaderError(const std::shared_ptr<DVAAdLoader>&, platform::Error*) const override { return true; }
    std::shared_ptr<DVANativeAd> createWithDictionaryOptions(const platform::Dictionary& dictionary,
                                                           const DVAAdLoaderOptionsByClass& options) const override {
        return DVANativeAppInstallAd::createWithDictionaryOptions(dictionary, options);
    }
    std::shared_ptr<DVANativeAd> createWithMediatedNativeAdOptions(const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd,
                                                                 const DVAAdLoaderOptionsByClass& options) const override {
        return DVANativeAppInstallAd::createWithMediatedNativeAdOptions(mediatedAd, options);
    }
};

// The rating's decimal value: a number, or a text holding one; 0 otherwise.
platform::Decimal decimalFrom(const platform::Value& value) {
    if (value.isNumber() || value.isString())
        if (auto decimal = platform::Decimal::fromString(value.stringValue())) return *decimal;
    return platform::Decimal();
}

} // namespace

DVALoadableClassPtr DVANativeAppInstallAd::adClass() {
    static const AppInstallAdClass adClass;
    return &adClass;
}

std::shared_ptr<DVANativeAppInstallAd> DVANativeAppInstallAd::createWithDictionaryOptions(
    const platform::Dictionary& dictionary, const DVAAdLoaderOptionsByClass& options) {
    auto ad = std::make_shared<DVANativeAppInstallAd>();
    ad->initWithDictionaryOptions(dictionary, options);
    auto imageOptions = imageAdLoaderOptions(options);
    ad->disableImageLoading_ = imageOptions && imageOptions->disableImageLoading();
    ad->headline_ = textForKey(dictionary, "headline");
    ad->callToAction_ = textForKey(dictionary, "call_to_action");
    ad->body_ = textForKey(dictionary, "body");
    ad->store_ = textForKey(dictionary, "store");
    ad->price_ = textForKey(dictionary, "price");
    ad->starRating_ = decimalFrom(dictionary.get("rating"));
    ad->nativeAdImages_ = imagesForDictionaryImageOptions(dictionary, imageOptions);
    if (const platform::Dictionary* icon = dictionary.get("app_icon").asDictionary())
        ad->icon_ = DVANativeAdImage::createWithDictionary(*icon);
    ad->attribution_ = attributionForDictionary(dictionary);
    ad->mediaContent_ = mediaContentForDictionaryImagesOptions(dictionary, ad->nativeAdImages_, options);
    if (!ad->headline_ || !ad->callToAction_ || !ad->icon_) return nullptr;
    ad->overlayView_ = DVAOverlayView::create();
    return ad;
}

std::shared_ptr<DVANativeAppInstallAd> DVANativeAppInstallAd::createWithMediatedNativeAdOptions(
    const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd, const DVAAdLoaderOptionsByClass& options) {
    auto network = mediatedAd ? std::dynamic_pointer_cast<DVAMediatedNativeAppInstallAd>(mediatedAd->ad()) : nullptr;
    if (!network) return nullptr;
    auto ad = std::make_shared<DVANativeAppInstallAd>();
    ad->initWithMediatedNativeAdOptions(mediatedAd, options);
    auto imageOptions = imageAdLoaderOptions(options);
    ad->disableImageLoading_ = imageOptions && imageOptions->disableImageLoading();
    ad->headline_ = network->headline();
    ad->callToAction_ = network->callToAction();
    ad->body_ = network->body();
    ad->store_ = network->store();
    ad->price_ = network->price();
    ad->starRating_ = network->starRating().value_or(platform::Decimal());
    ad->availableNativeAdImages_ = network->images();
    ad->icon_ = network->icon();
    if (auto choices = network->adChoicesView()) ad->adChoicesContentView_ = *choices;
    if (!ad->headline_ || !ad->callToAction_ || !ad->icon_) return nullptr;
    ad->observeNotificationsFromMediatedNativeAd();
    return ad;
}

std::set<std::string> DVANativeAppInstallAd::requiredAssets() const {
    std::set<std::string> names = DVANativeAd::requiredAssets();
    names.insert({"headline", "callToAction", "icon"});
    if (attribution_) names.insert("attribution");
    return names;
}

void DVANativeAppInstallAd::loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) {
    platform::assertIsMainThread();
    DVANativeAd::loadAssetsWithCompletionHandler(std::move(handler));
    loadImageAndAttributionAssets("icon", icon_, nativeAdImages_, disableImageLoading_, availableNativeAdImages_,
                                  attribution_);
    loadMediaContentAsset(mediaContent_, videoController_);
}

void DVANativeAppInstallAd::adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) {
    if (!loader) return;
    auto delegate = std::dynamic_pointer_cast<DVANativeAppInstallAdLoaderDelegate>(loader->delegate());
    if (delegate)
        delegate->adLoaderDidReceiveNativeAppInstallAd(loader, std::static_pointer_cast<DVANativeAppInstallAd>(selfAd()));
}

void DVANativeAppInstallAd::setSlot(const DVASlotPtr& slot) { setSlotWithOverlay(slot, overlayView_); }

platform::ViewPtr DVANativeAppInstallAd::adChoicesContentView() {
    return adChoicesContentViewKeptIn(adChoicesContentView_, attribution_);
}
