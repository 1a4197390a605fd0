#include "WebTestSupport.h"

#include "platform/net/TrustSettings.h"
#include "platform/net/URLError.h"
#include "platform/testing/LoopbackServer.h"

using namespace platform;
using namespace webtest;
using platform::testing::LoopbackServer;
using platform::testing::Route;

namespace {

Route typed(std::string body, const char* contentType) {
    Route route = Route::text(std::move(body));
    route.contentType = contentType;
    return route;
}

TEST_F(UIKitViewTest, LoadRequestSendsItsHeaderFields) {
    LoopbackServer server;
    server.route("/page", typed("<title>served</title>", "text/html"));
    URLRequest request = URLRequest::withURLString(server.url("/page"));
    request.setValueForHTTPHeaderField("http://referrer.example.test/origin", "Referer");
    request.setValueForHTTPHeaderField("KestraneTest/1.0", "User-Agent");
    view->loadRequest(request);
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished > 0; }));
    ASSERT_EQ(server.requestCount(), 1u);
    auto recorded = server.requests()[0];
    EXPECT_EQ(recorded.header("Referer").value_or(""), "http://referrer.example.test/origin");
    EXPECT_EQ(recorded.header("User-Agent").value_or(""), "KestraneTest/1.0");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "served");
    EXPECT_EQ(view->request()->URLString(), server.url("/page"));
}

TEST_F(UIKitViewTest, PagesFromAServerWithAnExtraTrustedCertificateLoadWithTheirScripts) {
    LoopbackServer server(LoopbackServer::Scheme::HTTPS);
    server.route("/page", typed("<script src='/app.js'></script>", "text/html"));
    server.route("/app.js", typed("document.title = 'script ran';", "application/javascript"));

    // Not trusted yet: the load fails as a certificate failure.
    view->loadRequest(URLRequest::withURLString(server.url("/page")));
    ASSERT_TRUE(testing_runMainUntil([&] { return !delegate->failures.empty(); }));
    EXPECT_EQ(delegate->failures[0].code, URLErrorSecureConnectionFailed);

    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(server.certificatePEM()));
    view->loadRequest(URLRequest::withURLString(server.url("/page")));
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished > 0 || delegate->failures.size() > 1; }));
    ASSERT_EQ(delegate->failures.size(), 1u) << delegate->failures.back().localizedDescription();
    EXPECT_EQ(delegate->started, 2);  // one per load: accepting the certificate is no new start
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "script ran");
    EXPECT_FALSE(view->isLoading());
}

TEST_F(UIKitViewTest, NewWindowLinkIsAskedOnceAndLoadsInThisView) {
    ASSERT_TRUE(loadPage(view, delegate, "<a id=a target=_blank href='about:blank#popup'>p</a>"));
    view->stringByEvaluatingJavaScriptFromString("document.getElementById('a').click()");
    ASSERT_TRUE(testing_runMainUntil([&] { return view->request()->URLString() == "about:blank#popup"; }));
    int asked = 0;
    for (auto& a : delegate->asked) asked += a.url == "about:blank#popup";
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(delegate->findAsked("about:blank#popup")->type, WebViewNavigationType::LinkClicked);
}

} // namespace
