/*
 * Turns a loosely typed dictionary into attribution settings, then loads the icons it names and
 * reports one result. Parsing replaces unusable values with defaults instead of failing, so
 * creation always yields an object. Loading fans out one request per icon, and each completion
 * comes back through the finished or failed method. Those two share the stored handler: whichever
 * settles the load takes it, and an empty handler means there is nothing left to report.
 */
#include "sdk/native/DVANativeAdAttribution.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"

#include <cmath>

namespace {
// Milliseconds in seconds; below the minimum (or missing, or not a number) the default.
double durationFrom(const platform::Value& milliseconds, double defaultSeconds) {
    // Numeric strings are accepted as well as numbers. Anything else becomes 0, which is below the
    // minimum and so selects the default.
    const double seconds = milliseconds.isNumber() || milliseconds.isString() ? milliseconds.doubleValue() / 1000.0 : 0;
    // Short values are not raised to the minimum: 250 ms gives 0.25 s, but 40 ms gives 0.04 s,
    // under 0.05, and so the full default.
    return std::isfinite(seconds) && seconds >= kDVANativeAdAttributionMinimumDuration ? seconds : defaultSeconds;
}

// {"r", "g", "b"} of 0 to 255 and "a" of 0 to 1; any of the three missing gives the default.
platform::ColorPtr colorFrom(const platform::Value& value, platform::ColorPtr defaultColor) {
    const platform::Dictionary* dictionary = value.asDictionary();
    if (!dictionary) return defaultColor;
    const platform::Value* red = dictionary->find("r");
    const platform::Value* green = dictionary->find("g");
    const platform::Value* blue = dictionary->find("b");
    if (!red || !green || !blue) return defaultColor;
    const platform::Value* alpha = dictionary->find("a");
    // Channels are scaled to 0 to 1, so 51 becomes 0.2. A missing alpha means opaque.
    return platform::Color::create(red->doubleValue() / 255.0, green->doubleValue() / 255.0, blue->doubleValue() / 255.0,
                                   alpha ? alpha->doubleValue() : 1.0);
}
} // namespace

std::shared_ptr<DVANativeAdAttribution> DVANativeAdAttribution::createWithDictionary(
    const platform::Dictionary& dictionary) {
    auto attribution = std::shared_ptr<DVANativeAdAttribution>(new DVANativeAdAttribution());
    if (const std::string* text = dictionary.get("text").asString()) attribution->text_ = *text;
    attribution->iconAnimationDuration_ =
        durationFrom(dictionary.get("animation_ms"), kDVANativeAdAttributionDefaultAnimationDuration);
    attribution->iconPresentationDuration_ =
        durationFrom(dictionary.get("presentation_ms"), kDVANativeAdAttributionDefaultPresentationDuration);
    platform::Array images;
    // A list wins over a single image, which is wrapped so that both forms share one path below.
    if (const platform::Array* list = dictionary.get("images").asArray()) images = *list;
    else if (dictionary.get("image").isDictionary()) images.push_back(dictionary.get("image"));
    // Every icon is wanted, not only the first.
    auto options = DVANativeAdImageAdLoaderOptions::create();
    options->setShouldRequestMultipleImages(true);
    // If no images can be built, the list is left empty, which the load later treats as immediate
    // success.
    attribution->loadingImages_ =
        DVANativeAdImage::nativeAdImagesFromImageConfigurationArrayOptions(images, options).value_or(
            std::vector<DVANativeAdImagePtr>());
    const platform::Value& size = dictionary.get("text_size");
    // Unlike the durations, a numeric string is not accepted here. Zero, negative and non-finite
    // sizes also fall back to 12.
    const double points = size.isNumber() ? size.doubleValue() : kDVANativeAdAttributionDefaultTextSize;
    attribution->font_ = platform::Font::systemFontOfSize(std::isfinite(points) && points > 0
                                                              ? points
                                                              : kDVANativeAdAttributionDefaultTextSize);
    attribution->textColor_ =
        colorFrom(dictionary.get("text_color"), platform::Color::create(12 / 255.0, 174 / 255.0, 206 / 255.0, 1.0));
    attribution->backgroundColor_ = colorFrom(dictionary.get("bg_color"), platform::Color::create(0.8, 0.8, 0.8, 1.0));
    return attribution;
}

void DVANativeAdAttribution::loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) {
    platform::assertIsMainThread();
    if (loadingImages_.empty()) {
        // Even with nothing to load the handler is deferred, so a caller never sees it run inside
        // its own call. The icons stay nullopt.
        platform::DispatchQueue::main()->async([handler] {
            if (handler) handler(std::nullopt);
        });
        return;
    }
    // The finished count is compared with the number requested, so leftovers from an earlier load
    // would upset it.
    availableImages_.clear();
    assetCompletionHandler_ = std::move(handler);
    std::weak_ptr<DVANativeAdAttribution> weakSelf = std::static_pointer_cast<DVANativeAdAttribution>(shared_from_this());
    for (const auto& image : loadingImages_) {
        // Weak captures keep a stored completion from holding its own image, or the attribution
        // that owns the image, alive. If the attribution has gone, the result is dropped.
        std::weak_ptr<DVANativeAdImage> weakImage = image;
        image->loadImageWithCompletionHandler([weakSelf, weakImage](const std::optional<platform::Error>& error) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (error) self->failedLoadingNativeAdImageWithError(*error);
            else if (auto loaded = weakImage.lock()) self->finishedLoadingNativeAdImage(loaded);
        });
    }
}

void DVANativeAdAttribution::finishedLoadingNativeAdImage(const DVANativeAdImagePtr& image) {
    availableImages_.push_back(image);
    // With three icons the first two calls stop here and the third publishes. After a failure the
    // handler is empty, so late successes never publish a partial set.
    if (availableImages_.size() != loadingImages_.size() || !assetCompletionHandler_) return;
    icons_ = availableImages_;
    auto handler = std::move(assetCompletionHandler_);
    // Cleared explicitly, because a moved-from handler need not be empty, and emptiness is what
    // prevents a second report.
    assetCompletionHandler_ = nullptr;
    platform::DispatchQueue::main()->async([handler] { handler(std::nullopt); });
}

void DVANativeAdAttribution::failedLoadingNativeAdImageWithError(const platform::Error& error) {
    // Only the first failure gets past this; later ones find the handler already taken.
    if (!assetCompletionHandler_) return;
    auto handler = std::move(assetCompletionHandler_);
    assetCompletionHandler_ = nullptr;
    platform::DispatchQueue::main()->async([handler, error] { handler(error); });
}
