#include "RequestTestSupport.h"

#include "platform/foundation/URL.h"
#include "sdk/ad/DVADynamicHeightSearchRequest.h"
#include "sdk/ad/DVASearchRequest.h"

#include <cmath>
#include <limits>

using namespace platform;
using SearchRequest = RequestTest;
using DynamicHeightSearchRequest = RequestTest;

namespace {

Dictionary searchOf(const DVARequest& request) { return *request.threadSafeParameters().get("search").asDictionary(); }

} // namespace

TEST_F(SearchRequest, FreshSearchDictionary) {
    auto request = DVASearchRequest::request();
    EXPECT_EQ(searchOf(*request),
              (Dictionary{{"headersize", "0"}, {"btype", "none"}, {"bthick", "0"}, {"callbuttoncolor", "light"}}));
    EXPECT_FALSE(request->cacheable());
    // The search dictionary comes last, after the inherited entries.
    Dictionary p = request->threadSafeParameters();
    EXPECT_EQ(p.keys().back(), "search");
    EXPECT_EQ(p.get("_request_object_properties").asDictionary()->get("class"), Value("DVASearchRequest"));
}

TEST_F(SearchRequest, ColourTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        ColorPtr color;
        const char* text;
    };
    const Case cases[] = {{Color::create(1, 0, 0), "#ff0000"},
                          {Color::white(0.5), "#7f7f7f"},
                          {Color::create(0.999, 0.999, 0.999), "#fefefe"},  // truncated, not rounded
                          {Color::create(0, 0, 1, 0.2), "#0000ff"},          // alpha ignored
                          {Color::create(nan, -1, 2), "#0000ff"}};
    for (const Case& c : cases) {
        auto request = DVASearchRequest::request();
        request->setHeaderColor(c.color);
        EXPECT_EQ(searchOf(*request).get("hcolor"), Value(c.text)) << c.text;
    }
}

TEST_F(SearchRequest, EnumerationWordsAndOutOfRangeValues) {
    const char* borders[] = {"none", "dashed", "dotted", "solid"};
    const char* buttons[] = {"light", "medium", "dark"};
    for (std::uint32_t i = 0; i < 5; ++i) {
        auto request = DVASearchRequest::request();
        request->setBorderType(i);
        request->setCallButtonColor(i);
        Dictionary s = searchOf(*request);
        EXPECT_EQ(s.get("btype"), i < 4 ? Value(borders[i]) : Value());
        EXPECT_EQ(s.get("callbuttoncolor"), i < 3 ? Value(buttons[i]) : Value());
    }
    auto request = DVASearchRequest::request();
    request->setHeaderTextSize(4294967295u);
    request->setBorderThickness(3);
    EXPECT_EQ(searchOf(*request).get("headersize"), Value("4294967295"));
    EXPECT_EQ(searchOf(*request).get("bthick"), Value("3"));
}

TEST_F(SearchRequest, SolidAndGradientBackgrounds) {
    auto request = DVASearchRequest::request();
    request->setBackgroundSolid(Color::redColor());
    request->setBackgroundGradientFromToColor(Color::blueColor(), nullptr);  // ignored
    Dictionary s = searchOf(*request);
    EXPECT_EQ(s.get("bgcolor"), Value("#ff0000"));
    EXPECT_FALSE(s.contains("gradientfrom"));
    EXPECT_FALSE(s.contains("gradientto"));

    request->setBackgroundGradientFromToColor(Color::blueColor(), Color::greenColor());
    s = searchOf(*request);
    EXPECT_FALSE(s.contains("bgcolor"));
    EXPECT_EQ(s.get("gradientfrom"), Value("#0000ff"));
    EXPECT_EQ(s.get("gradientto"), Value("#00ff00"));

    request->setBackgroundSolid(nullptr);
    s = searchOf(*request);
    EXPECT_FALSE(s.contains("bgcolor") || s.contains("gradientfrom") || s.contains("gradientto"));
}

TEST_F(SearchRequest, RebuiltFromSavedParameters) {
    auto saved = DVASearchRequest::request();
    saved->setQuery("coffee near me");
    saved->setBackgroundGradientFromToColor(Color::create(0.1, 0.2, 0.3), Color::create(0.4, 0.5, 0.6));
    saved->setHeaderColor(Color::redColor());
    saved->setDescriptionTextColor(Color::white(0.25));
    saved->setAnchorTextColor(Color::blueColor());
    saved->setBorderColor(Color::greenColor());
    saved->setFontFamily("Serif");
    saved->setHeaderTextSize(18);
    saved->setBorderType(kDVASearchBorderTypeDotted);
    saved->setBorderThickness(2);
    saved->setCustomChannels("c1+c2");
    saved->setCallButtonColor(kDVASearchCallButtonDark);
    saved->setGender(1);
    const Dictionary parameters = saved->threadSafeParameters();

    auto rebuilt = std::dynamic_pointer_cast<DVASearchRequest>(DVARequest::createWithParameters(parameters));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->query(), "coffee near me");
    EXPECT_EQ(rebuilt->fontFamily(), "Serif");
    EXPECT_EQ(rebuilt->customChannels(), "c1+c2");
    EXPECT_EQ(rebuilt->headerTextSize(), 18u);
    EXPECT_EQ(rebuilt->borderType(), kDVASearchBorderTypeDotted);
    EXPECT_EQ(rebuilt->borderThickness(), 2u);
    EXPECT_EQ(rebuilt->callButtonColor(), kDVASearchCallButtonDark);
    EXPECT_EQ(rebuilt->gender(), 1);
    EXPECT_FALSE(rebuilt->backgroundColor());
    // Colours come back to 8 bits per channel, so the texts are equal.
    EXPECT_EQ(rebuilt->threadSafeParameters(), parameters);
    // And a copy keeps everything too.
    EXPECT_EQ(rebuilt->copy()->threadSafeParameters(), parameters);
}

TEST_F(SearchRequest, RebuildDefaultsBadSearchValues) {
    Dictionary p{{"_request_object_properties", Dictionary{{"class", "DVASearchRequest"}}},
                 {"search", Dictionary{{"q", 5}, {"bgcolor", 0xff0000}, {"hcolor", "zz"}, {"acolor", " #00ff00"},
                                       {"headersize", "-4"}, {"bthick", "x"}, {"btype", "wavy"},
                                       {"callbuttoncolor", Array{}}}}};
    auto rebuilt = std::dynamic_pointer_cast<DVASearchRequest>(DVARequest::createWithParameters(p));
    ASSERT_TRUE(rebuilt);
    EXPECT_FALSE(rebuilt->query());
    EXPECT_FALSE(rebuilt->backgroundColor());
    EXPECT_FALSE(rebuilt->headerColor());
    ASSERT_TRUE(rebuilt->anchorTextColor());
    EXPECT_TRUE(colorsEqual(rebuilt->anchorTextColor(), Color::greenColor()));
    EXPECT_EQ(rebuilt->headerTextSize(), 0u);
    EXPECT_EQ(rebuilt->borderThickness(), 0u);
    EXPECT_EQ(rebuilt->borderType(), 0u);
    EXPECT_EQ(rebuilt->callButtonColor(), 0u);
    // A "search" entry that is no dictionary leaves every search field at its default.
    auto plain = DVASearchRequest::createWithParameters({{"search", "q=1"}});
    EXPECT_EQ(plain->className(), "DVASearchRequest");
}

// ---- Dynamic-height search ----

TEST_F(DynamicHeightSearchRequest, FragmentOfAFreshRequest) {
    auto request = DVADynamicHeightSearchRequest::request();
    EXPECT_EQ(request->dynamicHeightAdURLFragmentsWithAdUnitID("u1"), "OSType=iOS&SDKVersion=zoro-sdk-i-v7.17.0&pubId=u1");
    auto url = request->CSADynamicHeightSearchRequestURLWithAdUnitID("u1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "https://" + DVADynamicHeightSearchRequest::defaultSearchAdHost() +
                                         "/zfs/ads/i/webview.html#OSType=iOS&SDKVersion=zoro-sdk-i-v7.17.0&pubId=u1");
}

TEST_F(DynamicHeightSearchRequest, SettingsEnterTheFragmentSortedAndEscaped) {
    auto request = DVADynamicHeightSearchRequest::request();
    request->setQuery("a b&c");
    request->setAdTestEnabled(true);
    request->setTitleFontSize(12.5f);
    request->setVerticalSpacing(0.1f);
    request->setNumberOfAds(3);
    request->setBoldTitleEnabled(true);
    request->setSiteLinksExtensionEnabled(false);
    request->setHostLanguage("de");
    request->setAdvancedOptionValueForKey(Value("x/y"), "Zeta key");
    EXPECT_EQ(request->dynamicHeightAdURLFragmentsWithAdUnitID("ca-pub/1"),
              "OSType=iOS&SDKVersion=zoro-sdk-i-v7.17.0&Zeta%20key=x%2Fy&adTest=on&fontSizeTitle=12.5&hl=de&"
              "number=3&pubId=ca-pub%2F1&query=a%20b%26c&siteLinks=0&titleBold=1&verticalSpacing=0.1");
    request->setAdTestEnabled(false);
    EXPECT_NE(request->dynamicHeightAdURLFragmentsWithAdUnitID("u").find("adTest=off"), std::string::npos);
}

TEST_F(DynamicHeightSearchRequest, ClearingAStringSettingRemovesItsEntry) {
    auto request = DVADynamicHeightSearchRequest::request();
    request->setChannel("news");
    request->setQuery("q");
    request->setChannel(std::nullopt);
    EXPECT_FALSE(request->channel());
    EXPECT_FALSE(request->parameterTable().contains("channel"));
    EXPECT_EQ(request->dynamicHeightAdURLFragmentsWithAdUnitID("u"),
              "OSType=iOS&SDKVersion=zoro-sdk-i-v7.17.0&pubId=u&query=q");
}

TEST_F(DynamicHeightSearchRequest, AdvancedOptionsFollowTheTableRule) {
    auto request = DVADynamicHeightSearchRequest::request();
    request->setAdvancedOptionValueForKey(Value(Dictionary{{"a", 1}}), "dict");
    request->setAdvancedOptionValueForKey(Value(Array{1}), "array");
    request->setAdvancedOptionValueForKey(Value(), "null");
    EXPECT_TRUE(request->parameterTable().empty());
    request->setAdvancedOptionValueForKey(Value("mine"), "pubId");
    request->setAdvancedOptionValueForKey(Value("other"), "SDKVersion");
    EXPECT_EQ(request->dynamicHeightAdURLFragmentsWithAdUnitID("u1"), "OSType=iOS&SDKVersion=zoro-sdk-i-v7.17.0&pubId=u1");

    request->setAdvancedOptionValueForKey(Value(""), "customDomain");
    EXPECT_EQ(request->CSADynamicHeightSearchRequestURLWithAdUnitID("u1")->host(),
              URL::create("https://" + DVADynamicHeightSearchRequest::defaultSearchAdHost())->host());
    request->setAdvancedOptionValueForKey(Value("search.example.org"), "customDomain");
    auto url = request->CSADynamicHeightSearchRequestURLWithAdUnitID("u1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), "search.example.org");
    EXPECT_EQ(url->absoluteString().find("customDomain"), std::string::npos);
}

TEST_F(DynamicHeightSearchRequest, SignalEntryIsAddedUnchanged) {
    DVASignalsSetRequestSignalWriterForTesting([](std::string& signal, bool) {
        signal = "sgn=AbC-_9";
        return 1;
    });
    auto request = DVADynamicHeightSearchRequest::request();
    EXPECT_EQ(request->dynamicHeightAdURLFragmentsWithAdUnitID("u"),
              "OSType=iOS&SDKVersion=zoro-sdk-i-v7.17.0&pubId=u&sgn=AbC-_9");
}

TEST_F(DynamicHeightSearchRequest, CopyKeepsSettingsButNotTargeting) {
    auto source = DVADynamicHeightSearchRequest::request();
    source->setQuery("q");
    source->setAdPage(2);
    source->setCSSWidth("100%");
    source->setAnnotationFontSize(9.5f);
    source->setLongerHeadlinesExtensionEnabled(true);
    source->setAdvancedOptionValueForKey(Value(7), "raw");
    source->setGender(2);
    source->setKeywords(Array{"k"});
    source->registerAdNetworkExtras(extrasWith({{"a", "1"}}));
    auto copy = std::dynamic_pointer_cast<DVADynamicHeightSearchRequest>(source->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->query(), "q");
    EXPECT_EQ(copy->adPage(), 2);
    EXPECT_EQ(copy->CSSWidth(), "100%");
    EXPECT_EQ(copy->annotationFontSize(), 9.5f);
    EXPECT_TRUE(copy->longerHeadlinesExtensionEnabled());
    EXPECT_EQ(copy->dynamicHeightAdURLFragmentsWithAdUnitID("u"), source->dynamicHeightAdURLFragmentsWithAdUnitID("u"));
    EXPECT_EQ(copy->gender(), 0);
    EXPECT_FALSE(copy->keywords());
    EXPECT_FALSE(copy->networkExtrasAdditionalParameters());
    copy->setQuery("other");
    EXPECT_EQ(source->query(), "q");
}
