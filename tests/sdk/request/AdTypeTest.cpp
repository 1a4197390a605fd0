/*
 * Checks that ad types behave as values: separately created objects compare by content, and equal
 * ones share a hash. It also covers which types count as valid, how types and sizes are described,
 * and the state of a new ad key.
 */
#include "sdk/foundation/DVADevice.h"
#include "sdk/values/DVAAdType.h"

#include <gtest/gtest.h>

namespace {

TEST(AdTypeTest, EqualTypesHashAlike) {
    auto banner = DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner);
    auto sameBanner = DVAAdType::createWithAdSize(DVAAdSize{{320, 50}, 0});
    // Same dimensions as the banner, but the flag alone makes it a different type.
    auto customBanner = DVAAdType::createWithAdSize(DVAAdSize{{320, 50}, DVAAdSizeFlagCustom});
    auto interstitial = DVAAdType::interstitialAdType();
    auto otherInterstitial = DVAAdType::createForInterstitial();
    auto reward = DVAAdType::createForRewardBasedVideoAd();
    auto otherReward = DVAAdType::createForRewardBasedVideoAd();
    auto invalidBanner = DVAAdType::createWithAdSize(kDVAAdSizeInvalid);

    std::shared_ptr<DVAAdType> all[] = {banner, sameBanner, customBanner, interstitial, otherInterstitial,
                                        reward, otherReward, invalidBanner};
    // Each pair is tried in both orders, and each type against itself. Unequal types are left
    // unchecked because they may share a hash.
    for (const auto& a : all) {
        for (const auto& b : all) {
            if (a->isEqual(*b)) {
                EXPECT_EQ(a->hash(), b->hash()) << a->description() << " / " << b->description();
            }
        }
    }
    EXPECT_TRUE(banner->isEqual(*sameBanner));
    EXPECT_FALSE(banner->isEqual(*customBanner));
    EXPECT_TRUE(interstitial->isEqual(*otherInterstitial));
    EXPECT_TRUE(reward->isEqual(*otherReward));
    // The reward flag takes part: neither an interstitial nor a plain banner of the invalid size.
    EXPECT_FALSE(interstitial->isEqual(*reward));
    EXPECT_FALSE(reward->isEqual(*interstitial));
    EXPECT_FALSE(reward->isEqual(*invalidBanner));
    EXPECT_EQ(interstitial->hash(), 1u);
}

TEST(AdTypeTest, ValidityAndDescription) {
    DVADevice::sharedInstance()->cacheStaticParameters();  // the screen bounds
    auto interstitial = DVAAdType::interstitialAdType();
    EXPECT_TRUE(interstitial->isValid());
    EXPECT_EQ(interstitial->description(), "DVAAdType interstitial type");
    // A reward type is not valid, although the interstitial, which also has no banner size, is.
    EXPECT_FALSE(DVAAdType::createForRewardBasedVideoAd()->isValid());
    auto banner = DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner);
    EXPECT_TRUE(banner->isValid());
    EXPECT_EQ(banner->description(), "DVAAdType banner with size: kDVAAdSizeBanner");
    // A size matching no named constant is written out as width, height and flags, whereas the
    // standard banner above is described by its constant's name.
    EXPECT_EQ(DVAStringFromAdSize(DVAAdSize{{10, 10}, 0}), "DVAAdSize: {10, 10}, 0");
}

TEST(AdTypeTest, NewAdKeyHasIndexMinusOneAndCountZero) {
    DVAAdKey key;
    // Starting at -1 keeps a new key distinct from one whose index is 0.
    EXPECT_EQ(key.index(), -1);
    EXPECT_EQ(key.count(), 0);
}

} // namespace
