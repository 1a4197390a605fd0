// The web view wrapper over the engine: its configuration and the copy of
// it, the loads the SDK itself started (pending until decided, current until
// finished), the poll that reports a load that died without a word, and the
// content size reported again after each load.
#include "sdk/web/DVAWebView.h"

#include "AdPageTestSupport.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URLError.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/web/WebEngine.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/web/DVAWebViewConfiguration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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
        errors.push_back(error);
        return true;
    }
    bool allow = true;
    std::vector<std::string> decided;
    int finished = 0;
    std::vector<std::optional<std::string>> currentAtStart;
    std::vector<std::int64_t> failures;
    std::vector<platform::Error> errors;
};

// Each content size reported, with the number of loads finished by then.
struct ContentSizeRecorder : DVAWebViewContentSizeDelegate {
    bool webViewDidChangeScrollViewContentSize(const std::shared_ptr<DVAWebView>&, platform::Size size) override {
        reports.emplace_back(loadsFinished(), size);
        return true;
    }
    std::function<int()> loadsFinished;
    std::vector<std::pair<int, platform::Size>> reports;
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

// The first content size after each finished load is reported, even when it
// is the size the previous page had: a page loaded twice is reported after
// each of its loads.
TEST_F(WebViewTest, TheContentSizeOfAPageLoadedTwiceIsReportedAfterEachLoad) {
    auto sizes = std::make_shared<ContentSizeRecorder>();
    sizes->loadsFinished = [recorder = recorder_] { return recorder->finished; };
    webView_->setContentSizeDelegate(sizes);
    const std::string html = "<body style='margin:0'><div style='width:10px;height:900px'></div></body>";
    const platform::Size page{320, 900};
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE(load);
        webView_->loadHTMLStringBaseURL(html, platform::URL::create(landingURL()));
        ASSERT_TRUE(waitFor([&] {
            return std::count(sizes->reports.begin(), sizes->reports.end(), std::pair{load, page}) >= 1;
        }));
    }
    EXPECT_EQ(recorder_->finished, 2);
}

constexpr const char* kPollIntervalKey = "/dovade/ads/wv_request_poll_interval";
constexpr double kPollInterval = 0.5;

// A wrapper over a real platform view that never loads: the platform allows
// (or refuses) each load the SDK starts and then says nothing more, as a load
// that dies without a word.
class SilentWebView : public DVAWebView {
public:
    static std::shared_ptr<SilentWebView> create(bool allow = true) {
        auto view = std::shared_ptr<SilentWebView>(new SilentWebView());
        view->allow_ = allow;
        view->setWebView(platform::UIKitWebView::create({0, 0, 320, 50}));
        view->setUpPoll();
        return view;
    }
    void evaluateJavaScriptFromString(const std::string&) override {}
    bool contentSizeUpdatesSynchronously() const override { return true; }
    platform::URLPtr URL() const override { return nullptr; }

protected:
    void platformLoadHTMLStringBaseURL(const std::string&, const platform::URLPtr& baseURL) override {
        didMakeLoadDecisionWithRequest(allow_, platform::URLRequest(baseURL));
    }
    void platformLoadRequest(const platform::URLRequest& request) override {
        didMakeLoadDecisionWithRequest(allow_, request);
    }
    void platformReload() override {}
    void platformStopLoading() override {}
    void platformGoBack() override {}
    void platformGoForward() override {}

private:
    SilentWebView() : DVAWebView({0, 0, 320, 50}) {}
    bool allow_ = true;
};

class WebViewPollTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Error error;
        if (!platform::WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
    }
    void TearDown() override { platform::UserDefaults::standard()->removeObjectForKey(kPollIntervalKey); }
    platform::testing::ManualClockScope clock_;
};

// With "/dovade/ads/wv_request_poll_interval" set, the poll's next tick turns
// an allowed load of the SDK's own that neither finished nor failed into one
// failure of code -1009 naming the load's URL (without its trailing slash);
// a load that ended, was stopped or was refused, or a view made without the
// poll, hears nothing from it.
TEST_F(WebViewPollTest, ALoadThatDiesWithoutAWordIsReportedOnceAsNotConnected) {
    enum class Then { Nothing, Finish, Fail, Stop };
    struct Case {
        const char* name;
        bool poll;
        bool html;
        bool allow;
        Then then;
        std::vector<std::int64_t> failures;
    };
    const std::vector<Case> cases = {
        {"a request that dies", true, false, true, Then::Nothing, {platform::URLErrorNotConnectedToInternet}},
        {"a page from a string that dies", true, true, true, Then::Nothing, {platform::URLErrorNotConnectedToInternet}},
        {"a load that finished", true, false, true, Then::Finish, {}},
        {"a load that failed", true, false, true, Then::Fail, {platform::URLErrorTimedOut}},
        {"a stopped load", true, false, true, Then::Stop, {}},
        {"a refused load", true, false, false, Then::Nothing, {}},
        {"a view without the poll", false, false, true, Then::Nothing, {}},
    };
    const std::string url = "https://ads.example/page/";
    struct Made {
        std::shared_ptr<SilentWebView> view;
        std::shared_ptr<WebViewRecorder> recorder = std::make_shared<WebViewRecorder>();
    };
    std::vector<Made> made;
    auto defaults = platform::UserDefaults::standard();
    for (const auto& c : cases) {
        // The interval is read when a view is made.
        if (c.poll) defaults->setObjectForKey(platform::format("%f", {kPollInterval}), kPollIntervalKey);
        else defaults->removeObjectForKey(kPollIntervalKey);
        Made m;
        m.view = SilentWebView::create(c.allow);
        ASSERT_TRUE(m.view->webView()) << c.name;
        m.view->setDelegate(m.recorder);
        if (c.html) m.view->loadHTMLStringBaseURL(std::string("<p>ad</p>"), platform::URL::create(url));
        else m.view->loadRequest(platform::URLRequest(platform::URL::create(url)));
        EXPECT_EQ(m.view->currentRequestURLString(),
                  c.allow ? std::optional<std::string>("https://ads.example/page") : std::nullopt)
            << c.name;
        if (c.then == Then::Finish) m.view->didFinishLoad();
        if (c.then == Then::Fail)
            m.view->didFailLoadWithError(platform::Error(platform::kURLErrorDomain, platform::URLErrorTimedOut, {}));
        if (c.then == Then::Stop) m.view->stopLoading();
        made.push_back(std::move(m));
    }
    // A view of its own that starts a new load before each tick and hears of
    // it on that tick: the ticks of the views made with the poll fall due
    // together, so once it has heard, every poll of that tick has run.
    defaults->setObjectForKey(platform::format("%f", {kPollInterval}), kPollIntervalKey);
    Made control;
    control.view = SilentWebView::create();
    control.view->setDelegate(control.recorder);
    // Nothing before the first tick.
    control.view->loadRequest(platform::URLRequest(platform::URL::create(url)));
    clock_.advance(platform::Seconds(kPollInterval * 0.5));
    platform::testing::spinMain(0.1);
    EXPECT_TRUE(control.recorder->failures.empty());
    for (std::size_t tick = 1; tick <= 3; ++tick) {
        if (tick > 1) control.view->loadRequest(platform::URLRequest(platform::URL::create(url)));
        clock_.advance(platform::Seconds(kPollInterval));
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return control.recorder->failures.size() == tick; }))
            << "tick " << tick;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& recorder = *made[i].recorder;
        EXPECT_EQ(recorder.failures, cases[i].failures);
        if (cases[i].failures == std::vector<std::int64_t>{platform::URLErrorNotConnectedToInternet}) {
            const platform::Error& error = recorder.errors[0];
            EXPECT_EQ(error.domain, platform::kURLErrorDomain);
            EXPECT_EQ(error.userInfo.get(platform::kErrorFailingURLStringKey).stringValue(), "https://ads.example/page");
        }
        // Without the poll the dead load stays current.
        EXPECT_EQ(made[i].view->currentRequestURLString(),
                  cases[i].poll ? std::nullopt : std::optional<std::string>("https://ads.example/page"));
    }
}

} // namespace

