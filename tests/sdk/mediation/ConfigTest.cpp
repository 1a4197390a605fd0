// Parsing mediation responses: settings and their defaults and limits, the
// network entries, adapter resolution with its code 8 messages, values of
// the wrong type, and the persisted "render_in_browser"; the adapter names
// that requests carry.
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/values/DVARequestError.h"

using namespace mediationtest;

namespace {

// Works on parsed configs alone, with no slot or waterfall behind them.
class ConfigTest : public ::testing::Test {
protected:
    // Entries name their adapters by class, so the test classes must be registered before a
    // response is parsed.
    void SetUp() override { registerTestAdapters(); }
    // Null means that the whole response was refused; pass `error` to learn why. The key given
    // here is the one that the settings table expects back from appKey().
    static std::shared_ptr<DVAMConfig> parse(const std::string& text, platform::Error* error = nullptr) {
        return DVAMConfig::create("unit/mediation", dictionary(text), error);
    }
};

TEST_F(ConfigTest, TheDescriptionWritesTheRefreshIntervalWithAPointUnderAUserLocale) {
    platform::testing::ThreadLocaleScope userLocale("de_DE.UTF-8");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    // The fraction matters: under the German locale a locale-bound conversion would write
    // 45,500000.
    auto config = parse(R"({"settings": {"refresh": 45.5}, "ad_networks": []})");
    ASSERT_TRUE(config);
    // Including the next label pins the end of the number as well, so extra digits would be
    // noticed.
    EXPECT_NE(config->description().find("refresh:45.500000 transition:"), std::string::npos) << config->description();
}

// Refresh has an open upper limit: 29999.5 is kept and 30000 falls back to 0. The time-out arrives
// in milliseconds and is kept in seconds, so 2500 becomes 2.5 and 0.5 becomes 0.0005. For the
// animation, 0 and 8 are kept, while 9 and -1 fall back to 8. Numbers written as text are read for
// both the refresh and the time-out.
TEST_F(ConfigTest, SettingsTable) {
    struct Case {
        const char* settings;
        double refresh;
        double timeout;
        std::int32_t animation;
        std::int32_t impressionDefinition;
        bool attribution;
    };
    const Case cases[] = {
        {R"({})", 0, 10.0, 8, 0, false},
        {R"({"refresh": 29999.5})", 29999.5, 10.0, 8, 0, false},
        {R"({"refresh": 30000})", 0, 10.0, 8, 0, false},
        {R"({"refresh": "45"})", 45, 10.0, 8, 0, false},
        {R"({"refresh": [45]})", 0, 10.0, 8, 0, false},
        {R"({"ad_network_timeout_millis": 2500})", 0, 2.5, 8, 0, false},
        {R"({"ad_network_timeout_millis": "2500"})", 0, 2.5, 8, 0, false},
        // A time-out that is no positive, finite time keeps the default; a huge one is cut to an hour.
        {R"({"ad_network_timeout_millis": "soon"})", 0, 10.0, 8, 0, false},
        {R"({"ad_network_timeout_millis": 0})", 0, 10.0, 8, 0, false},
        {R"({"ad_network_timeout_millis": -2500})", 0, 10.0, 8, 0, false},
        {R"({"ad_network_timeout_millis": "inf"})", 0, 10.0, 8, 0, false},
        {R"({"ad_network_timeout_millis": "nan"})", 0, 10.0, 8, 0, false},
        {R"({"ad_network_timeout_millis": 1e300})", 0, 3600.0, 8, 0, false},
        {R"({"ad_network_timeout_millis": 3600000})", 0, 3600.0, 8, 0, false},
        {R"({"ad_network_timeout_millis": 0.5})", 0, 0.0005, 8, 0, false},
        {R"({"ad_transition_anim": 0})", 0, 10.0, 0, 0, false},
        {R"({"ad_transition_anim": 8})", 0, 10.0, 8, 0, false},
        {R"({"ad_transition_anim": 9})", 0, 10.0, 8, 0, false},
        {R"({"ad_transition_anim": -1})", 0, 10.0, 8, 0, false},
        {R"({"use_displayed_impression": true, "allow_pub_rendered_attribution": "1"})", 0, 10.0, 8, 1, true},
        {R"({"use_displayed_impression": false})", 0, 10.0, 8, 0, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.settings);
        // An empty network list is valid, so a row can fail only through its settings.
        auto config = parse(R"({"settings": )" + std::string(test.settings) + R"(, "ad_networks": []})");
        ASSERT_TRUE(config);
        // The time-out is a quotient such as 0.5 / 1000, which binary floating point cannot hold
        // exactly, so the comparison allows for rounding.
        EXPECT_DOUBLE_EQ(config->refreshInterval(), test.refresh);
        EXPECT_DOUBLE_EQ(config->adNetworkTimeout(), test.timeout);
        EXPECT_EQ(config->bannerAnimationType(), test.animation);
        EXPECT_EQ(config->impressionDefinition(), test.impressionDefinition);
        EXPECT_EQ(config->allowPublisherRenderedAttribution(), test.attribution);
        EXPECT_EQ(config->appKey(), "unit/mediation");
    }
}

// Wrong types are dropped field by field and never fail the response. Here a number becomes its
// text (42 gives "42"), while an object or a list in a text field leaves it unset.
TEST_F(ConfigTest, TextValuesAcceptNumbersAndDropOtherTypes) {
    auto config = parse(R"({"qdata": 42, "default_ad_sz": "320x50", "default_slot_sz": {"w": 1},
        "settings": {"rewards": [{"type": "coins", "amount": 5}, "gems", 3], "imp_urls": ["a"], "click_urls": "b"},
        "ad_networks": [{"id": 7, "allocation_id": 1234, "adapters": ["KestraneTestAdapter"], "data": {"pubid": 5678}},
                        {"id": "n2", "allocation_id": ["x"], "adapters": ["KestraneTestAdapter"], "data": "p",
                         "fill_urls": {"u": 1}, "slot_sizes": ["300x250"]},
                        {"id": "n3", "adapters": ["KestraneTestAdapter"], "data": {"pubid": ["p"]}}]})");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->qdata(), "42");
    EXPECT_EQ(config->defaultAdSize(), "320x50");
    EXPECT_FALSE(config->defaultSlotSize());
    ASSERT_TRUE(config->rewards());
    // Of the three rewards only the object survives; "gems" and 3 are left out.
    ASSERT_EQ(config->rewards()->size(), 1u);
    EXPECT_EQ((*config->rewards())[0]["type"].stringValue(), "coins");
    // "imp_urls" is a list and is kept, while "click_urls" is a bare string and is dropped, not
    // wrapped into a list of one.
    EXPECT_TRUE(config->impressionURLs());
    EXPECT_FALSE(config->clickURLs());
    // All three networks stay, although the second and third carry unusable fields.
    ASSERT_EQ(config->adNetworkConfigs().size(), 3u);
    const auto& first = config->adNetworkConfigs()[0];
    EXPECT_EQ(first->networkID(), "7");
    EXPECT_EQ(first->allocationID(), "1234");
    EXPECT_EQ(first->publisherID(), "5678");
    EXPECT_EQ(first->adapterClass(), kTestAdapter);
    const auto& second = config->adNetworkConfigs()[1];
    EXPECT_FALSE(second->allocationID());
    // Credentials must be an object, and this entry's "data" is the string "p".
    EXPECT_FALSE(second->credentials());
    EXPECT_FALSE(second->fillURLs());
    ASSERT_TRUE(second->slotSizes());
    EXPECT_EQ((*second->slotSizes())[0].stringValue(), "300x250");
    // Here "data" is a proper object, but its "pubid" is a list, so only the publisher is left
    // unset.
    EXPECT_FALSE(config->adNetworkConfigs()[2]->publisherID());
}

TEST_F(ConfigTest, InvalidResponsesFailWithCodeSeven) {
    // A null message means that only the code is checked, as in the rows where "ad_networks" is an
    // object or absent.
    struct Case {
        std::string text;
        const char* message;
    };
    // Past the networks a response may list, an entry is still read: a bad one fails the response.
    std::string pastTheLimit = R"({"ad_networks": [)";
    // Fills the list exactly to the limit with good entries, each ending in a comma, so that the
    // bad entry added next is the first one past it.
    for (std::size_t index = 0; index < kDVAMMaximumAdNetworks; ++index)
        pastTheLimit += R"({"id": "n", "adapters": ["KestraneTestAdapter"]}, )";
    pastTheLimit += R"({"id": [1]}]})";
    // An ID that is absent and one of the wrong type get different messages. The last entry names
    // no adapters either, but it is the ID that gets reported.
    const Case cases[] = {
        {pastTheLimit, "The ZiZad Mediation response was invalid: An ad network config has an invalid network ID."},
        {R"({"ad_networks": {}})", nullptr},
        {R"({"qdata": "q"})", nullptr},
        {R"({"ad_networks": [{"adapters": ["KestraneTestAdapter"]}]})",
         "The ZiZad Mediation response was invalid: An ad network config has no network ID."},
        {R"({"ad_networks": [{"id": [1]}]})",
         "The ZiZad Mediation response was invalid: An ad network config has an invalid network ID."},
    };
    for (const Case& test : cases) {
        // The first row repeats an entry up to the limit, so its text is cut to keep the trace
        // readable.
        SCOPED_TRACE(test.text.substr(0, 80));
        platform::Error error;
        EXPECT_FALSE(parse(test.text, &error));
        EXPECT_EQ(error.code, kDVAErrorMediationDataError);
        if (test.message) {
            EXPECT_EQ(error.localizedDescription(), test.message);
        }
    }
}

TEST_F(ConfigTest, AdapterResolutionAndItsMessages) {
    const std::string missing = " Remember to link all required ad network adapters and SDKs, and set -ObjC in the "
                                "'Other Linker Flags' setting of your build target.";
    // The class and the message are independent: an old adapter followed by a good one yields both
    // a usable class and a code 8 message.
    struct Case {
        const char* adapters;
        std::optional<std::string> adapterClass;
        std::optional<std::string> message;  // code 8; none: no error
    };
    // The first usable name wins, and names not found before it are passed over without a message.
    // A registered class that is no adapter is reported just like a name that does not exist. When
    // an old adapter is the only one found, its message takes the place of the list of absent
    // names.
    const Case cases[] = {
        {R"(["KestraneTestAdapter"])", kTestAdapter, std::nullopt},
        {R"(["Absent", "KestraneSecondTestAdapter", "KestraneTestAdapter"])", kSecondTestAdapter, std::nullopt},
        {R"(["KestraneRewardOnlyAdapter"])", kRewardOnlyAdapter, std::nullopt},
        {R"(["KestraneNotAnAdapter"])", std::nullopt,
         "Cannot find an ad network adapter with the name(s): KestraneNotAnAdapter." + missing},
        {R"(["A", "KestraneOldAPIAdapter"])", std::nullopt,
         std::string("Ad network adapter KestraneOldAPIAdapter implements an old API. Please update the adapter. "
                     "No valid adapters found for this ad network.")},
        {R"(["KestraneOldAPIAdapter", "KestraneTestAdapter"])", kTestAdapter,
         std::string("Ad network adapter KestraneOldAPIAdapter implements an old API. Please update the adapter.")},
        {R"(["A", "B"])", std::nullopt, "Cannot find an ad network adapter with the name(s): A,B." + missing},
        {nullptr, std::nullopt, "Cannot find an ad network adapter with the name(s): ." + missing},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.adapters ? test.adapters : "no adapters");
        // A null pointer leaves the "adapters" member out, so that row becomes {"id": "n"} and its
        // message lists no names.
        std::string entry = R"({"id": "n")" + (test.adapters ? std::string(R"(, "adapters": )") + test.adapters : "") + "}";
        platform::Error error;
        auto network = DVAMAdNetworkConfig::create(dictionary(entry), &error);
        // A network comes back even when the error is filled in, so a caller cannot take a set
        // error to mean that there is no result.
        ASSERT_TRUE(network);
        EXPECT_EQ(network->adapterClass(), test.adapterClass);
        if (test.message) {
            EXPECT_EQ(error.code, kDVAErrorMediationAdapterError);
            EXPECT_EQ(error.localizedDescription(), *test.message);
        } else {
            // An untouched error has an empty domain, which is how the rows without a message are
            // told apart.
            EXPECT_TRUE(error.domain.empty()) << error.localizedDescription();
        }
        // Adapter problems never fail the response: the network stays, in order, duplicates included.
        auto config = parse(R"({"ad_networks": [)" + entry + ", " + entry + "]}");
        ASSERT_TRUE(config);
        // Both copies share one ID, so a count of 2 shows that entries are not merged by ID.
        EXPECT_EQ(config->adNetworkConfigs().size(), 2u);
    }
}

TEST_F(ConfigTest, RenderInBrowserIsStoredEvenWhenTheResponseFails) {
    auto defaults = platform::UserDefaults::standard();
    // Starts without a stored value, so the true read below can only come from this response.
    defaults->removeObjectForKey(kDVAMRenderInBrowserKey);
    platform::Error error;
    // The string in "ad_networks" makes the response fail, yet its setting must still be stored.
    EXPECT_FALSE(parse(R"({"settings": {"render_in_browser": true}, "ad_networks": "none"})", &error));
    EXPECT_TRUE(defaults->boolForKey(kDVAMRenderInBrowserKey));
    // A number is accepted as the flag, and 0 replaces the stored true.
    EXPECT_TRUE(parse(R"({"settings": {"render_in_browser": 0}, "ad_networks": []})"));
    EXPECT_FALSE(defaults->boolForKey(kDVAMRenderInBrowserKey));
}

TEST_F(ConfigTest, RequestsCarryTheLinkedAdapterNamesOnceKnown) {
    auto application = DVAApplication::sharedInstance();
    // Must come before the names are supplied below; afterwards requests carry the parameter.
    EXPECT_FALSE(DVARequest::request()->threadSafeParameters().contains("adapters"));
    // This list follows other rules than picking an adapter for a network: there the reward-only
    // class is usable and the old-API class is not, while here it is the other way round. The last
    // name belongs to no registered class.
    application->updateAvailableAdapterNamesWithPotentialAdapterNames(
        {kTestAdapter, kRewardOnlyAdapter, kOldAPIAdapter, kNotAnAdapter, "KestraneNoSuchAdapter"});
    auto names = application->availableAdapterNames();
    ASSERT_TRUE(names);
    // The reward-only class and the class that is no adapter are not listed; the old-API class adopts the protocol.
    std::vector<std::string> listed;
    // Copied out as plain strings so that the names can be searched for below without relying on
    // their order.
    for (const auto& name : *names) listed.push_back(name.stringValue());
    EXPECT_NE(std::find(listed.begin(), listed.end(), kTestAdapter), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), kOldAPIAdapter), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), kRewardOnlyAdapter), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), kNotAnAdapter), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "KestraneNoSuchAdapter"), listed.end());
    // Read from a new request made after the update; the one above was made before any names were
    // known.
    const auto parameters = DVARequest::request()->threadSafeParameters();
    ASSERT_TRUE(parameters.contains("adapters"));
    // The request must carry the application's whole list unchanged, not just the names looked for
    // above.
    EXPECT_EQ(parameters.get("adapters"), platform::Value(*names));
}

} // namespace
