#include "platform/foundation/BinaryPropertyList.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kTrailerSize = 32;
constexpr int kMaxDepth = 512;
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
        return object(top, 0);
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

    std::optional<Value> object(std::uint64_t reference, int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        std::size_t at = 0;
        if (!offsetOf(reference, at)) return fail("bad object reference");
        const auto index = static_cast<std::size_t>(reference);
        if (inProgress_[index]) return fail("an object contains itself");
        inProgress_[index] = true;
        auto value = objectAt(at, depth);
        inProgress_[index] = false;
        return value;
    }

    std::optional<Value> objectAt(std::size_t at, int depth) {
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
                auto item = reference(at, i, depth);
                if (!item) return std::nullopt;
                array.push_back(std::move(*item));
            }
            return Value(std::move(array));
        }
        case 0xD: {  // dictionary: key references, then value references
            if (!length(at, marker, count) || count > UINT64_MAX / 2 || !fits(at, count * 2, referenceSize_))
                return fail("a cut dictionary");
            Dictionary dictionary;
            for (std::uint64_t i = 0; i < count; ++i) {
                auto key = reference(at, i, depth);
                if (!key) return std::nullopt;
                if (!key->isString()) return fail("a dictionary key that is not text");
                auto value = reference(at, count + i, depth);
                if (!value) return std::nullopt;
                dictionary.set(*key->asString(), std::move(*value));
            }
            return Value(std::move(dictionary));
        }
        default: return fail("an unsupported object");
        }
    }

    // The object that the i-th reference from `at` names.
    std::optional<Value> reference(std::size_t at, std::uint64_t i, int depth) {
        std::uint64_t target = 0;
        if (!unsigned_(at + static_cast<std::size_t>(i) * referenceSize_, referenceSize_, target))
            return fail("a cut reference");
        return object(target, depth + 1);
    }

    const std::string_view bytes_;
    Error* error_ = nullptr;
    std::uint8_t offsetSize_ = 0;
    std::uint8_t referenceSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::size_t offsetTable_ = 0;
    std::vector<bool> inProgress_;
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

} // namespace platform
