// The web view wrapper over the engine: its configuration and the copy of
// it, and the loads the SDK itself started (pending until decided, current
// until finished).
#include "sdk/web/DVAWebView.h"

#include "AdPageTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/web/DVAWebViewConfiguration.h"

#include <gtest/gtest.h>

#include <vector>

using adpagetest::AdPageTest;

namespace {

constexpr const char* kAutoplayKey = "/dovade/ads/banner_prevent_autoplay";
constexpr const char* kClassKey = "/dovade/ads/wv_class";

// The defaults are read when a configuration is made; a copy is made afresh
// and then carries all four options of the original.
TEST(WebViewConfigurationTest, DefaultsAreReadWhenMadeAndACopyKeepsTheOriginalsOptions) {
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey(std::string("1"), kAutoplayKey);
    defaults->setObjectForKey(std::string(kDVAWebViewClassKeyWebKit), kClassKey);
    auto original = DVAWebViewConfiguration::create();
    EXPECT_TRUE(original->mediaPlaybackRequiresUserAction());
    EXPECT_EQ(original->webViewClassKey(), kDVAWebViewClassKeyWebKit);
    EXPECT_EQ(original->dataDetectorType(), 0u);
    EXPECT_FALSE(original->scalesPageToFit());
    original->setDataDetectorType(3);
    original->setScalesPageToFit(true);

    defaults->setObjectForKey(std::string(""), kClassKey);
    defaults->removeObjectForKey(kAutoplayKey);
    auto copy = original->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, original);
    EXPECT_TRUE(copy->mediaPlaybackRequiresUserAction());
    EXPECT_EQ(copy->webViewClassKey(), kDVAWebViewClassKeyWebKit);
    EXPECT_EQ(copy->dataDetectorType(), 3u);
    EXPECT_TRUE(copy->scalesPageToFit());
    // A new one reads the defaults as they are now: an empty class key is the default one.
    auto fresh = DVAWebViewConfiguration::create();
    EXPECT_FALSE(fresh->mediaPlaybackRequiresUserAction());
    EXPECT_EQ(fresh->webViewClassKey(), kDVAWebViewClassKeyUIKit);
    defaults->removeObjectForKey(kClassKey);
}

// Every decision and load event the wrapper passes on.
struct WebViewRecorder : DVAWebViewDelegate {
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAWebView>&,
                                                                        const platform::URLRequest& request,
                                                                        DVAWebViewNavigationType) override {
        decided.push_back(request.URLString());
        return allow;
    }
    // The load that starts is the current one until it ends.
    bool webViewDidStartLoad(const std::shared_ptr<DVAWebView>& webView) override {
        currentAtStart.push_back(webView->currentRequestURLString());
        return true;
    }
    bool webViewDidFinishLoad(const std::shared_ptr<DVAWebView>&) override { return ++finished, true; }
    bool webViewDidFailLoadWithError(const std::shared_ptr<DVAWebView>&, const platform::Error& error) override {
        failures.push_back(error.code);
        return true;
    }
    bool allow = true;
    std::vector<std::string> decided;
    int finished = 0;
    std::vector<std::optional<std::string>> currentAtStart;
    std::vector<std::int64_t> failures;
};

class WebViewTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        webView_ = DVAUIKitWebView::create({0, 0, 320, 50});
        webView_->setDelegate(recorder_);
        window_->addSubview(webView_);
    }
    std::shared_ptr<WebViewRecorder> recorder_ = std::make_shared<WebViewRecorder>();
    std::shared_ptr<DVAWebView> webView_;
};

// A load the SDK starts is pending (its URL without the trailing slash) until
// the delegate decides; allowed, it is the current load until it finishes;
// refused, it leaves nothing behind.
TEST_F(WebViewTest, TheSDKsOwnLoadsArePendingThenCurrentUntilTheyEnd) {
    const std::string url = landingURL() + "/";
    const std::string key = landingURL();
    webView_->loadRequest(platform::URLRequest(platform::URL::create(url)));
    EXPECT_EQ(webView_->pendingRequestURLStrings(), std::set<std::string>{key});
    ASSERT_TRUE(waitFor([&] { return !recorder_->decided.empty(); }));
    EXPECT_TRUE(webView_->pendingRequestURLStrings().empty());
    ASSERT_TRUE(waitFor([&] { return recorder_->finished == 1; }));
    ASSERT_FALSE(recorder_->currentAtStart.empty());
    EXPECT_EQ(recorder_->currentAtStart.front(), key);
    EXPECT_EQ(webView_->currentRequestURLString(), std::nullopt);

    recorder_->allow = false;
    recorder_->decided.clear();
    webView_->loadRequest(platform::URLRequest(platform::URL::create(url + "?refused=1")));
    ASSERT_TRUE(waitFor([&] { return !recorder_->decided.empty(); }));
    EXPECT_TRUE(webView_->pendingRequestURLStrings().empty());
    EXPECT_EQ(webView_->currentRequestURLString(), std::nullopt);
    platform::testing::spinMain(0.2);
    EXPECT_EQ(recorder_->finished, 1);
    EXPECT_TRUE(recorder_->failures.empty());
}

} // namespace
