/*
 * Drives a WebKitWebView through the shared engine and checks what its navigation delegate, UI
 * delegate and script evaluations report. A test starts work on the view, spins the main loop
 * until a recorded event or result shows up, then asserts on the recordings; reading them without
 * that wait would find them still empty. The fixture makes a new view with new recording delegates
 * for every test, while the engine and the trust settings are shared by the process. The later
 * tests run loopback HTTPS servers and add their certificates to those settings before loading
 * from them.
 */
#include "WebTestSupport.h"

#include "platform/net/TrustSettings.h"
#include "platform/net/URLError.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/web/WebKitWebView.h"

using namespace platform;
using namespace webtest;

namespace {

// Holds an alert open by keeping its completion instead of calling it, so the test decides when
// the page goes on. Requests for new windows are noted and turned down.
class RecordingUIDelegate : public UIDelegate {
public:
    std::vector<std::string> alerts;
    std::vector<std::string> alertHosts;
    std::vector<NavigationAction> windows;
    // Null until an alert arrives, which is what a test waits on. Calling it does not clear it, so
    // a test expecting a second alert has to reset it first.
    std::function<void()> pendingAlert;
    bool webViewRunJavaScriptAlertPanelWithMessageInitiatedByFrameCompletionHandler(
        const std::shared_ptr<WebKitWebView>&, const std::string& message, const FrameInfo& frame,
        std::function<void()> completion) override {
        alerts.push_back(message);
        auto url = frame.request.URL();
        // Pushed for every alert, as an empty string when the frame has no URL or no host, so that
        // alertHosts[i] belongs to alerts[i].
        alertHosts.push_back(url && url->host() ? *url->host() : "");
        pendingAlert = std::move(completion);
        return true;
    }
    std::shared_ptr<WebKitWebView> webViewCreateWebViewWithConfigurationForNavigationActionWindowFeatures(
        const std::shared_ptr<WebKitWebView>&, const std::shared_ptr<WebViewConfiguration>&,
        const NavigationAction& action, const WindowFeatures&) override {
        windows.push_back(action);
        // No view is handed back for the new window; the copied action is what the test inspects.
        return nullptr;
    }
};

class WebKitFlavourTest : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        // A skip in the base SetUp() returns from that function alone. Without this check the test
        // would go on to create a view on an engine that did not start.
        if (IsSkipped()) return;
        view = WebKitWebView::create(Rect(0, 0, 300, 200), configuration);
        ASSERT_TRUE(view);
        view->setNavigationDelegate(navigation);
        view->setUIDelegate(ui);
    }
    bool load(const std::string& html) {
        // Counting first and waiting for a larger number lets a test load several pages: with one
        // finish on record, the second load waits for two. A load that fails records no finish, so
        // the wait runs to its time limit.
        std::size_t before = count("finish");
        view->loadHTMLStringBaseURL(html, URL::create("http://example.test/wk"));
        return testing_runMainUntil([&] { return count("finish") > before; });
    }
    std::size_t count(const std::string& event) const {
        return std::count(navigation->events.begin(), navigation->events.end(), event);
    }
    // Makes the asynchronous evaluation a blocking call by spinning the main loop until the
    // completion has stored a value. The error is dropped, so a test that needs it passes its own
    // completion to the view. On a timeout the expectation fails and a default Value comes back.
    Value evaluate(const std::string& script) {
        std::optional<Value> result;
        view->evaluateJavaScriptCompletionHandler(script, [&](Value value, std::optional<Error>) { result = value; });
        EXPECT_TRUE(testing_runMainUntil([&] { return result.has_value(); }));
        return result.value_or(Value());
    }

    // These members are initialised when the fixture is constructed, before SetUp() runs, so the
    // configuration and both delegates exist when the view is made.
    std::shared_ptr<WebViewConfiguration> configuration = WebViewConfiguration::create();
    std::shared_ptr<RecordingNavigationDelegate> navigation = std::make_shared<RecordingNavigationDelegate>();
    std::shared_ptr<RecordingUIDelegate> ui = std::make_shared<RecordingUIDelegate>();
    std::shared_ptr<WebKitWebView> view;
};

// The engine drops a script result too large to travel inline when it cannot
// hand over its memory to this process (out of descriptors when the answer
// comes): the evaluation fails once a hung process would have been ended,
// and the next one answers.
TEST_F(WebKitFlavourTest, AScriptResultTheEngineNeverHandsOverFailsAndTheNextArrives) {
    // The lost answer is reported only after the hang grace, so the grace is cut to one second to
    // keep the wait below short.
    platform::testing::HangGracePeriodScope hangCheck(Seconds(1.0));
    ASSERT_TRUE(load("<p>page</p>"));
    // A first large answer comes while descriptors are to spare.
    ASSERT_TRUE(evaluate("'x'.repeat(100000)").isString());
    // Taken only now, because the page load and the first large answer had to find descriptors
    // free. The limit is per process, so the engine's own processes can still open theirs.
    DescriptorsTaken descriptors;
    ASSERT_TRUE(descriptors.limitReached());
    // A count rather than a flag: the last check of the test can then show that the completion did
    // not run a second time, not even during the later evaluation.
    int answers = 0;
    Value result;
    std::optional<Error> failure;
    view->evaluateJavaScriptCompletionHandler("'x'.repeat(100000)", [&](Value value, std::optional<Error> error) {
        ++answers;
        result = std::move(value);
        failure = std::move(error);
    });
    ASSERT_TRUE(testing_runMainUntil([&] { return answers > 0; }));
    // Given back before the assertions and the next evaluation, whose large answer needs
    // descriptors in this process again.
    descriptors.release();
    // Both outcomes are accepted. If the answer still came through as a string there is nothing
    // more to check; otherwise an error of the right domain must have come with it.
    if (!result.isString()) {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->domain, "WKErrorDomain");
    }

    const Value next = evaluate("'y'.repeat(100000)");
    ASSERT_TRUE(next.isString());
    EXPECT_EQ(next.asString()->size(), 100000u);
    EXPECT_EQ(answers, 1);
}

TEST_F(WebKitFlavourTest, RegisteredByNameWhereTheEngineRuns) {
    for (const char* name : {"WKWebView", "WKWebViewConfiguration", "WKUserContentController", "WKUserScript",
                             "WKProcessPool", "UIWebView", "JSContext", "JSVirtualMachine"})
        EXPECT_TRUE(ClassRegistry::shared().hasClass(name)) << name;
    // Having the name is not enough: the registry must also be able to build an instance, and the
    // runtime class check must recognise it.
    EXPECT_TRUE(isKindOfClass(ClassRegistry::shared().createInstance("WKWebView").get(), "WKWebView"));
}

TEST_F(WebKitFlavourTest, NavigationEventsInOrderWithOneNavigationObject) {
    // Called directly instead of through load(), which throws away the returned navigation that
    // the callbacks are compared with.
    auto loadNavigation = view->loadHTMLStringBaseURL("<p>hi</p>", URL::create("http://example.test/wk"));
    ASSERT_TRUE(testing_runMainUntil([&] { return count("finish") == 1; }))
        << navigation->actions.size() << " actions, " << navigation->events.size() << " events";
    EXPECT_EQ(navigation->events, (std::vector<std::string>{"start", "commit", "finish"}));
    // The delegate stores one navigation per event, so this covers start, commit and finish alike.
    for (auto& n : navigation->navigations) EXPECT_EQ(n, loadNavigation);
    // Loading an HTML string is put to the policy delegate as well, as a navigation of type Other
    // in the main frame. The assertion guards the index used next.
    ASSERT_FALSE(navigation->actions.empty());
    EXPECT_EQ(navigation->actions[0].navigationType, NavigationType::Other);
    ASSERT_TRUE(navigation->actions[0].targetFrame);
    EXPECT_TRUE(navigation->actions[0].targetFrame->isMainFrame);
    EXPECT_EQ(view->URL()->absoluteString(), "http://example.test/wk");
}

TEST_F(WebKitFlavourTest, ScriptNavigationIsDecidedAndRefusedWithoutFailure) {
    // Two ways for a script to navigate: the link waits for the click below, while the frame's
    // script sets its location as soon as it runs. The recording delegate cancels both, as
    // refuseZmsg is on by default.
    ASSERT_TRUE(load("<a id=a href='zmsg://link'>l</a><iframe srcdoc=\"<script>location.href='zmsg://frame'</script>\"></iframe>"));
    evaluate("document.getElementById('a').click()");
    ASSERT_TRUE(testing_runMainUntil([&] { return navigation->find("zmsg://link") && navigation->find("zmsg://frame"); }));
    EXPECT_EQ(navigation->find("zmsg://link")->navigationType, NavigationType::LinkActivated);
    ASSERT_TRUE(navigation->find("zmsg://frame")->targetFrame);
    EXPECT_FALSE(navigation->find("zmsg://frame")->targetFrame->isMainFrame);
    // For a request made in a frame, the main document is the top page and not the frame's own
    // document.
    EXPECT_EQ(navigation->find("zmsg://frame")->request.mainDocumentURL()->absoluteString(), "http://example.test/wk");
    // There is no event to wait for when nothing should happen, so the loop gets another 0.1 s in
    // which a late failure could still be delivered.
    platform::testing::spinMain(0.1);
    EXPECT_TRUE(navigation->failures.empty());
}

TEST_F(WebKitFlavourTest, EvaluationIsAsynchronousWithResultsAndErrors) {
    ASSERT_TRUE(load("<title>wk title</title>"));
    EXPECT_EQ(evaluate("document.title"), Value("wk title"));
    // The parentheses make the braces an object literal; a script that starts with a bare brace
    // would be parsed as a block.
    EXPECT_EQ(evaluate("({a: [1, 2.5, 'x'], b: true})"),
              Value(Dictionary{{"a", Array{1, 2.5, "x"}}, {"b", true}}));
    std::optional<Error> error;
    bool done = false;
    // Uses its own completion because evaluate() drops the error.
    view->evaluateJavaScriptCompletionHandler("throw new TypeError('boom')", [&](Value, std::optional<Error> e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(testing_runMainUntil([&] { return done; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "WKErrorDomain");
    EXPECT_NE(error->localizedDescription().find("boom"), std::string::npos);
}

TEST_F(WebKitFlavourTest, UserScriptsRunAtStartAndEndInTheMainFrameOnly) {
    // The view already exists here, so this also checks that scripts added to its controller after
    // creation reach the next load.
    auto controller = view->configuration()->userContentController;
    // Appending to a list, instead of setting a flag, shows both the order of the scripts and how
    // often they ran. At document start the body is still null, at document end it is there, hence
    // "start:true" and "end:true".
    controller->addUserScript(UserScript::create(
        "window.order = (window.order || []).concat(['start:' + (document.body === null)]);",
        UserScriptInjectionTime::AtDocumentStart, true));
    // If this script did run in the frame, it would leave its mark on the top window, which a
    // srcdoc frame can reach because it shares the page's origin.
    controller->addUserScript(UserScript::create(
        "window.order = (window.order || []).concat(['end:' + (document.body !== null)]);"
        "if (window !== top) top.frameRan = true;",
        UserScriptInjectionTime::AtDocumentEnd, true));
    ASSERT_TRUE(load("<body><iframe srcdoc='<p>f</p>'></iframe></body>"));
    platform::testing::spinMain(0.1);
    EXPECT_EQ(evaluate("window.order"), Value(Array{"start:true", "end:true"}));
    EXPECT_EQ(evaluate("window.frameRan === undefined"), Value(true));
}

TEST_F(WebKitFlavourTest, AlertGoesToTheUIDelegateAndThePageWaits) {
    // load() would not do here: the open alert holds up the page, so no finish can come before the
    // completion is called further down.
    view->loadHTMLStringBaseURL("<script>alert('wk alert'); document.title = 'resumed';</script>",
                                URL::create("http://alerts.example.test/p"));
    ASSERT_TRUE(testing_runMainUntil([&] { return ui->pendingAlert != nullptr; }));
    EXPECT_EQ(ui->alerts, std::vector<std::string>{"wk alert"});
    EXPECT_EQ(ui->alertHosts, std::vector<std::string>{"alerts.example.test"});
    // Lets the script go on past alert(). The title it sets on its next statement is the proof
    // that it did.
    ui->pendingAlert();
    ASSERT_TRUE(testing_runMainUntil([&] { return count("finish") == 1; }));
    EXPECT_EQ(evaluate("document.title"), Value("resumed"));
}

TEST_F(WebKitFlavourTest, NewWindowIsAPolicyDecisionThenAskedOfTheUIDelegate) {
    navigation->refuseZmsg = false;
    ASSERT_TRUE(load("<a id=a target=_blank href='http://example.test/popup'>p</a>"));
    evaluate("document.getElementById('a').click()");
    ASSERT_TRUE(testing_runMainUntil([&] { return !ui->windows.empty(); }));
    // Looked up without another wait: once the UI delegate has been asked for a window, the policy
    // decision must already be on record.
    const NavigationAction* action = navigation->find("http://example.test/popup");
    ASSERT_TRUE(action);
    // The link aims at a window that does not exist yet, so the action has no frame to name.
    EXPECT_FALSE(action->targetFrame.has_value());
    EXPECT_EQ(ui->windows[0].request.URLString(), "http://example.test/popup");
    // With the window turned down, the link must not fall back to loading in the page's own view.
    EXPECT_EQ(view->URL()->absoluteString(), "http://example.test/wk");
}

TEST_F(WebKitFlavourTest, PagesFromAServerWithAnExtraTrustedCertificateLoadWithTheirScripts) {
    using platform::testing::LoopbackServer;
    // The page needs a second request for its script, so a load from such a server tests the
    // certificate for sub-resources as well as for the page.
    auto serve = [](LoopbackServer& server) {
        platform::testing::Route page = platform::testing::Route::text("<script src='/app.js'></script>");
        page.contentType = "text/html";
        platform::testing::Route script = platform::testing::Route::text("document.title = 'script ran';");
        script.contentType = "application/javascript";
        server.route("/page", page);
        server.route("/app.js", script);
    };
    LoopbackServer trusted(LoopbackServer::Scheme::HTTPS), untrusted(LoopbackServer::Scheme::HTTPS),
        alsoTrusted(LoopbackServer::Scheme::HTTPS);
    serve(trusted);
    serve(untrusted);
    // Another server's look-alike certificate (same subject) is trusted first.
    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(alsoTrusted.certificatePEM()));
    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(trusted.certificatePEM()));

    // A certificate nothing vouches for still fails, as a certificate failure.
    view->loadRequest(URLRequest::withURLString(untrusted.url("/page")));
    ASSERT_TRUE(testing_runMainUntil([&] { return !navigation->failures.empty(); }));
    EXPECT_EQ(navigation->failures[0].code, URLErrorSecureConnectionFailed)
        << navigation->failures[0].userInfo.get(kLocalizedFailureReasonKey).stringValue();
    EXPECT_EQ(navigation->events.back(), "failProvisional");
    // The connection failed before an HTTP request went out, so the server saw none.
    EXPECT_EQ(untrusted.requestCount(), 0u);

    auto returned = view->loadRequest(URLRequest::withURLString(trusted.url("/page")));
    // A second failure ends the wait too, so a refused certificate is reported at once, with its
    // description, instead of after the full time limit.
    ASSERT_TRUE(testing_runMainUntil([&] { return count("finish") > 0 || navigation->failures.size() > 1; }));
    ASSERT_EQ(navigation->failures.size(), 1u) << navigation->failures.back().localizedDescription();
    // One start from the refused load and one from this load.
    EXPECT_EQ(count("start"), 2u);
    EXPECT_EQ(navigation->navigations.back(), returned);  // the finish names the load's own navigation
    EXPECT_EQ(evaluate("document.title").stringValue(), "script ran");
    bool scriptServed = false;
    for (const auto& request : trusted.requests()) scriptServed |= request.path == "/app.js";
    EXPECT_TRUE(scriptServed);
}


TEST_F(WebKitFlavourTest, SubresourcesFromOtherServersWithExtraTrustedCertificatesLoad) {
    using platform::testing::LoopbackServer;
    using platform::testing::Route;
    LoopbackServer pages(LoopbackServer::Scheme::HTTPS), scripts(LoopbackServer::Scheme::HTTPS),
        untrusted(LoopbackServer::Scheme::HTTPS);
    // All three tags load the same script text; the element's data-name tells which of them ran,
    // and the list keeps their order.
    Route script = Route::text("window.ran = (window.ran || []).concat([document.currentScript.dataset.name]);");
    script.contentType = "application/javascript";
    scripts.route("/app.js", script);
    untrusted.route("/app.js", script);
    // The script server is named both by address and by name: its certificate
    // is good for both. The third server's certificate is trusted by nobody.
    std::string localhostURL = "https://localhost:" + std::to_string(scripts.port()) + "/app.js";
    Route page = Route::text("<script data-name=address src='" + scripts.url("/app.js") +
                             "'></script><script data-name=name src='" + localhostURL +
                             "'></script><script data-name=untrusted src='" + untrusted.url("/app.js") + "'></script>");
    page.contentType = "text/html";
    pages.route("/page", page);
    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(pages.certificatePEM()));
    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(scripts.certificatePEM()));

    view->loadRequest(URLRequest::withURLString(pages.url("/page")));
    ASSERT_TRUE(testing_runMainUntil([&] { return count("finish") > 0 || !navigation->failures.empty(); }));
    ASSERT_TRUE(navigation->failures.empty()) << navigation->failures[0].localizedDescription();
    // A refused script does not fail the page: the load still finishes, and the list lacks the
    // third name.
    EXPECT_EQ(evaluate("window.ran"), Value(Array{"address", "name"}));
    EXPECT_EQ(untrusted.requestCount(), 0u);
}

// A page given as HTML asks for its scripts at once: a server whose
// certificate was trusted just before the load serves them, load after load
// (each server with a certificate of its own, into a view whose web process
// is already warm).
TEST_F(WebKitFlavourTest, AnHTMLPagesScriptsComeFromAServerTrustedJustBeforeTheLoad) {
    using platform::testing::LoopbackServer;
    for (int load = 0; load < 4; ++load) {
        // The server lives for one pass, so its certificate is new to the engine each time and
        // cannot have been picked up by an earlier load.
        LoopbackServer server(LoopbackServer::Scheme::HTTPS);
        platform::testing::Route script = platform::testing::Route::text("document.title = 'script ran';");
        script.contentType = "application/javascript";
        server.route("/app.js", script);
        ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(server.certificatePEM()));
        // The loop counter hides the fixture's method of the same name, hence `this->`. The title
        // starts as "none", so a script that did not run leaves a text that differs from the
        // expected one.
        ASSERT_TRUE(this->load("<title>none</title><script src='" + server.url("/app.js") + "'></script>"));
        EXPECT_EQ(evaluate("document.title").stringValue(), "script ran") << "load " << load;
        // The page itself is passed as a string, so the script is the one thing fetched from the
        // server.
        EXPECT_EQ(server.requestCount(), 1u) << "load " << load;
    }
}

} // namespace
