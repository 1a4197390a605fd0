// The SDK core page in the platform's web view: native calls go in as
// scripts, answers come back as refused "zmsg" navigations. Needs a display
// (run under xvfb-run); without one the tests are skipped.
#include "TestHTTP.h"
#include "adserver/lib/AdServer.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/TrustSettings.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

using adserver::AdServer;
using adserver::testing::Message;
using adserver::testing::parseMessage;
using adserver::testing::parseJSON;

namespace {

// Lets the page load and records every script message it sends.
class PageDelegate : public platform::UIKitWebViewDelegate {
public:
    // Set this before a load starts: the delegate compares each requested address with it and
    // refuses whatever differs.
    std::string pageURL;
    // Kept in order of arrival and never cleared, so call() can cut out the new ones by
    // remembering the size it started from.
    std::vector<Message> messages;
    int finished = 0;
    int failed = 0;

    // Decides every navigation of the page. A "zmsg:" address is decoded, recorded and refused.
    // The page's own address and about:blank may load, and anything else is refused without a
    // record, so the tested page stays in place.
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<platform::UIKitWebView>&,
                                                                        const platform::URLRequest& request,
                                                                        platform::WebViewNavigationType) override {
        std::string url = request.URL() ? request.URL()->absoluteString() : "";
        // With a start position of 0, rfind can only match at the very beginning, which makes this
        // a prefix test.
        if (url.rfind("zmsg:", 0) == 0) {
            messages.push_back(parseMessage(url));
            // Refusing the navigation is what keeps the document alive: the page can go on to send
            // its next message.
            return false;
        }
        return url == pageURL || url == "about:blank";
    }
    bool webViewDidFinishLoad(const std::shared_ptr<platform::UIKitWebView>&) override {
        ++finished;
        return true;
    }
    bool webViewDidFailLoadWithError(const std::shared_ptr<platform::UIKitWebView>&, const platform::Error&) override {
        ++failed;
        return true;
    }
};

// Gives each test a server with a certificate that both the web engine and the platform's loading
// system accept. The members are destroyed in reverse order, so the view goes before its delegate
// and before the server it loads from.
class SDKCorePageWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Error error;
        // GTEST_SKIP returns from SetUp and the test body does not run, so no test meets a null
        // server_ for want of a display.
        if (!platform::WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
        server_ = AdServer::start({}, &error);
        ASSERT_TRUE(server_) << error.description();
        // The engine loads the page's document itself: it is told to accept the server's certificate.
        GTlsCertificate* certificate = g_tls_certificate_new_from_pem(server_->certificatePEM().c_str(), -1, nullptr);
        ASSERT_TRUE(certificate);
        // The exception is stored per context, so both contexts of the engine need it. It names a
        // host without a port and thus fits whichever port the server was given.
        for (WebKitWebContext* context : {platform::WebEngine::shared().subresourceContext(),
                                          platform::WebEngine::shared().sharedContext()}) {
            webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
        }
        g_object_unref(certificate);
        // The engine's exceptions do not reach URLConnection, which the click test uses, so the
        // certificate is added to the platform's own trust settings too.
        platform::TrustSettings::shared().addTrustedCertificatesPEM(server_->certificatePEM());
    }

    // Loads the core page as the SDK does and waits until it has loaded.
    void loadPage(const std::string& scenario = "{}") {
        // The served page has the scenario written into it, so the scenario must be in place
        // before the page is requested.
        server_->setScenario(parseJSON(scenario));
        delegate_ = std::make_shared<PageDelegate>();
        delegate_->pageURL = server_->pageURL();
        view_ = platform::UIKitWebView::create(platform::Rect(0, 0, 0, 0));
        ASSERT_TRUE(view_);
        // The delegate has to be set before the request, as it both permits the load and counts
        // its end.
        view_->setDelegate(delegate_);
        view_->loadRequest(platform::URLRequest::withURLString(server_->pageURL()));
        // Waiting for a failure as well ends the wait at once when the load fails, and the next
        // line then reports it.
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate_->finished > 0 || delegate_->failed > 0; }));
        ASSERT_EQ(delegate_->failed, 0);
    }

    // Runs a native call and waits for `count` more messages.
    std::vector<Message> call(const std::string& script, std::size_t count) {
        // Taken before the script runs, so a message that arrives during the evaluation counts as
        // new.
        std::size_t before = delegate_->messages.size();
        view_->stringByEvaluatingJavaScriptFromString(script);
        // This waits for at least `count` messages, and more may be returned. After a time-out the
        // result is shorter, which is why the tests assert the size before they index.
        EXPECT_TRUE(platform::testing::runMainUntil([&] { return delegate_->messages.size() >= before + count; }))
            << script;
        // Positions are worked out from the index because the vector may have moved its elements
        // while messages were added.
        return {delegate_->messages.begin() + static_cast<std::ptrdiff_t>(before), delegate_->messages.end()};
    }

    std::unique_ptr<AdServer> server_;
    std::shared_ptr<PageDelegate> delegate_;
    std::shared_ptr<platform::UIKitWebView> view_;
};

TEST_F(SDKCorePageWebViewTest, AnswersGetAdConstantsAndCommandsWithTheRequestIdEchoed) {
    loadPage(R"({"constants": {"ping_interval": 3}, "commands": {"ZORO_probe": {"result": {"ready": 1}}}})");

    std::vector<Message> ad = call(R"(ZORO_getAd({"request_id":"1","slotname":"unit/banner","sz":"320x50"});)", 1);
    ASSERT_EQ(ad.size(), 1u);
    EXPECT_EQ(ad[0].name, "loadAdURL");
    EXPECT_EQ(ad[0].parameters["request_id"], "1");

    std::vector<Message> constants = call(R"(ZORO_getSdkConstants({"js":"kestrane"});)", 1);
    ASSERT_EQ(constants.size(), 1u);
    EXPECT_EQ(constants[0].name, "loadSdkConstants");
    // The scenario holds the number 3, but message parameters are text, so it comes back as "3".
    EXPECT_EQ(constants[0].parameters["ping_interval"], "3");

    std::vector<Message> result = call(R"(ZORO_probe({"request_id":"2","return_result":1,"args":{}}))", 1);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].name, "result");
    EXPECT_EQ(result[0].parameters["request_id"], "2");
    // A structured result travels as one parameter holding compact JSON text.
    EXPECT_EQ(result[0].parameters["result"], R"({"ready":1})");

    // The ad URL answers with a creative and its headers.
    adserver::testing::HTTPResult creative = adserver::testing::perform(
        adserver::testing::HTTPRequest{"GET", ad[0].parameters["url"], "", {}, server_->certificatePath()});
    ASSERT_EQ(creative.status, 200) << creative.error;
    EXPECT_EQ(creative.header("x-zoro-ad-size"), "320x50");
    EXPECT_NE(creative.body.find("<div id=\"ad\""), std::string::npos);
    // A count of one also shows that the refused message navigations did not make the view fetch
    // the page again.
    EXPECT_EQ(server_->hitCount(adserver::kSDKCorePagePath), 1u);
}

TEST_F(SDKCorePageWebViewTest, ManyAnswersAtOnceAllArriveInOrder) {
    loadPage();
    std::string script;
    for (int id = 1; id <= 6; ++id) {
        // All six calls go into one script, so six answers fall due before the page gives control
        // back. Six uses of call() would let each answer leave before the next was asked for.
        script += "ZORO_getAd({\"request_id\":\"" + std::to_string(id) + "\",\"slotname\":\"u\"});";
    }
    std::vector<Message> messages = call(script, 6);
    ASSERT_EQ(messages.size(), 6u);
    for (int id = 1; id <= 6; ++id) EXPECT_EQ(messages[id - 1].parameters["request_id"], std::to_string(id));
}

TEST_F(SDKCorePageWebViewTest, MalformedArgumentsGetAnAnswerNotAnException) {
    loadPage();
    // The argument is a JavaScript string that is not JSON. The next call passes a proper object
    // that lacks its slotname, and there the request_id can still be echoed.
    std::vector<Message> bad = call("ZORO_getAd('{not json');", 1);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].name, "invalidRequest");
    std::vector<Message> missing = call(R"(ZORO_getAd({"request_id":"9"});)", 1);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].name, "invalidRequest");
    EXPECT_EQ(missing[0].parameters["request_id"], "9");
    // The command exists but its zcache_url is a number. The failure is reported in the "fail"
    // parameter of the answer.
    std::vector<Message> command = call(R"(ZORO_ZCache({"request_id":"4","return_result":1,"args":{"zcache_url":12}}))", 1);
    ASSERT_EQ(command.size(), 1u);
    EXPECT_EQ(command[0].parameters["fail"], "1");
    // Read after all three bad calls: each was handled by the page and none was left in its list
    // of errors.
    EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("JSON.stringify(KestraneSDKCore.state.errors)"), "[]");
}

TEST_F(SDKCorePageWebViewTest, TheBannerCreativeSendsOpenOnTapAndItsClickReachesTheSink) {
    delegate_ = std::make_shared<PageDelegate>();
    adserver::testing::HTTPResult creative = adserver::testing::perform(adserver::testing::HTTPRequest{
        "GET", server_->baseURL() + "/mads/zma?slotname=u&request_id=5", "", {}, server_->certificatePath()});
    ASSERT_EQ(creative.status, 200);
    std::string adURL = server_->baseURL() + "/mads/zma?slotname=u&request_id=5";
    // The HTML is loaded under this base URL, so the delegate must accept it as the page's
    // address.
    delegate_->pageURL = adURL;
    view_ = platform::UIKitWebView::create(platform::Rect(0, 0, 320, 50));
    ASSERT_TRUE(view_);
    view_->setDelegate(delegate_);
    view_->loadHTMLStringBaseURL(creative.body, platform::URL::create(adURL));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate_->finished > 0; }));

    // Calling tap() from a script stands in for a finger on the banner.
    std::vector<Message> open = call("KestraneBanner.tap();", 1);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].name, "open");
    EXPECT_EQ(open[0].parameters["a"], "browser");
    std::string clickURL = open[0].parameters["u"];
    ASSERT_TRUE(clickURL.starts_with(server_->baseURL() + "/click?")) << clickURL;

    // Following the click as the SDK's loading system would: the sink records it and forwards to the landing page.
    bool done = false;
    std::shared_ptr<const platform::HTTPURLResponse> landing;
    // The completion handler runs on the main queue, which runMainUntil keeps turning, so
    // `landing` and `done` need no lock. Both are captured by reference and must outlive the wait.
    platform::URLConnection::sendAsynchronousRequest(
        platform::URLRequest::withURLString(clickURL), platform::OperationQueue::main(),
        [&](const platform::URLResponsePtr& response, const std::optional<platform::Data>&, const std::optional<platform::Error>&) {
            // The cast gives null for a missing response as well as for one that is not HTTP, so
            // one assertion on `landing` covers both.
            landing = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response);
            done = true;
        });
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return done; }));
    ASSERT_TRUE(landing);
    EXPECT_EQ(landing->statusCode(), 200);
    std::vector<adserver::Hit> clicks = server_->hits("/click");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_NE(clicks[0].query.find("request_id=5"), std::string::npos);
    // The landing page's own hit proves that the redirect was followed, not just answered.
    EXPECT_EQ(server_->hitCount(adserver::kLandingPath), 1u);
}

} // namespace
