/*
 * Turns a Value tree into a flat run of bytes and back. Writer walks the tree depth first, giving
 * a tag byte and then that node's payload; Reader follows the same grammar, so a change on one
 * side must be matched on the other. An object's fields pass through a KeyedArchiver or
 * KeyedUnarchiver as a Dictionary, stored as an ordinary map node. The two static entry points add
 * or check the frame around the root node, and the checksum is verified before a node is decoded.
 * Nested failures set the error where they occur and unwind as false or nullopt.
 */
#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/AppContainer.h"
#include "platform/runtime/ClassRegistry.h"

#include <array>
#include <bit>
#include <cstring>
#include <set>

namespace platform {

namespace {

constexpr std::string_view kMagic = "KSTARC";
constexpr std::uint8_t kVersion = 1;
// Shared by Writer and Reader, so nesting that can be written can also be read. The root is depth
// 0, so a node at depth 512 passes and one at 513 fails; this bounds the recursion and with it the
// stack.
constexpr int kMaxDepth = 512;

// The numbers are stored in archives, from Null = 0 to Instance = 10. Moving or inserting an entry
// would make existing archives decode as the wrong types.
enum Tag : std::uint8_t { Null, False, True, Integer, Real, String, Bytes, When, List, Map, Instance };

// CRC-32 in its reflected, low-bit-first form. Each table entry is the remainder for one byte
// value, so the main loop takes a byte per step instead of a bit. The table is built once, on the
// first call, and C++ makes that initialisation thread-safe.
std::uint32_t crc32(const std::uint8_t* bytes, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

Error corrupt(const std::string& reason) {
    return Error::withDescription(kCocoaErrorDomain, kCoderReadCorruptError,
                                  "The data couldn\u2019t be read because it isn\u2019t in the correct format. (" +
                                      reason + ")");
}

Error invalid(const std::string& reason) {
    return Error::withDescription(kCocoaErrorDomain, kCoderInvalidValueError, "Cannot archive: " + reason);
}

// ---- writing ----

class Writer {
public:
    // A failed write leaves a partial node in here, so the buffer is usable only after write
    // returned true.
    Data out;

    bool write(const Value& value, int depth, Error* error) {
        if (depth > kMaxDepth) return fail(error, invalid("nested too deeply"));
        switch (value.type()) {
        case Value::Type::Null: out.push_back(Null); return true;
        case Value::Type::Bool: out.push_back(value.boolValue() ? True : False); return true;
        case Value::Type::Integer: {
            out.push_back(Integer);
            auto n = value.integerValue();
            // Zigzag coding folds the sign into the low bit, so small negative numbers stay short:
            // 1 becomes 2, -1 becomes 1 and -3 becomes 5. Without it, a negative number would need
            // the full ten varint bytes.
            varint((static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63));
            return true;
        }
        // The raw bits are stored rather than decimal text, so no precision is lost and values
        // such as -0.0 and infinity keep their identity.
        case Value::Type::Real: out.push_back(Real); fixed(std::bit_cast<std::uint64_t>(value.doubleValue())); return true;
        case Value::Type::String: out.push_back(String); text(*value.asString()); return true;
        case Value::Type::Data:
            out.push_back(Bytes);
            varint(value.asData()->size());
            out.insert(out.end(), value.asData()->begin(), value.asData()->end());
            return true;
        case Value::Type::Date:
            out.push_back(When);
            fixed(std::bit_cast<std::uint64_t>(value.asDate()->secondsSince1970));
            return true;
        case Value::Type::Array:
            out.push_back(List);
            varint(value.asArray()->size());
            for (auto& item : *value.asArray())
                if (!write(item, depth + 1, error)) return false;
            return true;
        case Value::Type::Dictionary: return fields(Map, *value.asDictionary(), depth, error);
        case Value::Type::Object: return object(value.asObject(), depth, error);
        }
        return false;
    }

private:
    // Objects on the path from the root to the node being written, not all objects seen so far.
    // Meeting one again means a cycle, while an object merely shared by two branches is written
    // twice and comes back as two instances.
    std::set<const Object*> inProgress_;

    static bool fail(Error* error, Error reason) {
        setError(error, std::move(reason));
        return false;
    }

    // Seven bits per byte, lowest first, with the high bit set on all but the last byte. 300 gives
    // 0xAC 0x02: the low seven bits 0x2C with the flag added, then 300 >> 7 = 2.
    void varint(std::uint64_t n) {
        while (n >= 0x80) {
            out.push_back(static_cast<std::uint8_t>(n | 0x80));
            n >>= 7;
        }
        out.push_back(static_cast<std::uint8_t>(n));
    }

    // Shifting out the low byte first fixes the byte order, so archives do not depend on the
    // host's endianness.
    void fixed(std::uint64_t n) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }

    // The length prefix counts bytes, not characters, and there is no terminator.
    void text(std::string_view s) {
        varint(s.size());
        out.insert(out.end(), s.begin(), s.end());
    }

    bool fields(Tag tag, const Dictionary& dictionary, int depth, Error* error) {
        out.push_back(tag);
        varint(dictionary.size());
        for (auto& [key, item] : dictionary) {
            text(key);
            if (!write(item, depth + 1, error)) return false;
        }
        return true;
    }

    // Writes the Instance tag, the class name and then a complete map node, its own tag included,
    // which Reader::object expects. The registry is checked here as well as on reading, so a class
    // without a factory is refused now instead of producing an archive that could not be restored.
    bool object(const ObjectPtr& object, int depth, Error* error) {
        auto* archivable = dynamic_cast<const Archivable*>(object.get());
        const std::string name = object->className();
        if (!archivable) return fail(error, invalid("objects of class " + name + " are not archivable"));
        if (!ClassRegistry::shared().classNamed(name) || !ClassRegistry::shared().classNamed(name)->factory)
            return fail(error, invalid("class " + name + " is not registered"));
        if (!inProgress_.insert(object.get()).second)
            return fail(error, invalid("an object of class " + name + " contains itself"));
        // Each object gets its own coder, so keys need to be unique only within one object. Nested
        // objects are not encoded at this point; they are reached when fields walks the collected
        // values.
        KeyedArchiver coder;
        archivable->encodeWithCoder(coder);
        out.push_back(Instance);
        text(name);
        bool ok = fields(Map, coder.fields(), depth, error);
        // Erased on failure and success alike, since the object has left the current path; keeping
        // it would make a later sibling reference look like a cycle.
        inProgress_.erase(object.get());
        return ok;
    }
};

// ---- reading ----

class Reader {
public:
    // Borrows the bytes without copying them, so the buffer must outlive the reader.
    Reader(const std::uint8_t* bytes, std::size_t size) : at_(bytes), end_(bytes + size) {}

    // Consumes exactly one node and leaves at_ just past it, which lets lists and maps call it
    // repeatedly. On failure the position is unspecified and reading must stop.
    std::optional<Value> read(int depth, Error* error) {
        if (depth > kMaxDepth) return fail(error, "nested too deeply");
        std::uint8_t tag;
        if (!byte(tag)) return fail(error, "truncated");
        switch (tag) {
        case Null: return Value();
        case False: return Value(false);
        case True: return Value(true);
        case Integer: {
            std::uint64_t n;
            if (!varint(n)) return fail(error, "bad integer");
            // Undoes the zigzag: ~(n & 1) + 1 is 0 for an even n and all ones for an odd one. For
            // 5, the shift gives 2, and XOR with all ones gives -3.
            return Value(static_cast<std::int64_t>((n >> 1) ^ (~(n & 1) + 1)));
        }
        case Real:
        case When: {
            std::uint64_t bits;
            if (!fixed(bits)) return fail(error, "truncated number");
            double d = std::bit_cast<double>(bits);
            return tag == Real ? Value(d) : Value(Date{d});
        }
        case String: {
            std::string s;
            if (!text(s)) return fail(error, "bad string");
            return Value(std::move(s));
        }
        case Bytes: {
            std::uint64_t size;
            // Comparing with remaining() before at_ is advanced keeps the pointer arithmetic below
            // inside the buffer, whatever size was read.
            if (!varint(size) || size > remaining()) return fail(error, "bad data");
            Data data(at_, at_ + size);
            at_ += size;
            return Value(std::move(data));
        }
        case List: {
            std::uint64_t count;
            // An item takes at least one byte, so a count above the bytes left cannot be met.
            // Testing it first also keeps a damaged count from driving a huge reserve.
            if (!varint(count) || count > remaining()) return fail(error, "bad array");
            Array array;
            array.reserve(count);
            for (std::uint64_t i = 0; i < count; ++i) {
                auto item = read(depth + 1, error);
                if (!item) return std::nullopt;
                array.push_back(std::move(*item));
            }
            return Value(std::move(array));
        }
        case Map: {
            auto dictionary = fields(depth, error);
            if (!dictionary) return std::nullopt;
            return Value(std::move(*dictionary));
        }
        case Instance: return object(depth, error);
        default: return fail(error, "unknown tag " + std::to_string(tag));
        }
    }

    bool atEnd() const { return at_ == end_; }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;

    // Returning nullopt_t lets the same helper serve functions that return an optional Value and
    // those that return an optional Dictionary.
    static std::nullopt_t fail(Error* error, const std::string& reason) {
        setError(error, corrupt(reason));
        return std::nullopt;
    }

    std::size_t remaining() const { return static_cast<std::size_t>(end_ - at_); }

    bool byte(std::uint8_t& b) {
        if (at_ == end_) return false;
        b = *at_++;
        return true;
    }

    // Stops after ten bytes, the most that Writer::varint produces for 64 bits; a tenth byte that
    // still has its continuation flag set is an error, as is running out of input.
    bool varint(std::uint64_t& n) {
        n = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint8_t b;
            if (!byte(b)) return false;
            n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }

    bool fixed(std::uint64_t& n) {
        if (remaining() < 8) return false;
        n = 0;
        for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(at_[i]) << (8 * i);
        at_ += 8;
        return true;
    }

    bool text(std::string& s) {
        std::uint64_t size;
        if (!varint(size) || size > remaining()) return false;
        s.assign(reinterpret_cast<const char*>(at_), size);
        at_ += size;
        return true;
    }

    std::optional<Dictionary> fields(int depth, Error* error) {
        std::uint64_t count;
        if (!varint(count) || count > remaining()) return fail(error, "bad dictionary");
        Dictionary dictionary;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::string key;
            if (!text(key)) return fail(error, "bad key");
            auto item = read(depth + 1, error);
            // The nested read has already set the error, so it is passed up without being replaced
            // by a vaguer one.
            if (!item) return std::nullopt;
            dictionary.set(std::move(key), std::move(*item));
        }
        return dictionary;
    }

    // Decodes all fields before making the instance, so nested objects are fully restored by the
    // time the outer initWithCoder asks for them. The depth is passed on unchanged because the map
    // belongs to the object's own node; its items are one deeper.
    std::optional<Value> object(int depth, Error* error) {
        std::string name;
        std::uint8_t tag;
        if (!text(name) || !byte(tag) || tag != Map) return fail(error, "bad object");
        auto objectFields = fields(depth, error);
        if (!objectFields) return std::nullopt;
        ObjectPtr instance = ClassRegistry::shared().createInstance(name);
        // A cast from a null pointer gives null, so this one test covers both a missing instance
        // and a class that is not Archivable.
        auto* archivable = dynamic_cast<Archivable*>(instance.get());
        if (!archivable) {
            setError(error, Error::withDescription(kCocoaErrorDomain, kCoderReadCorruptError,
                                                   "cannot decode an object of class " + name));
            return std::nullopt;
        }
        KeyedUnarchiver coder(std::move(*objectFields));
        bool accepted = archivable->initWithCoder(coder);
        // Checked before the return value, so an error given through failWithError refuses the
        // object even if initWithCoder returned true, and its specific reason wins over the
        // general one below.
        if (coder.error()) {
            setError(error, *coder.error());
            return std::nullopt;
        }
        if (!accepted) return fail(error, "an object of class " + name + " refused its archived state");
        return Value(std::move(instance));
    }
};

} // namespace

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(const Value& root, Error* error) {
    Writer writer;
    writer.out.assign(kMagic.begin(), kMagic.end());
    writer.out.push_back(kVersion);
    if (!writer.write(root, 0, error)) return std::nullopt;
    // The checksum covers magic, version and node, and is computed before its own four bytes are
    // appended, low byte first.
    std::uint32_t crc = crc32(writer.out.data(), writer.out.size());
    for (int i = 0; i < 4; ++i) writer.out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    // out is a member of a local, which is not moved implicitly on return; without std::move the
    // whole buffer would be copied.
    return std::move(writer.out);
}

std::optional<Value> KeyedUnarchiver::unarchiveObjectWithData(const Data& data, Error* error) {
    const std::size_t header = kMagic.size() + 1;
    // The smallest archive is 12 bytes: six of magic, one of version, a one-byte node such as Null
    // and four of checksum. The size test must come first, as it keeps memcmp and the later
    // indexing within the data.
    if (data.size() < header + 1 + 4 || std::memcmp(data.data(), kMagic.data(), kMagic.size()) != 0) {
        setError(error, corrupt("not a keyed archive"));
        return std::nullopt;
    }
    // Tested ahead of the checksum, so an archive with another version number is reported as
    // unsupported rather than as damaged.
    if (data[kMagic.size()] != kVersion) {
        setError(error, corrupt("archive version " + std::to_string(data[kMagic.size()]) + " is not supported"));
        return std::nullopt;
    }
    const std::size_t body = data.size() - 4;
    std::uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored |= static_cast<std::uint32_t>(data[body + i]) << (8 * i);
    if (crc32(data.data(), body) != stored) {
        setError(error, corrupt("checksum mismatch"));
        return std::nullopt;
    }
    Reader reader(data.data() + header, body - header);
    auto root = reader.read(0, error);
    if (!root) return std::nullopt;
    // A valid root node followed by more bytes is still refused, so the node has to fill the body
    // exactly.
    if (!reader.atEnd()) {
        setError(error, corrupt("trailing bytes"));
        return std::nullopt;
    }
    return root;
}

// The three numeric getters do not fail: an absent key and a value of another kind both give false
// or 0. Use containsValueForKey to tell a missing key from a stored zero.
bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) const {
    const Value& value = fields_.get(key);
    return value.isNumber() && value.boolValue();
}

std::int64_t KeyedUnarchiver::decodeIntegerForKey(std::string_view key) const {
    const Value& value = fields_.get(key);
    return value.isNumber() ? value.integerValue() : 0;
}

double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) const {
    const Value& value = fields_.get(key);
    return value.isNumber() ? value.doubleValue() : 0;
}

} // namespace platform
