#pragma once
// DVA_ZTKStringEncoding: a radix encoder driven by an alphabet of 2, 4, 8, …
// or 128 ASCII characters (binary, hex, Base32, Base64 and their variants).
// A configured encoder is read-only while it encodes and decodes and may be
// shared between threads; configure it before sharing.
#include "platform/foundation/Value.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class DVA_ZTKStringEncoding;
using DVA_ZTKStringEncodingPtr = std::shared_ptr<DVA_ZTKStringEncoding>;

class DVA_ZTKStringEncoding : public platform::Object {
public:
    // nullptr for an alphabet that is not pure ASCII, whose length is not a
    // power of two from 2 to 128, or that repeats a character.
    static DVA_ZTKStringEncodingPtr stringEncodingWithString(std::string_view alphabet);

    static DVA_ZTKStringEncodingPtr binaryStringEncoding();
    static DVA_ZTKStringEncodingPtr hexStringEncoding();
    static DVA_ZTKStringEncodingPtr rfc4648Base32StringEncoding();
    static DVA_ZTKStringEncodingPtr rfc4648Base32HexStringEncoding();
    static DVA_ZTKStringEncodingPtr crockfordBase32StringEncoding();
    static DVA_ZTKStringEncodingPtr rfc4648Base64StringEncoding();
    static DVA_ZTKStringEncodingPtr rfc4648Base64WebsafeStringEncoding();

    // Each character without a value takes the value of the last character
    // before it that has one ("AaBb": "a" decodes as "A", "b" as "B").
    void addDecodeSynonyms(std::string_view synonyms);
    // Characters skipped when decoding.
    void ignoreCharacters(std::string_view characters);
    void setPaddingChar(char c);
    void setDoPad(bool doPad) { doPad_ = doPad; }
    bool doPad() const { return doPad_; }

    std::string encode(const platform::Data& data) const;
    // Encodes the string's UTF-8 bytes.
    std::string encodeString(std::string_view string) const;
    // nullopt for text that is not ASCII, holds an unknown character, a digit
    // after padding, or ends in a character with non-zero unused bits.
    std::optional<platform::Data> decode(std::string_view text) const;
    // The decoded bytes as UTF-8 text; nullopt when decoding fails or they are not UTF-8.
    std::optional<std::string> stringByDecoding(std::string_view text) const;

    std::string description() const override;

private:
    DVA_ZTKStringEncoding() = default;  // use stringEncodingWithString()

    static constexpr int kUnknown = -1, kPadding = -2, kIgnored = -3;
    static bool isConfigurable(char c) { return c > 0; }  // ASCII 1 to 127

    std::string charMapData_;
    std::array<std::int32_t, 128> reverseCharMap_{};
    int shift_ = 0;
    int mask_ = 0;
    bool doPad_ = false;
    char paddingChar_ = '\0';
    int padLen_ = 0;
};
