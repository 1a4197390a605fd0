/*
 * Checks text encoders, hashes and small value-to-string helpers against tables of known answers.
 * The encoder tests go both ways: bytes to text, then text back through a decoder that yields an
 * empty optional when the input is malformed. The MD5 test leans on the hex encoder to turn an
 * expected digest into bytes, so a fault in hex decoding shows up there too. The tests build their
 * own inputs and do not depend on running in a given order.
 */
#include "sdk/foundation/DVAHashes.h"
#include "sdk/foundation/DVAValueStrings.h"
#include "sdk/foundation/DVA_ZTKStringEncoding.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using Encoding = DVA_ZTKStringEncoding;

TEST(DVA_ZTKStringEncoding, RFC4648TestVectors) {
    const char* inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
    const char* base64[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
    const char* base32[] = {"", "MY======", "MZXQ====", "MZXW6===", "MZXW6YQ=", "MZXW6YTB", "MZXW6YTBOI======"};
    const char* base32hex[] = {"", "CO======", "CPNG====", "CPNMU===", "CPNMUOG=", "CPNMUOJ1", "CPNMUOJ1E8======"};
    const char* base16[] = {"", "66", "666F", "666F6F", "666F6F62", "666F6F6261", "666F6F626172"};
    // Pairs an encoder with its column of answers. Both Base64 variants share one column because
    // none of these inputs yields a character in which the two alphabets differ.
    struct Table {
        DVA_ZTKStringEncodingPtr encoding;
        const char** expected;
    } tables[] = {
        {Encoding::rfc4648Base64StringEncoding(), base64},
        {Encoding::rfc4648Base64WebsafeStringEncoding(), base64},
        {Encoding::rfc4648Base32StringEncoding(), base32},
        {Encoding::rfc4648Base32HexStringEncoding(), base32hex},
        {Encoding::hexStringEncoding(), base16},
    };
    for (const auto& table : tables) {
        ASSERT_TRUE(table.encoding);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(table.encoding->encodeString(inputs[i]), table.expected[i]) << table.encoding->description();
            EXPECT_EQ(table.encoding->stringByDecoding(table.expected[i]), inputs[i]) << table.expected[i];
        }
    }
}

TEST(DVA_ZTKStringEncoding, WebsafeAlphabetAndBinary) {
    // These 24 bits split into the six-bit groups 62, 63, 63, 62, the two digits for which the
    // websafe alphabet has its own characters.
    platform::Data bytes{0xfb, 0xff, 0xfe};
    EXPECT_EQ(Encoding::rfc4648Base64StringEncoding()->encode(bytes), "+//+");
    EXPECT_EQ(Encoding::rfc4648Base64WebsafeStringEncoding()->encode(bytes), "-__-");
    EXPECT_EQ(Encoding::binaryStringEncoding()->encode({0xa5}), "10100101");
    EXPECT_EQ(Encoding::binaryStringEncoding()->decode("00000001"), (platform::Data{1}));
    // 0xff fills one five-bit group (31, "Z") and leaves 111, which is filled up with zeros to
    // 11100 (28, "W"). No padding follows.
    EXPECT_EQ(Encoding::crockfordBase32StringEncoding()->encode({0xff}), "ZW");
    EXPECT_EQ(Encoding::crockfordBase32StringEncoding()->decode("zw"), (platform::Data{0xff}));
    // Crockford decoding reads the letter O, in either case, as the digit zero.
    EXPECT_EQ(Encoding::crockfordBase32StringEncoding()->decode("oO"), Encoding::crockfordBase32StringEncoding()->decode("00"));
    // rfind with position 0 can match at the start alone, so this is a prefix test; 0x4142 is
    // "AB", the start of the alphabet.
    EXPECT_EQ(Encoding::rfc4648Base64StringEncoding()->description().rfind("<Base64 StringEncoder: {length = 64, bytes = 0x4142", 0), 0u);
    EXPECT_EQ(Encoding::hexStringEncoding()->description().rfind("<Base16 StringEncoder: ", 0), 0u);
}

TEST(DVA_ZTKStringEncoding, Decoding) {
    auto base64 = Encoding::rfc4648Base64StringEncoding();
    auto hex = Encoding::hexStringEncoding();
    struct Case {
        DVA_ZTKStringEncodingPtr encoding;
        const char* text;
        std::optional<std::string> expected;
    };
    // An empty optional stands for a refusal, which differs from the empty string that the last
    // row expects. For the unused bits, "Zm8" carries 18 bits: 16 make "fo" and the last two are
    // 00. In "Zm9" those two are 01, so the text is refused.
    const Case cases[] = {
        {base64, "Zm8=", "fo"},
        {base64, "Zm8", "fo"},        // padding is optional
        {base64, "Zm8===", "fo"},     // and may be longer
        {base64, "Zm9=", std::nullopt},  // unused bits not zero
        {base64, "Zg=g", std::nullopt},  // digit after padding
        {base64, "Zm 8=", std::nullopt}, // a space is unknown
        {base64, "Zm\xc3\xa9", std::nullopt},  // not ASCII
        {base64, "/w==", std::nullopt},  // decodes, but 0xff is not UTF-8
        {hex, "6a6B", "jk"},
        {hex, "6G", std::nullopt},
        {hex, "66=", std::nullopt},  // "=" is no padding of the hex encoder
        {hex, "6", std::nullopt},    // half a byte with bits set
        {hex, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encoding->stringByDecoding(c.text), c.expected) << c.text;
    // Hex digits are read in either case but written in upper case.
    EXPECT_EQ(hex->decode("ff"), hex->decode("FF"));
    EXPECT_EQ(hex->encode({0xab}), "AB");

    auto tolerant = Encoding::rfc4648Base64StringEncoding();
    // Ignored characters are skipped while decoding, so the line break below vanishes and the rest
    // reads as "Zm9vYmFy". Without this setting an unknown character makes decoding fail.
    tolerant->ignoreCharacters(" \n");
    EXPECT_EQ(tolerant->stringByDecoding("Zm9v\nYmFy"), "foobar");
    tolerant->setDoPad(false);
    EXPECT_FALSE(tolerant->doPad());
    EXPECT_EQ(tolerant->encodeString("f"), "Zg");
}

TEST(DVA_ZTKStringEncoding, InvalidAlphabets) {
    // An alphabet needs a power of two of distinct ASCII characters, and at least two of them.
    // Three is no power of two, and one character could carry no bits.
    EXPECT_FALSE(Encoding::stringEncodingWithString("abc"));
    EXPECT_FALSE(Encoding::stringEncodingWithString("a"));
    EXPECT_FALSE(Encoding::stringEncodingWithString(""));
    // Four is a valid length, so it is the repeated "a" that is refused: it would decode to two
    // values.
    EXPECT_FALSE(Encoding::stringEncodingWithString("abca"));
    // This is four bytes long as well; the refusal comes from the two bytes above 127.
    EXPECT_FALSE(Encoding::stringEncodingWithString("ab\xc3\xa9"));
    std::string all256;
    for (int c = 0; c < 256; ++c) all256.push_back(static_cast<char>(c));
    EXPECT_FALSE(Encoding::stringEncodingWithString(all256));
    // The lower half is all ASCII, NUL included, and gives seven bits a character. The ten bytes
    // of the text are 80 bits, so they need 12 characters and leave four zero bits.
    auto ascii128 = Encoding::stringEncodingWithString(all256.substr(0, 128));
    ASSERT_TRUE(ascii128);
    const std::string text = "round trip";
    EXPECT_EQ(ascii128->stringByDecoding(ascii128->encodeString(text)), text);
    auto quaternary = Encoding::stringEncodingWithString("0123");
    ASSERT_TRUE(quaternary);
    // 0x1b is 00 01 10 11, which puts the four digits in order and shows that the high bits are
    // written first.
    EXPECT_EQ(quaternary->encode({0x1b}), "0123");
}

TEST(DVAMD5, RFC1321TestSuite) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, hex] : cases) {
        EXPECT_EQ(dva_MD5String(input), hex) << input;
        // The digest is checked along three paths: from a byte buffer, from a string view, and
        // from the expected hex text decoded to bytes.
        auto digest = dva_MD5Data(platform::Data(input.begin(), input.end()));
        ASSERT_EQ(digest.size(), 16u);
        EXPECT_EQ(digest, dva_MD5Data(std::string_view(input)));
        EXPECT_EQ(Encoding::hexStringEncoding()->decode(hex), digest);
    }
    EXPECT_EQ(dva_base64EncodedString("foobar"), "Zm9vYmFy");
    // The input is the three UTF-8 bytes of the euro sign and a question mark. Four bytes leave
    // one over after the first group, hence the two padding signs.
    EXPECT_EQ(dva_base64EncodedString("\xe2\x82\xac?"), "4oKsPw==");
}

TEST(DVAMurmurHash3, PublishedVectors) {
    struct Case {
        std::string bytes;
        std::uint32_t seed;
        std::uint32_t expected;
    };
    // Explicit lengths keep the zero bytes, at which a plain literal would end. Inputs of one to
    // three bytes go through the tail step alone, without a full block. The seed 0x5082EDEE equals
    // the mixed block of its row, so the two cancel in the exclusive or and the hash is that of
    // four zero bytes with seed 0.
    const Case cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xffffffff, 0x81F16F39},
        {std::string("\xff\xff\xff\xff", 4), 0, 0x76293B50},
        {std::string("\x21\x43\x65\x87", 4), 0, 0xF55B516B},
        {std::string("\x21\x43\x65\x87", 4), 0x5082EDEE, 0x2362F9DE},
        {std::string("\x21\x43\x65", 3), 0, 0x7E4A8634},
        {std::string("\x21\x43", 2), 0, 0xA0F7B07A},
        {std::string("\x21", 1), 0, 0x72661CF4},
        {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
        {std::string("\0\0\0", 3), 0, 0x85F0B427},
        {"Hello, world!", 1234, 0xFAF6CDB3},
        {"The quick brown fox jumps over the lazy dog", 0x9747b28c, 0x2FA826CD},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DVAMurmurHash3(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), c.seed), c.expected)
            << c.bytes << " seed " << c.seed;
    }
}

TEST(DVAValueStrings, FloatsBooleansAndVersions) {
    // The text has at most six decimals, without trailing zeros: 3.14159274 rounds to "3.141593"
    // and 0.0000001 to "0". Zeros before the point must stay, as "10" and "100" show, and negative
    // zero keeps its sign.
    const std::pair<float, const char*> floats[] = {
        {1.5f, "1.5"}, {2.0f, "2"}, {10.0f, "10"}, {0.0f, "0"}, {-0.25f, "-0.25"}, {100.0f, "100"},
        {0.1f, "0.1"}, {1234567.0f, "1234567"}, {0.0000001f, "0"}, {-0.0f, "-0"}, {3.14159274f, "3.141593"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"}, {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& [value, text] : floats) EXPECT_EQ(DVAStringFromFloat(value), text) << value;
    // The largest float has 39 digits before the point, written out without an exponent. The last
    // of them is a zero, which must not be stripped.
    EXPECT_EQ(DVAStringFromFloat(std::numeric_limits<float>::max()).size(), 39u);

    EXPECT_EQ(DVAStringFromBOOL(true), "1");
    EXPECT_EQ(DVAStringFromBOOL(false), "0");

    struct Version {
        // The first three numbers are the version under test, the last three the minimum it must
        // reach.
        int v[6];
        bool atLeast;
    };
    // The first part that differs decides: 7.18.0 passes 7.17.5 although its last part is smaller,
    // and 6.99.99 fails 7.0.0.
    const Version versions[] = {
        {{7, 17, 0, 7, 17, 0}, true}, {{7, 16, 9, 7, 17, 0}, false}, {{8, 0, 0, 7, 17, 0}, true},
        {{7, 17, 1, 7, 17, 2}, false}, {{7, 18, 0, 7, 17, 5}, true}, {{6, 99, 99, 7, 0, 0}, false},
    };
    for (const auto& c : versions) {
        EXPECT_EQ(DVAIsVersionAtLeast(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5]), c.atLeast) << c.v[0] << "." << c.v[1] << "." << c.v[2];
    }
}

TEST(DVAValueStrings, SetObjectForKeyIfNotNil) {
    platform::Dictionary d{{"k", "old"}};
    // A nil value leaves the stored one in place; it neither removes nor overwrites the key.
    DVASetObjectForKeyIfNotNil(d, "k", platform::Value());
    EXPECT_EQ(d.get("k"), platform::Value("old"));
    DVASetObjectForKeyIfNotNil(d, "k", "new");
    // Zero is a value, not nil, so it is stored.
    DVASetObjectForKeyIfNotNil(d, "n", 0);
    EXPECT_EQ(d, (platform::Dictionary{{"k", "new"}, {"n", 0}}));
}
