/*
 * Builds the JSON answer for a native ad, and writes PNG images byte by byte without an image or
 * compression library. The answer starts from built-in content chosen by template, and the
 * scenario can then replace single fields or the whole text. Image entries in the answer are only
 * URLs carrying size and color; the pixels come from the separate PNG functions, which share one
 * writer that can announce more rows than it delivers.
 */
#include "adserver/lib/NativeAds.h"

#include "adserver/lib/Scenario.h"
#include "platform/foundation/JSON.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace adserver {

namespace {

// The CRC-32 that PNG uses, over the bytes from `from` to the end. The table is built once, on the
// first call, and holds the effect of eight single-bit steps for each byte value.
std::uint32_t crc32(const std::string& bytes, std::size_t from) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = from; i < bytes.size(); ++i) c = table[(c ^ static_cast<unsigned char>(bytes[i])) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// Appends the value with its highest byte first, as PNG and the zlib checksum need: 320 becomes 00
// 00 01 40.
void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    // The checksum covers the type and the data but not the length, so the start is taken after
    // the length is written. An empty chunk such as IEND still gets a checksum over its type.
    const std::size_t start = png.size();
    png += type;
    png += data;
    put32(png, crc32(png, start));
}

std::string header(std::uint32_t width, std::uint32_t height) {
    std::string ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    // The explicit length matters: without it the string would end at the first zero byte.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    return ihdr;
}

// A zlib stream of stored (uncompressed) blocks.
std::string storedZlib(const std::string& raw) {
    // Read as one big-endian number, the two header bytes must be a multiple of 31: 0x7801 is
    // 30721, or 31 times 991.
    std::string out("\x78\x01", 2);
    std::size_t offset = 0;
    // The body runs at least once, so empty input still yields the final block a stream must have.
    do {
        // A stored block has a 16-bit length. 100,000 bytes become a block of 65,535 and a last
        // one of 34,465.
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + length == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        // The length goes low byte first, followed by its complement as a check: 34,465 is 0x86A1,
        // written A1 86 5E 79.
        out += static_cast<char>(length & 0xff);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(~length & 0xff);
        out += static_cast<char>((~length >> 8) & 0xff);
        out.append(raw, offset, length);
        offset += length;
    } while (offset < raw.size());
    // Adler-32 over the uncompressed bytes: `a` sums the bytes starting from 1 and `b` sums the
    // successive values of `a`. A single zero byte gives 00 01 00 01.
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32(out, (b << 16) | a);
    return out;
}

// The header announces `height`, but only `rows` rows of pixels follow. With fewer rows the chunks
// and checksums still hold, and only the image data ends early.
std::string pngWithRows(std::uint32_t width, std::uint32_t height, std::uint32_t rows, std::uint32_t rgb) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", header(width, height));
    std::string raw;
    raw.reserve(static_cast<std::size_t>(rows) * (1 + 3 * width));
    for (std::uint32_t y = 0; y < rows; ++y) {
        // Each row begins with its filter type; 0 means the bytes are stored as they are. A 2 by 2
        // image is therefore 2 * (1 + 6) = 14 bytes.
        raw += '\0';
        for (std::uint32_t x = 0; x < width; ++x) {
            raw += static_cast<char>((rgb >> 16) & 0xff);
            raw += static_cast<char>((rgb >> 8) & 0xff);
            raw += static_cast<char>(rgb & 0xff);
        }
    }
    chunk(png, "IDAT", storedZlib(raw));
    chunk(png, "IEND", "");
    return png;
}

// "${base}/mads/static/native/image.png?w=…&h=…&c=…"
platform::Value imageEntry(const std::string& base, int width, int height, const char* color) {
    char query[64];
    std::snprintf(query, sizeof query, "?w=%d&h=%d&c=%s", width, height, color);
    return platform::Dictionary{{"url", base + kNativeImagePath + query}, {"scale", 1}};
}

// Null values in `over` remove the key instead of replacing it.
platform::Value applyOverrides(const platform::Value& ad, const platform::Value& over) {
    // The merge is one level deep: an override for "images" replaces the whole list, and a key the
    // ad lacks is added. If either side is not a dictionary, the ad comes back unchanged.
    const platform::Dictionary* overrides = over.asDictionary();
    if (!overrides || !ad.isDictionary()) return ad;
    platform::Dictionary result = *ad.asDictionary();
    for (const auto& [key, value] : *overrides) {
        if (value.isNull()) result.remove(key);
        else result.set(key, value);
    }
    return result;
}

} // namespace

std::string solidColorPNG(int width, int height, std::uint32_t rgb) {
    // Sizes are forced into 1 to 1024, so 0 becomes 1 and 5000 becomes 1024. Since nothing is
    // compressed, the limit also bounds the output, at a little over 3 MiB.
    const auto w = static_cast<std::uint32_t>(std::clamp(width, 1, 1024));
    const auto h = static_cast<std::uint32_t>(std::clamp(height, 1, 1024));
    return pngWithRows(w, h, h, rgb);
}

std::string truncatedPNG(std::uint32_t width, std::uint32_t height) {
    // The size needs no clamping, as no pixel data is built for it however large it is.
    return pngWithRows(width, height, 0, 0);
}

std::string nativeAdResponse(const platform::Value& scenario, std::string_view templates, const std::string& base,
                             const std::string& tag) {
    const platform::Value& native = scenario["native"];
    // A string here is the whole answer, sent as it stands, so it need not be valid JSON;
    // everything below is skipped.
    if (native["body"].isString()) return *native["body"].asString();
    std::int64_t templateID = native["template_id"].isNumber() ? native["template_id"].integerValue() : 0;
    // Without a template in the scenario (or with 0), the first character of `templates` decides:
    // "3,1" gives 3, while "2" or an empty string gives 2.
    if (templateID == 0) templateID = templates.starts_with("1") ? 1 : templates.starts_with("3") ? 3 : 2;
    // The click and impression URLs carry the same tag, so the pings of one answer can be matched
    // to each other.
    platform::Dictionary tracking{
        {"dovade_click_tracking_url", base + "/clk?native=1&" + tag},
        {"impression_tracking_urls", platform::Array{base + "/imp?native=1&" + tag}},
        {"third_party_click_tracking_urls", platform::Array{}},
        {"click_actions", platform::Array{}},
    };
    platform::Dictionary attribution{
        {"text", "AdChoices"},
        {"images", platform::Array{imageEntry(base, 16, 16, "0cadce")}},
        {"allow_pub_rendering", false},
    };
    platform::Dictionary ad{
        {"type", "native"},
        {"template_id", templateID},
        {"headline", templateID == 1 ? "Evening lamps, made to last" : "Kestrane Torch"},
        {"body", templateID == 1 ? "A small workshop's lamps for reading and quiet evenings."
                                 : "The brightest torch for dark evenings."},
        {"call_to_action", templateID == 1 ? "Read more" : "Install"},
        {"images", platform::Array{imageEntry(base, 320, 180, "1d6fa5"), imageEntry(base, 180, 320, "5fb84a"),
                                   imageEntry(base, 200, 200, "f2a03d")}},
        {"attribution", attribution},
        {"tracking_urls_and_actions", tracking},
        {"debug_signals", "native-debug-signals"},
    };
    if (templateID == 3) {
        // A custom template ad: its own named assets instead of the fixed ones.
        for (const char* key : {"headline", "body", "call_to_action", "images"}) ad.remove(key);
        ad.set("custom_template_id", 10104);
        ad.set("custom_assets",
               platform::Array{
                   platform::Dictionary{{"name", "Headline"}, {"type", "string"}, {"string_value", "Kestrane Lens"}},
                   platform::Dictionary{{"name", "Caption"}, {"type", "string"}, {"string_value", "See the small print"}},
                   platform::Dictionary{{"name", "MainImage"}, {"type", "image"},
                                        {"image_value", imageEntry(base, 300, 150, "2a9d8f")}},
               });
    } else if (templateID == 1) {
        ad.set("advertiser", "Kestrane Lamps");
        ad.set("secondary_image", imageEntry(base, 48, 48, "8a4fff"));
    } else {
        ad.set("store", "App Store");
        ad.set("price", "Free");
        ad.set("rating", 4.5);
        ad.set("app_icon", imageEntry(base, 64, 64, "ff7a00"));
    }
    // Applied last, so the scenario can change or remove any field set above, including those
    // specific to a template.
    platform::Value built = applyOverrides(platform::Value(ad), native["ad"]);
    return platform::jsonWrite(platform::Dictionary{{"ads", platform::Array{built}}}).value_or("{}");
}

} // namespace adserver
