/*
 * Checks MD5 and Base64 against fixed vectors, and random numbers and UUIDs by their properties.
 * Random::ScopedSource swaps the byte source for as long as the scope object lives, which lets the
 * tests predict exact numbers and count the draws. When the scope ends, the system source is back.
 */
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/UUID.h"

#include <gtest/gtest.h>
#include <cstring>
#include <set>

using namespace platform;

TEST(Crypto, MD5MatchesRFC1321) {
    // MD5 works in blocks of 64 bytes and appends an 8-byte length. The 62-character text leaves
    // no room for that length in its first block, and the 80-character text fills more than one
    // block by itself.
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto [text, hex] : cases) EXPECT_EQ(md5Hex(text), hex) << text;
    EXPECT_EQ(md5(Data{'a', 'b', 'c'}), md5("abc"));
    EXPECT_EQ(md5("abc").size(), 16u);
}

TEST(Crypto, Base64MatchesRFC4648) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(std::string_view(plain)), encoded);
        // Padding is optional on both sides: "Zg==" becomes "Zg" and must still decode to "f".
        std::string unpadded(encoded);
        while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
        EXPECT_EQ(base64Encode(std::string_view(plain), Base64Alphabet::Standard, false), unpadded);
        Data bytes(plain, plain + std::strlen(plain));
        EXPECT_EQ(base64Decode(encoded), bytes) << encoded;
        EXPECT_EQ(base64Decode(unpadded), bytes) << unpadded;
    }
    // These 24 bits split into the 6-bit groups 62, 63, 62, 63, the two values for which the
    // alphabets differ.
    Data high{0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64Encode(high), "+/+/");
    EXPECT_EQ(base64Encode(high, Base64Alphabet::WebSafe), "-_-_");
    EXPECT_EQ(base64Decode("-_-_", Base64Alphabet::WebSafe), high);
    EXPECT_EQ(base64Decode("-_-_"), std::nullopt);
    EXPECT_EQ(base64Decode("+/+/", Base64Alphabet::WebSafe), std::nullopt);
}

TEST(Crypto, Base64RefusesMalformedText) {
    // "Z" carries only 6 bits, too few for a byte. The others have a wrong amount of padding, text
    // around the padding, or a foreign character.
    for (const char* text : {"Z", "Zg=", "Zg===", "Z===", "=Zg=", "Zg==Zg==", "Zm9v\n", "Zm 9v", "Zm9v!"})
        EXPECT_EQ(base64Decode(text), std::nullopt) << text;
    // The third argument lets the decoder pass over the line break refused above.
    EXPECT_EQ(base64Decode("Zm9v\nYmFy", Base64Alphabet::Standard, true), (Data{'f', 'o', 'o', 'b', 'a', 'r'}));
}

TEST(Random, UsesTheInjectedSource) {
    std::uint8_t next = 0;
    {
        Random::ScopedSource scope([&](std::uint8_t* bytes, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) bytes[i] = next++;
        });
        // The source delivers 0, 1, 2, 3, read as a little-endian number.
        EXPECT_EQ(Random::next32(), 0x03020100u);
        std::uint8_t buffer[3];
        Random::fill(buffer, sizeof buffer);
        // next32() used up 0 to 3, so the buffer gets 4, 5 and 6.
        EXPECT_EQ(buffer[2], 6);
        // The next four bytes are 7 to 10, which make 168364039 and leave 39.
        EXPECT_EQ(Random::uniform(1000), 0x0A090807u % 1000);
        EXPECT_EQ(Random::uniform(1), 0u);
        // Zero needs its own case, since a remainder by zero is undefined.
        EXPECT_EQ(Random::uniform(0), 0u);
    }
    // The system source again: values vary.
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 20; ++i) seen.insert(Random::next32());
    EXPECT_GT(seen.size(), 15u);
}

TEST(Random, UniformRejectsBiasedValues) {
    // With bound 2^32 - 3, values below 3 must be drawn again.
    std::uint32_t values[] = {0, 2, 7};
    std::size_t index = 0;
    Random::ScopedSource scope([&](std::uint8_t* bytes, std::size_t count) {
        // Relies on draws of at most four bytes; a larger count would copy from beyond v.
        std::uint32_t v = values[index++];
        std::memcpy(bytes, &v, count);
    });
    // 2^32 leaves 3 when divided by the bound, so 0, 1 and 2 would otherwise turn up twice as
    // often as the rest. Here 0 and 2 are thrown away and 7 is kept, after three draws.
    EXPECT_EQ(Random::uniform(4294967293u), 7u);
    EXPECT_EQ(index, 3u);
}

TEST(UUID, RandomAndTextForm) {
    UUID a, b;
    EXPECT_NE(a, b);
    std::string text = a.uuidString();
    ASSERT_EQ(text.size(), 36u);
    // Index 14 holds the version digit, and index 19 the variant, whose top bits 10 allow only 8,
    // 9, A or B.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(UUID::fromString(text), a);
    auto parsed = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    // Lower-case input is accepted, but the text form is upper case.
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC+0C247A3E6E5F"})
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
}
