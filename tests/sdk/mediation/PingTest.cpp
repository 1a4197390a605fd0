// Mediation tracking pings: macro expansion (escaped "@@", values taken
// literally, unknown macros and macros without a value left in place) and
// the click, impression and fill pings as the reference server's sinks
// receive them.
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "adserver/lib/AdServer.h"
#include "platform/foundation/Bundle.h"
#include "platform/net/TrustSettings.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVASession.h"
#include "sdk/mediation/DVAMUtilities.h"

#include <cstdlib>
#include <regex>
#include <set>

using namespace mediationtest;

namespace {

// Passes the same values to every row, so the rows differ in their template alone. For example,
// the sequence number "17" turns "n=@zw_seqnum@" into "n=17", and the refresh flag true turns
// "nr=@zw_adnetrefresh@" into "nr=1".
TEST(MediationURLTest, ExpandsMacrosByTheTable) {
    struct Case {
        const char* templateText;
        const char* expected;  // nullptr: no URL
    };
    const std::string js = DVARequest::sdkVersion();
    const Case cases[] = {
        {"https://t.test/p?loc=@zw_adlocid@&q=@zw_qdata@&net=@zw_adnetid@&al=@zw_allocid@&nr=@zw_adnetrefresh@",
         "https://t.test/p?loc=unit&q=&net=n1&al=a1&nr=1"},
        {"https://t.test/p?s=@zw_sessid@&n=@zw_seqnum@&d=@zw_devid@", "https://t.test/p?s=S&n=17&d="},
        {"https://t.test/p?aec=@zw_aec@&adt=@zw_adt@&st=@zw_adnetstatus@", "https://t.test/p?aec=1,0&adt=5,6&st="},
        // Between "@@" pairs the key's "@" is escaped: no macro. After a pair, an unescaped "@" opens one;
        // the pairs stay doubled.
        {"https://t.test/p?q=@@zw_qdata@@&x=@@@zw_adnetid@@@", "https://t.test/p?q=@@zw_qdata@@&x=@@n1@@"},
        {"https://t.test/p?u=@zw_unknown@&n=@zw_adnetid@", "https://t.test/p?u=@zw_unknown@&n=n1"},
        {"", nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.templateText);
        auto url = DVAMUtilities::mediationURLFrom(test.templateText, "unit", true, "a1", "n1", std::nullopt, "S", "17",
                                                   "1,0", "5,6", std::nullopt);
        // An empty template must give no URL at all, so there is no string to compare and the loop
        // moves on.
        if (!test.expected) {
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString(), test.expected);
    }
    // Values are inserted literally; a missing value leaves its macro, "zw_adnetstatus" excepted.
    auto url = DVAMUtilities::mediationURLFrom("https://t.test/p?v=@zw_sdkver@&aec=@zw_aec@&st=@zw_adnetstatus@",
                                               "unit", false, std::nullopt, std::nullopt, "q", std::nullopt,
                                               std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(url);
    // The missing "aec" value leaves "@zw_aec@" in the URL, whereas the missing network status
    // becomes an empty string, as it also does in the table.
    EXPECT_EQ(url->absoluteString(), "https://t.test/p?v=" + js + "&aec=@zw_aec@&st=");
}

// Sends pings to a local ad server over the real network path and reads them back from its record
// of hits.
class PingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configs built below name a test adapter class, which has to be registered first.
        registerTestAdapters();
        platform::Error error;
        server_ = adserver::AdServer::start({}, &error);
        ASSERT_TRUE(server_) << error.description();
        // The server presents its own certificate, so the client must trust it before a ping can
        // get through. The base URL is likewise known only once the server has started, which
        // fixes the order of these steps.
        platform::TrustSettings::shared().addTrustedCertificatesPEM(server_->certificatePEM());
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, server_->baseURL());
    }
    // The override is global to the process. Clearing it keeps later tests from being directed at
    // a server that is gone.
    void TearDown() override { platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, std::nullopt); }

    // Builds a connector for network "n1" without a slot. The settings argument is a complete JSON
    // object, while extra holds bare members for the network entry.
    std::shared_ptr<DVAMAdNetworkConnectorBanner> connector(const std::string& settings, const std::string& extra) {
        std::string text = R"({"qdata": "qd", "settings": )" + settings +
                           R"(, "ad_networks": [)" + network("n1", kTestAdapter, extra) + "]}";
        // Runs on the assembled text, so "${base}" can be used in the response's templates as well
        // as in the network's.
        text = std::regex_replace(text, std::regex(R"(\$\{base\})"), server_->baseURL());
        platform::Error error;
        config_ = DVAMConfig::create("unit/ping", dictionary(text), &error);
        EXPECT_TRUE(config_) << error.localizedDescription();
        return DVAMAdNetworkConnectorBanner::create(config_, config_->adNetworkConfigs().at(0));
    }
    ::testing::AssertionResult waitForHits(const std::string& path, std::size_t count) {
        return hitsArrive(*server_, path, count);
    }

    std::unique_ptr<adserver::AdServer> server_;
    std::shared_ptr<DVAMConfig> config_;
};

TEST_F(PingTest, DefaultClickPingOncePerAd) {
    auto banner = connector("{}", "");
    banner->reportClick();
    banner->reportClick();
    ASSERT_TRUE(waitForHits("/clk", 1));
    // The wait above ends at the first ping, so this pause gives a wrongly sent second one time to
    // show up before the exact count.
    platform::testing::spinMain(0.3);
    ASSERT_EQ(server_->hitCount("/clk"), 1u);
    const std::string query = server_->hits("/clk")[0].query;
    const auto session = DVAApplication::sharedInstance()->currentSession();
    ASSERT_TRUE(session);
    // The sequence number cannot be known in advance, so it is copied from the received query and
    // everything around it is compared exactly. A query without digits there still fails, because
    // the expression then matches nothing and the whole query is inserted.
    EXPECT_EQ(query, "ad_loc=unit/ping&qdata=qd&ad_network_id=n1&js=" + DVARequest::sdkVersion() +
                         "&session_id=" + session->uniqueID() + "&seq_num=" +
                         std::regex_replace(query, std::regex(R"(.*seq_num=(\d+).*)"), "$1") + "&nr=0");
}

TEST_F(PingTest, ResponseAndNetworkTemplatesEachGetTheirOwnSequenceNumber) {
    // The number 5 in the list is not a string and must be skipped, which leaves two templates
    // from the response and one from the network.
    auto banner = connector(R"({"click_urls": ["${base}/sink/c1?n=@zw_seqnum@&aec=@zw_aec@", "${base}/sink/c2?n=@zw_seqnum@", 5]})",
                            R"("clickurl": ["${base}/sink/c3?n=@zw_seqnum@&q=@@zw_qdata@@"])");
    banner->reportClick();
    // The path acts as a prefix here and covers c1, c2 and c3 together.
    ASSERT_TRUE(waitForHits("/sink/c", 3));
    std::set<std::string> numbers;
    // Cuts each query down to its sequence number. Three distinct entries in the set mean that no
    // two templates shared a number, even though one click sent them all.
    for (const auto& hit : server_->hits("/sink/c")) numbers.insert(std::regex_replace(hit.query, std::regex(R"(n=(\d+).*)"), "$1"));
    EXPECT_EQ(numbers.size(), 3u);
    EXPECT_EQ(server_->hits("/sink/c1")[0].query.substr(server_->hits("/sink/c1")[0].query.find("&")), "&aec=@zw_aec@");
    EXPECT_NE(server_->hits("/sink/c3")[0].query.find("&q=@@zw_qdata@@"), std::string::npos);
    // Templates replace the built-in click ping; they are not sent in addition to it.
    EXPECT_EQ(server_->hitCount("/clk"), 0u);
}

// Empty template lists are no templates: the built-in click and impression pings go out.
TEST_F(PingTest, EmptyTemplateListsSendTheBuiltInPings) {
    // Leaves the lists empty at both levels, in the response's settings and in the network entry,
    // so neither level can supply a URL.
    auto banner = connector(R"({"click_urls": [], "imp_urls": []})", R"("clickurl": [], "imp_urls": [])");
    banner->reportClick();
    banner->reportImpression();
    ASSERT_TRUE(waitForHits("/clk", 1));
    ASSERT_TRUE(waitForHits("/imp", 1));
    EXPECT_EQ(hitParameter(*server_, "/clk", "ad_network_id"), "n1");
    EXPECT_EQ(hitParameter(*server_, "/imp", "ad_network_id"), "n1");
}

TEST_F(PingTest, FillPingWithoutTemplatesSendsNothing) {
    auto banner = connector("{}", "");
    // The fill is reported before the impression, so the arrival of the impression ping serves as
    // a marker: a fill ping would have been sent earlier.
    banner->reportFill();
    banner->reportImpression();
    ASSERT_TRUE(waitForHits("/imp", 1));
    platform::testing::spinMain(0.2);
    // The total over all paths equals the count for "/imp", so no fill ping went out under any
    // other path.
    EXPECT_EQ(server_->hitCount(), server_->hitCount("/imp"));
    // Without a slot there are no statistics: their macros stay in the URL.
    EXPECT_NE(server_->hits("/imp")[0].query.find("adt=@zw_adt@&aec=@zw_aec@"), std::string::npos);
}

} // namespace
