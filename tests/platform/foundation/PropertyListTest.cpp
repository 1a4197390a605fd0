/*
 * Checks that plistWrite and plistParse undo each other for XML and binary property lists, and
 * that both report an error for what they refuse. The XML tests use roundTrip or literal documents
 * and call plistWrite without a format. For the binary reader, small builders assemble files byte
 * by byte: binaryPlist lays out objects, an offset table and a trailer, and doublingChain and
 * fanOfText use it to make compact files whose shared references unfold into huge trees. The same
 * builders supply small cases that have to read correctly and large ones that have to fail.
 */
#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/PropertyList.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// Takes the length from the iterators, so zero bytes in the data don't cut the text short.
std::string text(const Data& data) { return std::string(data.begin(), data.end()); }

// Both steps use EXPECT, which lets the test go on, so a failed step returns a null Value instead
// of dereferencing an empty result. The caller's comparison then fails as well.
Value roundTrip(const Value& value) {
    Error error;
    auto written = plistWrite(value, &error);
    EXPECT_TRUE(written) << error.description();
    if (!written) return Value();
    auto read = plistParse(*written, &error);
    EXPECT_TRUE(read) << error.description() << "\n" << text(*written);
    return read ? *read : Value();
}

} // namespace

TEST(PropertyList, RoundTripsEveryKindNested) {
    // The fraction .25 is exact in binary, which is why the date can later be compared with
    // EXPECT_EQ.
    Dictionary inner{{"when", Date{1700000000.25}}, {"bytes", Data{0, 1, 2, 0xfe, 0xff}}, {"empty", Data{}}};
    // The values sit at the edges of what text can carry. An XML reader turns a bare carriage
    // return into a line feed, so the writer has to escape it; 0.1 and 5e-324 come back equal only
    // if enough digits are written. The smallest 64-bit integer is spelled as a subtraction
    // because its magnitude doesn't fit a long long literal.
    Value tree = Dictionary{
        {"string", "h\u00e9llo <&> \"quoted\" 'single'\r\n\ttabbed  "},
        {"empty string", ""},
        {"integer", -9223372036854775807LL - 1},
        {"big", 9223372036854775807LL},
        {"real", 0.1},
        {"tiny", 5e-324},
        {"true", true},
        {"false", false},
        {"date", Date{-1234567.5}},
        {"whole date", Date{0}},
        {"array", Array{1, "two", Array{}, Dictionary{}, inner}},
        {"nested", Dictionary{{"deeper", Dictionary{{"deepest", Array{Array{Array{3}}}}}}}},
        {"", "empty key"},
    };
    Value back = roundTrip(tree);
    EXPECT_EQ(back, tree);
    // Types survive: an integer stays an integer, a real a real, a bool a bool.
    EXPECT_TRUE(back["integer"].isInteger());
    EXPECT_TRUE(back["real"].isReal());
    EXPECT_TRUE(back["true"].isBool());
    // Index 4 is the fifth array element, inner, so this also follows a date through an array and
    // a dictionary.
    EXPECT_EQ(back["array"][4]["when"].asDate()->secondsSince1970, 1700000000.25);
    // Key order is kept.
    EXPECT_EQ(back.asDictionary()->keys(), tree.asDictionary()->keys());
}

TEST(PropertyList, SpecialRealsAndTopLevelScalars) {
    // NaN is unequal to itself, so isnan has to stand in for EXPECT_EQ here.
    EXPECT_TRUE(std::isnan(roundTrip(std::nan("")).doubleValue()));
    EXPECT_EQ(roundTrip(HUGE_VAL).doubleValue(), HUGE_VAL);
    EXPECT_EQ(roundTrip(-HUGE_VAL).doubleValue(), -HUGE_VAL);
    EXPECT_EQ(roundTrip("just a string"), Value("just a string"));
    EXPECT_EQ(roundTrip(Array{}), Value(Array{}));
}

TEST(PropertyList, WritesTheUsualXMLForm) {
    // The expected text can be worked out by hand: 86400 seconds is one day after the epoch, hence
    // 1970-01-02, and the two bytes of "hi" encode to aGk= in Base64.
    auto written = plistWrite(Dictionary{{"a", 1}, {"d", Date{86400}}, {"b", Data{'h', 'i'}}, {"t", true}});
    ASSERT_TRUE(written);
    const std::string xml = text(*written);
    // The checks look for fragments, not the whole document, so indentation and line breaks can
    // change without breaking the test.
    EXPECT_NE(xml.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<key>a</key>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<integer>1</integer>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<date>1970-01-02T00:00:00Z</date>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<data>aGk=</data>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<true/>"), std::string::npos) << xml;
}

TEST(PropertyList, ReadsFilesWrittenElsewhere) {
    // Legal spellings that a reader has to accept although they need extra care: a comment between
    // entries, spaces around a hexadecimal integer, an exponent, Base64 split over lines, a
    // character reference next to a CDATA section, and an empty element for a string.
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//X//DTD PLIST 1.0//EN" "http://example.invalid/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <!-- a comment -->
    <key>itemId</key>      <integer> 0x1F </integer>
    <key>price</key>       <real>-1.5e2</real>
    <key>purchaseDate</key><date>2024-02-29T12:30:45Z</date>
    <key>art</key>         <data>
        AAEC
        /w==
    </data>
    <key>entity</key>      <string>a&amp;b&#13;<![CDATA[<raw>]]></string>
    <key>empty</key>       <string/>
    <key>flag</key>        <false/>
</dict>
</plist>)";
    Error error;
    auto value = plistParse(std::string_view(xml), &error);
    ASSERT_TRUE(value) << error.description();
    EXPECT_EQ((*value)["itemId"], Value(31));
    EXPECT_EQ((*value)["price"], Value(-150.0));
    // 29 February exists because 2024 is a leap year. Its midnight is 1709164800, and 12:30:45
    // adds 45045 seconds.
    EXPECT_EQ((*value)["purchaseDate"], Value(Date{1709209845}));
    // The line break and indentation inside the element are skipped: AAEC gives 0, 1, 2 and /w==
    // gives 0xff.
    EXPECT_EQ((*value)["art"], Value(Data{0, 1, 2, 0xff}));
    // The reference &#13; has to survive as a real carriage return, and the CDATA part keeps its
    // angle brackets as text.
    EXPECT_EQ((*value)["entity"], Value("a&b\r<raw>"));
    EXPECT_EQ((*value)["empty"], Value(""));
    EXPECT_EQ((*value)["flag"], Value(false));
}

TEST(PropertyList, MalformedInputIsAnErrorNeverACrash) {
    const char* cases[] = {
        "",
        "not xml at all",
        "<plist><dict><key>a</key></dict></plist>",                  // key without value
        "<plist><dict><string>a</string><true/></dict></plist>",     // value where a key belongs
        "<plist><integer>12abc</integer></plist>",
        "<plist><integer>99999999999999999999</integer></plist>",    // out of range
        "<plist><real>1.2.3</real></plist>",
        "<plist><date>2024-02-30T00:00:00Z</date></plist>",
        "<plist><date>yesterday</date></plist>",
        "<plist><data>!!!!</data></plist>",
        "<plist><data>QQ=Q</data></plist>",
        "<plist><true>yes</true></plist>",
        "<plist><string><b>bold</b></string></plist>",
        "<plist><set/></plist>",
        "<plist><true/><false/></plist>",
        "<plist></plist>",
        "<plist><dict><key>a</key><string>unterminated</dict></plist>",
        "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><plist><string>&e;</string></plist>",
    };
    // An input that fails has to carry both the corrupt-data code and the Cocoa domain. One that
    // parses is held just to the check on its string value.
    for (const char* input : cases) {
        Error error;
        auto value = plistParse(std::string_view(input), &error);
        if (value) {
            // An external entity must never be expanded from the file system.
            EXPECT_EQ(value->stringValue().find("root:"), std::string::npos) << input;
            continue;
        }
        EXPECT_EQ(error.code, kPropertyListReadCorruptError) << input;
        EXPECT_EQ(error.domain, "NSCocoaErrorDomain") << input;
    }
    std::string deep;
    // None of these arrays is closed, so the input is malformed at any depth. The call still has
    // to return and not exhaust the stack on the way down.
    for (int i = 0; i < 5000; ++i) deep += "<array>";
    EXPECT_FALSE(plistParse(deep));
}

TEST(PropertyList, ValuesAPropertyListCannotCarryAreRefused) {
    struct Thing : Object {};
    // Covers a bad value at the top, inside an array, two dictionaries down and in a key, so
    // validation has to recurse and look at keys too. XML 1.0 has no way to write the character
    // 0x07, and the byte 0xff occurs nowhere in UTF-8.
    const Value cases[] = {
        Value(),
        Value(std::make_shared<Thing>()),
        Value(Array{1, Value()}),
        Value(Dictionary{{"k", Dictionary{{"o", std::make_shared<Thing>()}}}}),
        Value("bell \x07"),
        Value("bad utf8 \xff"),
        Value(Dictionary{{"key\x01", 1}}),
        Value(Date{1e18}),
        Value(Date{std::nan("")}),
    };
    for (auto& value : cases) {
        Error error;
        // The validity check and the writer are asked separately, because they have to agree on
        // each value.
        EXPECT_FALSE(isValidPropertyList(value)) << value.description();
        EXPECT_FALSE(plistWrite(value, &error)) << value.description();
        EXPECT_EQ(error.code, kPropertyListWriteInvalidError);
    }
}

// ---- Binary property lists ----

// The binary form carries what XML cannot: control characters, any date.
TEST(PropertyList, TheBinaryFormRoundTripsWhatXMLCannotCarry) {
    Array many;  // over 255 objects: references and offsets take two bytes
    // The items differ in text, so a writer that shares equal values still has to emit 400
    // strings.
    for (int i = 0; i < 400; ++i) many.push_back("item " + std::to_string(i));
    const std::string longText(70000, 'x');  // a length past 16 bits
    // Lengths and numbers straddle the points where the encoding changes. A marker byte holds a
    // length up to 14 itself, while 15 means that a separate length follows, hence the texts of 14
    // and 15 letters. The integers step over the one-, two- and four-byte limits. The NUL is added
    // as a std::string because a C string would end there.
    Value tree = Dictionary{
        {"controls", "bell \x07 escape \x1b nul " + std::string(1, '\0') + " end"},
        {"key\x01with control", 1},
        {"utf16", "h\u00e9llo \U0001F600"},
        {"fourteen chars", "abcdefghijklmn"},
        {"fifteen chars.", "abcdefghijklmno"},
        {"long", longText},
        {"integers", Array{0, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL, -1,
                           -9223372036854775807LL - 1, 9223372036854775807LL}},
        {"reals", Array{0.1, -0.0, 5e-324, HUGE_VAL, -HUGE_VAL}},
        {"dates", Array{Date{-62135596801.0}, Date{-1234567.5}, Date{0}, Date{1e13}}},
        {"data", Array{Data{}, Data(300, 0xab)}},
        {"bools", Array{true, false}},
        {"many", many},
        {"nested", Dictionary{{"deeper", Array{Array{Dictionary{}}}}}},
        {"", "empty key"},
    };
    Error error;
    auto written = plistWrite(tree, PropertyListFormat::Binary, &error);
    ASSERT_TRUE(written) << error.description();
    ASSERT_TRUE(isBinaryPropertyList(std::string_view(reinterpret_cast<const char*>(written->data()), written->size())));
    // No format is passed: the same call that reads XML has to recognise the binary form from the
    // bytes.
    auto back = plistParse(*written, &error);
    ASSERT_TRUE(back) << error.description();
    EXPECT_EQ(*back, tree);
    // Comparing the keys on their own checks their order whether or not dictionary equality takes
    // it into account.
    EXPECT_EQ(back->asDictionary()->keys(), tree.asDictionary()->keys());
    EXPECT_TRUE((*back)["integers"][0].isInteger());
    EXPECT_TRUE((*back)["reals"][0].isReal());
    EXPECT_TRUE((*back)["bools"][0].isBool());
    // Element 1 is -0.0, which compares equal to 0.0, so the tree comparison above can't notice a
    // lost sign.
    EXPECT_TRUE(std::signbit((*back)["reals"][1].doubleValue()));
    auto nan = plistWrite(Value(std::nan("")), PropertyListFormat::Binary);
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(plistParse(*nan)->doubleValue()));
    EXPECT_EQ(plistParse(*plistWrite(Value(Array{}), PropertyListFormat::Binary)), Value(Array{}));
}

TEST(PropertyList, TheBinaryFormRefusesOnlyWhatNoPropertyListCarries) {
    struct Thing : Object {};
    // Shorter than the XML list: the bell, the control character in a key and the date 1e18 are
    // left out because this format accepts them. The byte 0xc3 starts a two-byte UTF-8 sequence
    // that the key never finishes.
    const Value refused[] = {
        Value(),
        Value(Array{1, Value()}),
        Value(Dictionary{{"k", Dictionary{{"o", std::make_shared<Thing>()}}}}),
        Value("bad utf8 \xff"),
        Value(Dictionary{{"bad key \xc3", 1}}),
        Value(Date{std::nan("")}),
        Value(Date{HUGE_VAL}),
    };
    for (auto& value : refused) {
        Error error;
        EXPECT_FALSE(isValidPropertyList(value, PropertyListFormat::Binary)) << value.description();
        EXPECT_FALSE(plistWrite(value, PropertyListFormat::Binary, &error)) << value.description();
        EXPECT_EQ(error.code, kPropertyListWriteInvalidError);
    }
    // The counterpart of the refusals: the XML test rejects these same three values, so the
    // outcome depends on the format argument.
    for (const Value& value : {Value("bell \x07"), Value(Dictionary{{"key\x01", 1}}), Value(Date{1e18})})
        EXPECT_TRUE(isValidPropertyList(value, PropertyListFormat::Binary)) << value.description();
}

namespace {

// A store metadata file as the phone writes it: every kind of value, text
// in ASCII and in UTF-16, integers of one, eight (negative) and eight bytes.
constexpr char kBinaryMetadata[] =
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xda\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x11\x12"
    "\x13\x14\x15\x16\x17\x53\x62\x69\x67\x5d\x62\x75\x6e\x64\x6c\x65\x56\x65\x72\x73\x69\x6f\x6e\x56"
    "\x67\x65\x6e\x72\x65\x73\x54\x67\x69\x66\x74\x56\x69\x74\x65\x6d\x49\x64\x58\x69\x74\x65\x6d\x4e"
    "\x61\x6d\x65\x56\x6f\x66\x66\x73\x65\x74\x55\x70\x72\x69\x63\x65\x5c\x70\x75\x72\x63\x68\x61\x73"
    "\x65\x44\x61\x74\x65\x57\x72\x65\x63\x65\x69\x70\x74\x13\x00\x00\x01\x00\x00\x00\x00\x00\x53\x33"
    "\x2e\x31\xa3\x0e\x0f\x10\x10\x01\x53\x74\x77\x6f\x08\x09\x10\x2a\x66\x00\x43\x00\x61\x00\x66\x00"
    "\xe9\x00\x20\x27\x13\x13\xff\xff\xff\xff\xff\xff\xff\xfb\x23\x3f\xef\xae\x14\x7a\xe1\x47\xae\x33"
    "\x41\xc1\xde\x60\xa0\x00\x00\x00\x43\x00\x01\xfe\x08\x1d\x21\x2f\x36\x3b\x42\x4b\x52\x58\x65\x6d"
    "\x76\x7a\x7e\x80\x84\x85\x86\x88\x95\x9e\xa7\xb0\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00"
    "\x00\x00\x00\x18\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xb4";

// An array whose only element is the array itself.
constexpr char kSelfContaining[] =
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xa1\x00\x08\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00"
    "\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0a";

// Taking the array by reference keeps its length N, so zero bytes inside the literal survive. The
// final NUL that the compiler appends isn't part of the file, hence N - 1.
template <std::size_t N>
std::string bytesOf(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// A binary property list of the given objects, each written as its marker
// and payload, with one-byte references; the first object is the top one.
std::string binaryPlist(const std::vector<std::string>& objects) {
    std::string bytes = "bplist00";
    std::vector<std::size_t> offsets;
    for (const std::string& object : objects) {
        // Noted before the object is appended, so it marks the object's first byte; the first
        // offset is 8, just past the header.
        offsets.push_back(bytes.size());
        bytes += object;
    }
    const std::size_t table = bytes.size();
    // The table starts after the last object, so a width that can hold its position can hold every
    // object offset too. A table at 300 needs two bytes.
    const int offsetSize = table < 0x100 ? 1 : table < 0x10000 ? 2 : 4;
    auto bigEndian = [&](std::uint64_t value, int size) {
        // Emits the highest byte first: 0x1234 in two bytes takes shifts 8 and 0 and gives 0x12,
        // 0x34.
        for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xff);
    };
    for (std::size_t offset : offsets) bigEndian(offset, offsetSize);
    // The 32-byte trailer starts here: six zero bytes, two sizes, then three eight-byte numbers. A
    // reader finds it by counting back from the end, so nothing may follow it.
    bytes += std::string(6, '\0');
    bytes += static_cast<char>(offsetSize);
    bytes += '\x01';  // reference size
    bigEndian(objects.size(), 8);
    bigEndian(0, 8);  // the top object
    bigEndian(table, 8);
    return bytes;
}

// One byte holds indexes up to 255. The largest one used here is 42, the key "b" of a 40-level
// dictionary chain.
std::string plistRef(std::size_t index) { return std::string(1, static_cast<char>(index)); }

// `levels` arrays (or dictionaries with the keys "a" and "b") that each name
// the next one twice, down to the integer 1: a tree of 2^levels leaves, in
// about four bytes a level.
std::string doublingChain(int levels, bool dictionaries = false) {
    std::vector<std::string> objects;
    // Objects 0 to levels - 1 are the containers, the integer comes next at index levels, and the
    // two keys follow it. The references below rely on this order.
    const std::size_t leaf = static_cast<std::size_t>(levels);
    for (std::size_t level = 0; level < leaf; ++level) {
        // The low digit 2 of each marker is the entry count. A dictionary lists both key
        // references before its two value references, and both values name the next level.
        objects.push_back(dictionaries ? "\xd2" + plistRef(leaf + 1) + plistRef(leaf + 2) + plistRef(level + 1) + plistRef(level + 1)
                                       : "\xa2" + plistRef(level + 1) + plistRef(level + 1));
    }
    objects.push_back("\x10\x01");
    if (dictionaries) {
        // The literal is split because a hexadecimal escape takes in all hex digits that follow,
        // and "a" and "b" are hex digits.
        objects.push_back("\x51" "a");
        objects.push_back("\x51" "b");
    }
    return binaryPlist(objects);
}

// What doublingChain reads as when it is within bounds.
Value unfoldedChain(int levels, bool dictionaries) {
    // Works from the leaf upwards, wrapping the last result twice per turn; two levels of arrays
    // give [[1, 1], [1, 1]].
    Value value(1);
    for (int level = 0; level < levels; ++level)
        value = dictionaries ? Value(Dictionary{{"a", value}, {"b", value}}) : Value(Array{value, value});
    return value;
}

// One array that names one text `count` times.
std::string fanOfText(std::size_t count, std::size_t length) {
    // A low digit of f in the marker means that the length follows as an integer, and \x11
    // announces one of two bytes. So 1000 is written as 0x03, 0xe8, and lengths have to stay below
    // 65536.
    auto withLength = [](char marker, std::size_t length) {
        return std::string{marker, '\x11', static_cast<char>(length >> 8), static_cast<char>(length & 0xff)};
    };
    std::string array = withLength('\xaf', count);
    // Index 1 is the text, which is passed second to binaryPlist; the array has to come first to
    // be the top object.
    for (std::size_t i = 0; i < count; ++i) array += plistRef(1);
    return binaryPlist({array, withLength('\x5f', length) + std::string(length, 'x')});
}

} // namespace

TEST(PropertyList, ReadsBinaryPropertyLists) {
    Error error;
    auto value = plistParse(bytesOf(kBinaryMetadata), &error);
    ASSERT_TRUE(value) << error.description();
    EXPECT_EQ(*value, Value(Dictionary{
                          {"big", std::int64_t{1} << 40},
                          {"bundleVersion", "3.1"},
                          {"genres", Array{1, "two", false}},
                          {"gift", true},
                          {"itemId", 42},
                          {"itemName", "Caf\u00e9 \u2713"},
                          {"offset", -5},
                          {"price", 0.99},
                          {"purchaseDate", Date{1577880000}},
                          {"receipt", Data{0x00, 0x01, 0xfe}},
                      }));
}

// A damaged binary file is an error, never a crash, a read outside the bytes
// or a hang: cut anywhere, any byte changed, an object that contains itself,
// or shared references that unfold without end.
TEST(PropertyList, DamagedBinaryPropertyListsAreErrors) {
    const std::string good = bytesOf(kBinaryMetadata);
    // The first two lack a complete trailer, the next two contain reference cycles, and the rest
    // are well formed but unfold too far. The last takes about 120 KB yet stands for 3.6 billion
    // characters.
    const std::string bad[] = {
        "bplist00",
        good.substr(0, good.size() - 1),
        bytesOf(kSelfContaining),
        binaryPlist({"\xa1" + plistRef(1), "\xa1" + plistRef(0)}),  // two arrays that contain each other
        // Files of a few hundred bytes whose shared references stand for 2^40
        // objects, and one whose array names one long text 60000 times.
        doublingChain(40),
        doublingChain(40, true),
        fanOfText(60000, 60000),
    };
    for (const std::string& file : bad) {
        Error error;
        EXPECT_FALSE(plistParse(file, &error)) << file.size();
        EXPECT_EQ(error.code, kPropertyListReadCorruptError) << error.localizedDescription();
    }
    // The results are ignored: this loop, which starts with an empty input, just requires that
    // each call returns.
    for (std::size_t cut = 0; cut < good.size(); ++cut) plistParse(good.substr(0, cut));
    // Starts after the eight header bytes, so the input keeps its binary signature. No outcome is
    // asserted because some changes, such as another letter inside a text, still leave a readable
    // file.
    for (std::size_t index = 8; index < good.size(); ++index) {
        for (unsigned char replacement : {0x00, 0x0f, 0x7f, 0xff}) {
            std::string changed = good;
            changed[index] = static_cast<char>(replacement);
            plistParse(changed);  // whatever it reads, it stays within the bytes
        }
    }
}

// A binary file of arrays nested far deeper than any writer makes (each
// names the next, with two-byte references) is refused, not read down to the
// end of the stack.
TEST(PropertyList, ABinaryFileNestedTooDeeplyIsAnError) {
    // Fits the two-byte references, whose limit is 65535. binaryPlist can't build this file
    // because its references are one byte wide.
    const std::size_t levels = 60000;
    std::string bytes = "bplist00";
    std::vector<std::size_t> offsets;
    for (std::size_t level = 0; level <= levels; ++level) {
        offsets.push_back(bytes.size());
        // The innermost object is a plain integer, so the chain ends properly and depth is the one
        // reason to refuse it.
        if (level == levels) {
            bytes += "\x10\x01";
        } else {
            bytes += '\xa1';
            bytes += static_cast<char>((level + 1) >> 8);
            bytes += static_cast<char>((level + 1) & 0xff);
        }
    }
    const std::size_t table = bytes.size();
    auto bigEndian = [&](std::uint64_t value, int size) {
        for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xff);
    };
    // The objects take about 180000 bytes, more than two-byte offsets can address.
    for (std::size_t offset : offsets) bigEndian(offset, 4);
    bytes += std::string(6, '\0');
    bytes += '\x04';  // offset size
    bytes += '\x02';  // reference size
    bigEndian(offsets.size(), 8);
    bigEndian(0, 8);
    bigEndian(table, 8);
    Error error;
    EXPECT_FALSE(plistParse(bytes, &error));
    EXPECT_EQ(error.code, kPropertyListReadCorruptError) << error.localizedDescription();
    // The code alone would also match a mistake in the hand-built bytes; the message shows that
    // the depth limit was what stopped the parse.
    EXPECT_NE(error.localizedDescription().find("nested too deeply"), std::string::npos) << error.localizedDescription();
}

// An object named by several references is read once and shared, as a
// writer that shares equal values makes them.
TEST(PropertyList, SharedObjectsOfABinaryFileReadAsTheirValues) {
    // Forty levels take 203 bytes: 8 of header, 120 of arrays, 2 for the integer, 41 offsets and
    // 32 of trailer.
    EXPECT_LT(doublingChain(40).size(), 300u);
    for (const bool dictionaries : {false, true}) {
        Error error;
        // Twelve levels unfold to 4096 leaves, which has to be accepted, while the 40 levels of
        // the damage test have to be refused.
        auto value = plistParse(doublingChain(12, dictionaries), &error);
        ASSERT_TRUE(value) << error.description();
        EXPECT_EQ(*value, unfoldedChain(12, dictionaries));
    }
    Error error;
    // A million characters once unfolded. This keeps the limit from being set so low that ordinary
    // sharing fails.
    auto fan = plistParse(fanOfText(1000, 1000), &error);
    ASSERT_TRUE(fan) << error.description();
    ASSERT_TRUE(fan->isArray());
    EXPECT_EQ(fan->asArray()->size(), 1000u);
    EXPECT_EQ((*fan)[999], Value(std::string(1000, 'x')));
}
