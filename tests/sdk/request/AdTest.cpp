/*
 * Checks how an ad takes its values from a server dictionary or its setters, and how it sends its
 * pings. The plain tests build an ad from literal JSON and read the getters back, with no server
 * involved. The AdPings tests start an ad server, give the ad URLs on it and turn the main loop
 * until the hits arrive. Exact hit counts are compared only after a further settling step, since
 * reaching a count does not show that nothing more follows.
 */
#include "../net/PingTestSupport.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/values/DVAAdSize.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Both the parse result and the dictionary pointer are dereferenced unchecked, so the text must be
// valid JSON with an object at its top level. The dictionary is returned by value and so outlives
// the parsed temporary.
platform::Dictionary dictionary(const char* json) { return *platform::jsonParse(json)->asDictionary(); }

TEST(AdTest, NewAdHasTheDocumentedDefaults) {
    auto ad = DVAAd::create();
    EXPECT_TRUE(ad->statistics());
    EXPECT_FALSE(ad->adHTML());
    EXPECT_EQ(ad->responseType(), DVAAdResponseType::Invalid);
    EXPECT_TRUE(ad->scrollEnabled());
    EXPECT_EQ(ad->supportedOrientations(), 30u);
    EXPECT_FLOAT_EQ(ad->croppedContentThreshold(), 10000.0f);
    EXPECT_TRUE(ad->redirects().empty());
}

TEST(AdTest, HtmlNeedsItsBaseURLOtherwiseTheAdURLIsUsed) {
    // HTML without ad_base_url is dropped although it is present, and the ad URL remains. With a
    // base URL it is the other way round, so an ad given both sources ends up with one of them.
    auto withoutBase = DVAAd::createWithDictionary(dictionary(R"({"ad_html": "<b>x</b>", "ad_url": "https://a.example/ad"})"));
    EXPECT_FALSE(withoutBase->adHTML());
    ASSERT_TRUE(withoutBase->adURL());
    EXPECT_EQ(withoutBase->adURL()->absoluteString(), "https://a.example/ad");

    auto withBase = DVAAd::createWithDictionary(
        dictionary(R"({"ad_html": "<b>x</b>", "ad_base_url": "https://a.example/", "ad_url": "https://a.example/ad"})"));
    EXPECT_EQ(withBase->adHTML(), "<b>x</b>");
    EXPECT_FALSE(withBase->adURL());
}

TEST(AdTest, JsonDictionaryBecomesCompactText) {
    // Unlike ad_html, ad_json needs no base URL beside it. The object is written back as text
    // without the space after the colon.
    auto ad = DVAAd::createWithDictionary(dictionary(R"({"ad_json": {"a": 1}})"));
    EXPECT_EQ(ad->adHTML(), R"({"a":1})");
}

// A user whose language writes "1,5" gets the server's sizes as the server wrote them.
TEST(AdTest, SizesAreReadTheSameUnderAUserLocaleWithADecimalComma) {
    // The scope has to stay alive while the sizes are parsed. A parser that followed this locale
    // would stop at the point in "300.5" and read 300.
    platform::testing::ThreadLocaleScope userLocale("de_DE.UTF-8");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    for (auto [text, size] : {std::pair{"320x50", platform::Size{320, 50}}, {"300.5x250", platform::Size{300.5, 250}}}) {
        const std::string json = std::string(R"({"ad_size": ")") + text + "\"}";
        EXPECT_EQ(DVAAd::createWithDictionary(dictionary(json.c_str()))->size(), size) << text;
        EXPECT_EQ(DVACGSizeFromSizeString(text), size) << text;
    }
}

TEST(AdTest, SizesOrientationAndBannerRefreshRate) {
    auto sized = DVAAd::createWithDictionary(dictionary(R"({"ad_size": "320x50", "orientation": "landscape"})"));
    EXPECT_EQ(sized->size(), (platform::Size{320, 50}));
    EXPECT_EQ(sized->supportedOrientations(), 24u);
    // The native width and height replace ad_size only as a pair: both given, 300x250 wins over
    // 320x50, while a width alone changes nothing.
    auto native = DVAAd::createWithDictionary(dictionary(
        R"({"ad_size": "320x50", "_native_interstitial_size_width": 300, "_native_interstitial_size_height": 250})"));
    EXPECT_EQ(native->size(), (platform::Size{300, 250}));
    auto widthOnly = DVAAd::createWithDictionary(dictionary(R"({"ad_size": "320x50", "_native_interstitial_size_width": 300})"));
    EXPECT_EQ(widthOnly->size(), (platform::Size{320, 50}));
    // Unreadable size text gives a zero size, and the capitalised orientation word leaves the
    // default 30, where "landscape" above gave 24.
    auto garbage = DVAAd::createWithDictionary(dictionary(R"({"ad_size": "huge", "orientation": "Portrait"})"));
    EXPECT_EQ(garbage->size(), (platform::Size{0, 0}));
    EXPECT_EQ(garbage->supportedOrientations(), 30u);
    // A size that is negative or no finite number is no size.
    for (const char* unusable : {R"({"ad_size": "1e999x480"})", R"({"ad_size": "-320x50"})",
                                 R"({"ad_size": "320x50", "_native_interstitial_size_width": 1e39, "_native_interstitial_size_height": 250})",
                                 R"({"ad_size": "320x50", "_native_interstitial_size_width": -300, "_native_interstitial_size_height": 250})"}) {
        // The last two cases show that a bad native pair does not fall back to the valid 320x50
        // beside it. 1e39 is finite as a double but lies beyond the largest float, about 3.4e38.
        EXPECT_EQ(DVAAd::createWithDictionary(dictionary(unusable))->size(), (platform::Size{0, 0})) << unusable;
    }

    EXPECT_EQ(DVABannerAd::createWithDictionary(dictionary(R"({"refresh_rate": 30})"))->reloadInterval(), 30);
    // The rate must be a JSON number: the text "30" counts as no rate and gives 0.
    EXPECT_EQ(DVABannerAd::createWithDictionary(dictionary(R"({"refresh_rate": "30"})"))->reloadInterval(), 0);
}

// The cropped-content threshold is a tolerance in points: a value that is no
// positive finite number would refuse every window (or close the ad at every
// resize), so the ad keeps the threshold it has.
TEST(AdTest, ACroppedContentThresholdThatIsNoPositiveNumberIsIgnored) {
    // The threshold is held as a Value so that rows can mix numbers and text; 12.5 is accepted in
    // either form. An expected 10000 means that the default survived.
    const struct {
        const char* name;
        platform::Value threshold;
        float expected;
    } rows[] = {
        {"a number", 12.5, 12.5f},
        {"a text", "12.5", 12.5f},
        {"zero", 0, 10000.0f},
        {"negative", -1, 10000.0f},
        {"negative text", "-1", 10000.0f},
        {"empty", "", 10000.0f},
        {"not a number", "nan", 10000.0f},
        {"infinite text", "inf", 10000.0f},
        {"past the float range", 1e39, 10000.0f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto ad = DVAAd::createWithDictionary(platform::Dictionary{{"_native_cropped_content_threshold", row.threshold}});
        EXPECT_FLOAT_EQ(ad->croppedContentThreshold(), row.expected);
    }
    auto ad = DVAAd::create();
    // Starting from 20 rather than the default tells an ignored value from a reset, which would
    // read 10000.
    ad->setCroppedContentThreshold(20);
    for (float ignored : {std::nanf(""), -INFINITY, INFINITY, 0.0f, -5.0f}) ad->setCroppedContentThreshold(ignored);
    EXPECT_FLOAT_EQ(ad->croppedContentThreshold(), 20.0f);
}

TEST(AdTest, UrlSetsKeepEachURLOnce) {
    // Of three click entries one remains: the repeated URL is kept once and the number 7 is no
    // URL.
    auto ad = DVAAd::createWithDictionary(dictionary(
        R"({"click_urls": ["https://c.example/1", "https://c.example/1", 7], "impression_urls": ["https://i.example/1"]})"));
    EXPECT_EQ(ad->clickURLs().size(), 1u);
    EXPECT_EQ(ad->impressionURLs().size(), 1u);
}

class AdPings : public ::testing::Test {
protected:
    // Debug mode is process-wide: off at the start, and off again afterwards.
    void SetUp() override {
        DVAApplication::sharedInstance()->setDebugModeEnabled(false);
        server_ = pingtest::startTrustedServer();
        // A fatal failure here keeps the test body from running, so the tests can use the server
        // without checking it.
        ASSERT_TRUE(server_);
    }
    void TearDown() override { DVAApplication::sharedInstance()->setDebugModeEnabled(false); }
    // The queries differ because the ad keeps equal URLs only once. The server counts hits by
    // path, so pinging one such pair adds 2 to the count.
    std::vector<platform::URLPtr> urls(const std::string& path) const {
        return {platform::URL::create(server_->baseURL() + path + "?n=1"), platform::URL::create(server_->baseURL() + path + "?n=2")};
    }
    bool waitForHits(const std::string& path, std::size_t count) const {
        return platform::testing::runMainUntil([&] { return server_->hitCount(path) >= count; }, 60);
    }
    std::unique_ptr<adserver::AdServer> server_;
};

TEST_F(AdPings, ImpressionsArePingedOnceAndClicksOnEveryClick) {
    auto ad = DVAAd::create();
    ad->addImpressionURLsFromArray(urls("/imp"));
    ad->addClickURLsFromArray(urls("/clk"));
    ad->addManualImpressionURLsFromArray(urls("/ping/manual"));
    // Pinging uses the impression URLs up, so the second call has nothing left to send and the
    // count stays at 2. Click URLs stay in the ad, so two clicks on two URLs make 4 hits.
    ad->pingImpressionURLs();
    ad->pingImpressionURLs();
    ASSERT_TRUE(waitForHits("/imp", 2));
    ad->pingClickURLs();
    ASSERT_TRUE(waitForHits("/clk", 2));
    ad->pingClickURLs();
    ASSERT_TRUE(waitForHits("/clk", 4));
    EXPECT_TRUE(ad->impressionURLs().empty());
    EXPECT_EQ(ad->clickURLs().size(), 2u);
    // The wait above ends as soon as the count is reached. Without settling, a surplus ping still
    // on its way would escape the exact comparison.
    EXPECT_TRUE(pingtest::settle());
    EXPECT_EQ(server_->hitCount("/imp"), 2u);
    EXPECT_EQ(server_->hitCount("/ping/manual"), 0u) << "manual impressions wait until asked";

    ad->pingManualImpressionURLs();
    ad->pingManualImpressionURLs();
    ASSERT_TRUE(waitForHits("/ping/manual", 2));
    EXPECT_TRUE(pingtest::settle());
    EXPECT_EQ(server_->hitCount("/ping/manual"), 2u);
    EXPECT_EQ(server_->hitCount("/clk"), 4u);
}

TEST_F(AdPings, TheDebugSignalWaitsForDebugModeAndIsSentOnce) {
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey(server_->baseURL() + "/ping/debug", kDVADebugSignalDataURLKey);
    defaults->setObjectForKey("device-7", kDVADebugDeviceIdentifierKey);
    auto ad = DVAAd::create();
    ad->setAdUnitID("/123/unit");
    ad->setDebugSignalInformation("data");
    // A ping refused because debug mode is off must not mark the signal as sent, or the later ping
    // from the same ad would be lost.
    ad->pingDebugSignal();
    EXPECT_FALSE(ad->debugSignalSent());
    DVAApplication::sharedInstance()->setDebugModeEnabled(true);
    ad->pingDebugSignal();
    ad->pingDebugSignal();
    // The flag is already set before the main loop turns, so it records the call and not the
    // server's answer. That is what holds back the second ping.
    EXPECT_TRUE(ad->debugSignalSent());
    ASSERT_TRUE(waitForHits("/ping/debug", 1));
    EXPECT_TRUE(pingtest::settle());
    std::vector<adserver::Hit> hits = server_->hits("/ping/debug");
    ASSERT_EQ(hits.size(), 1u);
    // The whole query is compared, so parameter order matters as well as the escaping of each
    // slash in the ad unit as %2F.
    EXPECT_EQ(hits[0].query, "linkedDeviceId=device-7&adSlotPath=%2F123%2Funit&debugData=data");
}

} // namespace
