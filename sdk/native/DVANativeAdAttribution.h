#pragma once
// DVANativeAdAttribution: the AdChoices attribution of a native ad: its text
// with font and colours, and its icons, which it loads before the ad is
// handed over. Made from the ad's "attribution" dictionary, with defaults
// for whatever is missing.
//
// Main thread: the icons' completions arrive on the main queue, and the
// handler of loadAssetsWithCompletionHandler runs on a later main-queue turn.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Color.h"
#include "platform/ui/Label.h"
#include "sdk/values/DVANativeAdImage.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr double kDVANativeAdAttributionDefaultAnimationDuration = 1.0;
inline constexpr double kDVANativeAdAttributionDefaultPresentationDuration = 4.0;
inline constexpr double kDVANativeAdAttributionMinimumDuration = 0.05;
inline constexpr double kDVANativeAdAttributionDefaultTextSize = 12.0;

class DVANativeAdAttribution : public platform::Object {
public:
    // "text", "animation_ms", "presentation_ms", "images" (or one "image"),
    // "text_size", "text_color" and "bg_color" ({"r", "g", "b" 0-255, "a" 0-1}).
    static std::shared_ptr<DVANativeAdAttribution> createWithDictionary(const platform::Dictionary& dictionary);
    std::string className() const override { return "DVANativeAdAttribution"; }

    // Loads every icon; the handler gets no error once all have loaded (the
    // icons then in the order their loads ended), or the first failure.
    void loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler);
    void finishedLoadingNativeAdImage(const DVANativeAdImagePtr& image);
    void failedLoadingNativeAdImageWithError(const platform::Error& error);

    // nullopt until the icons have loaded (and when there are none).
    const std::optional<std::vector<DVANativeAdImagePtr>>& icons() const { return icons_; }
    const std::vector<DVANativeAdImagePtr>& loadingImages() const { return loadingImages_; }
    const std::optional<std::string>& text() const { return text_; }
    platform::Font font() const { return font_; }
    const platform::ColorPtr& textColor() const { return textColor_; }
    const platform::ColorPtr& backgroundColor() const { return backgroundColor_; }
    double iconPresentationDuration() const { return iconPresentationDuration_; }
    double iconAnimationDuration() const { return iconAnimationDuration_; }

private:
    DVANativeAdAttribution() = default;

    std::vector<DVANativeAdImagePtr> loadingImages_;
    std::vector<DVANativeAdImagePtr> availableImages_;
    DVAAssetCompletionHandler assetCompletionHandler_;
    std::optional<std::vector<DVANativeAdImagePtr>> icons_;
    std::optional<std::string> text_;
    platform::Font font_ = platform::Font::systemFontOfSize(kDVANativeAdAttributionDefaultTextSize);
    platform::ColorPtr textColor_;
    platform::ColorPtr backgroundColor_;
    double iconPresentationDuration_ = kDVANativeAdAttributionDefaultPresentationDuration;
    double iconAnimationDuration_ = kDVANativeAdAttributionDefaultAnimationDuration;
};
