/*
 * Implements a dynamically typed value tree: an insertion-ordered dictionary over a flat vector,
 * lenient readings of text as boolean, integer and real, and the coercions, printed form and
 * equality of the values. Dictionary's adding methods call find first, so neither adds a key
 * twice. Value's readings switch on the variant's type and pass strings on to the free string
 * functions, while stringValue falls back to the recursive describe. Copies of a Value share their
 * array or dictionary until a mutable accessor is called, which then makes a private copy.
 */
#include "platform/foundation/Value.h"

#include "platform/foundation/Text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace platform {

// ---- Dictionary ----

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    // Going through set settles duplicates: {"a",1}, {"b",2}, {"a",3} gives a = 3 in first place,
    // then b = 2.
    for (auto& entry : entries) set(entry.first, entry.second);
}

// Scans from the front, so the cost grows with the size. The pointer aims into the entry vector;
// adding or removing an entry can leave it dangling.
const Value* Dictionary::find(std::string_view key) const {
    for (auto& entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

Value* Dictionary::find(std::string_view key) {
    for (auto& entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

const Value& Dictionary::get(std::string_view key) const {
    auto* found = find(key);
    return found ? *found : Value::null();
}

void Dictionary::set(std::string key, Value value) {
    if (auto* found = find(key)) {
        *found = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

// The reference lasts only until the next insertion or removal, since a growing vector moves its
// entries.
Value& Dictionary::operator[](const std::string& key) {
    if (auto* found = find(key)) return *found;
    entries_.emplace_back(key, Value());
    return entries_.back().second;
}

bool Dictionary::remove(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            // Erasing shifts the later entries down, which keeps their order but invalidates the
            // iterator, so the loop has to end here.
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (auto& entry : entries_) result.push_back(entry.first);
    return result;
}

bool Dictionary::operator==(const Dictionary& other) const {
    // With equal sizes and no repeated keys, finding each of our keys on the other side is enough;
    // no second pass the other way is needed.
    if (size() != other.size()) return false;
    for (auto& [key, value] : entries_) {
        auto* theirs = other.find(key);
        if (!theirs || !(*theirs == value)) return false;
    }
    return true;
}

// ---- string readings ----

namespace {

std::string_view skipSpace(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\f' || text[i] == '\v'))
        ++i;
    return text.substr(i);
}

} // namespace

// Decides on the first character left after spaces, one sign and leading zeros. " -007" comes down
// to "7" and is true; "000" comes down to nothing and "0.5" to ".5", both false.
bool stringBoolValue(std::string_view text) {
    text = skipSpace(text);
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    while (!text.empty() && text[0] == '0') text.remove_prefix(1);
    if (text.empty()) return false;
    char c = text[0];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Reads the leading digits and stops at the first other character: "42abc" gives 42 and "abc"
// gives 0. Numbers too large for 64 bits stick at the nearest limit.
std::int64_t stringIntegerValue(std::string_view text) {
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::int64_t result = 0;
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') break;
        int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. With result
        // 922337203685477580, a digit 7 still fits and gives the maximum, while 8 saturates; for a
        // negative number that yields the minimum, which is then exact.
        if (result > (limit - digit) / 10) return negative ? std::numeric_limits<std::int64_t>::min() : limit;
        result = result * 10 + digit;
    }
    return negative ? -result : result;
}

double stringDoubleValue(std::string_view text) {
    text = skipSpace(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // The sign is already taken off, since from_chars rejects a plus. This test also keeps out
    // what from_chars would accept, such as "inf", "nan" or a second minus; they read as 0.
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return 0;
    double result = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched; read it as the C library does.
        result = stringToDouble(std::string(text.substr(0, end - text.data())).c_str());
    } else if (ec != std::errc()) {
        // Reached by text such as a lone ".", which passes the test above but holds no digits.
        return 0;
    }
    return negative ? -result : result;
}

std::string shortestNumberString(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Covers negative zero too, which to_chars would write as "-0".
    if (value == 0) return "0";
    char buffer[64];
    // Without a format argument, to_chars picks the shorter of fixed and scientific notation. A
    // double needs at most 24 characters, and no terminator is written, hence the end pointer
    // below.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

// ---- Value ----

Value::Value(ObjectPtr o) {
    // A null pointer leaves the value Null. describe and operator== depend on this when they use
    // an Object value's pointer without testing it.
    if (o) storage_ = std::move(o);
}

const Value& Value::null() {
    // Never destroyed: queues still reading a missing key while the process
    // exits would otherwise copy a destroyed value.
    static const Value* nullValue = new Value();
    return *nullValue;
}

const Array* Value::asArray() const {
    auto* ref = std::get_if<ArrayRef>(&storage_);
    return ref ? ref->get() : nullptr;
}

// Copy on write: if another Value shares the array, this one first gets its own. The copy is
// shallow, so nested containers stay shared until they are reached through their own mutable
// accessor. Ask again after copying the Value, as an older pointer still reaches the array both
// now share.
Array* Value::asArray() {
    auto* ref = std::get_if<ArrayRef>(&storage_);
    if (!ref) return nullptr;
    if (ref->use_count() > 1) *ref = std::make_shared<Array>(**ref);
    return ref->get();
}

const Dictionary* Value::asDictionary() const {
    auto* ref = std::get_if<DictionaryRef>(&storage_);
    return ref ? ref->get() : nullptr;
}

Dictionary* Value::asDictionary() {
    auto* ref = std::get_if<DictionaryRef>(&storage_);
    if (!ref) return nullptr;
    if (ref->use_count() > 1) *ref = std::make_shared<Dictionary>(**ref);
    return ref->get();
}

ObjectPtr Value::asObject() const {
    auto* ref = std::get_if<ObjectPtr>(&storage_);
    return ref ? *ref : nullptr;
}

// Reals are compared with zero unrounded, so 0.5 is true, although the string "0.5" reads as
// false. Containers are false even when they have items.
bool Value::boolValue() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(storage_);
    case Type::Integer: return std::get<std::int64_t>(storage_) != 0;
    case Type::Real: return std::get<double>(storage_) != 0;
    case Type::String: return stringBoolValue(std::get<std::string>(storage_));
    default: return false;
    }
}

std::int64_t Value::integerValue() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(storage_) ? 1 : 0;
    case Type::Integer: return std::get<std::int64_t>(storage_);
    case Type::Real: {
        double d = std::get<double>(storage_);
        if (std::isnan(d)) return 0;
        // Casting a double outside the 64-bit range is undefined, so both ends are clamped first.
        // The literal rounds to exactly 2^63, the first value that no longer fits. In range, the
        // cast drops the fraction: -2.7 gives -2.
        if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    case Type::String: return stringIntegerValue(std::get<std::string>(storage_));
    default: return 0;
    }
}

int Value::intValue() const {
    auto v = integerValue();
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Unlike integerValue, this also reads a date, as its seconds. Integers beyond 2^53 may be
// rounded.
double Value::doubleValue() const {
    switch (type()) {
    case Type::Bool: return std::get<bool>(storage_) ? 1 : 0;
    case Type::Integer: return static_cast<double>(std::get<std::int64_t>(storage_));
    case Type::Real: return std::get<double>(storage_);
    case Type::String: return stringDoubleValue(std::get<std::string>(storage_));
    case Type::Date: return std::get<platform::Date>(storage_).secondsSince1970;
    default: return 0;
    }
}

std::string Value::stringValue() const {
    switch (type()) {
    case Type::Null: return "";
    case Type::String: return std::get<std::string>(storage_);
    default: return description();
    }
}

namespace {

// The first and last second of the years 1 to 9999, the dates a description writes as a calendar date.
constexpr double kFirstDescribedDate = -62135596800.0;
constexpr double kLastDescribedDate = 253402300799.0;

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 4, ' '); }

// Empty text needs quotes, or it would vanish from the output. The characters are taken as
// unsigned because isalnum is undefined for negative values.
bool needsQuotes(const std::string& s) {
    if (s.empty()) return true;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':')) return true;
    return false;
}

std::string quoted(const std::string& s) {
    if (!needsQuotes(s)) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Appends the value to out; level is the depth of the line it starts on, which the caller has
// already indented. nested is false only for the outermost value, so a lone string prints bare
// while the same string inside a container is quoted when needed.
void describe(const Value& value, std::string& out, int level, bool nested) {
    switch (value.type()) {
    case Value::Type::Null: out += nested ? "\"<null>\"" : "<null>"; return;
    case Value::Type::String: out += nested ? quoted(*value.asString()) : *value.asString(); return;
    case Value::Type::Bool: out += value.boolValue() ? "1" : "0"; return;
    case Value::Type::Integer: out += std::to_string(value.integerValue()); return;
    case Value::Type::Real: out += shortestNumberString(value.doubleValue()); return;
    case Value::Type::Data: {
        static const char* hex = "0123456789abcdef";
        out += "{length = " + std::to_string(value.asData()->size()) + ", bytes = 0x";
        // Two digits for each byte, high half first: 0x0f gives "0f".
        for (auto b : *value.asData()) {
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        out += "}";
        return;
    }
    case Value::Type::Date: {
        // A date outside the years 1 to 9999 (or no number at all) has no calendar form here: it is
        // written as its seconds; converting it to time_t would overflow.
        const double seconds = std::floor(value.asDate()->secondsSince1970);
        // Written as a negated range test so that NaN, which fails both comparisons, also takes
        // this branch.
        if (!(seconds >= kFirstDescribedDate && seconds <= kLastDescribedDate)) {
            out += "(" + shortestNumberString(value.asDate()->secondsSince1970) + " s since 1970)";
            return;
        }
        std::time_t t = static_cast<std::time_t>(seconds);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buffer[64];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
        out += buffer;
        return;
    }
    case Value::Type::Array: {
        out += "(\n";
        auto& items = *value.asArray();
        for (std::size_t i = 0; i < items.size(); ++i) {
            indent(out, level + 1);
            describe(items[i], out, level + 1, true);
            // Commas only separate array items, whereas each dictionary entry below ends with a
            // semicolon.
            if (i + 1 < items.size()) out += ",";
            out += "\n";
        }
        indent(out, level);
        out += ")";
        return;
    }
    case Value::Type::Dictionary: {
        out += "{\n";
        for (auto& [key, item] : *value.asDictionary()) {
            indent(out, level + 1);
            out += quoted(key) + " = ";
            describe(item, out, level + 1, true);
            out += ";\n";
        }
        indent(out, level);
        out += "}";
        return;
    }
    // The object's own text goes in as it is, neither quoted nor indented to this level.
    case Value::Type::Object: out += value.asObject()->description(); return;
    }
}

} // namespace

std::string Value::description() const {
    std::string out;
    describe(*this, out, 0, false);
    return out;
}

// A miss gives a Null value that can be indexed again, so a chain like root["a"]["b"] needs no
// checks in between. Reading this way never copies a shared container.
const Value& Value::operator[](std::string_view key) const {
    auto* dict = asDictionary();
    return dict ? dict->get(key) : null();
}

const Value& Value::operator[](std::size_t index) const {
    auto* array = asArray();
    return (array && index < array->size()) ? (*array)[index] : null();
}

bool Value::operator==(const Value& other) const {
    if (isNumber() && other.isNumber()) {
        // Compared as integers because doubles would merge large neighbours such as
        // 9007199254740992 and 9007199254740993. Once a real is involved, both sides are compared
        // as doubles, so 1 equals 1.0 and NaN equals nothing.
        if ((isInteger() || isBool()) && (other.isInteger() || other.isBool()))
            return integerValue() == other.integerValue();
        return doubleValue() == other.doubleValue();
    }
    // From here both sides have the same type, so the typed accessors below return non-null
    // pointers for the type in each case.
    if (type() != other.type()) return false;
    switch (type()) {
    case Type::Null: return true;
    case Type::String: return *asString() == *other.asString();
    case Type::Data: return *asData() == *other.asData();
    case Type::Date: return *asDate() == *other.asDate();
    case Type::Array: return *asArray() == *other.asArray();
    case Type::Dictionary: return *asDictionary() == *other.asDictionary();
    case Type::Object: return asObject()->isEqual(*other.asObject());
    default: return false;
    }
}

} // namespace platform
