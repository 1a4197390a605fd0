#include "platform/foundation/Crypto.h"

#include <array>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace platform {

namespace {

// The TLS library frees its locks and tables at exit in a handler of its own,
// while threads of the process (a serial queue hashing a resource, a
// connection's thread) may still use them: a use after free at every exit
// that meets such a thread. Its state is kept for the life of the process
// instead; this has to be the library's first set-up, so it runs before the
// program's static initialisers (the HTTP library's among them).
[[gnu::constructor(101)]] void keepTheTLSLibraryUntilTheProcessEnds() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

Data digest(const void* bytes, std::size_t size) {
    Data out(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes, size) != 1 ||
        EVP_DigestFinal_ex(context.get(), out.data(), &length) != 1)
        return {};
    out.resize(length);
    return out;
}

const char* alphabetOf(Base64Alphabet alphabet) {
    return alphabet == Base64Alphabet::Standard
               ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

std::string encode(const std::uint8_t* bytes, std::size_t size, Base64Alphabet alphabet, bool padding) {
    const char* digits = alphabetOf(alphabet);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += digits[(n >> 6) & 63];
        out += digits[n & 63];
    }
    std::size_t rest = size - i;
    if (rest > 0) {
        std::uint32_t n = bytes[i] << 16;
        if (rest == 2) n |= bytes[i + 1] << 8;
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        if (rest == 2) out += digits[(n >> 6) & 63];
        if (padding) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

} // namespace

Data md5(const Data& bytes) { return digest(bytes.data(), bytes.size()); }
Data md5(std::string_view bytes) { return digest(bytes.data(), bytes.size()); }

std::string hexString(const Data& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string md5Hex(std::string_view bytes) { return hexString(md5(bytes)); }

std::string base64Encode(const Data& bytes, Base64Alphabet alphabet, bool padding) {
    return encode(bytes.data(), bytes.size(), alphabet, padding);
}

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet, bool padding) {
    return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), alphabet, padding);
}

std::optional<Data> base64Decode(std::string_view text, Base64Alphabet alphabet, bool ignoreUnknownCharacters) {
    std::array<int, 256> values;
    values.fill(-1);
    const char* digits = alphabetOf(alphabet);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(digits[i])] = i;

    Data out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    std::size_t count = 0;    // digits read
    std::size_t padding = 0;  // "=" read
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        int value = values[static_cast<unsigned char>(c)];
        if (value < 0) {
            if (ignoreUnknownCharacters) continue;
            return std::nullopt;
        }
        if (padding > 0) return std::nullopt;  // a digit after padding
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        if (++count % 4 == 0) {
            out.push_back(static_cast<std::uint8_t>(accumulator >> 16));
            out.push_back(static_cast<std::uint8_t>(accumulator >> 8));
            out.push_back(static_cast<std::uint8_t>(accumulator));
            accumulator = 0;
        }
    }
    std::size_t rest = count % 4;
    if (rest == 1) return std::nullopt;
    if (padding > 0 && (rest == 0 || padding != 4 - rest)) return std::nullopt;
    if (rest == 2) {
        out.push_back(static_cast<std::uint8_t>(accumulator >> 4));
    } else if (rest == 3) {
        out.push_back(static_cast<std::uint8_t>(accumulator >> 10));
        out.push_back(static_cast<std::uint8_t>(accumulator >> 2));
    }
    return out;
}

} // namespace platform
