/*
 * Fills the state shared by the fixed-layout native ads from a response, then hands that state to
 * the base's helpers for loading. Initialisation has to come first, because both the loading step
 * and the set of required assets read the fields it sets. The slot and the AdChoices view also go
 * through base helpers, which are given this class's own overlay, view and attribution.
 */
#include "sdk/native/DVANativeFixedLayoutAd.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/native/DVAAdLoader.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"

void DVANativeFixedLayoutAd::initFixedLayoutWithDictionaryOptions(const platform::Dictionary& dictionary,
                                                                  const DVAAdLoaderOptionsByClass& options,
                                                                  const char* iconKey) {
    initWithDictionaryOptions(dictionary, options);
    takeImageLoadingOption(options);
    headline_ = textForKey(dictionary, "headline");
    callToAction_ = textForKey(dictionary, "call_to_action");
    body_ = textForKey(dictionary, "body");
    nativeAdImages_ = imagesForDictionaryImageOptions(dictionary, imageAdLoaderOptions(options));
    // A missing icon, or one that is not a dictionary, leaves iconImage_ null and initialisation
    // goes on.
    if (const platform::Dictionary* icon = dictionary.get(iconKey).asDictionary())
        iconImage_ = DVANativeAdImage::createWithDictionary(*icon);
    attribution_ = attributionForDictionary(dictionary);
    // Reads nativeAdImages_, so the images must be parsed before this call.
    mediaContent_ = mediaContentForDictionaryImagesOptions(dictionary, nativeAdImages_, options);
    videoController_ = DVAVideoController::create();
}

void DVANativeFixedLayoutAd::takeImageLoadingOption(const DVAAdLoaderOptionsByClass& options) {
    auto imageOptions = imageAdLoaderOptions(options);
    // Without image options the flag becomes false.
    disableImageLoading_ = imageOptions && imageOptions->disableImageLoading();
}

std::set<std::string> DVANativeFixedLayoutAd::requiredAssets() const {
    std::set<std::string> names = DVANativeAd::requiredAssets();
    names.insert("headline");
    // Required only when the response gave one; otherwise the ad would name an asset it does not
    // have.
    if (attribution_) names.insert("attribution");
    return names;
}

void DVANativeFixedLayoutAd::loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) {
    platform::assertIsMainThread();
    // The handler is moved into the base here, so nothing below may use it.
    DVANativeAd::loadAssetsWithCompletionHandler(std::move(handler));
    loadImageAndAttributionAssets(iconAssetName_, iconImage_, nativeAdImages_, disableImageLoading_,
                                  availableNativeAdImages_, attribution_);
    loadMediaContentAsset(mediaContent_, videoController_);
}

void DVANativeFixedLayoutAd::setSlot(const DVASlotPtr& slot) { setSlotWithOverlay(slot, overlayView_); }

platform::ViewPtr DVANativeFixedLayoutAd::adChoicesContentView() {
    return adChoicesContentViewKeptIn(adChoicesContentView_, attribution_);
}

std::shared_ptr<DVAAdLoaderDelegate> DVANativeFixedLayoutAd::delegateOfLoader(
    const std::shared_ptr<DVAAdLoader>& loader) {
    return loader ? loader->delegate() : nullptr;
}
