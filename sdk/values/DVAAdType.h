#pragma once
// DVAAdType: what kind of ad a slot requests: a banner of an ad size, an
// interstitial, or a reward-based video ad. Equality and hash agree: two
// interstitial types are equal, two reward-based video types are equal, an
// interstitial never equals a reward-based video type, and banner types are
// equal when their sizes are (flags, width and height).
// DVAAdKey: a small (index, count) value.
#include "platform/runtime/Object.h"
#include "sdk/values/DVAAdSize.h"

#include <cstdint>
#include <memory>
#include <string>

// What kind of owner asks for an ad, as the SDK core page is told: a plain
// ad (no banner view or interstitial owns the request), a banner or an
// interstitial. The numbers are what the page's answers are keyed on.
enum class DVARequestedAdType : int { Plain = 0, Banner = 1, Interstitial = 2 };

class DVAAdType : public platform::Object {
public:
    // A banner type of that size.
    static std::shared_ptr<DVAAdType> createWithAdSize(DVAAdSize adSize);
    static std::shared_ptr<DVAAdType> createForInterstitial();
    static std::shared_ptr<DVAAdType> createForRewardBasedVideoAd();
    static std::shared_ptr<DVAAdType> bannerAdTypeForSize(DVAAdSize adSize) { return createWithAdSize(adSize); }
    static std::shared_ptr<DVAAdType> interstitialAdType() { return createForInterstitial(); }

    std::string className() const override { return "DVAAdType"; }
    bool isEqual(const platform::Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;
    // An interstitial type is valid; otherwise the ad size's validity (main thread).
    bool isValid() const;

    DVAAdSize adSize() const { return adSize_; }
    void setAdSize(DVAAdSize adSize) { adSize_ = adSize; }
    bool isInterstitial() const { return isInterstitial_; }
    bool isRewardBasedVideoAd() const { return isRewardBasedVideoAd_; }

private:
    explicit DVAAdType(DVAAdSize adSize) : adSize_(adSize) {}
    DVAAdSize adSize_;
    bool isInterstitial_ = false;
    bool isRewardBasedVideoAd_ = false;
};

class DVAAdKey : public platform::Object {
public:
    std::string className() const override { return "DVAAdKey"; }
    std::int32_t index() const { return index_; }
    void setIndex(std::int32_t index) { index_ = index; }
    std::int32_t count() const { return count_; }
    void setCount(std::int32_t count) { count_ = count; }

private:
    std::int32_t index_ = -1;
    std::int32_t count_ = 0;
};
