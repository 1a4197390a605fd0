#pragma once
// Value: the property-list-like value tree the platform passes around
// (null, boolean, integer, real, string, data, date, array, ordered
// dictionary, or a reference to an Object), with the platform's coercions.
#include "platform/runtime/Object.h"

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// A point in time, seconds since 1970-01-01 00:00:00 UTC.
struct Date {
    double secondsSince1970 = 0;
    auto operator<=>(const Date&) const = default;
};

using Data = std::vector<std::uint8_t>;

class Value;
using Array = std::vector<Value>;

class Dictionary;

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : storage_(b) {}
    Value(int i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : storage_(static_cast<std::int64_t>(i)) {}
    Value(double d) : storage_(d) {}
    Value(float f) : storage_(static_cast<double>(f)) {}
    Value(const char* s) : storage_(std::string(s ? s : "")) {}
    Value(std::string s) : storage_(std::move(s)) {}
    Value(std::string_view s) : storage_(std::string(s)) {}
    Value(platform::Data d) : storage_(std::move(d)) {}
    Value(platform::Date d) : storage_(d) {}
    Value(platform::Array a);
    Value(platform::Dictionary d);
    Value(ObjectPtr o);
    template <typename T, typename = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> o) : Value(std::static_pointer_cast<Object>(std::move(o))) {}

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    // A number in the platform's sense: booleans, integers and reals.
    bool isNumber() const { return isBool() || isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isObject() const { return type() == Type::Object; }

    // Typed access: nullptr when the value is of another type.
    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    const platform::Data* asData() const { return std::get_if<platform::Data>(&storage_); }
    const platform::Date* asDate() const { return std::get_if<platform::Date>(&storage_); }
    const platform::Array* asArray() const;
    platform::Array* asArray();
    const platform::Dictionary* asDictionary() const;
    platform::Dictionary* asDictionary();
    ObjectPtr asObject() const;
    template <typename T> std::shared_ptr<T> asObjectOf() const { return std::dynamic_pointer_cast<T>(asObject()); }

    // The platform's readings of numbers and strings. Other types read as
    // NO / 0; stringValue of a container, date or data is its description.
    bool boolValue() const;
    std::int64_t integerValue() const;
    int intValue() const;
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    std::string stringValue() const;
    std::string description() const;

    // Dictionary look-up; a null Value when this is not a dictionary or the key is absent.
    const Value& operator[](std::string_view key) const;
    // Array index; a null Value when out of range or not an array.
    const Value& operator[](std::size_t index) const;

    // Deep equality; numbers compare by value across bool/integer/real like
    // the platform's number equality; objects by isEqual.
    bool operator==(const Value& other) const;

    static const Value& null();

private:
    using ArrayRef = std::shared_ptr<platform::Array>;
    using DictionaryRef = std::shared_ptr<platform::Dictionary>;
    // Containers are held by shared pointer and copied on write, so copies of
    // big trees stay cheap.
    std::variant<std::monostate, bool, std::int64_t, double, std::string, platform::Data, platform::Date, ArrayRef,
                 DictionaryRef, ObjectPtr>
        storage_;
};

// A dictionary with string keys that keeps insertion order.
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    // The value for a key, or nullptr when absent.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The value for a key, or a null Value when absent.
    const Value& get(std::string_view key) const;

    // Sets a value; an existing key keeps its position.
    void set(std::string key, Value value);
    // Inserts a null value when absent, like std::map.
    Value& operator[](const std::string& key);
    bool remove(std::string_view key);
    void clear() { entries_.clear(); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<std::string> keys() const;

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

    // Equal when they hold the same keys with equal values, in any order.
    bool operator==(const Dictionary& other) const;

private:
    std::vector<Entry> entries_;
};

inline Value::Value(platform::Array a) : storage_(std::make_shared<platform::Array>(std::move(a))) {}
inline Value::Value(platform::Dictionary d) : storage_(std::make_shared<platform::Dictionary>(std::move(d))) {}

// The platform's string readings, usable without building a Value.
bool stringBoolValue(std::string_view text);
std::int64_t stringIntegerValue(std::string_view text);
double stringDoubleValue(std::string_view text);
// A real number in the shortest form that reads back to the same value ("0.1", "1", "1e+20").
std::string shortestNumberString(double value);

} // namespace platform
