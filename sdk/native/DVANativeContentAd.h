#pragma once
// DVANativeContentAd: an article-style native ad: headline, body, call to
// action, advertiser, its logo ("secondary_image"), the images and the
// AdChoices attribution. Made from one ad dictionary of a processed
// response; no ad without "headline" and "body". Before the loader hands it
// over it loads its attribution (required: a failure fails the ad), its logo
// and its images (both optional). Its ad type string is "1", its delegate
// protocol DVANativeContentAdLoaderDelegate. What it shares with the app
// install ad lives in DVANativeFixedLayoutAd.
//
// Main thread, like its base.
#include "sdk/native/DVANativeFixedLayoutAd.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

class DVANativeContentAd : public DVANativeFixedLayoutAd {
public:
    static std::shared_ptr<DVANativeContentAd> createWithDictionaryOptions(const platform::Dictionary& dictionary,
                                                                          const DVAAdLoaderOptionsByClass& options);
    // The class object the ad loader uses.
    static DVALoadableClassPtr adClass();
    // Made from another network's content ad; nullptr when the network's ad is
    // of another kind or lacks the headline or body.
    static std::shared_ptr<DVANativeContentAd> createWithMediatedNativeAdOptions(
        const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd, const DVAAdLoaderOptionsByClass& options);
    std::string className() const override { return "DVANativeContentAd"; }

    std::string adFormatTemplateID() const override { return "1"; }
    // "headline", "body" and "attribution" (when there is one).
    std::set<std::string> requiredAssets() const override;
    void adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) override;

    const DVANativeAdImagePtr& logo() const { return iconImage(); }
    const std::optional<std::string>& advertiser() const { return advertiser_; }

protected:
    DVANativeContentAd() : DVANativeFixedLayoutAd("logo") {}

private:
    std::optional<std::string> advertiser_;
};
