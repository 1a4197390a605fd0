// The HTML adapter with real web views: the network's HTML is delivered on
// the first render check (every 0.2 s on the clock) that finds at least 10 %
// of the web view's pixels drawn; a page that draws nothing is checked 101
// times and then left alone; navigations to the passback address fail the
// network with code 1; bad credentials fail it with code 2 before any web
// view is made; a page whose web process ended fails it with the engine's
// error. Web views: runs under xvfb-run.
#include "tests/sdk/mediation/AdapterTestSupport.h"
#include "tests/sdk/mediation/MediationTestSupport.h"
#include "tests/sdk/render/AdPageBystanders.h"

#include "platform/foundation/JSON.h"
#include "platform/ui/GraphicsContext.h"
#include "sdk/adapters/DVAMAdapterHTML.h"
#include "sdk/mediation/DVAMWebViewRenderedChecker.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/startup/DVACategories.h"
#include "platform/net/URLError.h"
#include "sdk/request/DVASlotStatistics.h"

#include <cmath>

using namespace std::chrono_literals;
using namespace mediationtest;

namespace {

std::string htmlNetwork(const std::string& id, const platform::Dictionary& credentials) {
    return network(id, kDVAMAdapterHTMLClassName, R"("data": )" + platform::jsonWrite(credentials).value_or("{}"));
}

// A page whose body draws a block of the given width (of a 320 x 50 banner) in an opaque colour.
std::string blockPage(int width) {
    return "<html><body style='margin:0;background:transparent'><div style='width:" + std::to_string(width) +
           "px;height:50px;background:#0d47a1'></div></body></html>";
}

class HTMLAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { DVACategories::registerClasses(); }
    std::shared_ptr<RecordingAdapterConnector> connectorFor(const platform::Dictionary& credentials) {
        auto connector = RecordingAdapterConnector::create(htmlNetwork("h1", credentials));
        connector->setUpAdapter();
        EXPECT_TRUE(adapterOf(connector));
        return connector;
    }
    static std::shared_ptr<DVAMAdapterHTML> adapterOf(const std::shared_ptr<RecordingAdapterConnector>& connector) {
        return std::dynamic_pointer_cast<DVAMAdapterHTML>(connector->adapter());
    }
    // Loads the page in a banner of the size and waits until the page has loaded.
    std::shared_ptr<RecordingAdapterConnector> loaded(const std::string& html, DVAAdSize size = kDVAAdSizeBanner) {
        auto connector = connectorFor(platform::Dictionary{{kDVAMHTMLCredentialKey, html}});
        auto adapter = adapterOf(connector);
        adapter->getBannerWithSize(size);
        EXPECT_TRUE(adapter->webView());
        if (adapter->webView()) {
            EXPECT_TRUE(platform::testing::runMainUntil([&] { return !adapter->webView()->isLoading(); }, 60));
        }
        return connector;
    }
    // One render check: the clock moves on by one interval and the answer is awaited.
    bool tick(const std::shared_ptr<DVAMAdapterHTML>& adapter) {
        const unsigned before = adapter->checkRenderingCount();
        clock_.advance(kDVAMRenderCheckInterval);
        return platform::testing::runMainUntil([&] { return adapter->checkRenderingCount() > before; }, 60);
    }

    platform::testing::ManualClockScope clock_;
};

TEST_F(HTMLAdapterTest, FixedAnswersAndNoInterstitials) {
    auto connector = connectorFor(platform::Dictionary{{kDVAMHTMLCredentialKey, "<p>x</p>"}});
    auto adapter = adapterOf(connector);
    EXPECT_EQ(adapter->adapterVersion(), std::optional<std::string>("1.1"));
    EXPECT_FALSE(adapter->networkExtrasClass());
    EXPECT_TRUE(adapter->isBannerAnimationOK(3));
    adapter->getInterstitial();
    adapter->presentInterstitialFromRootViewController(platform::ViewController::create());
    ASSERT_EQ(connector->errors.size(), 2u);
    for (const auto& error : connector->errors) {
        EXPECT_EQ(error.domain, "com.dovade.ads");
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(error.localizedDescription(), "Interstitials not supported.");
    }
}

// Bad credentials fail with code 2 and no web view is made; an empty passback
// address is reported before the HTML is looked at.
TEST_F(HTMLAdapterTest, BadCredentialsFailBeforeAnyWebView) {
    struct Case {
        const char* name;
        platform::Dictionary credentials;
        const char* message;
    };
    const Case cases[] = {
        {"empty passback, no HTML", {{kDVAMPassbackURLCredentialKey, ""}}, "Empty passback URL in TYM response."},
        {"invalid passback", {{kDVAMPassbackURLCredentialKey, "http://[::1"}, {kDVAMHTMLCredentialKey, "<p>x</p>"}},
         "Invalid passback URL in TYM response."},
        {"no HTML", {{kDVAMPassbackURLCredentialKey, "https://exchange.invalid/pb"}}, "Missing HTML in TYM response."},
        {"empty HTML", {{kDVAMHTMLCredentialKey, ""}}, "Missing HTML in TYM response."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto connector = connectorFor(test.credentials);
        auto adapter = adapterOf(connector);
        adapter->getBannerWithSize(kDVAAdSizeBanner);
        ASSERT_EQ(connector->errors.size(), 1u);
        EXPECT_EQ(connector->errors[0].domain, "com.dovade.ads");
        EXPECT_EQ(connector->errors[0].code, 2);
        EXPECT_EQ(connector->errors[0].localizedDescription(), test.message);
        EXPECT_FALSE(adapter->webView());
        EXPECT_FALSE(adapter->isRenderingTimerRunning());
    }
}

// The share of background pixels decides: 90 % or more is "not rendered".
TEST(RenderedChecker, BackgroundShareOfAnImage) {
    struct Case {
        int drawnColumns;  // of 100
        double fraction;
    };
    const Case cases[] = {{0, 1.0}, {10, 0.9}, {11, 0.89}, {100, 0.0}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.drawnColumns);
        auto context = platform::GraphicsContext::createBitmap(100, 10);
        context->setFillColor(platform::Color::blueColor());
        context->fillRect({{0, 0}, {static_cast<double>(test.drawnColumns), 10}});
        const double fraction =
            DVAMWebViewRenderedChecker::percentOfImageOfColor(context->makeImage(), platform::Color::clearColor());
        EXPECT_NEAR(fraction, test.fraction, 1e-9);
        EXPECT_EQ(fraction < kDVAMRenderedBackgroundFraction, test.fraction < 0.9);
    }
    // Another reference colour: the blue block is the background.
    auto context = platform::GraphicsContext::createBitmap(10, 10);
    context->setFillColor(platform::Color::blueColor());
    context->fillRect({{0, 0}, {10, 10}});
    EXPECT_EQ(DVAMWebViewRenderedChecker::percentOfImageOfColor(context->makeImage(), platform::Color::blueColor()), 1.0);
    // No pixels: not a number, which never counts as rendered.
    const double none = DVAMWebViewRenderedChecker::percentOfImageOfColor(nullptr, platform::Color::clearColor());
    EXPECT_TRUE(std::isnan(none));
}

// Real pages in a 320 x 50 banner, one check each: the page is delivered when
// it has drawn at least 10 % of the view.
TEST_F(HTMLAdapterTest, PageIsDeliveredOnTheCheckThatFindsItDrawn) {
    struct Case {
        const char* name;
        std::string html;
        DVAAdSize size;
        bool delivered;
    };
    const Case cases[] = {
        {"whole banner", blockPage(320), kDVAAdSizeBanner, true},
        {"12.5 %", blockPage(40), kDVAAdSizeBanner, true},
        {"7.5 %", blockPage(24), kDVAAdSizeBanner, false},
        {"nothing visible", "<html><body style='margin:0'><div style='width:320px;height:50px'></div></body></html>",
         kDVAAdSizeBanner, false},
        {"zero-sized view", blockPage(320), DVAAdSize{{0, 0}, 0}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto connector = loaded(test.html, test.size);
        auto adapter = adapterOf(connector);
        ASSERT_TRUE(adapter->isRenderingTimerRunning());
        EXPECT_TRUE(connector->calls.empty()) << "nothing before the first check";
        ASSERT_TRUE(tick(adapter));
        EXPECT_EQ(adapter->checkRenderingCount(), 1u);
        if (test.delivered) {
            ASSERT_EQ(connector->calls, std::vector<std::string>{"view"});
            EXPECT_EQ(connector->views[0], adapter->webView());
            EXPECT_FALSE(adapter->isRenderingTimerRunning());
        } else {
            EXPECT_TRUE(connector->calls.empty());
            EXPECT_TRUE(adapter->isRenderingTimerRunning());
        }
        adapter->stopBeingDelegate();
    }
}

// Each check looks at the page as it is now: a page that draws late is
// delivered on the first check after it drew.
TEST_F(HTMLAdapterTest, PageThatDrawsLaterIsDeliveredOnTheNextCheck) {
    auto connector = loaded("<html><body style='margin:0'><div id='ad' style='width:320px;height:50px'></div></body></html>");
    auto adapter = adapterOf(connector);
    ASSERT_TRUE(tick(adapter));
    ASSERT_TRUE(tick(adapter));
    EXPECT_TRUE(connector->calls.empty());
    adapter->webView()->setSynchronousEvaluationTimeout(60);
    ASSERT_EQ(adapter->webView()->stringByEvaluatingJavaScriptFromString(
                  "document.getElementById('ad').style.background = '#26a69a'; 'ok'"),
              "ok");
    ASSERT_TRUE(tick(adapter));
    EXPECT_EQ(adapter->checkRenderingCount(), 3u);
    EXPECT_EQ(connector->calls, std::vector<std::string>{"view"});
}

// A page that never draws is checked 101 times, then no more, and nothing is reported.
TEST_F(HTMLAdapterTest, ChecksStopAfterOneHundredAndOneAnswers) {
    auto connector = loaded("<html><body></body></html>");
    auto adapter = adapterOf(connector);
    for (unsigned check = 1; check <= kDVAMMaximumRenderChecks; ++check) {
        ASSERT_TRUE(tick(adapter)) << check;
        EXPECT_EQ(adapter->isRenderingTimerRunning(), check < kDVAMMaximumRenderChecks) << check;
    }
    clock_.advance(1.0s);
    platform::testing::spinMain(0.3);
    EXPECT_EQ(adapter->checkRenderingCount(), kDVAMMaximumRenderChecks);
    EXPECT_TRUE(connector->calls.empty());
}

TEST_F(HTMLAdapterTest, PassbackRequestsAreRecognised) {
    struct Case {
        const char* passback;  // nullptr: none
        const char* url;
        bool passes;
    };
    const Case cases[] = {
        {"https://exchange.invalid/pb/", "https://exchange.invalid/pb", true},
        {"https://exchange.invalid/pb", "https://exchange.invalid/pb/", true},
        {"https://exchange.invalid/pb", "https://exchange.invalid/pb?x=1", true},
        {"https://exchange.invalid/pb", "https://exchange.invalid/pb/more", false},
        {"https://exchange.invalid/pb", "https://exchange.invalid/pbx", false},
        {"https://exchange.invalid/pb", "https://other.invalid/pb", false},
        {"https://exchange.invalid", "https://exchange.invalid/", true},
        {nullptr, "passback://none", true},
        {nullptr, "https://exchange.invalid/pb", false},
        {"https://exchange.invalid/pb", "passback:", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.passback ? test.passback : "(none)") + " " + test.url);
        platform::Dictionary credentials{{kDVAMHTMLCredentialKey, blockPage(320)}};
        if (test.passback) credentials.set(kDVAMPassbackURLCredentialKey, test.passback);
        auto connector = connectorFor(credentials);
        auto adapter = adapterOf(connector);
        adapter->getBannerWithSize(kDVAAdSizeBanner);
        ASSERT_TRUE(adapter->webView());
        EXPECT_EQ(adapter->isPassbackRequest(platform::URLRequest(platform::URL::create(test.url))), test.passes);
        adapter->stopBeingDelegate();
    }
}

TEST(HTMLAdapterPaths, OneTrailingSlashIsIgnored) {
    struct Case {
        const char* path;
        const char* other;
        bool equivalent;
    };
    const Case cases[] = {
        {"", "", true}, {"/", "", true}, {"/a/", "/a", true}, {"/a", "/a/", true}, {"/a//", "/a", false}, {"/a", "/b", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.path) + " | " + test.other);
        EXPECT_EQ(DVAMAdapterHTML::isPathEquivalentToPath(test.path, test.other), test.equivalent);
    }
    EXPECT_EQ(DVAMAdapterHTML::stripTrailingSlashFromPath("/a//"), "/a/");
    EXPECT_EQ(DVAMAdapterHTML::stripTrailingSlashFromPath(""), "");
}

// The page's own navigation to the passback address fails the network with
// code 1; its other navigations (clicks included) are allowed.
TEST_F(HTMLAdapterTest, PageNavigatingToThePassbackFailsTheNetwork) {
    struct Case {
        const char* passback;
        const char* target;
    };
    const Case cases[] = {
        {"https://exchange.invalid/pb/", "https://exchange.invalid/pb"},
        {nullptr, "passback://no-fill"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.target);
        platform::Dictionary credentials{
            {kDVAMHTMLCredentialKey, std::string("<html><body><script>location.href = '") + test.target +
                                         "';</script></body></html>"}};
        if (test.passback) credentials.set(kDVAMPassbackURLCredentialKey, test.passback);
        auto connector = connectorFor(credentials);
        auto adapter = adapterOf(connector);
        adapter->getBannerWithSize(kDVAAdSizeBanner);
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return !connector->errors.empty(); }, 60));
        EXPECT_EQ(connector->errors[0].code, 1);
        EXPECT_EQ(connector->errors[0].localizedDescription(), "Ad network returned no ad.");
        EXPECT_FALSE(adapter->isRenderingTimerRunning());
    }
    auto connector = connectorFor(platform::Dictionary{{kDVAMHTMLCredentialKey, blockPage(320)},
                                                       {kDVAMPassbackURLCredentialKey, "https://exchange.invalid/pb"}});
    auto adapter = adapterOf(connector);
    adapter->getBannerWithSize(kDVAAdSizeBanner);
    const platform::URLRequest click(platform::URL::create("https://advertiser.invalid/landing"));
    EXPECT_EQ(adapter->webViewShouldStartLoadWithRequestNavigationType(adapter->webView(), click,
                                                                       platform::WebViewNavigationType::LinkClicked),
              std::optional<bool>(true));
    EXPECT_EQ(adapter->webViewShouldStartLoadWithRequestNavigationType(nullptr, click,
                                                                       platform::WebViewNavigationType::LinkClicked),
              std::optional<bool>(false));
    EXPECT_TRUE(connector->errors.empty());
    adapter->stopBeingDelegate();
}

// A page whose web process ended leaves an empty view (it is not loaded
// again): the network fails with the engine's error, once, whether the page
// had not drawn yet or had already been delivered.
TEST_F(HTMLAdapterTest, APageWhoseWebProcessEndsFailsTheNetworkOnce) {
    const struct {
        const char* name;
        std::string html;
        bool delivered;
    } cases[] = {{"not drawn yet", "<html><body></body></html>", false}, {"delivered", blockPage(320), true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto connector = loaded(test.html);
        auto adapter = adapterOf(connector);
        ASSERT_TRUE(tick(adapter));
        ASSERT_EQ(connector->calls.size(), test.delivered ? 1u : 0u);

        platform::testing::killWebProcesses();
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return !connector->errors.empty(); }, 60));
        EXPECT_EQ(connector->calls.back(), "fail");
        EXPECT_EQ(connector->errors[0].domain, platform::kURLErrorDomain);
        EXPECT_FALSE(adapter->isRenderingTimerRunning());
        clock_.advance(1.0s);
        platform::testing::spinMain(0.2);
        EXPECT_EQ(connector->errors.size(), 1u);
    }
}

// Through a banner slot's waterfall: HTML networks with bad credentials fail and the next network is asked.
class HTMLAdapterWaterfallTest : public MediationSlotTest {
protected:
    HTMLAdapterWaterfallTest() : MediationSlotTest("unit/html-adapter") {}
};

TEST_F(HTMLAdapterWaterfallTest, BadCredentialsMoveTheWaterfallOn) {
    DVACategories::registerClasses();
    auto ad = DVAAd::create();
    ad->setResponseType(DVAAdResponseType::Mediation);
    ad->setAdHTML(response({htmlNetwork("a", {{kDVAMPassbackURLCredentialKey, ""}}), htmlNetwork("b", {}),
                            network("c", kTestAdapter)}));
    slot_->processMediationAdResponse(ad);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !TestAdapter::made(kTestAdapter).empty(); }, 60));
    EXPECT_EQ(TestAdapter::made(kTestAdapter)[0]->calls.at(0), "banner 320x50");
}

// The network's page that went with its web process: before it drew, the
// waterfall moves on at once, not after the network's time-out; once shown,
// the slot hears the banner fail (code 3, no other network is asked).
TEST_F(HTMLAdapterWaterfallTest, APageWhoseWebProcessEndsFailsItsNetwork) {
    DVACategories::registerClasses();
    const struct {
        const char* name;
        std::string html;
        bool shown;
    } cases[] = {{"before it drew", "<html><body></body></html>", false}, {"while shown", blockPage(320), true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TestAdapter::live().clear();
        owner_->failures.clear();
        owner_->views.clear();
        auto manager = mediate(response({htmlNetwork("h", {{kDVAMHTMLCredentialKey, test.html}}),
                                         network("c", kTestAdapter)},
                                        R"({"ad_network_timeout_millis": 3600000})"));
        ASSERT_TRUE(manager->requestingConnector());
        auto adapter = std::dynamic_pointer_cast<DVAMAdapterHTML>(manager->requestingConnector()->adapter());
        ASSERT_TRUE(adapter && adapter->webView());
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return !adapter->webView()->isLoading(); }, 60));
        if (test.shown) {
            ASSERT_TRUE(platform::testing::runMainUntil([&] { return !owner_->views.empty(); }, 60));
        }

        platform::testing::killWebProcesses();
        if (test.shown) {
            ASSERT_TRUE(platform::testing::runMainUntil([&] { return !owner_->failures.empty(); }, 60));
            platform::testing::spinMain(0.5);
            ASSERT_EQ(owner_->failures.size(), 1u);
            EXPECT_EQ(owner_->failures[0].code, kDVAErrorServerError);
        } else {
            ASSERT_TRUE(platform::testing::runMainUntil([&] { return !TestAdapter::made(kTestAdapter).empty(); }, 60));
            EXPECT_EQ(slot_->slotStats()->adapterExitCodesParameter(), "2");
            EXPECT_TRUE(owner_->failures.empty());
        }
        EXPECT_EQ(TestAdapter::made(kTestAdapter).size(), test.shown ? 0u : 1u);
        EXPECT_FALSE(adapter->isRenderingTimerRunning());
        slot_->cancelPendingActions();
    }
}

// The network's page is an ad's page: in a web process of its own and under
// an ad page's budget. One that loops once shown is ended alone (within the
// liveness bound, or the hang check's grace on a machine too busy to give it
// a core), and one that downloads past its allowance before a tap is stopped,
// the log naming the ad unit; either way the slot hears the shown banner
// fail, while the SDK core page, another ad and the pages of the shared
// process go on in their processes.
TEST_F(HTMLAdapterWaterfallTest, AShownPageThatLoopsOrDownloadsTooMuchIsEndedAloneAndFailsItsNetwork) {
    DVACategories::registerClasses();
    adpagetest::AdPageBystanders bystanders;
    ASSERT_TRUE(bystanders.load());
    for (const auto& test : adpagetest::hostilePageCases(server_->baseURL(), "unit/html-adapter")) {
        SCOPED_TRACE(test.name);
        TestAdapter::live().clear();
        owner_->failures.clear();
        owner_->views.clear();
        auto manager = mediate(response({htmlNetwork("h", {{kDVAMHTMLCredentialKey, blockPage(320)}}),
                                         network("c", kTestAdapter)},
                                        R"({"ad_network_timeout_millis": 3600000})"));
        ASSERT_TRUE(manager->requestingConnector());
        auto adapter = std::dynamic_pointer_cast<DVAMAdapterHTML>(manager->requestingConnector()->adapter());
        ASSERT_TRUE(adapter && adapter->webView());
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return !owner_->views.empty(); }, 60));
        ::testing::internal::CaptureStderr();
        adapter->webView()->setSynchronousEvaluationTimeout(platform::testing::kEventWaitSeconds);
        EXPECT_EQ(adapter->webView()->stringByEvaluatingJavaScriptFromString(test.script), "1");
        const double grace = platform::WebEngine::shared().hangGracePeriod().count();
        const bool failed = platform::testing::runMainUntil([&] { return !owner_->failures.empty(); },
                                                            grace + platform::testing::kEventWaitSeconds);
        DVALogger::sharedInstance()->waitForLogging();
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(failed);
        EXPECT_EQ(owner_->failures[0].code, kDVAErrorServerError);
        if (!test.logged.empty()) {
            EXPECT_NE(log.find(test.logged), std::string::npos) << log;
        }
        EXPECT_TRUE(TestAdapter::made(kTestAdapter).empty());
        EXPECT_TRUE(bystanders.goOn());
        slot_->cancelPendingActions();
    }
}

} // namespace
