#include "platform/foundation/BinaryPropertyList.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kTrailerSize = 32;
constexpr int kMaxDepth = 512;
// The most a file may unfold to: every object counts one, text and data one
// more per byte. An object that several references share is decoded once and
// its value shared, but whoever walks the tree (a writer, a comparison) meets
// it once per reference, so a file of a few hundred bytes whose arrays each
// name the next one twice would stand for 2^40 objects. A file that no writer
// bloated through sharing unfolds to about its own size; a writer that shares
// equal values keeps well within sixteen times it.
constexpr std::uint64_t kUnfoldedSizeFloor = std::uint64_t{16} << 20;
constexpr std::uint64_t kUnfoldedSizePerByte = 16;
// Seconds from 1970-01-01 to 2001-01-01, the epoch of binary dates.
constexpr double kReferenceDateSince1970 = 978307200.0;

Error readError(const std::string& reason) {
    return Error::withDescription(kCocoaErrorDomain, kPropertyListReadCorruptError,
                                  "The data couldn\u2019t be read because it isn\u2019t in the correct format. (" +
                                      reason + ")");
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::optional<Value> read(Error* error) {
        error_ = error;
        if (bytes_.size() < kBinaryPropertyListMagic.size() + kTrailerSize) return fail("too short");
        const std::size_t trailer = bytes_.size() - kTrailerSize;
        offsetSize_ = static_cast<std::uint8_t>(bytes_[trailer + 6]);
        referenceSize_ = static_cast<std::uint8_t>(bytes_[trailer + 7]);
        std::uint64_t count = 0, top = 0, table = 0;
        if (!unsigned_(trailer + 8, 8, count) || !unsigned_(trailer + 16, 8, top) || !unsigned_(trailer + 24, 8, table))
            return fail("bad trailer");
        if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8) return fail("bad sizes");
        if (count == 0 || top >= count || table < kBinaryPropertyListMagic.size() || table > trailer ||
            count > (trailer - table) / offsetSize_)
            return fail("bad offset table");
        objectCount_ = count;
        offsetTable_ = static_cast<std::size_t>(table);
        inProgress_.assign(static_cast<std::size_t>(count), false);
        unfoldedSizeBudget_ = kUnfoldedSizeFloor + kUnfoldedSizePerByte * bytes_.size();
        auto root = object(top, 0);
        if (!root) return std::nullopt;
        return std::move(root->value);
    }

private:
    std::optional<Value> fail(const std::string& reason) {
        setError(error_, readError(reason));
        return std::nullopt;
    }

    // Big-endian unsigned number of `size` bytes at `at`, within the bytes.
    bool unsigned_(std::size_t at, std::size_t size, std::uint64_t& value) const {
        if (size > 8 || at > bytes_.size() || size > bytes_.size() - at) return false;
        value = 0;
        for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[at + i]);
        return true;
    }

    // The object's start, from the offset table; within the objects area.
    bool offsetOf(std::uint64_t reference, std::size_t& offset) const {
        if (reference >= objectCount_) return false;
        std::uint64_t value = 0;
        if (!unsigned_(offsetTable_ + static_cast<std::size_t>(reference) * offsetSize_, offsetSize_, value)) return false;
        if (value < kBinaryPropertyListMagic.size() || value >= offsetTable_) return false;
        offset = static_cast<std::size_t>(value);
        return true;
    }

    // The length of a marker's payload: the low nibble, or an integer object after it.
    bool length(std::size_t& at, std::uint8_t marker, std::uint64_t& count) const {
        count = marker & 0x0f;
        if (count != 0x0f) return true;
        if (!fits(at, 1, 1)) return false;
        const auto sizeMarker = static_cast<std::uint8_t>(bytes_[at]);
        if ((sizeMarker & 0xf0) != 0x10 || (sizeMarker & 0x0f) > 3) return false;
        const std::size_t size = std::size_t{1} << (sizeMarker & 0x0f);
        if (!fits(at + 1, 1, size) || !unsigned_(at + 1, size, count)) return false;
        at += 1 + size;
        return true;
    }

    // `count` items of `size` bytes from `at` fit before the offset table.
    bool fits(std::size_t at, std::uint64_t count, std::size_t size) const {
        return at <= offsetTable_ && count <= (offsetTable_ - at) / size;
    }

    // An object decoded, with what it unfolds to: its size (as the budget
    // counts it) and the depth of its deepest descendant below it.
    struct Decoded {
        Value value;
        std::uint64_t size = 1;
        int height = 0;
    };
    // What a container's items add up to.
    struct Container {
        std::uint64_t size = 0;
        int height = 0;
    };

    std::optional<Decoded> failed(const std::string& reason) {
        fail(reason);
        return std::nullopt;
    }

    // Each object is decoded once; a reference met again shares its value
    // (containers are shared, not copied) and adds its unfolded size again.
    std::optional<Decoded> object(std::uint64_t reference, int depth) {
        if (depth > kMaxDepth) return failed("nested too deeply");
        std::size_t at = 0;
        if (!offsetOf(reference, at)) return failed("bad object reference");
        const auto index = static_cast<std::size_t>(reference);
        if (auto found = decoded_.find(index); found != decoded_.end()) {
            if (found->second.height > kMaxDepth - depth) return failed("nested too deeply");
            return found->second;
        }
        if (inProgress_[index]) return failed("an object contains itself");
        inProgress_[index] = true;
        auto decoded = objectAt(at, depth);
        inProgress_[index] = false;
        if (!decoded) return std::nullopt;
        // Scalars cost no more to read again than to look up.
        const Value& value = decoded->value;
        if (value.isArray() || value.isDictionary() || value.isString() || value.isData()) decoded_.emplace(index, *decoded);
        return decoded;
    }

    // The object at `at` with its unfolded size; one that unfolds past the budget is refused.
    std::optional<Decoded> objectAt(std::size_t at, int depth) {
        Decoded decoded;
        Container container;
        auto value = valueAt(at, depth, container);
        if (!value) return std::nullopt;
        decoded.value = std::move(*value);
        if (const std::string* text = decoded.value.asString()) decoded.size += text->size();
        if (const Data* data = decoded.value.asData()) decoded.size += data->size();
        decoded.size += container.size;
        decoded.height = container.height;
        if (decoded.size > unfoldedSizeBudget_) return failed("shared references unfold to too much");
        return decoded;
    }

    // The item's value, after adding it to the container's unfolded size;
    // nullopt once that passes the budget.
    std::optional<Value> item(std::optional<Decoded> decoded, Container& container) {
        if (!decoded) return std::nullopt;
        container.size += decoded->size;  // both within the budget: no overflow
        container.height = std::max(container.height, decoded->height + 1);
        if (container.size >= unfoldedSizeBudget_) return fail("shared references unfold to too much");
        return std::move(decoded->value);
    }

    std::optional<Value> valueAt(std::size_t at, int depth, Container& container) {
        const auto marker = static_cast<std::uint8_t>(bytes_[at++]);
        std::uint64_t count = 0;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08) return Value(false);
            if (marker == 0x09) return Value(true);
            return fail("an unsupported simple value");
        case 0x1: {  // integers of 1, 2, 4 or 8 bytes (8 signed)
            const unsigned power = marker & 0x0f;
            if (power > 3) return fail("an integer too large");
            std::uint64_t bits = 0;
            if (!unsigned_(at, std::size_t{1} << power, bits) || !fits(at, 1, std::size_t{1} << power))
                return fail("a cut integer");
            return Value(static_cast<std::int64_t>(bits));
        }
        case 0x2: {  // reals of 4 or 8 bytes
            const unsigned power = marker & 0x0f;
            std::uint64_t bits = 0;
            if ((power != 2 && power != 3) || !fits(at, 1, std::size_t{1} << power) ||
                !unsigned_(at, std::size_t{1} << power, bits))
                return fail("a bad real");
            if (power == 2) {
                const auto narrow = static_cast<std::uint32_t>(bits);
                float single = 0;
                std::memcpy(&single, &narrow, sizeof single);
                return Value(static_cast<double>(single));
            }
            double real = 0;
            std::memcpy(&real, &bits, sizeof real);
            return Value(real);
        }
        case 0x3: {  // dates: seconds since 2001 as an 8-byte real
            std::uint64_t bits = 0;
            if (marker != 0x33 || !fits(at, 1, 8) || !unsigned_(at, 8, bits)) return fail("a bad date");
            double seconds = 0;
            std::memcpy(&seconds, &bits, sizeof seconds);
            return Value(Date{seconds + kReferenceDateSince1970});
        }
        case 0x4:  // data
            if (!length(at, marker, count) || !fits(at, count, 1)) return fail("cut data");
            return Value(Data(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes_.begin() + static_cast<std::ptrdiff_t>(at + count)));
        case 0x5:  // ASCII text
            if (!length(at, marker, count) || !fits(at, count, 1)) return fail("cut text");
            return Value(std::string(bytes_.substr(at, static_cast<std::size_t>(count))));
        case 0x6: {  // UTF-16 text, big-endian
            if (!length(at, marker, count) || !fits(at, count, 2)) return fail("cut text");
            std::u16string text;
            text.reserve(static_cast<std::size_t>(count));
            for (std::uint64_t i = 0; i < count; ++i) {
                std::uint64_t unit = 0;
                unsigned_(at + static_cast<std::size_t>(i) * 2, 2, unit);
                text.push_back(static_cast<char16_t>(unit));
            }
            return Value(fromUTF16(text));
        }
        case 0xA: {  // array: references
            if (!length(at, marker, count) || !fits(at, count, referenceSize_)) return fail("a cut array");
            Array array;
            for (std::uint64_t i = 0; i < count; ++i) {
                auto value = item(reference(at, i, depth), container);
                if (!value) return std::nullopt;
                array.push_back(std::move(*value));
            }
            return Value(std::move(array));
        }
        case 0xD: {  // dictionary: key references, then value references
            if (!length(at, marker, count) || count > UINT64_MAX / 2 || !fits(at, count * 2, referenceSize_))
                return fail("a cut dictionary");
            Dictionary dictionary;
            for (std::uint64_t i = 0; i < count; ++i) {
                auto key = item(reference(at, i, depth), container);
                if (!key) return std::nullopt;
                if (!key->isString()) return fail("a dictionary key that is not text");
                auto value = item(reference(at, count + i, depth), container);
                if (!value) return std::nullopt;
                dictionary.set(*key->asString(), std::move(*value));
            }
            return Value(std::move(dictionary));
        }
        default: return fail("an unsupported object");
        }
    }

    // The object that the i-th reference from `at` names.
    std::optional<Decoded> reference(std::size_t at, std::uint64_t i, int depth) {
        std::uint64_t target = 0;
        if (!unsigned_(at + static_cast<std::size_t>(i) * referenceSize_, referenceSize_, target))
            return failed("a cut reference");
        return object(target, depth + 1);
    }

    const std::string_view bytes_;
    Error* error_ = nullptr;
    std::uint8_t offsetSize_ = 0;
    std::uint8_t referenceSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::size_t offsetTable_ = 0;
    std::vector<bool> inProgress_;
    std::unordered_map<std::size_t, Decoded> decoded_;  // containers, text and data decoded so far
    std::uint64_t unfoldedSizeBudget_ = 0;
};

class Writer {
public:
    Data write(const Value& root) {
        flatten(root);
        referenceSize_ = bytesFor(objects_.size() - 1);
        out_.assign(kBinaryPropertyListMagic.begin(), kBinaryPropertyListMagic.end());
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (std::uint64_t index = 0; index < objects_.size(); ++index) {
            offsets.push_back(out_.size());
            const Item& item = objects_[index];
            if (item.key) writeText(*item.key);
            else writeValue(*item.value, index);
        }
        const std::uint64_t table = out_.size();
        const std::size_t offsetSize = bytesFor(offsets.back());
        for (std::uint64_t offset : offsets) put(offset, offsetSize);
        out_.insert(out_.end(), 6, 0);
        out_.push_back(static_cast<std::uint8_t>(offsetSize));
        out_.push_back(static_cast<std::uint8_t>(referenceSize_));
        put(objects_.size(), 8);
        put(0, 8);  // the root is the first object
        put(table, 8);
        return std::move(out_);
    }

private:
    // An object to write: a value, or a dictionary's key.
    struct Item {
        const Value* value = nullptr;
        const std::string* key = nullptr;
    };

    // Every object gets the next index; a container's items follow it, so
    // that its references are known when it is written.
    std::uint64_t flatten(const Value& value) {
        const std::uint64_t index = objects_.size();
        objects_.push_back({&value, nullptr});
        if (const Array* array = value.asArray()) {
            auto& references = references_[index];
            for (const Value& element : *array) references.push_back(flatten(element));
        } else if (const Dictionary* dictionary = value.asDictionary()) {
            std::vector<std::uint64_t> keys, values;
            for (const auto& [key, element] : *dictionary) {
                keys.push_back(objects_.size());
                objects_.push_back({nullptr, &key});
                values.push_back(flatten(element));
            }
            keys.insert(keys.end(), values.begin(), values.end());
            references_[index] = std::move(keys);
        }
        return index;
    }

    static std::size_t bytesFor(std::uint64_t largest) {
        if (largest <= 0xff) return 1;
        if (largest <= 0xffff) return 2;
        if (largest <= 0xffffffff) return 4;
        return 8;
    }

    void put(std::uint64_t value, std::size_t size) {
        for (std::size_t i = size; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    void putInteger(std::uint64_t bits, bool sign) {
        // Negative numbers take all 8 bytes; the reader takes 1, 2 and 4 as unsigned.
        const std::size_t size = sign ? 8 : bytesFor(bits);
        const std::uint8_t power = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
        out_.push_back(static_cast<std::uint8_t>(0x10 | power));
        put(bits, size);
    }

    void putMarker(std::uint8_t type, std::uint64_t count) {
        if (count < 0x0f) {
            out_.push_back(static_cast<std::uint8_t>(type << 4 | count));
            return;
        }
        out_.push_back(static_cast<std::uint8_t>(type << 4 | 0x0f));
        putInteger(count, false);
    }

    void putReal(std::uint8_t marker, double real) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &real, sizeof bits);
        out_.push_back(marker);
        put(bits, 8);
    }

    void writeText(const std::string& text) {
        if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            putMarker(0x5, text.size());
            out_.insert(out_.end(), text.begin(), text.end());
            return;
        }
        const std::u16string units = toUTF16(text);
        putMarker(0x6, units.size());
        for (char16_t unit : units) put(unit, 2);
    }

    void writeValue(const Value& value, std::uint64_t index) {
        switch (value.type()) {
        case Value::Type::Bool: out_.push_back(value.boolValue() ? 0x09 : 0x08); return;
        case Value::Type::Integer: {
            const std::int64_t number = value.integerValue();
            putInteger(static_cast<std::uint64_t>(number), number < 0);
            return;
        }
        case Value::Type::Real: putReal(0x23, value.doubleValue()); return;
        case Value::Type::Date: putReal(0x33, value.asDate()->secondsSince1970 - kReferenceDateSince1970); return;
        case Value::Type::Data: {
            const Data& data = *value.asData();
            putMarker(0x4, data.size());
            out_.insert(out_.end(), data.begin(), data.end());
            return;
        }
        case Value::Type::String: writeText(*value.asString()); return;
        case Value::Type::Array:
        case Value::Type::Dictionary: {
            const std::vector<std::uint64_t>& references = references_[index];
            if (value.isArray()) putMarker(0xA, references.size());
            else putMarker(0xD, references.size() / 2);  // the keys' references, then the values'
            for (std::uint64_t reference : references) put(reference, referenceSize_);
            return;
        }
        default: return;
        }
    }

    std::vector<Item> objects_;
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> references_;
    std::size_t referenceSize_ = 1;
    Data out_;
};

} // namespace

bool isBinaryPropertyList(std::string_view bytes) { return bytes.starts_with(kBinaryPropertyListMagic); }

std::optional<Value> binaryPlistParse(std::string_view bytes, Error* error) {
    if (!isBinaryPropertyList(bytes)) {
        setError(error, readError("no binary property list header"));
        return std::nullopt;
    }
    return Reader(bytes).read(error);
}

Data binaryPlistWrite(const Value& value) { return Writer().write(value); }

} // namespace platform
