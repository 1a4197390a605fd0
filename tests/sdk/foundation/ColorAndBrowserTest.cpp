/*
 * Checks conversion between colors and packed 32-bit RGBA numbers or hex text, and the choice of
 * URL schemes that may open in the in-app browser. The color test makes a color from a number or a
 * text, packs it back and compares. The browser test writes scheme lists to the shared user
 * defaults and takes the browser class out of the shared class registry, so it has to undo both
 * for tests that run later in the same process.
 */
#include "sdk/foundation/DVAColorFunctions.h"
#include "sdk/foundation/DVASafariViewControllerSupport.h"

#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

TEST(DVAColors, FromValuesAndHexText) {
    auto color = DVAColorFromRGBValue(0x336699);
    // A color made from a 24-bit RGB number is opaque, so packing it adds FF as the lowest byte.
    EXPECT_EQ(DVARGBAValueFromColor(color), 0x336699FFu);
    EXPECT_EQ(DVARGBAValueFromColor(platform::Color::whiteColor()), 0xFFFFFFFFu);
    // 0.5 * 255 is 127.5, which is cut to 127 (0x7F); rounding would give 0x80.
    EXPECT_EQ(DVARGBAValueFromColor(platform::Color::create(0.5, 0, 1, 0.5)), 0x7F00FF7Fu);  // truncated
    EXPECT_EQ(DVARGBAValueFromColor(nullptr), 0u);

    // Leading blanks, # signs and 0x are skipped, reading stops at the first character that is no
    // hex digit, and the low 24 bits are kept: 12zz gives 0x000012 and abcdef99 gives 0xCDEF99.
    // Short text is not widened, so fff is 0x000FFF.
    const std::pair<const char*, std::uint32_t> hex[] = {
        {" #FF8000", 0xFF8000FFu}, {"\n##0a0B0c", 0x0A0B0CFFu}, {"0x123456", 0x123456FFu},
        {"abcdef99", 0xCDEF99FFu}, {"12zz", 0x000012FFu}, {"fff", 0x000FFFFFu}, {"0x", 0x000000FFu},
    };
    for (const auto& [text, rgba] : hex) {
        auto parsed = DVAColorFromHexString(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(DVARGBAValueFromColor(parsed), rgba) << text;
    }
    // Text from which no number can be read gives no color rather than black.
    for (const char* text : {"", "  ", "#", "zz", "- 12"}) EXPECT_EQ(DVAColorFromHexString(text), nullptr) << text;
}

TEST(DVASafariViewController, SchemesFromDefaults) {
    EXPECT_TRUE(DVASafariViewControllerSupportsURL(platform::URL::create("HTTPS://example.com/")));
    EXPECT_TRUE(DVASafariViewControllerSupportsURL(platform::URL::create("http://example.com/")));
    EXPECT_FALSE(DVASafariViewControllerSupportsURL(platform::URL::create("itms-apps://x")));
    EXPECT_FALSE(DVASafariViewControllerSupportsURL(platform::URL::create("/relative")));
    EXPECT_FALSE(DVASafariViewControllerSupportsURL(nullptr));

    auto defaults = platform::UserDefaults::standard();
    // The stored list takes the place of the built-in schemes and does not add to them: http was
    // accepted above and is refused below.
    ASSERT_TRUE(defaults->setObjectForKey(platform::Array{"ftp", "HTTP"}, kDVASafariViewControllerSupportedSchemesKey));
    EXPECT_TRUE(DVASafariViewControllerSupportsURL(platform::URL::create("FTP://h/")));
    EXPECT_FALSE(DVASafariViewControllerSupportsURL(platform::URL::create("http://h/")));  // stored elements are not lower-cased
    // A delivered empty list supports nothing; a stored value that is no list is none delivered.
    ASSERT_TRUE(defaults->setObjectForKey(platform::Array{}, kDVASafariViewControllerSupportedSchemesKey));
    EXPECT_FALSE(DVASafariViewControllerSupportsURL(platform::URL::create("https://h/")));
    for (const platform::Value& stored :
         {platform::Value("http,https"), platform::Value(1), platform::Value(platform::Dictionary{})}) {
        ASSERT_TRUE(defaults->setObjectForKey(stored, kDVASafariViewControllerSupportedSchemesKey));
        EXPECT_TRUE(DVASafariViewControllerSupportsURL(platform::URL::create("https://h/"))) << stored.description();
    }

    defaults->removeObjectForKey(kDVASafariViewControllerSupportedSchemesKey);

    auto& registry = platform::ClassRegistry::shared();
    // Taken before the removal, because the same class object is needed to register it again.
    const auto browserClass = registry.classNamed("SFSafariViewController");
    ASSERT_TRUE(browserClass);
    registry.removeClass("SFSafariViewController");  // a system without the in-app browser
    EXPECT_FALSE(DVASafariViewControllerClass().has_value());
    registry.registerClass(*browserClass);  // the later tests of the process have it again
    EXPECT_TRUE(DVASafariViewControllerClass().has_value());
}
