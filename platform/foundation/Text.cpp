/*
 * Helpers that decode UTF-8 through ICU's macros to count, convert, classify, trim, split and
 * format text. The scanning functions share one walker, eachCodePoint, which hands a callback
 * every code point with its byte range; invalid input therefore counts the same in lengths,
 * offsets and conversions. Case mapping goes to UTF-16 and back, because ICU's mapping functions
 * work on that form. format() reads each printf conversion itself, fetches and converts its
 * argument, then lets snprintf print numbers and padText lay out text. Number printing and reading
 * share one "C" locale, created at first use.
 */
#include "platform/foundation/Text.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace platform {

namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// Calls `visit(codePoint, byteStart, byteEnd)` for each code point; invalid
// bytes are reported as U+FFFD. `visit` returns false to stop.
template <typename Visit> void eachCodePoint(std::string_view text, Visit&& visit) {
    // U8_NEXT moves i past at least one byte even on invalid input, so the loop ends. The ranges
    // given to visit follow each other without gaps, which lets callers use them to cut the text.
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        // U8_NEXT reports an ill-formed sequence as a negative value. Visitors never see that
        // value, so a U+FFFD they receive may stand in the text itself or replace bad bytes.
        if (c < 0) c = kReplacement;
        if (!visit(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i))) return;
    }
}

// Code points above U+FFFF need a surrogate pair in UTF-16, hence two units.
std::size_t unitsOf(UChar32 c) { return c > 0xFFFF ? 2 : 1; }

void appendUTF8(std::string& out, char32_t c) {
    char buffer[4];
    std::int32_t length = 0;
    UBool error = false;
    // U8_APPEND sets the error flag for values that have no UTF-8 form, namely surrogates and
    // anything above U+10FFFF. Those come out as the three bytes of U+FFFD. Four bytes hold the
    // longest valid sequence.
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buffer, static_cast<std::size_t>(length));
}

} // namespace

std::u16string toUTF16(std::string_view utf8) {
    std::u16string out;
    // No code point has more UTF-16 units than UTF-8 bytes (one to three bytes give one unit, four
    // give two), so this reservation is enough.
    out.reserve(utf8.size());
    eachCodePoint(utf8, [&](UChar32 c, std::size_t, std::size_t) {
        if (c > 0xFFFF) {
            out += static_cast<char16_t>(U16_LEAD(c));
            out += static_cast<char16_t>(U16_TRAIL(c));
        } else {
            out += static_cast<char16_t>(c);
        }
        return true;
    });
    return out;
}

std::string fromUTF16(std::u16string_view utf16) {
    std::string out;
    // A lower bound only: each unit yields at least one byte, and text beyond ASCII makes the
    // string grow.
    out.reserve(utf16.size());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(utf16.size());
    while (i < length) {
        UChar32 c;
        U16_NEXT(utf16.data(), i, length, c);
        // U16_NEXT joins a proper pair into one code point and returns an unpaired surrogate as it
        // is. Such a surrogate cannot be written in UTF-8 and becomes U+FFFD.
        if (U_IS_SURROGATE(c)) c = kReplacement;
        appendUTF8(out, static_cast<char32_t>(c));
    }
    return out;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    eachCodePoint(utf8, [&](UChar32 c, std::size_t, std::size_t) {
        units += unitsOf(c);
        return true;
    });
    return units;
}

std::optional<char16_t> utf16CodeUnitAt(std::string_view utf8, std::size_t index) {
    std::optional<char16_t> found;
    std::size_t units = 0;
    eachCodePoint(utf8, [&](UChar32 c, std::size_t, std::size_t) {
        // units is the index of this character's first unit. In "a😀" the emoji starts at 1, so
        // index 1 gives its lead surrogate, index 2 its trail surrogate, and index 3 finds
        // nothing.
        if (index < units + unitsOf(c)) {
            if (c <= 0xFFFF) {
                found = static_cast<char16_t>(c);
            } else {
                found = static_cast<char16_t>(index == units ? U16_LEAD(c) : U16_TRAIL(c));
            }
            return false;
        }
        units += unitsOf(c);
        return true;
    });
    return found;
}

std::size_t utf16OffsetOfByte(std::string_view utf8, std::size_t byteOffset) {
    std::size_t units = 0;
    eachCodePoint(utf8, [&](UChar32 c, std::size_t start, std::size_t) {
        // Counts the characters that start before the offset, so an offset inside a character
        // includes that character whole. In "€a", byte offsets 1, 2 and 3 all give 1, and a larger
        // offset gives 2.
        if (start >= byteOffset) return false;
        units += unitsOf(c);
        return true;
    });
    return units;
}

std::optional<std::size_t> byteOffsetOfUTF16(std::string_view utf8, std::size_t utf16Offset) {
    std::optional<std::size_t> found;
    std::size_t units = 0;
    // The loop records only the ends of characters, so the start of the text needs its own answer;
    // it is valid for empty text too.
    if (utf16Offset == 0) return 0;
    eachCodePoint(utf8, [&](UChar32 c, std::size_t, std::size_t end) {
        units += unitsOf(c);
        // Only an exact hit is recorded. For "a😀" the running count is 1, then 3: offset 3 gives
        // byte 5, while offset 2 falls inside the pair, is stepped over and leaves the result
        // empty.
        if (units == utf16Offset) found = end;
        return units < utf16Offset;
    });
    return found;
}

std::optional<std::string> utf16Substring(std::string_view utf8, std::size_t location, std::size_t length) {
    auto start = byteOffsetOfUTF16(utf8, location);
    // The second test keeps location + length from wrapping round to a small offset that would
    // look valid. Both ends are looked up by a scan from the start of the text, so the cost grows
    // with the position.
    if (!start || length > std::numeric_limits<std::size_t>::max() - location) return std::nullopt;
    auto end = byteOffsetOfUTF16(utf8, location + length);
    if (!end) return std::nullopt;
    return std::string(utf8.substr(*start, *end - *start));
}

std::vector<char32_t> codePoints(std::string_view utf8) {
    std::vector<char32_t> out;
    eachCodePoint(utf8, [&](UChar32 c, std::size_t, std::size_t) {
        out.push_back(static_cast<char32_t>(c));
        return true;
    });
    return out;
}

// Calls U8_NEXT directly, because eachCodePoint would hide bad bytes behind U+FFFD, which valid
// text may also contain. Empty text is valid.
bool isValidUTF8(std::string_view text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

namespace {

using CaseMap = std::int32_t (*)(UChar*, std::int32_t, const UChar*, std::int32_t, const char*, UErrorCode*);

// Runs one ICU case function over the whole text at once rather than character by character, since
// a mapping can depend on its neighbours and change the length.
std::string mapCase(std::string_view text, std::string_view locale, CaseMap map) {
    std::u16string source = toUTF16(text);
    // ICU takes a null-terminated name, which a string_view does not promise, so the name is
    // copied. Naming "root" keeps the result independent of the default locale.
    std::string localeId = locale.empty() ? std::string("root") : std::string(locale);
    // Mapping can lengthen text, as "ß" becomes "SS" in upper case. The eight spare units cover
    // small growth without a second call.
    std::u16string out(source.size() + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    auto length = map(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()),
                      reinterpret_cast<const UChar*>(source.data()), static_cast<std::int32_t>(source.size()),
                      localeId.c_str(), &status);
    // On overflow ICU still returns the full length needed, so one retry with exactly that size is
    // enough. The status must be reset first, because ICU functions return at once when handed a
    // failure code.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(length), u'\0');
        length = map(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()),
                     reinterpret_cast<const UChar*>(source.data()), static_cast<std::int32_t>(source.size()),
                     localeId.c_str(), &status);
    }
    // If ICU fails, the text comes back unmapped. U_FAILURE ignores warnings, such as the one for
    // a result that fills the buffer and leaves no room for a terminator.
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(length));
    return fromUTF16(out);
}

bool inCategories(char32_t c, std::uint32_t mask) {
    // Values past the last Unicode code point belong to no category and are refused before the
    // cast to ICU's signed type.
    if (c > 0x10FFFF) return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

} // namespace

std::string lowercased(std::string_view text, std::string_view locale) { return mapCase(text, locale, u_strToLower); }
std::string uppercased(std::string_view text, std::string_view locale) { return mapCase(text, locale, u_strToUpper); }

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    // Working byte by byte is correct for UTF-8, since every byte of a multi-byte character is
    // above 127 and is left as it is.
    for (char& c : out) c = asciiLowercase(c);
    return out;
}

bool isLetter(char32_t c) { return inCategories(c, U_GC_L_MASK); }
bool isDecimalDigit(char32_t c) { return inCategories(c, U_GC_ND_MASK); }
bool isAlphanumeric(char32_t c) { return CharacterSet::alphanumerics().contains(c); }
bool isPunctuation(char32_t c) { return inCategories(c, U_GC_P_MASK); }
bool isWhitespace(char32_t c) { return CharacterSet::whitespaces().contains(c); }
bool isWhitespaceOrNewline(char32_t c) { return CharacterSet::whitespacesAndNewlines().contains(c); }
bool isUppercase(char32_t c) { return inCategories(c, U_GC_LU_MASK); }
bool isLowercase(char32_t c) { return inCategories(c, U_GC_LL_MASK); }

std::string trimming(std::string_view text, const CharacterSet& set) {
    // The start values describe "nothing to keep": first at the end, last at 0. If every character
    // is in the set, or the text is empty, they stay so and the result is empty. For "  a b " with
    // spaces in the set, first becomes 2 and last 5, giving "a b" with its inner space.
    std::size_t first = text.size();
    std::size_t last = 0;
    eachCodePoint(text, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (!set.contains(static_cast<char32_t>(c))) {
            if (first == text.size()) first = start;
            last = end;
        }
        return true;
    });
    if (first >= last) return {};
    return std::string(text.substr(first, last - first));
}

std::string_view trimmingBytes(std::string_view text, std::string_view bytes) {
    const std::size_t first = text.find_first_not_of(bytes);
    if (first == std::string_view::npos) return {};
    // The result is a view into text and lives no longer than the text does. Since first was
    // found, the search from the back finds a byte as well.
    return text.substr(first, text.find_last_not_of(bytes) - first + 1);
}

std::vector<std::string> components(std::string_view text, const CharacterSet& separators) {
    std::vector<std::string> pieces;
    std::size_t pieceStart = 0;
    eachCodePoint(text, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (separators.contains(static_cast<char32_t>(c))) {
            pieces.emplace_back(text.substr(pieceStart, start - pieceStart));
            pieceStart = end;
        }
        return true;
    });
    // The rest after the last separator is added even when empty, so there is one piece more than
    // there are separators: "a," gives "a" and "", and empty text gives one empty piece.
    pieces.emplace_back(text.substr(pieceStart));
    return pieces;
}

std::string replacingOccurrences(std::string text, std::string_view target, std::string_view replacement) {
    // An empty target is found at every position, so the loop below would never end.
    if (target.empty()) return text;
    // The search resumes after the inserted text, which is therefore not searched again: replacing
    // "a" by "aa" in "aba" gives "aabaa" and stops.
    for (std::size_t at = text.find(target); at != std::string::npos; at = text.find(target, at + replacement.size()))
        text.replace(at, target.size(), replacement);
    return text;
}

std::vector<std::string> components(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    // An empty separator would be found without moving start forward, so the text is returned as a
    // single piece.
    if (separator.empty()) return {std::string(text)};
    std::size_t start = 0;
    for (auto found = text.find(separator); found != std::string_view::npos; found = text.find(separator, start)) {
        pieces.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
    pieces.emplace_back(text.substr(start));
    return pieces;
}

// --- Formatting ---------------------------------------------------------------

namespace {

// The "C" locale, made once for the process.
locale_t cLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// snprintf under the "C" locale whatever the process locale is.
template <typename T> std::string cFormat(const std::string& spec, T value) {
    // uselocale changes the calling thread only, so other threads keep their locale. Each path
    // below must reach the restoring call at the end.
    locale_t previous = cLocale() ? uselocale(cLocale()) : nullptr;
    char small[128];
    int length = std::snprintf(small, sizeof small, spec.c_str(), value);
    std::string out;
    // snprintf returns the length without the terminator, even when it cut the output. A length of
    // 128 or more thus means a truncated result, as for 1e300 under "%f", and the value is printed
    // again into a string of the right size.
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(length));
    } else if (length > 0) {
        out.resize(static_cast<std::size_t>(length) + 1);
        std::snprintf(out.data(), out.size(), spec.c_str(), value);
        out.resize(static_cast<std::size_t>(length));
    }
    if (previous) uselocale(previous);
    return out;
}

// Reads any argument as 64 raw bits; format() then narrows them to the conversion's width. An int
// of -1 becomes all ones, which "%u" prints as 4294967295 and "%hhx" as ff.
std::uint64_t integerBits(const FormatArg& arg) {
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                return static_cast<std::uint64_t>(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // Casting a double that does not fit int64 is undefined, so NaN becomes 0 and
                // values at or beyond 2^63 in size stop at the nearest limit. Other values lose
                // their fraction: -2.9 reads as -2.
                if (std::isnan(v)) return 0;
                if (v >= 9.2233720368547758e18) return static_cast<std::uint64_t>(INT64_MAX);
                if (v <= -9.2233720368547758e18) return static_cast<std::uint64_t>(INT64_MIN);
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
            } else if constexpr (std::is_same_v<T, FormatArg::Text>) {
                return static_cast<std::uint64_t>(v.text ? stringIntegerValue(*v.text) : 0);
            } else if constexpr (std::is_same_v<T, Value>) {
                return static_cast<std::uint64_t>(v.integerValue());
            } else {
                return static_cast<std::uint64_t>(v.address);
            }
        },
        arg.storage());
}

double realValue(const FormatArg& arg) {
    return std::visit(
        [](const auto& v) -> double {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                          std::is_same_v<T, double>) {
                return static_cast<double>(v);
            } else if constexpr (std::is_same_v<T, FormatArg::Text>) {
                return v.text ? stringDoubleValue(*v.text) : 0;
            } else if constexpr (std::is_same_v<T, Value>) {
                return v.doubleValue();
            } else {
                return static_cast<double>(v.address);
            }
        },
        arg.storage());
}

// The text for "%@" and "%s". An empty optional stands for a null text or null Value, which
// format() prints as "(null)".
std::optional<std::string> objectText(const FormatArg& arg) {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                return shortestNumberString(v);
            } else if constexpr (std::is_same_v<T, FormatArg::Text>) {
                return v.text;
            } else if constexpr (std::is_same_v<T, Value>) {
                if (v.isNull()) return std::nullopt;
                return v.stringValue();
            } else {
                return cFormat("%p", reinterpret_cast<const void*>(v.address));
            }
        },
        arg.storage());
}

bool isDigitChar(char c) { return c >= '0' && c <= '9'; }

std::size_t readNumber(std::string_view pattern, std::size_t& i) {
    std::size_t n = 0;
    while (i < pattern.size() && isDigitChar(pattern[i])) {
        // The cap keeps a long run of digits from overflowing and bounds widths and precisions.
        // The digits past the cap are still consumed, so parsing goes on after the whole number.
        n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(pattern[i] - '0'), 100000);
        ++i;
    }
    return n;
}

// Pads or truncates text by the conversion's width, precision and "-" flag.
std::string padText(std::string text, bool leftAlign, std::optional<std::size_t> width,
                    std::optional<std::size_t> precision) {
    // Precision counts bytes here. With precision 2, "aé" would be cut after the first byte of
    // "é", so the cut moves back to 1 and "a" remains.
    if (precision && text.size() > *precision) {
        std::size_t cut = *precision;
        // Never cut a UTF-8 sequence in two.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    // Width counts UTF-16 units, not bytes: "é" in width 4 gets three spaces although it takes two
    // bytes.
    if (width && utf16Length(text) < *width) {
        std::string pad(*width - utf16Length(text), ' ');
        text = leftAlign ? text + pad : pad + text;
    }
    return text;
}

} // namespace

double stringToDouble(const char* text, char** end) {
    // strtod_l takes the locale as a parameter, so the thread's locale need not be switched as
    // cFormat does.
    if (locale_t c = cLocale()) return strtod_l(text, end, c);
    return std::strtod(text, end);
}

std::string format(std::string_view pattern, std::initializer_list<FormatArg> args) {
    return format(pattern, std::vector<FormatArg>(args));
}

std::string format(std::string_view pattern, const std::vector<FormatArg>& args) {
    std::string out;
    std::size_t nextArg = 0;
    auto argAt = [&](std::optional<std::size_t> position) -> const FormatArg* {
        // Only arguments without a position advance nextArg: "%2$@ %@" prints the second argument,
        // then the first. An index past the end gives nullptr, and callers then print nothing for
        // it.
        std::size_t index = position ? *position : nextArg++;
        return index < args.size() ? &args[index] : nullptr;
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c != '%') {
            out += c;
            continue;
        }
        std::size_t specStart = i++;
        if (i >= pattern.size()) {
            out += '%';
            break;
        }
        if (pattern[i] == '%') {
            out += '%';
            continue;
        }
        // A position "n$" (of the value, or of a "*" width or precision).
        auto readPosition = [&]() -> std::optional<std::size_t> {
            // A copy of i runs ahead, and i moves only if a whole "n$" is present. In "%5d" the 5
            // is thus left for the width, while "%2$d" gives index 1, positions being counted from
            // 1.
            std::size_t j = i;
            std::size_t n = readNumber(pattern, j);
            if (j == i || j >= pattern.size() || pattern[j] != '$' || n == 0) return std::nullopt;
            i = j + 1;
            return n - 1;
        };
        const std::optional<std::size_t> position = readPosition();
        std::string flags;
        // Flags come before the width, so in "%05d" the 0 is taken as a flag and 5 as the width.
        // The ' flag is consumed but not passed on to snprintf.
        while (i < pattern.size() && std::string_view("-+ #0'").find(pattern[i]) != std::string_view::npos) {
            if (pattern[i] != '\'') flags += pattern[i];
            ++i;
        }
        auto readCount = [&]() -> std::optional<std::size_t> {
            if (i < pattern.size() && pattern[i] == '*') {
                ++i;
                // A "*" takes its argument before the value is fetched, so "%*d" with 5 and 42
                // prints 42 in five columns.
                const FormatArg* arg = argAt(readPosition());
                auto value = arg ? static_cast<std::int64_t>(integerBits(*arg)) : 0;
                return static_cast<std::size_t>(std::clamp<std::int64_t>(static_cast<std::int32_t>(value), 0, 100000));
            }
            if (i < pattern.size() && isDigitChar(pattern[i])) return readNumber(pattern, i);
            return std::nullopt;
        };
        std::optional<std::size_t> width = readCount();
        std::optional<std::size_t> precision;
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            // A "." without a number means precision 0, so "%.f" prints 3.7 as "4".
            precision = readCount().value_or(0);
        }
        std::string length;
        while (i < pattern.size() && std::string_view("hlqztjL").find(pattern[i]) != std::string_view::npos)
            length += pattern[i++];
        // The pattern ended before a conversion letter, so the unfinished piece is copied as
        // written.
        if (i >= pattern.size()) {
            out.append(pattern.substr(specStart));
            break;
        }
        char conversion = pattern[i];
        // Rebuilds the conversion for snprintf from checked parts, with "*" already replaced by
        // its number. The length modifier is left out, since each case below narrows the value
        // itself and adds the modifier that fits the type it passes.
        std::string spec = "%" + flags;
        if (width) spec += std::to_string(*width);
        if (precision) spec += "." + std::to_string(*precision);
        bool wide = length == "l" || length == "ll" || length == "q" || length == "z" || length == "t" ||
                    length == "j" || length == "L";
        switch (conversion) {
        case 'd':
        case 'i': {
            const FormatArg* arg = argAt(position);
            if (!arg) break;
            std::uint64_t bits = integerBits(*arg);
            // The narrowing gives what C prints for that width: 4294967297 under "%d" becomes 1,
            // and 200 under "%hhd" becomes -56. The widened result then goes through "lld", so
            // "%-5ld" is printed with "%-5lld".
            std::int64_t value = wide              ? static_cast<std::int64_t>(bits)
                                 : length == "hh" ? static_cast<signed char>(bits)
                                 : length == "h"  ? static_cast<short>(bits)
                                                  : static_cast<std::int32_t>(bits);
            out += cFormat(spec + "lld", static_cast<long long>(value));
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            const FormatArg* arg = argAt(position);
            if (!arg) break;
            std::uint64_t bits = integerBits(*arg);
            // As for signed values, but the narrowing fills with zeros, so a negative number shows
            // its two's complement form at the chosen width.
            std::uint64_t value = wide              ? bits
                                  : length == "hh" ? static_cast<unsigned char>(bits)
                                  : length == "h"  ? static_cast<unsigned short>(bits)
                                                   : static_cast<std::uint32_t>(bits);
            out += cFormat(spec + "ll" + conversion, static_cast<unsigned long long>(value));
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            const FormatArg* arg = argAt(position);
            if (!arg) break;
            out += cFormat(spec + conversion, realValue(*arg));
            break;
        }
        case 'c':
        case 'C': {
            const FormatArg* arg = argAt(position);
            if (!arg) break;
            std::uint64_t bits = integerBits(*arg);
            std::string text;
            // Plain "%c" writes the low byte as it is. "%C" and "%lc" treat the value as a code
            // point and encode it, so 0x20AC gives "€"; the mask keeps 21 bits, and appendUTF8
            // replaces what is still out of range.
            if (conversion == 'c' && length.empty()) {
                text = std::string(1, static_cast<char>(bits));
            } else {
                appendUTF8(text, static_cast<char32_t>(bits & 0x1FFFFF));
            }
            out += padText(text, flags.find('-') != std::string::npos, width, std::nullopt);
            break;
        }
        case 's':
        case 'S':
        case '@': {
            const FormatArg* arg = argAt(position);
            if (!arg) break;
            std::string text = objectText(*arg).value_or("(null)");
            // Precision shortens "%s" and "%S" but is ignored for "%@". It applies to the null
            // text as well: "%.3s" prints "(nu".
            out += padText(std::move(text), flags.find('-') != std::string::npos, width,
                           conversion == '@' ? std::nullopt : precision);
            break;
        }
        case 'p': {
            const FormatArg* arg = argAt(position);
            if (!arg) break;
            out += padText(cFormat("0x%llx", static_cast<unsigned long long>(integerBits(*arg))),
                           flags.find('-') != std::string::npos, width, std::nullopt);
            break;
        }
        // No value is fetched here, so the next conversion still gets it: "%y %d" with 7 prints
        // "%y 7".
        default:
            // Not a conversion: the text stands as written.
            out.append(pattern.substr(specStart, i - specStart + 1));
            break;
        }
    }
    return out;
}

} // namespace platform
