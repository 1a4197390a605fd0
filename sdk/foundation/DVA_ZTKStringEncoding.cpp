/*
 * Converts bytes to text and back, with each character of a power-of-two alphabet standing for a
 * fixed number of bits. stringEncodingWithString checks the alphabet and builds a forward table
 * for encode and a 128-entry reverse table for decode, in which negative entries mark unknown,
 * padding and ignored characters. The named factories pass it fixed alphabets, and some then add
 * synonyms or padding. encode and decode move the bits through a small integer buffer and change
 * no member, so configuration has to come first.
 */
#include "sdk/foundation/DVA_ZTKStringEncoding.h"

#include "platform/foundation/Text.h"

#include <numeric>

namespace {

// Guards the reverse table, which has 128 entries: a byte above 127 would index past its end.
// Reading as unsigned char matters because a plain char may be negative.
bool isASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c > 127) return false;
    }
    return true;
}

// The pointer is used unchecked, so callers pass only alphabets that stringEncodingWithString
// accepts.
DVA_ZTKStringEncodingPtr withPadding(DVA_ZTKStringEncodingPtr encoding) {
    encoding->setPaddingChar('=');
    encoding->setDoPad(true);
    return encoding;
}

} // namespace

DVA_ZTKStringEncodingPtr DVA_ZTKStringEncoding::stringEncodingWithString(std::string_view alphabet) {
    if (!isASCII(alphabet)) return nullptr;
    std::size_t length = alphabet.size();
    // A power of two shares no bit with the number below it: 32 & 31 is 0, while 33 & 32 is 32.
    if (length < 2 || length > 128 || (length & (length - 1)) != 0) return nullptr;
    auto encoding = std::shared_ptr<DVA_ZTKStringEncoding>(new DVA_ZTKStringEncoding());
    encoding->charMapData_ = std::string(alphabet);
    encoding->reverseCharMap_.fill(kUnknown);
    for (std::size_t i = 0; i < length; ++i) {
        auto& slot = encoding->reverseCharMap_[static_cast<unsigned char>(alphabet[i])];
        // A repeated character would stand for two values and could not be decoded; the half-built
        // encoder is dropped.
        if (slot != kUnknown) return nullptr;
        slot = static_cast<std::int32_t>(i);
    }
    while ((1u << encoding->shift_) < length) ++encoding->shift_;
    encoding->mask_ = (1 << encoding->shift_) - 1;
    // The characters in the smallest group that fills whole bytes: for 32 characters shift_ is 5
    // and lcm(8, 5) / 5 is 8, for 64 it is 6 and 24 / 6 is 4.
    encoding->padLen_ = std::lcm(8, encoding->shift_) / encoding->shift_;
    return encoding;
}

DVA_ZTKStringEncodingPtr DVA_ZTKStringEncoding::binaryStringEncoding() { return stringEncodingWithString("01"); }

DVA_ZTKStringEncodingPtr DVA_ZTKStringEncoding::hexStringEncoding() {
    auto encoding = stringEncodingWithString("0123456789ABCDEF");
    encoding->addDecodeSynonyms("AaBbCcDdEeFf");
    return encoding;
}

DVA_ZTKStringEncodingPtr DVA_ZTKStringEncoding::rfc4648Base32StringEncoding() {
    return withPadding(stringEncodingWithString("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"));
}

DVA_ZTKStringEncodingPtr DVA_ZTKStringEncoding::rfc4648Base32HexStringEncoding() {
    return withPadding(stringEncodingWithString("0123456789ABCDEFGHIJKLMNOPQRSTUV"));
}

DVA_ZTKStringEncodingPtr DVA_ZTKStringEncoding::crockfordBase32StringEncoding() {
    auto encoding = stringEncodingWithString("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
    // Here o and O decode as 0, and i, I, l and L as 1. U is in neither string, so it stays
    // unknown and makes decode fail.
    encoding->addDecodeSynonyms("0oO1iIlLAaBbCcDdEeFfGgHhJjKkMmNnPpQqRrSsTtVvWwXxYyZz");
    return encoding;
}

DVA_ZTKStringEncodingPtr DVA_ZTKStringEncoding::rfc4648Base64StringEncoding() {
    return withPadding(stringEncodingWithString("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"));
}

DVA_ZTKStringEncodingPtr DVA_ZTKStringEncoding::rfc4648Base64WebsafeStringEncoding() {
    return withPadding(stringEncodingWithString("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
}

void DVA_ZTKStringEncoding::addDecodeSynonyms(std::string_view synonyms) {
    // Characters ahead of the first one with an entry stay unknown. Padding and ignored entries
    // count as entries too, and are passed on in the same way.
    std::int32_t running = kUnknown;
    for (char c : synonyms) {
        if (!isConfigurable(c)) continue;
        auto& slot = reverseCharMap_[static_cast<unsigned char>(c)];
        if (slot == kUnknown) {
            slot = running;
        } else {
            running = slot;
        }
    }
}

void DVA_ZTKStringEncoding::ignoreCharacters(std::string_view characters) {
    for (char c : characters) {
        if (isConfigurable(c)) reverseCharMap_[static_cast<unsigned char>(c)] = kIgnored;
    }
}

void DVA_ZTKStringEncoding::setPaddingChar(char c) {
    if (!isConfigurable(c)) return;
    paddingChar_ = c;
    reverseCharMap_[static_cast<unsigned char>(c)] = kPadding;
}

std::string DVA_ZTKStringEncoding::encode(const platform::Data& data) const {
    if (data.empty() || shift_ == 0) return {};
    // Rounds up to whole characters: one byte at 5 bits gives (8 + 4) / 5 = 2, which padding then
    // raises to 8.
    std::size_t length = (data.size() * 8 + static_cast<std::size_t>(shift_) - 1) / static_cast<std::size_t>(shift_);
    std::size_t padded = length;
    if (doPad_) padded = (length + padLen_ - 1) / padLen_ * padLen_;
    std::string out;
    out.reserve(padded);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t byte : data) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= shift_) {
            bits -= shift_;
            out.push_back(charMapData_[(buffer >> bits) & static_cast<std::uint32_t>(mask_)]);
        }
        // Drops the bits already written. At most 6 remain, so the next byte always fits in the
        // buffer.
        buffer &= (1u << bits) - 1;
    }
    // Fills the last character with zero bits on the right. In Base64 the byte 0x4D gives 010011
    // (T) and leaves 01, which becomes 010000 (Q); padding makes it "TQ==".
    if (bits > 0) out.push_back(charMapData_[(buffer << (shift_ - bits)) & static_cast<std::uint32_t>(mask_)]);
    out.resize(padded, paddingChar_);
    return out;
}

std::string DVA_ZTKStringEncoding::encodeString(std::string_view string) const {
    return encode(platform::Data(string.begin(), string.end()));
}

std::optional<platform::Data> DVA_ZTKStringEncoding::decode(std::string_view text) const {
    if (!isASCII(text) || shift_ == 0) return std::nullopt;
    platform::Data out;
    out.reserve(text.size() * static_cast<std::size_t>(shift_) / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    bool paddingSeen = false;
    for (char c : text) {
        std::int32_t value = reverseCharMap_[static_cast<unsigned char>(c)];
        if (value == kIgnored) continue;
        // Padding is not counted, so "TQ" and "TQ==" decode to the same byte.
        if (value == kPadding) {
            paddingSeen = true;
            continue;
        }
        if (value == kUnknown || paddingSeen) return std::nullopt;
        buffer = (buffer << shift_) | static_cast<std::uint32_t>(value);
        bits += shift_;
        // One test is enough: at most 7 bits wait here and a character adds at most 7, so no
        // second byte can be complete.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    if (buffer != 0) return std::nullopt;  // a non-canonical last character
    return out;
}

std::optional<std::string> DVA_ZTKStringEncoding::stringByDecoding(std::string_view text) const {
    auto data = decode(text);
    if (!data) return std::nullopt;
    std::string decoded(data->begin(), data->end());
    if (!platform::isValidUTF8(decoded)) return std::nullopt;
    return decoded;
}

std::string DVA_ZTKStringEncoding::description() const {
    return "<Base" + std::to_string(charMapData_.size()) + " StringEncoder: " +
           platform::Value(platform::Data(charMapData_.begin(), charMapData_.end())).description() + ">";
}
