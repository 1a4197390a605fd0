// The MRAID interceptor: which requests it redirects, which implementation
// script an ad view gets, and, end to end in both web view flavours (chosen
// by "wv_class"), an ad's static and dynamically added "mraid.js" tags
// running the reference servers' script for the slot's ad type.
#include "sdk/render/DVAMRAIDInterceptor.h"

#include "AdPageTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/render/DVAURLProtocol.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVAAdSize.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/web/DVAWebKitWebView.h"

#include <gtest/gtest.h>

using adpagetest::AdPageTest;

namespace {

using MRAIDInterceptorTestBase = AdPageTest;

class MRAIDInterceptorTest : public MRAIDInterceptorTestBase {
protected:
    void SetUp() override {
        MRAIDInterceptorTestBase::SetUp();
        // Made once the SDK is pointed at the reference servers, whose scripts it then names.
        interceptor_ = DVAMRAIDInterceptor::sharedInstance();
    }
    std::shared_ptr<DVAMRAIDInterceptor> interceptor_;
    std::string scriptURL(const char* path) const { return server_->baseURL() + path; }

    // The page's value of the expression, in either flavour.
    static std::string pageValue(const std::shared_ptr<DVAAdView>& adView, const std::string& expression) {
        if (auto webKit = std::dynamic_pointer_cast<DVAWebKitWebView>(adView->webView())) {
            auto result = std::make_shared<std::optional<std::string>>();
            webKit->platformWebView()->evaluateJavaScriptCompletionHandler(
                "String(" + expression + ")", [result](platform::Value value, std::optional<platform::Error>) {
                    *result = value.stringValue();
                });
            platform::testing::runMainUntil([&] { return result->has_value(); });
            return result->value_or("");
        }
        return evaluate(adView, "String(" + expression + ")");
    }
};

TEST_F(MRAIDInterceptorTest, OnlyAPagesOwnMraidJsIsRedirected) {
    const struct {
        std::string url;
        bool redirected;
    } rows[] = {
        {"https://creative.example/lib/mraid.js", true},
        {"https://creative.example/lib/mraid.js?v=2", true},
        {"https://creative.example/lib/MRAID.js", false},
        {"https://creative.example/lib/mraid.js.map", false},
        {"https://creative.example/lib/other.js", false},
        {*interceptor_->bannerImplementationURLString(), false},
        {*interceptor_->interstitialImplementationURLString(), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(interceptor_->shouldRedirectRequest(platform::URLRequest(platform::URL::create(row.url))), row.redirected)
            << row.url;
    // The implementation scripts are the reference servers'.
    EXPECT_EQ(interceptor_->bannerImplementationURLString(), scriptURL(kDVAMRAIDBannerPath));
}

TEST_F(MRAIDInterceptorTest, TheScriptFollowsTheAdViewsSlot) {
    auto banner = DVASlot::create({0, 0, 320, 50});
    banner->setAdType(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner));
    auto interstitial = DVASlot::create({0, 0, 320, 480});
    interstitial->setAdType(DVAAdType::interstitialAdType());
    auto expanded = DVAAdView::create({0, 0, 320, 480});
    auto plainDelegate = DVAAdViewDelegate::create();
    expanded->setDelegate(plainDelegate);
    EXPECT_EQ(interceptor_->MRAIDURLStringForAdView(banner->adView()), interceptor_->bannerImplementationURLString());
    EXPECT_EQ(interceptor_->MRAIDURLStringForAdView(interstitial->adView()),
              interceptor_->interstitialImplementationURLString());
    EXPECT_EQ(interceptor_->MRAIDURLStringForAdView(expanded), interceptor_->expandedBannerImplementationURLString());
    EXPECT_EQ(interceptor_->MRAIDURLStringForAdView(nullptr), interceptor_->expandedBannerImplementationURLString());
}

class MRAIDFlavourTest : public MRAIDInterceptorTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MRAIDFlavourTest, StaticAndAddedScriptTagsRunTheSDKsScript) {
    platform::UserDefaults::standard()->setObjectForKey(std::string(GetParam()), "/dovade/ads/wv_class");
    DVARegisterURLProtocol();
    interceptor_->setEnabled(true);
    auto slot = DVASlot::create({0, 0, 320, 50});
    slot->setAdType(DVAAdType::interstitialAdType());
    auto adView = slot->adView();
    const bool webKit = std::string(GetParam()) == kDVAWebViewClassKeyWebKit;
    EXPECT_EQ(std::dynamic_pointer_cast<DVAWebKitWebView>(adView->webView()) != nullptr, webKit);

    const std::string creative = server_->baseURL() + "/sink/creative/mraid.js";
    adView->loadHTMLStringBaseURL(adpagetest::page("<p>ad</p>", "<script src='" + creative + "'></script>"),
                                  platform::URL::create(baseURL()));
    ASSERT_TRUE(waitFor([&] { return pageValue(adView, "window.kestraneMRAID") == "mraid_app_interstitial"; }))
        << "the page's scripts "
        << pageValue(adView, "Array.prototype.map.call(document.scripts, function(s) { return s.src; }).join(' ')")
        << ", the SDK's script asked for " << server_->hitCount(kDVAMRAIDInterstitialPath) << " times, the page's "
        << server_->hitCount("/sink/creative/mraid.js") << " times";
    EXPECT_EQ(pageValue(adView, "window.mraid.getPlacementType()"), "interstitial");
    EXPECT_EQ(server_->hitCount("/sink/creative/mraid.js"), 0u);

    // A tag the page adds after it has loaded.
    ASSERT_TRUE(waitFor([&] { return pageValue(adView, "document.readyState") == "complete"; }));
    adView->loadHTMLStringBaseURL(adpagetest::page("<p>second</p>"), platform::URL::create(baseURL() + "&second=1"));
    ASSERT_TRUE(waitFor([&] { return pageValue(adView, "typeof window.send") == "function" && !adView->isLoading(); }));
    EXPECT_EQ(pageValue(adView, "typeof window.mraid"), "undefined");
    pageValue(adView, "(function() { var s = document.createElement('script'); s.src = '" + creative +
                          "'; document.head.appendChild(s); return 1; })()");
    ASSERT_TRUE(waitFor([&] { return pageValue(adView, "window.kestraneMRAID") == "mraid_app_interstitial"; }));
    // The WebKit flavour re-points the tag once it is in the page, when the
    // engine has already asked for the page's own script; the other flavour
    // answers that request itself.
    if (!webKit) {
        EXPECT_EQ(server_->hitCount("/sink/creative/mraid.js"), 0u);
    }
}

// The implementation URL is a setting of the SDK core page: whatever text it
// holds (quotes, a backslash, a line break), the page's script tag gets that
// text as its address, and none of it runs as script.
TEST_F(MRAIDInterceptorTest, AnImplementationURLIsOnlyEverTheScriptsAddress) {
    platform::UserDefaults::standard()->setObjectForKey(std::string(kDVAWebViewClassKeyWebKit), "/dovade/ads/wv_class");
    interceptor_->setEnabled(true);
    const auto original = interceptor_->interstitialImplementationURLString();
    const std::string hostile = scriptURL(kDVAMRAIDInterstitialPath) +
                                "?q='+(window.injected=1)+'&r=\\'+(window.injected=2)+'&s=\u2028\"</script>";
    interceptor_->setInterstitialImplementationURLString(hostile);
    auto slot = DVASlot::create({0, 0, 320, 50});
    slot->setAdType(DVAAdType::interstitialAdType());
    auto adView = slot->adView();
    ASSERT_TRUE(std::dynamic_pointer_cast<DVAWebKitWebView>(adView->webView()));

    adView->loadHTMLStringBaseURL(
        adpagetest::page("<p>ad</p>", "<script src='" + server_->baseURL() + "/sink/creative/mraid.js'></script>"),
        platform::URL::create(baseURL()));
    const bool ran = waitFor([&] { return pageValue(adView, "window.kestraneMRAID") == "mraid_app_interstitial"; });
    interceptor_->setInterstitialImplementationURLString(original);
    ASSERT_TRUE(ran) << "the page's scripts "
                     << pageValue(adView, "Array.prototype.map.call(document.scripts, function(s) { "
                                          "return s.getAttribute('src'); }).join(' ')");
    EXPECT_EQ(pageValue(adView, "typeof window.injected"), "undefined");
    EXPECT_EQ(pageValue(adView, "Array.prototype.filter.call(document.scripts, function(s) { "
                                "return s.getAttribute('src') && s.getAttribute('src').indexOf('" +
                                    std::string(kDVAMRAIDInterstitialPath) + "') >= 0; })[0].getAttribute('src')"),
              hostile);
}

INSTANTIATE_TEST_SUITE_P(WebViewClasses, MRAIDFlavourTest, ::testing::Values(kDVAWebViewClassKeyUIKit, kDVAWebViewClassKeyWebKit));

} // namespace
