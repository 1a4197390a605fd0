/*
 * Feeds settings to DVAChronicleConfig and checks the typed values that come out. A config exists
 * whenever the settings are a dictionary, even an empty one; the other kinds of value tried here
 * give none. Inside a dictionary an unusable entry falls back on its own, without costing the
 * caller the config. Two routes are exercised: createWithValue takes the settings as its argument,
 * while create depends on what setSettings stored before the call.
 */
#include "tests/sdk/telemetry/ChronicleTestSupport.h"

using platform::Dictionary;
using platform::Value;

namespace {
class ChronicleConfig : public chronicletest::ChronicleFixture {};
} // namespace

TEST_F(ChronicleConfig, NothingWithoutASettingsDictionary) {
    EXPECT_FALSE(DVAChronicleConfig::create());
    // The last shape is an array whose only element is a dictionary: it is not unwrapped, so it
    // gives no config either.
    for (const Value& settings : {Value(), Value("enabled"), Value(1), Value(platform::Array{Dictionary{}})})
        EXPECT_FALSE(DVAChronicleConfig::createWithValue(settings)) << settings.description();
    // Has to follow the first check of this test, which needs create() to run before settings are
    // stored.
    chronicletest::setSettings({});
    EXPECT_TRUE(DVAChronicleConfig::create());
}

TEST_F(ChronicleConfig, AbsentSettingsTakeTheirDefaults) {
    auto config = DVAChronicleConfig::createWithValue(Value(Dictionary{}));
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->enabled());
    EXPECT_FALSE(config->useJSCore());
    EXPECT_EQ(config->beaconInterval(), 60.0);
    EXPECT_FALSE(config->version());
    EXPECT_FALSE(config->scriptURL());
    EXPECT_FALSE(config->baseURL());
    EXPECT_EQ(config->maxBufferedCommandSize(), 100);
    EXPECT_EQ(config->JSConfig(), "");
}

TEST_F(ChronicleConfig, SettingsAreReadWithTheirCoercionsAndFallBackWhenUnusable) {
    // Rows are filled by position, so the fields must keep the order used in the rows. An unusable
    // version reads as absent, hence the optional, while an unusable js_config reads as an empty
    // string.
    struct Case {
        Dictionary settings;
        bool enabled;
        double beaconInterval;
        bool hasScriptURL;
        bool hasBaseURL;
        std::optional<std::string> version;
        std::string JSConfig;
    };
    const std::string script = "https://ads.example/chronicle.js";
    // Intervals end in one of three ways: the text "12.5" is converted to 12.5, 0 and -4 give way
    // to the default 60, and 0.001 is raised to 1.
    const std::vector<Case> cases{
        {{{"enabled", true}, {"beacon_interval_in_sec", 30}, {"script_url", script}, {"base_url", "https://ads.example/"},
          {"version", "v2"}, {"js_config", "{}"}},
         true, 30, true, true, "v2", "{}"},
        {{{"enabled", "1"}, {"beacon_interval_in_sec", "12.5"}}, true, 12.5, false, false, std::nullopt, ""},
        // Wrong types: numbers where strings belong, strings where numbers belong.
        {{{"enabled", "no"}, {"beacon_interval_in_sec", "soon"}, {"script_url", 42}, {"base_url", Dictionary{}},
          {"version", 3}, {"js_config", Dictionary{{"a", 1}}}},
         false, 60, false, false, std::nullopt, ""},
        // Intervals that would fire without pause.
        {{{"beacon_interval_in_sec", 0}}, false, 60, false, false, std::nullopt, ""},
        {{{"beacon_interval_in_sec", -4}}, false, 60, false, false, std::nullopt, ""},
        {{{"beacon_interval_in_sec", 0.001}}, false, 1, false, false, std::nullopt, ""},
        // Only https may name the script and its page.
        {{{"script_url", "http://ads.example/chronicle.js"}, {"base_url", "http://ads.example/"}}, false, 60, false, false,
         std::nullopt, ""},
        {{{"script_url", "file:///tmp/chronicle.js"}, {"base_url", "javascript:alert(1)"}}, false, 60, false, false,
         std::nullopt, ""},
        {{{"script_url", "HTTPS://ads.example/c.js"}, {"base_url", "not a url"}}, false, 60, true, false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::string label = Value(c.settings).description();
        auto config = DVAChronicleConfig::createWithValue(Value(c.settings));
        ASSERT_TRUE(config) << label;
        EXPECT_EQ(config->enabled(), c.enabled) << label;
        EXPECT_EQ(config->beaconInterval(), c.beaconInterval) << label;
        EXPECT_EQ(static_cast<bool>(config->scriptURL()), c.hasScriptURL) << label;
        EXPECT_EQ(static_cast<bool>(config->baseURL()), c.hasBaseURL) << label;
        EXPECT_EQ(config->version(), c.version) << label;
        EXPECT_EQ(config->JSConfig(), c.JSConfig) << label;
    }
}
