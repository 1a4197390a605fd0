/*
 * Makes the ad types and defines their equality, hash and validity. The interstitial and
 * reward-based factories start from the invalid ad size and set a flag, so the flags, not the
 * size, tell them apart from banners.
 */
#include "sdk/values/DVAAdType.h"

#include "platform/foundation/Text.h"
#include "platform/ui/Geometry.h"

#include <functional>

std::shared_ptr<DVAAdType> DVAAdType::createWithAdSize(DVAAdSize adSize) {
    return std::shared_ptr<DVAAdType>(new DVAAdType(adSize));
}

std::shared_ptr<DVAAdType> DVAAdType::createForInterstitial() {
    auto type = createWithAdSize(kDVAAdSizeInvalid);
    type->isInterstitial_ = true;
    return type;
}

std::shared_ptr<DVAAdType> DVAAdType::createForRewardBasedVideoAd() {
    auto type = createWithAdSize(kDVAAdSizeInvalid);
    type->isRewardBasedVideoAd_ = true;
    return type;
}

bool DVAAdType::isEqual(const platform::Object& other) const {
    if (&other == this) return true;
    const auto* type = dynamic_cast<const DVAAdType*>(&other);
    if (!type) return false;
    // Two interstitials match whatever their sizes, which setAdSize can change.
    if (isInterstitial_ && type->isInterstitial_) return true;
    // The reward flag takes part, so that equal types always hash alike.
    if (isRewardBasedVideoAd_ != type->isRewardBasedVideoAd_) return false;
    // Without this test an interstitial would equal a banner type made with the invalid size.
    if (isInterstitial_ != type->isInterstitial_) return false;
    return DVAAdSizeEqualToAdSize(adSize_, type->adSize_);
}

std::size_t DVAAdType::hash() const {
    // A constant, because equality ignores the size of interstitials. For other types the hash
    // follows the size, so calling setAdSize on one used as a hash key would make it unfindable.
    if (isInterstitial_) return 1;
    std::string text = platform::format(
        "%@ %lu", {platform::toString(platform::Size{adSize_.size.width, adSize_.size.height}),
                   static_cast<unsigned long>(adSize_.flags)});
    return std::hash<std::string>{}(text);
}

bool DVAAdType::isValid() const { return isInterstitial_ || DVAAdSizeIsValidWithError(adSize_, nullptr); }

std::string DVAAdType::description() const {
    if (isInterstitial_) return platform::format("%@ interstitial type", {className()});
    return platform::format("%@ banner with size: %@", {className(), DVAStringFromAdSize(adSize_)});
}
