#pragma once
// DVANativeAppInstallAd: the native ad of an app: its name (headline), icon,
// call to action, description (body), rating, store and price, the images
// and the AdChoices attribution. Made from one ad dictionary of a processed
// response; no ad without "headline", "call_to_action" and a usable
// "app_icon". Before the loader hands it over it loads its icon and its
// attribution (both required: a failure fails the ad) and its images
// (optional). Its ad type string is "2", its delegate protocol
// DVANativeAppInstallAdLoaderDelegate. What it shares with the content ad
// lives in DVANativeFixedLayoutAd.
//
// Main thread, like its base.
#include "platform/foundation/Decimal.h"
#include "sdk/native/DVANativeFixedLayoutAd.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

class DVANativeAppInstallAd : public DVANativeFixedLayoutAd {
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
    void adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) override;

    const DVANativeAdImagePtr& icon() const { return iconImage(); }
    const std::optional<std::string>& store() const { return store_; }
    const std::optional<std::string>& price() const { return price_; }
    const platform::Decimal& starRating() const { return starRating_; }

protected:
    DVANativeAppInstallAd() : DVANativeFixedLayoutAd("icon") {}

private:
    std::optional<std::string> store_;
    std::optional<std::string> price_;
    platform::Decimal starRating_;
};
