/*
 * Builds content ads from a response dictionary or from another network's ad, and passes the
 * finished ad to the loader's delegate. Both factories run the base's shared init, add the
 * advertiser, and return null when headline or body is missing. Only an accepted ad gets its
 * overlay view or starts observing the mediated ad's notifications.
 */
#include "sdk/native/DVANativeContentAd.h"

#include "sdk/native/DVAAdLoaderDelegate.h"
#include "sdk/native/DVAMediatedNativeAd.h"

DVALoadableClassPtr DVANativeContentAd::adClass() {
    static const DVANativeFixedLayoutAdClass<DVANativeContentAd, DVANativeContentAdLoaderDelegate> adClass(
        "DVANativeContentAd", "DVANativeContentAdLoaderDelegate", 1);
    return &adClass;
}

std::shared_ptr<DVANativeContentAd> DVANativeContentAd::createWithDictionaryOptions(
    const platform::Dictionary& dictionary, const DVAAdLoaderOptionsByClass& options) {
    auto ad = std::shared_ptr<DVANativeContentAd>(new DVANativeContentAd());
    ad->initFixedLayoutWithDictionaryOptions(dictionary, options, "secondary_image");
    ad->advertiser_ = textForKey(dictionary, "advertiser");
    // A missing logo, advertiser or call to action does not reject the ad.
    if (!ad->headline() || !ad->body()) return nullptr;
    ad->makeOverlayView();
    return ad;
}

std::shared_ptr<DVANativeContentAd> DVANativeContentAd::createWithMediatedNativeAdOptions(
    const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd, const DVAAdLoaderOptionsByClass& options) {
    auto network = mediatedAd ? std::dynamic_pointer_cast<DVAMediatedNativeContentAd>(mediatedAd->ad()) : nullptr;
    if (!network) return nullptr;
    auto ad = std::shared_ptr<DVANativeContentAd>(new DVANativeContentAd());
    ad->initFixedLayoutWithNetworkAdOptions(*network, mediatedAd, options);
    ad->advertiser_ = network->advertiser();
    // The logo uses the base's icon slot, which logo() reads back.
    ad->setIconImage(network->logo());
    if (!ad->headline() || !ad->body()) return nullptr;
    ad->observeNotificationsFromMediatedNativeAd();
    return ad;
}

std::set<std::string> DVANativeContentAd::requiredAssets() const {
    std::set<std::string> names = DVANativeFixedLayoutAd::requiredAssets();
    // Only the body is added; the logo is left out, so its failure does not fail the ad.
    names.insert("body");
    return names;
}

void DVANativeContentAd::adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) {
    tellLoaderDelegate(loader, &DVANativeContentAdLoaderDelegate::adLoaderDidReceiveNativeContentAd);
}
