/*
 * Turns property-list bytes into a Value tree and back. When reading, plistParse hands binary
 * input to the binary reader and lets libxml2 build a document from the rest, which readNode walks
 * recursively into Values. When writing, validate goes over the whole tree first; only then does
 * writeNode stream it through an xmlTextWriter into a memory buffer. That order matters, because
 * writeNode has no depth limit and ignores a failed date, relying on validate to have refused such
 * trees. The innermost failing call sets the error, and its callers just pass the failure up.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Text.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// Limits the recursion of readNode and validate. The root counts as depth 0, so a value inside 512
// containers passes this check and one inside 513 is refused.
constexpr int kMaxDepth = 512;

// libxml2 wants its global set-up done before several threads use it. With call_once, a second
// thread arriving during the set-up waits until it has finished.
void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

Error readError(const std::string& reason) {
    return Error::withDescription(kCocoaErrorDomain, kPropertyListReadCorruptError,
                                  "The data couldn\u2019t be read because it isn\u2019t in the correct format. (" +
                                      reason + ")");
}

Error writeError(const std::string& reason) {
    return Error::withDescription(kCocoaErrorDomain, kPropertyListWriteInvalidError,
                                  "Property list invalid for format: " + reason);
}

// The four characters XML itself counts as white space. A form feed or vertical tab is not among
// them, so it is not trimmed and makes a number or date unreadable.
constexpr std::string_view kXMLWhitespace = " \t\n\r";

bool isSpace(char c) { return kXMLWhitespace.find(c) != std::string_view::npos; }

std::string_view trimmed(std::string_view text) { return trimmingBytes(text, kXMLWhitespace); }

// ---- text XML can carry ----

// Valid UTF-8 made only of characters XML 1.0 allows.
bool isXMLText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp;
        std::size_t length;
        // The lead byte gives the sequence length and the top bits of the code point; each
        // continuation byte then adds six bits. For C3 A9 the lead leaves 0x03, and (0x03 << 6) |
        // 0x29 gives 0xE9, the letter é.
        if (c < 0x80) {
            cp = c;
            length = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            length = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            length = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            length = 4;
        } else {
            // A continuation byte with no lead byte before it, or a byte from 0xF8 up, cannot
            // start a character.
            return false;
        }
        // Refuses a sequence cut off by the end of the text, which also keeps the reads of text[i
        // + k] in bounds.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // The smallest code point that needs each length, indexed by that length. C0 80 decodes to
        // 0, below the 0x80 that two bytes require, so this overlong form is refused. Surrogates
        // and values past U+10FFFF fail in the same test.
        static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // NUL fails here too. writeLeaf depends on that, since it passes text on as a
        // NUL-terminated string.
        if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return false;
        if (cp == 0xFFFE || cp == 0xFFFF) return false;
        i += length;
    }
    return true;
}

// ---- dates ----

bool formatDate(Date date, std::string& out) {
    double seconds = date.secondsSince1970;
    // Must come before the cast to time_t below, as converting an infinity or NaN to an integer is
    // undefined.
    if (!std::isfinite(seconds)) return false;
    // Floor rather than truncation keeps the fraction from going negative for times before 1970.
    // For -0.25 the whole part is -1 and the fraction 0.75, which gives 1969-12-31T23:59:59.75Z.
    double whole = std::floor(seconds);
    // Years 1 to 9999.
    if (whole < -62135596800.0 || whole > 253402300799.0) return false;
    double fraction = seconds - whole;
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return false;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    out = buffer;
    if (fraction > 0) {
        char digits[64];
        // Without a precision, to_chars writes the shortest digits that read back as the same
        // double, so 0.25 gives "0.25" and not a padded form. Fixed notation rules out an
        // exponent, which parseDate would not accept.
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, fraction, std::chars_format::fixed);
        std::string_view text(digits, static_cast<std::size_t>(end - digits));
        if (ec == std::errc() && text.size() > 1 && text[0] == '0') out += text.substr(1);  // ".25"
    }
    out += 'Z';
    return true;
}

// Reads exactly count digits and moves text past them only on success. On failure value may hold a
// partial number, so callers must drop it. Signs and spaces are refused because they are not
// digits.
bool readDigits(std::string_view& text, std::size_t count, int& value) {
    if (text.size() < count) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    text.remove_prefix(count);
    return true;
}

// Consumes one character if it is the expected one, and otherwise leaves text as it was.
bool expect(std::string_view& text, char c) {
    if (text.empty() || text[0] != c) return false;
    text.remove_prefix(1);
    return true;
}

std::optional<Date> parseDate(std::string_view text) {
    text = trimmed(text);
    int year, month, day, hour, minute, second;
    // Each step consumes what it read, so the left-to-right order of this chain is the date format
    // itself. The first mismatch ends it, before the fields not yet read could be used.
    if (!readDigits(text, 4, year) || !expect(text, '-') || !readDigits(text, 2, month) || !expect(text, '-') ||
        !readDigits(text, 2, day) || !expect(text, 'T') || !readDigits(text, 2, hour) || !expect(text, ':') ||
        !readDigits(text, 2, minute) || !expect(text, ':') || !readDigits(text, 2, second))
        return std::nullopt;
    double fraction = 0;
    if (!text.empty() && text[0] == '.') {
        // Counts the dot as well as the digits, so a count of 1 means a dot with nothing after it.
        // For ".25Z" the count is 3, the number becomes "0.25", and "Z" remains.
        std::size_t digits = 1;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == 1) return std::nullopt;
        std::string number = "0" + std::string(text.substr(0, digits));
        std::from_chars(number.data(), number.data() + number.size(), fraction);
        text.remove_prefix(digits);
    }
    // Nothing but the Z may be left: an offset such as "+01:00" or trailing text is refused.
    if (text != "Z") return std::nullopt;
    static constexpr int daysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it is used as an index into the table. Second 60 is let through
    // for leap seconds, and timegm carries it over, so 23:59:60 becomes 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth[month - 1] || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC whatever
    // the device's time zone, matching gmtime_r in formatDate.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return Date{static_cast<double>(timegm(&tm)) + fraction};
}

// ---- numbers ----

std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = trimmed(text);
    // The sign is taken off first so that it can stand before a hexadecimal number too: "-0x10"
    // gives -16. A second sign fails, because from_chars accepts none for an unsigned type.
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // Asks for at least one character after the prefix. A bare "0x" stays decimal and fails below,
    // since parsing stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // Unsigned, so that the magnitude of INT64_MIN, which is one more than INT64_MAX, still fits.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The end test refuses trailing characters such as the "a" of "12a"; ec covers text without
    // digits and numbers past 64 bits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        // Allows 9223372036854775808 after a minus sign but nothing larger. The subtraction wraps
        // in unsigned arithmetic, where negating INT64_MIN as a signed value would overflow: for 5
        // it gives 2^64 - 5, which converts to -5.
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parseReal(std::string_view text) {
    text = trimmed(text);
    const std::string lower = asciiLowercased(text);
    // The words for NaN and the infinities are matched without regard to case, and include the
    // spellings formatReal writes.
    if (lower == "nan") return std::nan("");
    if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity") return HUGE_VAL;
    if (lower == "-inf" || lower == "-infinity") return -HUGE_VAL;
    // from_chars accepts a leading minus but not a plus.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    // from_chars leaves value untouched when the number is out of range, as with 1e400, so
    // stringToDouble converts the text again. It takes a C string, hence the copy: the view need
    // not end in NUL.
    if (ec == std::errc::result_out_of_range) value = stringToDouble(std::string(text).c_str());
    else if (ec != std::errc()) return std::nullopt;
    return value;
}

std::string formatReal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-infinity" : "+infinity";
    return shortestNumberString(value);
}

// ---- reading ----

std::string_view nameOf(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// Starts with the given node itself and goes on through its siblings, skipping the white space and
// comments between elements. Pass children for the first child element and next for the following
// one; a null node gives null.
const xmlNode* firstElement(const xmlNode* node) {
    for (; node; node = node->next)
        if (node->type == XML_ELEMENT_NODE) return node;
    return nullptr;
}

// The text of a leaf element; false when it holds elements.
bool leafText(const xmlNode* node, std::string& out) {
    out.clear();
    for (const xmlNode* child = node->children; child; child = child->next) {
        switch (child->type) {
        // Text may come in several pieces, which are joined in order; "a", a comment and "b" read
        // as "ab".
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (child->content) out += reinterpret_cast<const char*>(child->content);
            break;
        // The parser is not asked to substitute entities, so one declared in the document itself
        // stays a reference node. xmlNodeGetContent returns its text as a new allocation that has
        // to be released with xmlFree.
        case XML_ENTITY_REF_NODE: {
            xmlChar* content = xmlNodeGetContent(child);
            if (content) out += reinterpret_cast<const char*>(content);
            xmlFree(content);
            break;
        }
        case XML_COMMENT_NODE:
        case XML_PI_NODE: break;
        default: return false;
        }
    }
    return true;
}

// Builds the Value for one element and recurses into containers with depth + 1. A failure anywhere
// abandons the whole tree, so a partly filled container is not returned.
std::optional<Value> readNode(const xmlNode* node, int depth, Error* error) {
    if (depth > kMaxDepth) {
        setError(error, readError("nested too deeply"));
        return std::nullopt;
    }
    const std::string_view name = nameOf(node);
    if (name == "dict") {
        Dictionary dictionary;
        const xmlNode* child = firstElement(node->children);
        // Takes the child elements in pairs, a key and then the element after it. With key a,
        // integer 1, key b, the first round stores a = 1 and the second fails because b has no
        // value. Key text is used as it stands, with its white space.
        while (child) {
            std::string key;
            if (nameOf(child) != "key" || !leafText(child, key)) {
                setError(error, readError("expected a key in a dictionary"));
                return std::nullopt;
            }
            const xmlNode* valueNode = firstElement(child->next);
            if (!valueNode) {
                setError(error, readError("a dictionary key without a value"));
                return std::nullopt;
            }
            auto value = readNode(valueNode, depth + 1, error);
            if (!value) return std::nullopt;
            dictionary.set(std::move(key), std::move(*value));
            child = firstElement(valueNode->next);
        }
        return Value(std::move(dictionary));
    }
    if (name == "array") {
        Array array;
        for (const xmlNode* child = firstElement(node->children); child; child = firstElement(child->next)) {
            auto value = readNode(child, depth + 1, error);
            if (!value) return std::nullopt;
            array.push_back(std::move(*value));
        }
        return Value(std::move(array));
    }
    std::string text;
    // The remaining element names are leaves, so nested elements are refused here before the name
    // is looked at. An unknown element with children therefore reports unexpected content, not an
    // unknown name.
    if (!leafText(node, text)) {
        setError(error, readError("unexpected content in <" + std::string(name) + ">"));
        return std::nullopt;
    }
    // Not trimmed, unlike numbers and dates: white space belongs to the string.
    if (name == "string") return Value(std::move(text));
    if (name == "true" || name == "false") {
        if (!trimmed(text).empty()) {
            setError(error, readError("text inside <" + std::string(name) + ">"));
            return std::nullopt;
        }
        return Value(name == "true");
    }
    if (name == "integer") {
        if (auto number = parseInteger(text)) return Value(*number);
        setError(error, readError("bad integer \"" + text + "\""));
        return std::nullopt;
    }
    if (name == "real") {
        if (auto number = parseReal(text)) return Value(*number);
        setError(error, readError("bad real \"" + text + "\""));
        return std::nullopt;
    }
    if (name == "date") {
        if (auto date = parseDate(text)) return Value(*date);
        setError(error, readError("bad date \"" + text + "\""));
        return std::nullopt;
    }
    if (name == "data") {
        // Base64 broken into lines; anything but white space outside the alphabet is corrupt.
        std::string digits;
        // Drops line breaks and indentation before decoding: "SGVs", a newline, a tab and "bG8="
        // become "SGVsbG8=", the bytes of "Hello".
        for (char c : text)
            if (!isSpace(c)) digits += c;
        if (auto data = base64Decode(digits)) return Value(std::move(*data));
        setError(error, readError("bad data"));
        return std::nullopt;
    }
    // Also reached by elements that are known but misplaced, such as a key outside a dictionary.
    setError(error, readError("unknown element <" + std::string(name) + ">"));
    return std::nullopt;
}

// ---- writing ----

struct WriterDeleter {
    void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
};
struct BufferDeleter {
    void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// xmlChar is an unsigned char holding UTF-8, so this changes the pointer type and converts
// nothing.
const xmlChar* x(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Text the format can carry: XML only some characters, binary any Unicode.
bool carriesText(PropertyListFormat format, std::string_view text) {
    return format == PropertyListFormat::Binary ? isValidUTF8(text) : isXMLText(text);
}

// Walks the tree before any output exists and stops at the first value the format cannot carry.
// writeNode counts on this having succeeded for the same tree.
bool validate(const Value& value, PropertyListFormat format, int depth, Error* error) {
    if (depth > kMaxDepth) {
        setError(error, writeError("nested too deeply"));
        return false;
    }
    switch (value.type()) {
    case Value::Type::Null: setError(error, writeError("null is not a property-list value")); return false;
    case Value::Type::Object:
        setError(error, writeError("an object of class " + value.asObject()->className() +
                                   " is not a property-list value"));
        return false;
    case Value::Type::String:
        if (!carriesText(format, *value.asString())) {
            setError(error, writeError(format == PropertyListFormat::Binary ? "a string that is not UTF-8"
                                                                            : "a string with characters XML cannot carry"));
            return false;
        }
        return true;
    case Value::Type::Date: {
        // Binary stores a date as a floating-point number, so the calendar range of the XML text
        // does not apply.
        if (format == PropertyListFormat::Binary) {
            if (std::isfinite(value.asDate()->secondsSince1970)) return true;
            setError(error, writeError("a date that is not finite"));
            return false;
        }
        // Runs the formatter and discards its text, so that the check and writeNode share one
        // definition of a writable date.
        std::string ignored;
        if (!formatDate(*value.asDate(), ignored)) {
            setError(error, writeError("a date outside the years 1 to 9999"));
            return false;
        }
        return true;
    }
    case Value::Type::Array:
        for (auto& item : *value.asArray())
            if (!validate(item, format, depth + 1, error)) return false;
        return true;
    case Value::Type::Dictionary:
        for (auto& [key, item] : *value.asDictionary()) {
            if (!carriesText(format, key)) {
                setError(error, writeError(format == PropertyListFormat::Binary ? "a key that is not UTF-8"
                                                                                : "a key with characters XML cannot carry"));
                return false;
            }
            if (!validate(item, format, depth + 1, error)) return false;
        }
        return true;
    // Booleans, integers, reals and data need no check. NaN and the infinities pass as well, since
    // formatReal has words for them.
    default: return true;
    }
}

// libxml2 escapes characters such as & and < in the content and returns a negative number on
// failure. The text would end at its first NUL, which validate has already refused in strings and
// keys.
bool writeLeaf(xmlTextWriter* writer, const char* element, const std::string& text) {
    return xmlTextWriterWriteElement(writer, x(element), x(text.c_str())) >= 0;
}

// Stops at the first write that fails and may leave elements open; plistWrite then throws the
// output away.
bool writeNode(xmlTextWriter* writer, const Value& value) {
    switch (value.type()) {
    case Value::Type::Bool:
        // An element ended right after its start is written in the empty form, which readNode
        // takes as a boolean.
        return xmlTextWriterStartElement(writer, x(value.boolValue() ? "true" : "false")) >= 0 &&
               xmlTextWriterEndElement(writer) >= 0;
    case Value::Type::Integer: return writeLeaf(writer, "integer", std::to_string(value.integerValue()));
    case Value::Type::Real: return writeLeaf(writer, "real", formatReal(value.doubleValue()));
    case Value::Type::String: return writeLeaf(writer, "string", *value.asString());
    case Value::Type::Data: return writeLeaf(writer, "data", base64Encode(*value.asData()));
    case Value::Type::Date: {
        std::string text;
        // The result can be ignored because validate has already formatted this same date
        // successfully.
        formatDate(*value.asDate(), text);
        return writeLeaf(writer, "date", text);
    }
    case Value::Type::Array:
        if (xmlTextWriterStartElement(writer, x("array")) < 0) return false;
        for (auto& item : *value.asArray())
            if (!writeNode(writer, item)) return false;
        return xmlTextWriterEndElement(writer) >= 0;
    case Value::Type::Dictionary:
        if (xmlTextWriterStartElement(writer, x("dict")) < 0) return false;
        // The key has to go out before its value, as readNode pairs elements by position; the ||
        // keeps that order and skips the value if the key failed.
        for (auto& [key, item] : *value.asDictionary())
            if (!writeLeaf(writer, "key", key) || !writeNode(writer, item)) return false;
        return xmlTextWriterEndElement(writer) >= 0;
    default: return false;
    }
}

} // namespace

std::optional<Value> plistParse(std::string_view bytes, Error* error) {
    if (isBinaryPropertyList(bytes)) return binaryPlistParse(bytes, error);
    // xmlReadMemory takes its size as an int, so a longer input would be cut or turned negative by
    // the cast below.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        setError(error, readError("too large"));
        return std::nullopt;
    }
    initLibxml();
    // No network, no external entities, no DTD loading: the text alone decides.
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        setError(error, readError("not well-formed XML"));
        return std::nullopt;
    }
    // Frees the document on each return from here on. root and the names viewed through nameOf
    // point into it, so they must not outlive it.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> owner(doc, xmlFreeDoc);
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (!root) {
        setError(error, readError("no root element"));
        return std::nullopt;
    }
    // The plist wrapper is optional: a document whose root is a dict is read as that dict. With
    // the wrapper, an empty one and one with two values are both refused.
    if (nameOf(root) == "plist") {
        const xmlNode* top = firstElement(root->children);
        if (!top || firstElement(top->next)) {
            setError(error, readError("<plist> must hold exactly one value"));
            return std::nullopt;
        }
        root = top;
    }
    return readNode(root, 0, error);
}

std::optional<Value> plistParse(const Data& data, Error* error) {
    return plistParse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
}

bool isValidPropertyList(const Value& value, Error* error) {
    // Without a format the XML rules apply, matching the plistWrite overload that takes no format.
    return validate(value, PropertyListFormat::XML, 0, error);
}

bool isValidPropertyList(const Value& value, PropertyListFormat format, Error* error) {
    return validate(value, format, 0, error);
}

std::optional<Data> plistWrite(const Value& value, PropertyListFormat format, Error* error) {
    // The XML overload validates the tree itself, so checking it here too would walk it twice.
    if (format == PropertyListFormat::XML) return plistWrite(value, error);
    // binaryPlistWrite takes no error argument, so the reason for a refusal has to come from this
    // check.
    if (!validate(value, format, 0, error)) return std::nullopt;
    return binaryPlistWrite(value);
}

std::optional<Data> plistWrite(const Value& value, Error* error) {
    if (!validate(value, PropertyListFormat::XML, 0, error)) return std::nullopt;
    initLibxml();
    // Declared before the writer so that it is destroyed after it: the writer still writes into
    // the buffer when it is freed. A failed buffer leaves the writer null as well, and one test
    // covers both.
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    std::unique_ptr<xmlTextWriter, WriterDeleter> writer(buffer ? xmlNewTextWriterMemory(buffer.get(), 0) : nullptr);
    if (!writer) {
        setError(error, writeError("out of memory"));
        return std::nullopt;
    }
    xmlTextWriterSetIndent(writer.get(), 1);
    xmlTextWriterSetIndentString(writer.get(), x("\t"));
    // Each step runs only if the one before it succeeded. Ending the document also closes the
    // plist element, which is still open at that point.
    bool ok = xmlTextWriterStartDocument(writer.get(), "1.0", "UTF-8", nullptr) >= 0 &&
              xmlTextWriterStartElement(writer.get(), x("plist")) >= 0 &&
              xmlTextWriterWriteAttribute(writer.get(), x("version"), x("1.0")) >= 0 && writeNode(writer.get(), value) &&
              xmlTextWriterEndDocument(writer.get()) >= 0;
    // Has to happen before the buffer is read, or the end of the text could be missing from the
    // result.
    writer.reset();  // flushes into the buffer
    if (!ok) {
        setError(error, writeError("the XML writer failed"));
        return std::nullopt;
    }
    const auto* content = xmlBufferContent(buffer.get());
    // Copies the bytes out, because the buffer is freed on return.
    return Data(content, content + xmlBufferLength(buffer.get()));
}

} // namespace platform
