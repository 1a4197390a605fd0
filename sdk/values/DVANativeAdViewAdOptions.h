/*
 * Holds a single corner choice that starts at the top right; copy() duplicates it, so later
 * changes to either object leave the other alone.
 */
#pragma once
// DVANativeAdViewAdOptions: the corner in which the ad's AdChoices view sits.
// It adds nothing to the request.
#include "sdk/values/DVAAdLoaderOptions.h"

#include <cstdint>

// The values are written out, so reordering the names does not change them.
enum class DVAAdChoicesPosition : std::int64_t {
    TopRightCorner = 0,
    TopLeftCorner = 1,
    BottomRightCorner = 2,
    BottomLeftCorner = 3,
};

class DVANativeAdViewAdOptions : public DVAAdLoaderOptions {
public:
    // The default constructor is private and out of make_shared's reach, hence the plain new;
    // copy() can use make_shared because the implicit copy constructor is public.
    static std::shared_ptr<DVANativeAdViewAdOptions> create() {
        return std::shared_ptr<DVANativeAdViewAdOptions>(new DVANativeAdViewAdOptions());
    }
    std::string className() const override { return "DVANativeAdViewAdOptions"; }
    DVAAdLoaderOptionsPtr copy() const override { return std::make_shared<DVANativeAdViewAdOptions>(*this); }

    DVAAdChoicesPosition preferredAdChoicesPosition() const { return preferredAdChoicesPosition_; }
    void setPreferredAdChoicesPosition(DVAAdChoicesPosition position) { preferredAdChoicesPosition_ = position; }

private:
    DVANativeAdViewAdOptions() = default;

    DVAAdChoicesPosition preferredAdChoicesPosition_ = DVAAdChoicesPosition::TopRightCorner;
};
