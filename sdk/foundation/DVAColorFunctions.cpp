/*
 * Turns packed integers and hexadecimal text into platform colours and back. Text is first reduced
 * to a 24-bit number, so both inputs share one conversion and give opaque colours. The way back
 * adds alpha as the lowest byte.
 */
#include "sdk/foundation/DVAColorFunctions.h"

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Text.h"

#include <vector>

namespace {

int hexDigit(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Truncates instead of rounding: 0.5 scales to 127.5 and gives 127. The cap at 255 keeps each
// component inside its byte when the caller shifts them together.
std::uint32_t component8(double value) {
    double scaled = value * 255.0;
    if (!(scaled > 0)) return 0;  // negative and not-a-number give 0
    return scaled >= 255.0 ? 255u : static_cast<std::uint32_t>(scaled);
}

} // namespace

platform::ColorPtr DVAColorFromRGBValue(std::uint32_t rgb) {
    return platform::Color::create(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0);
}

platform::ColorPtr DVAColorFromHexString(std::string_view text) {
    const std::vector<char32_t> characters = platform::codePoints(text);
    const auto& skipped = platform::CharacterSet::whitespacesAndNewlines();
    std::size_t i = 0;
    while (i < characters.size() && (characters[i] == '#' || skipped.contains(characters[i]))) ++i;
    // The prefix needs a digit after it: "0x" alone is read as the digit 0 and gives black.
    if (i + 2 < characters.size() && characters[i] == '0' && (characters[i + 1] == 'x' || characters[i + 1] == 'X') &&
        hexDigit(characters[i + 2]) >= 0) {
        i += 2;
    }
    std::uint32_t value = 0;
    bool any = false;
    for (; i < characters.size() && hexDigit(characters[i]) >= 0; ++i) {
        // Masking at each step keeps the last six digits: "FF112233" gives 0x112233.
        value = ((value << 4) | static_cast<std::uint32_t>(hexDigit(characters[i]))) & 0xffffff;
        any = true;
    }
    return any ? DVAColorFromRGBValue(value) : nullptr;
}

std::uint32_t DVARGBAValueFromColor(const platform::ColorPtr& color) {
    if (!color) return 0;
    return component8(color->red()) << 24 | component8(color->green()) << 16 | component8(color->blue()) << 8 |
           component8(color->alpha());
}
