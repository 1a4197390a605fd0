#include "platform/foundation/PropertyList.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace platform;

namespace {

std::string text(const Data& data) { return std::string(data.begin(), data.end()); }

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
    Dictionary inner{{"when", Date{1700000000.25}}, {"bytes", Data{0, 1, 2, 0xfe, 0xff}}, {"empty", Data{}}};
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
    EXPECT_EQ(back["array"][4]["when"].asDate()->secondsSince1970, 1700000000.25);
    // Key order is kept.
    EXPECT_EQ(back.asDictionary()->keys(), tree.asDictionary()->keys());
}

TEST(PropertyList, SpecialRealsAndTopLevelScalars) {
    EXPECT_TRUE(std::isnan(roundTrip(std::nan("")).doubleValue()));
    EXPECT_EQ(roundTrip(HUGE_VAL).doubleValue(), HUGE_VAL);
    EXPECT_EQ(roundTrip(-HUGE_VAL).doubleValue(), -HUGE_VAL);
    EXPECT_EQ(roundTrip("just a string"), Value("just a string"));
    EXPECT_EQ(roundTrip(Array{}), Value(Array{}));
}

TEST(PropertyList, WritesTheUsualXMLForm) {
    auto written = plistWrite(Dictionary{{"a", 1}, {"d", Date{86400}}, {"b", Data{'h', 'i'}}, {"t", true}});
    ASSERT_TRUE(written);
    const std::string xml = text(*written);
    EXPECT_NE(xml.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<plist version=\"1.0\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<key>a</key>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<integer>1</integer>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<date>1970-01-02T00:00:00Z</date>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<data>aGk=</data>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<true/>"), std::string::npos) << xml;
}

TEST(PropertyList, ReadsFilesWrittenElsewhere) {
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
    EXPECT_EQ((*value)["purchaseDate"], Value(Date{1709209845}));
    EXPECT_EQ((*value)["art"], Value(Data{0, 1, 2, 0xff}));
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
    for (int i = 0; i < 5000; ++i) deep += "<array>";
    EXPECT_FALSE(plistParse(deep));
}

TEST(PropertyList, ValuesAPropertyListCannotCarryAreRefused) {
    struct Thing : Object {};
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
        EXPECT_FALSE(isValidPropertyList(value)) << value.description();
        EXPECT_FALSE(plistWrite(value, &error)) << value.description();
        EXPECT_EQ(error.code, kPropertyListWriteInvalidError);
    }
}
