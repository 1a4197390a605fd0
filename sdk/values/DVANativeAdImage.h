#pragma once
// DVANativeAdImage: one image of a native ad: its URL and scale from the ad's
// response, whether the ad needs it ("require", default yes), and, once
// loaded, the decoded image. A loaded image is never loaded again.
//
// Loading only fetches http and https URLs; any other scheme fails the load
// of this image. The download stops past kDVANativeAdImageMaxBytes and the
// decoder refuses images of more than kDVANativeAdImageMaxPixelCount pixels,
// so an ad cannot make the app hold an enormous bitmap. An ad's list of
// images gives at most kDVANativeAdMaxImages of them (later entries are
// left), so neither can it make the app load a great many.
//
// Main thread: the download is scheduled on the main run loop and the
// handler always runs on a later main-queue turn than the call.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Image.h"
#include "sdk/values/DVALoadable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class DVANativeAdImageAdLoaderOptions;
class DVANativeAdImage;
using DVANativeAdImagePtr = std::shared_ptr<DVANativeAdImage>;

inline constexpr std::size_t kDVANativeAdImageMaxBytes = 8u << 20;
inline constexpr std::uint64_t kDVANativeAdImageMaxPixelCount = 4096ull * 4096ull;
inline constexpr double kDVANativeAdImageTimeoutInterval = 60.0;
// Images one list of an ad gives (its images, its attribution's icons, a
// custom template's image assets): more than an ad shows at once; with the
// limits above, at most 64 MiB downloaded at a time per list.
inline constexpr std::size_t kDVANativeAdMaxImages = 8;

class DVANativeAdImage : public platform::Object {
public:
    // The image is set; the scale is the image's.
    static DVANativeAdImagePtr createWithImage(const platform::ImagePtr& image);
    // A scale that is not a positive finite number is 1.0.
    static DVANativeAdImagePtr createWithURLScale(const platform::URLPtr& url, float scale);
    // From a response's image dictionary: "url" (required, a URL), "require"
    // (default true), "scale" (default 1.0); nullptr without a usable "url".
    static DVANativeAdImagePtr createWithDictionary(const platform::Dictionary& dictionary);
    ~DVANativeAdImage() override;

    std::string className() const override { return "DVANativeAdImage"; }
    // "<DVANativeAdImage: 0x… scale: 1.000000 URL: https://…>"
    std::string description() const override;

    // Handler on the main queue: no error when the image is (or already was)
    // set; else the transport's error, or a private-domain error of code 2.
    void loadImageWithCompletionHandler(DVAAssetCompletionHandler handler);

    const platform::ImagePtr& image() const { return image_; }
    void setImage(platform::ImagePtr image) { image_ = std::move(image); }
    const platform::URLPtr& imageURL() const { return imageURL_; }
    void setImageURL(platform::URLPtr url) { imageURL_ = std::move(url); }
    float scale() const { return scale_; }
    void setScale(float scale) { scale_ = scale; }
    bool required() const { return required_; }
    void setRequired(bool required) { required_ = required; }

    // An image for each dictionary that yields one with multiple images
    // requested, else only for the first dictionary; nullopt instead of an empty list.
    static std::optional<std::vector<DVANativeAdImagePtr>> nativeAdImagesFromImageConfigurationArrayOptions(
        const platform::Array& configurations, const std::shared_ptr<DVANativeAdImageAdLoaderOptions>& options);

private:
    DVANativeAdImage() = default;

    class Download;
    void finishDownload(const std::optional<platform::Data>& data, const std::optional<platform::Error>& error);

    bool required_ = true;
    platform::ImagePtr image_;
    platform::URLPtr imageURL_;
    float scale_ = 1.0f;
    std::shared_ptr<Download> download_;
    std::vector<DVAAssetCompletionHandler> pendingHandlers_;
};
