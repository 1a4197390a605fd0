/*
 * Builds app install ads either from a response dictionary or from another network's ad, and
 * passes the finished ad to the loader's delegate. Both factories let the base fill the shared
 * fields first, then add store, price and rating, and test last for headline, call to action and
 * icon. An ad that fails the test is dropped before its overlay is made or its observing starts.
 */
#include "sdk/native/DVANativeAppInstallAd.h"

#include "sdk/native/DVAAdLoaderDelegate.h"
#include "sdk/native/DVAMediatedNativeAd.h"

namespace {

// The rating's decimal value: a number, or a text holding one; 0 otherwise.
platform::Decimal decimalFrom(const platform::Value& value) {
    // Numbers are parsed through their text form as well, so 4.5 and "4.5" take the same path.
    if (value.isNumber() || value.isString())
        if (auto decimal = platform::Decimal::fromString(value.stringValue())) return *decimal;
    return platform::Decimal();
}

} // namespace

DVALoadableClassPtr DVANativeAppInstallAd::adClass() {
    // Built on the first call and kept until the program ends, so the returned pointer stays valid
    // for callers.
    static const DVANativeFixedLayoutAdClass<DVANativeAppInstallAd, DVANativeAppInstallAdLoaderDelegate> adClass(
        "DVANativeAppInstallAd", "DVANativeAppInstallAdLoaderDelegate", 2);
    return &adClass;
}

std::shared_ptr<DVANativeAppInstallAd> DVANativeAppInstallAd::createWithDictionaryOptions(
    const platform::Dictionary& dictionary, const DVAAdLoaderOptionsByClass& options) {
    auto ad = std::shared_ptr<DVANativeAppInstallAd>(new DVANativeAppInstallAd());
    ad->initFixedLayoutWithDictionaryOptions(dictionary, options, "app_icon");
    ad->store_ = textForKey(dictionary, "store");
    ad->price_ = textForKey(dictionary, "price");
    ad->starRating_ = decimalFrom(dictionary.get("rating"));
    if (!ad->headline() || !ad->callToAction() || !ad->icon()) return nullptr;
    ad->makeOverlayView();
    return ad;
}

std::shared_ptr<DVANativeAppInstallAd> DVANativeAppInstallAd::createWithMediatedNativeAdOptions(
    const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd, const DVAAdLoaderOptionsByClass& options) {
    // A null mediated ad and one of another kind both end as a null network here, so one check
    // covers them.
    auto network = mediatedAd ? std::dynamic_pointer_cast<DVAMediatedNativeAppInstallAd>(mediatedAd->ad()) : nullptr;
    if (!network) return nullptr;
    auto ad = std::shared_ptr<DVANativeAppInstallAd>(new DVANativeAppInstallAd());
    ad->initFixedLayoutWithNetworkAdOptions(*network, mediatedAd, options);
    ad->store_ = network->store();
    ad->price_ = network->price();
    ad->starRating_ = network->starRating().value_or(platform::Decimal());
    // The icon has to be set before the check below reads it.
    ad->setIconImage(network->icon());
    if (!ad->headline() || !ad->callToAction() || !ad->icon()) return nullptr;
    ad->observeNotificationsFromMediatedNativeAd();
    return ad;
}

std::set<std::string> DVANativeAppInstallAd::requiredAssets() const {
    std::set<std::string> names = DVANativeFixedLayoutAd::requiredAssets();
    // "icon" is the same name the constructor gives the base, and the two must stay equal.
    names.insert({"callToAction", "icon"});
    return names;
}

void DVANativeAppInstallAd::adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) {
    tellLoaderDelegate(loader, &DVANativeAppInstallAdLoaderDelegate::adLoaderDidReceiveNativeAppInstallAd);
}
