#pragma once
// The reference servers' native ads: the raw responses (app install,
// content and custom template, before the support page has processed them),
// and the images they name, made on the fly as PNGs of any small size and
// one colour.
//
// Scenario keys (under "native"): "template_id" (1 content, 2 app install,
// 3 custom template "10104" with the assets "Headline", "Caption" and
// "MainImage"; default: the first template the request names), "ad" (merged
// onto the built ad; a null value removes the key), "body" (a text sent as
// the response instead). The support page reads "native_page" {"preprocess":
// "answer" | "never" | "not_json" | "array" | "missing", "js_loaded": false,
// "custom_click": "hold" (no "nativeAdCustomClick" answers), "click_opens": a
// landing page URL (each click opens it in the in-app browser)}.
#include "platform/foundation/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace adserver {

inline constexpr const char* kNativeSupportPagePath = "/mads/static/mad/sdk/native/native_ads.html";
// The native video support page (the scenario's "native_video_page" sets its behaviour).
inline constexpr const char* kNativeVideoSupportPagePath = "/mads/static/mad/sdk/native/native_video_ads.html";
// Query "w", "h" (1 to 1024, default 64), "c" (six hex digits, default "1d6fa5") and
// "hold" (the answer waits until the scenario's "release" array lists that value).
inline constexpr const char* kNativeImagePath = "/mads/static/native/image.png";
// A PNG whose header states 30000 × 30000 pixels; only its first rows follow.
inline constexpr const char* kNativeHugeImagePath = "/mads/static/native/huge.png";
// Twelve megabytes that start like a PNG.
inline constexpr const char* kNativeLargeImagePath = "/mads/static/native/large.png";
// Text served as "image/png".
inline constexpr const char* kNativeNotAnImagePath = "/mads/static/native/not-an-image.png";

// A PNG of one colour (0xRRGGBB), stored without compression.
std::string solidColorPNG(int width, int height, std::uint32_t rgb);
// A PNG that states the given size but holds only a few rows of pixel data.
std::string truncatedPNG(std::uint32_t width, std::uint32_t height);

// The raw native response for one request: `templates` is the request's
// "native_templates" ("1,2"), `tag` the tracking query of the request.
std::string nativeAdResponse(const platform::Value& scenario, std::string_view templates, const std::string& base,
                             const std::string& tag);

} // namespace adserver
