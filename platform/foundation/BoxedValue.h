#pragma once
// BoxedValue: a plain value (a structure's bytes) kept in an object together
// with its type encoding, so it can travel in arrays and dictionaries. The
// bytes are copied in and out unchanged; readers compare the encoding before
// they trust the bytes. Immutable; any thread.
#include "platform/runtime/Object.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace platform {

class BoxedValue : public Object {
public:
    static std::shared_ptr<BoxedValue> create(const void* bytes, std::size_t size, std::string objCType);
    template <typename T> static std::shared_ptr<BoxedValue> with(const T& value, std::string objCType) {
        static_assert(std::is_trivially_copyable_v<T>);
        return create(&value, sizeof value, std::move(objCType));
    }

    const std::string& objCType() const { return objCType_; }
    std::size_t size() const { return bytes_.size(); }
    // Copies the bytes out when exactly `size` bytes are held; false otherwise.
    bool getValue(void* out, std::size_t size) const;

    std::string className() const override { return "NSValue"; }
    std::string description() const override;

private:
    BoxedValue(const void* bytes, std::size_t size, std::string objCType);
    std::vector<unsigned char> bytes_;
    std::string objCType_;
};

} // namespace platform
