#pragma once
// Text helpers for UTF-8 strings: UTF-16 views (lengths, code units, index
// conversion) for code that counts in UTF-16 units, case mapping and
// character categories through ICU, trimming and splitting by character set,
// and printf-style formatting with the platform's conversions.
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

// --- UTF-16 ---------------------------------------------------------------
// Invalid UTF-8 bytes count as U+FFFD in every conversion below.
std::u16string toUTF16(std::string_view utf8);
std::string fromUTF16(std::u16string_view utf16);
// The number of UTF-16 code units of the text.
std::size_t utf16Length(std::string_view utf8);
// The code unit at a UTF-16 index; nullopt past the end.
std::optional<char16_t> utf16CodeUnitAt(std::string_view utf8, std::size_t index);
// The UTF-16 offset of a byte offset (clamped to the text), and the byte
// offset of a UTF-16 offset (nullopt past the end or inside a surrogate pair).
std::size_t utf16OffsetOfByte(std::string_view utf8, std::size_t byteOffset);
std::optional<std::size_t> byteOffsetOfUTF16(std::string_view utf8, std::size_t utf16Offset);
// The text of a UTF-16 range; nullopt when the range is not inside the text
// or cuts a surrogate pair.
std::optional<std::string> utf16Substring(std::string_view utf8, std::size_t location, std::size_t length);
// The code points of the text.
std::vector<char32_t> codePoints(std::string_view utf8);
bool isValidUTF8(std::string_view text);

// --- Case and categories --------------------------------------------------
// Full Unicode case mapping; an empty locale means locale-independent rules,
// a locale such as "tr" or "en_US" applies that language's rules.
std::string lowercased(std::string_view text, std::string_view locale = {});
std::string uppercased(std::string_view text, std::string_view locale = {});
// ASCII-only mapping for protocol text (header names and values, schemes,
// keywords): A–Z become a–z and every other byte stays, whatever the
// process locale.
std::string asciiLowercased(std::string_view text);
// ASCII-only classes for protocol text (schemes, tokens): a one-byte process
// character set would count bytes above 127, pieces of UTF-8 characters, as
// letters.
// A–Z as a–z, every other byte as it is.
constexpr char asciiLowercase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isASCIIAlphanumeric(char c) { return isASCIILetter(c) || (c >= '0' && c <= '9'); }

bool isLetter(char32_t c);              // categories L
bool isDecimalDigit(char32_t c);        // category Nd
bool isAlphanumeric(char32_t c);        // categories L, M and N
bool isPunctuation(char32_t c);         // categories P
bool isWhitespace(char32_t c);          // category Zs and tab
bool isWhitespaceOrNewline(char32_t c); // the above and the line breaks
bool isUppercase(char32_t c);           // category Lu
bool isLowercase(char32_t c);           // category Ll

// --- Trimming and splitting -----------------------------------------------
// The text without leading and trailing characters of the set.
std::string trimming(std::string_view text, const CharacterSet& set);
// The text without leading and trailing bytes that are among `bytes` (ASCII
// white space by default).
inline constexpr std::string_view kASCIIWhitespace = " \t\r\n\v\f";
std::string_view trimmingBytes(std::string_view text, std::string_view bytes = kASCIIWhitespace);
// The pieces between characters of the set (empty pieces kept, as the platform does).
std::vector<std::string> components(std::string_view text, const CharacterSet& separators);
// The text with every occurrence of `target` (non-empty) replaced, left to right.
std::string replacingOccurrences(std::string text, std::string_view target, std::string_view replacement);
// The pieces between occurrences of a separator text (a non-empty separator).
std::vector<std::string> components(std::string_view text, std::string_view separator);

// --- Formatting -------------------------------------------------------------
// One argument of format(). Integers keep their sign so that each conversion
// can read them with the platform's width ("%d" as 32 bits, "%ld"/"%lu"/"%lx"
// as 64 bits, two's complement across signedness).
class FormatArg {
public:
    FormatArg(int v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(long v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(long long v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(unsigned v) : value_(static_cast<std::uint64_t>(v)) {}
    FormatArg(unsigned long v) : value_(static_cast<std::uint64_t>(v)) {}
    FormatArg(unsigned long long v) : value_(static_cast<std::uint64_t>(v)) {}
    FormatArg(bool v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(char v) : value_(static_cast<std::int64_t>(v)) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(float v) : value_(static_cast<double>(v)) {}
    FormatArg(const char* v) : value_(v ? Text{std::string(v)} : Text{std::nullopt}) {}
    FormatArg(const std::string& v) : value_(Text{v}) {}
    FormatArg(std::string_view v) : value_(Text{std::string(v)}) {}
    FormatArg(const Value& v) : value_(v) {}
    FormatArg(ObjectPtr v) : value_(Value(std::move(v))) {}
    template <typename T, typename = std::enable_if_t<std::is_base_of_v<Object, T>>>
    FormatArg(std::shared_ptr<T> v) : FormatArg(std::static_pointer_cast<Object>(std::move(v))) {}
    FormatArg(const void* v) : value_(Pointer{reinterpret_cast<std::uintptr_t>(v)}) {}
    FormatArg(std::nullptr_t) : value_(Text{std::nullopt}) {}

    // Text arguments; nullopt prints "(null)".
    struct Text {
        std::optional<std::string> text;
    };
    struct Pointer {
        std::uintptr_t address;
    };
    using Storage = std::variant<std::int64_t, std::uint64_t, double, Text, Value, Pointer>;
    const Storage& storage() const { return value_; }

private:
    Storage value_;
};

// printf-style formatting: flags, width, precision ("*" too), positions
// ("%1$@"), length modifiers (hh h l ll q z t j L) and the conversions
// d i u o x X c f F e E g G a A s @ p %. "%@" prints a value's description
// (a string as itself, nil as "(null)"). Numbers never use the process
// locale: the decimal separator is always ".". A missing argument prints
// nothing; an argument of the wrong kind is converted (a number for "%@" is
// its description, a text for "%d" its integer reading).
std::string format(std::string_view pattern, std::initializer_list<FormatArg> args = {});
std::string format(std::string_view pattern, const std::vector<FormatArg>& args);

// --- Reading numbers ----------------------------------------------------------
// std::strtod under the "C" locale whatever the process locale is: the
// decimal separator is always "." (a "," ends the number), and `end` is set
// as strtod sets it.
double stringToDouble(const char* text, char** end = nullptr);

} // namespace platform
