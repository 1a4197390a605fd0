#pragma once
// Keyed archives: a binary form of a Value tree that may also hold objects of
// registered archivable classes. An object is written as its class name and
// the keyed fields its encodeWithCoder gives; it is read back by making an
// instance through the ClassRegistry and handing it the fields in
// initWithCoder. Only registered classes that are Archivable are ever made.
//
// The form: the magic "KSTARC", a version byte, one tagged node, and a
// CRC-32 of all that precedes it. An archive that is damaged, truncated,
// names an unknown class or is refused by a class's initWithCoder restores
// nothing: nullopt and an Error.
#include "platform/foundation/Error.h"

#include <optional>
#include <string_view>

namespace platform {

inline constexpr int kCoderReadCorruptError = 4864;
inline constexpr int kCoderValueNotFoundError = 4865;
inline constexpr int kCoderInvalidValueError = 4866;

class KeyedArchiver;
class KeyedUnarchiver;

// Implemented by Object subclasses that can be archived. The class must be
// registered (ClassRegistration) with a factory under its className().
class Archivable {
public:
    virtual ~Archivable() = default;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
    // Fills a fresh instance from the coder; false (or coder.failWithError)
    // refuses the archive as a whole.
    virtual bool initWithCoder(KeyedUnarchiver& coder) = 0;
};

class KeyedArchiver {
public:
    // The archive of `root`; nullopt and *error when it holds an object that
    // is not archivable or not registered, or a cycle of objects.
    static std::optional<Data> archivedDataWithRootObject(const Value& root, Error* error = nullptr);

    void encodeObjectForKey(const Value& value, std::string_view key) { fields_.set(std::string(key), value); }
    void encodeBoolForKey(bool value, std::string_view key) { encodeObjectForKey(Value(value), key); }
    void encodeIntegerForKey(std::int64_t value, std::string_view key) { encodeObjectForKey(Value(value), key); }
    void encodeDoubleForKey(double value, std::string_view key) { encodeObjectForKey(Value(value), key); }

    const Dictionary& fields() const { return fields_; }

private:
    Dictionary fields_;
};

class KeyedUnarchiver {
public:
    // The root value of an archive; nullopt and *error when it cannot be read whole.
    static std::optional<Value> unarchiveObjectWithData(const Data& data, Error* error = nullptr);

    explicit KeyedUnarchiver(Dictionary fields) : fields_(std::move(fields)) {}

    bool containsValueForKey(std::string_view key) const { return fields_.contains(key); }
    // The decoded value (objects already restored); null when absent.
    const Value& decodeObjectForKey(std::string_view key) const { return fields_.get(key); }
    // Numbers only; anything else NO / 0.
    bool decodeBoolForKey(std::string_view key) const;
    std::int64_t decodeIntegerForKey(std::string_view key) const;
    double decodeDoubleForKey(std::string_view key) const;

    // Refuses the archive with this error.
    void failWithError(Error error) { error_ = std::move(error); }
    const std::optional<Error>& error() const { return error_; }

private:
    Dictionary fields_;
    std::optional<Error> error_;
};

} // namespace platform
