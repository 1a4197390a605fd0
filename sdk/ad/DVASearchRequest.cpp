/*
 * Turns the search ad's settings into the text dictionary sent under "search", and reads them back
 * from saved parameters. Colours travel as "#rrggbb", sizes as decimal text, and the border and
 * button choices as words from two fixed tables. threadSafeParameters() writes and
 * initWithParameters() reads the same keys, so a key or word changed on one side has to change on
 * the other. Unset optional fields and colours are left out of the dictionary.
 */
#include "sdk/ad/DVASearchRequest.h"

#include "platform/foundation/Text.h"
#include "sdk/foundation/DVAColorFunctions.h"

#include <array>
#include <cmath>
#include <limits>

namespace {

// A word's position is its stored number, in the order of DVASearchBorderType: "dotted" is 2.
// Reordering the table would change both what is sent and how saved parameters are read.
constexpr std::array<const char*, 4> kBorderTypes = {"none", "dashed", "dotted", "solid"};
constexpr std::array<const char*, 3> kCallButtonColors = {"light", "medium", "dark"};

// A component times 255 in single precision, truncated; out-of-range values
// are clamped and NaN reads 0.
unsigned colorByte(double component) {
    float value = static_cast<float>(component);
    // The negated test also catches NaN, for which the plain comparison is false, so it never
    // reaches the integer conversion below.
    if (!(value > 0.0f)) return 0;
    if (value > 1.0f) value = 1.0f;
    // Truncates instead of rounding: 0.5 gives 127.5 and so 127, printed as "7f". The clamp above
    // keeps the result within two hexadecimal digits.
    return static_cast<unsigned>(value * 255.0f);
}

// "#rrggbb" of the colour's red, green and blue; alpha is ignored.
std::string colorText(const platform::ColorPtr& color) {
    return platform::format("#%02x%02x%02x",
                            {colorByte(color->red()), colorByte(color->green()), colorByte(color->blue())});
}

template <std::size_t N> void setWord(platform::Dictionary& d, const char* key, const std::array<const char*, N>& words,
                                      std::uint32_t index) {
    // The setters accept any number, so an index past the table leaves the key out instead of
    // reading beyond the array: border type 7 sends no "btype".
    if (index < N) d.set(key, words[index]);
}

// The reverse of setWord(). A missing value, one that is not text or an unknown word gives 0, the
// table's first word; the match is exact, including case.
template <std::size_t N> std::uint32_t wordIndex(const platform::Value& value, const std::array<const char*, N>& words) {
    if (const std::string* text = value.asString())
        for (std::size_t i = 0; i < N; ++i)
            if (*text == words[i]) return static_cast<std::uint32_t>(i);
    return 0;
}

std::uint32_t unsignedFromText(const std::string& text) {
    // The limits are applied in 64 bits before narrowing, which would otherwise wrap: a parsed -5
    // becomes 0 and 4294967296 becomes 4294967295.
    const std::int64_t value = platform::stringIntegerValue(text);
    if (value < 0) return 0;
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

} // namespace

void DVASearchRequestLinkAnchor() {}

DVARequestPtr DVASearchRequest::copy() const {
    // The cast is unchecked and holds only while the base copy is a DVASearchRequest. A field
    // added to the class needs a line here too, or copies lose it.
    auto copy = std::static_pointer_cast<DVASearchRequest>(DVARequest::copy());
    copy->setQuery(query_);
    copy->setBackgroundColor(backgroundColor_);
    copy->setGradientFrom(gradientFrom_);
    copy->setGradientTo(gradientTo_);
    copy->setHeaderColor(headerColor_);
    copy->setDescriptionTextColor(descriptionTextColor_);
    copy->setAnchorTextColor(anchorTextColor_);
    copy->setFontFamily(fontFamily_);
    copy->setHeaderTextSize(headerTextSize_);
    copy->setBorderColor(borderColor_);
    copy->setBorderType(borderType_);
    copy->setBorderThickness(borderThickness_);
    copy->setCustomChannels(customChannels_);
    copy->setCallButtonColor(callButtonColor_);
    return copy;
}

// Clearing both gradient ends keeps the two kinds of background exclusive, so the dictionary does
// not carry "bgcolor" beside a gradient.
void DVASearchRequest::setBackgroundSolid(platform::ColorPtr color) {
    backgroundColor_ = std::move(color);
    gradientFrom_ = nullptr;
    gradientTo_ = nullptr;
}

void DVASearchRequest::setBackgroundGradientFromToColor(platform::ColorPtr from, platform::ColorPtr to) {
    // Returns before touching a field, so one missing colour leaves the earlier background, solid
    // or gradient, in place.
    if (!from || !to) return;
    backgroundColor_ = nullptr;
    gradientFrom_ = std::move(from);
    gradientTo_ = std::move(to);
}

platform::Dictionary DVASearchRequest::searchParameters() const {
    platform::Dictionary s;
    if (query_) s.set("q", *query_);
    const std::pair<const char*, const platform::ColorPtr*> colors[] = {
        {"bgcolor", &backgroundColor_}, {"gradientfrom", &gradientFrom_},       {"gradientto", &gradientTo_},
        {"hcolor", &headerColor_},      {"dcolor", &descriptionTextColor_}, {"acolor", &anchorTextColor_}};
    for (const auto& [key, color] : colors)
        if (*color) s.set(key, colorText(*color));
    if (fontFamily_) s.set("font", *fontFamily_);
    // Both sizes are sent even at 0, as "0", so the search dictionary is not empty even for a
    // request with nothing set.
    s.set("headersize", std::to_string(headerTextSize_));
    if (borderColor_) s.set("bcolor", colorText(borderColor_));
    setWord(s, "btype", kBorderTypes, borderType_);
    s.set("bthick", std::to_string(borderThickness_));
    if (customChannels_) s.set("channel", *customChannels_);
    setWord(s, "callbuttoncolor", kCallButtonColors, callButtonColor_);
    return s;
}

platform::Dictionary DVASearchRequest::threadSafeParameters() const {
    platform::Dictionary search = searchParameters();
    platform::Dictionary p = DVARequest::threadSafeParameters();
    p.set("search", std::move(search));
    return p;
}

void DVASearchRequest::initWithParameters(const platform::Dictionary& parameters) {
    DVARequest::initWithParameters(parameters);
    const platform::Dictionary* s = parameters.get("search").asDictionary();
    // Without a nested dictionary the search fields keep the values they had; the inherited ones
    // have been read by then.
    if (!s) return;
    const std::pair<const char*, std::optional<std::string>*> texts[] = {
        {"q", &query_}, {"font", &fontFamily_}, {"channel", &customChannels_}};
    // An absent key, or a value that is not text, leaves the field as it was. The two word fields
    // at the end differ: they fall back to 0.
    for (const auto& [key, field] : texts)
        if (const std::string* text = s->get(key).asString()) *field = *text;
    const std::pair<const char*, platform::ColorPtr*> colors[] = {
        {"bgcolor", &backgroundColor_}, {"gradientfrom", &gradientFrom_}, {"gradientto", &gradientTo_},
        {"hcolor", &headerColor_},      {"acolor", &anchorTextColor_},    {"bcolor", &borderColor_},
        {"dcolor", &descriptionTextColor_}};
    for (const auto& [key, field] : colors)
        if (const std::string* text = s->get(key).asString()) *field = DVAColorFromHexString(*text);
    if (const std::string* text = s->get("headersize").asString()) headerTextSize_ = unsignedFromText(*text);
    if (const std::string* text = s->get("bthick").asString()) borderThickness_ = unsignedFromText(*text);
    borderType_ = wordIndex(s->get("btype"), kBorderTypes);
    callButtonColor_ = wordIndex(s->get("callbuttoncolor"), kCallButtonColors);
}
