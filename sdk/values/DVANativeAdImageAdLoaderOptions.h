#pragma once
// DVANativeAdImageAdLoaderOptions: how a native ad's images load: not at all
// (disableImageLoading: the images keep only their URLs), one or all of the
// described images, and the orientation the publisher prefers, which the
// request carries as "native_image_orientation" and "multiple_images".
#include "sdk/values/DVAAdLoaderOptions.h"

#include <cstdint>

enum class DVANativeAdImageOrientation : std::int64_t {
    Any = 0,
    Portrait = 1,
    Landscape = 2,
};

class DVANativeAdImageAdLoaderOptions : public DVAAdLoaderOptions {
public:
    static std::shared_ptr<DVANativeAdImageAdLoaderOptions> create() {
        return std::shared_ptr<DVANativeAdImageAdLoaderOptions>(new DVANativeAdImageAdLoaderOptions());
    }
    std::string className() const override { return "DVANativeAdImageAdLoaderOptions"; }
    DVAAdLoaderOptionsPtr copy() const override { return std::make_shared<DVANativeAdImageAdLoaderOptions>(*this); }
    // Always a dictionary, possibly empty.
    std::optional<platform::Dictionary> requestParameters() const override;

    bool disableImageLoading() const { return disableImageLoading_; }
    void setDisableImageLoading(bool disable) { disableImageLoading_ = disable; }
    bool shouldRequestMultipleImages() const { return shouldRequestMultipleImages_; }
    void setShouldRequestMultipleImages(bool multiple) { shouldRequestMultipleImages_ = multiple; }
    DVANativeAdImageOrientation preferredImageOrientation() const { return preferredImageOrientation_; }
    void setPreferredImageOrientation(DVANativeAdImageOrientation orientation) { preferredImageOrientation_ = orientation; }

private:
    DVANativeAdImageAdLoaderOptions() = default;

    bool disableImageLoading_ = false;
    bool shouldRequestMultipleImages_ = false;
    DVANativeAdImageOrientation preferredImageOrientation_ = DVANativeAdImageOrientation::Any;
};
