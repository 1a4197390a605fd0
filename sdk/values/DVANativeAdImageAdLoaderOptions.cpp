/*
 * Writes the publisher's image preferences as request parameters and leaves out those at their
 * defaults, so untouched options give an empty dictionary, not nullopt.
 */
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"

std::optional<platform::Dictionary> DVANativeAdImageAdLoaderOptions::requestParameters() const {
    platform::Dictionary parameters;
    if (preferredImageOrientation_ == DVANativeAdImageOrientation::Portrait)
        parameters.set("native_image_orientation", "portrait");
    else if (preferredImageOrientation_ == DVANativeAdImageOrientation::Landscape)
        parameters.set("native_image_orientation", "landscape");
    if (shouldRequestMultipleImages_) parameters.set("multiple_images", "1");
    return parameters;
}
