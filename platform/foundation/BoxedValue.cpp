/*
 * Copies a caller's bytes into an immutable object and hands them back only to a caller that asks
 * for exactly the stored size.
 */
#include "platform/foundation/BoxedValue.h"

namespace platform {

BoxedValue::BoxedValue(const void* bytes, std::size_t size, std::string objCType)
    : bytes_(static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + size),
      objCType_(std::move(objCType)) {}

std::shared_ptr<BoxedValue> BoxedValue::create(const void* bytes, std::size_t size, std::string objCType) {
    // A null pointer gives an empty box whatever size was passed, so the constructor never reads
    // through null.
    if (!bytes) size = 0;
    return std::shared_ptr<BoxedValue>(new BoxedValue(bytes, size, std::move(objCType)));
}

bool BoxedValue::getValue(void* out, std::size_t size) const {
    if (!out || size != bytes_.size()) return false;
    if (size) std::memcpy(out, bytes_.data(), size);
    return true;
}

std::string BoxedValue::description() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "<";
    for (unsigned char byte : bytes_) {
        // High nibble first: 0x3f becomes "3f".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text + ">";
}

} // namespace platform
