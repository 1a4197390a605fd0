#include "WebTestSupport.h"

#include "platform/net/TrustSettings.h"
#include "platform/net/URLError.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/web/WebViewCore.h"

#include <glib-object.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <poll.h>
#include <thread>
#include <unistd.h>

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

// A server that answers every request with the same bytes, sent as they are
// (the loopback server compresses what it sends a web view, which holds a
// streamed body back until its end), then closes the connection or, when
// asked to, holds it open until the server goes.
class ScriptedServer {
public:
    ScriptedServer(std::string answer, bool closes) : answer_(std::move(answer)), closes_(closes) {
        port_ = loopbackSocket(listener_, true);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) close(fd);
        close(listener_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{fd, POLLIN, 0};
                if (poll(&readable, 1, 5000) <= 0) break;
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            (void)!send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            if (closes_) close(fd);
            else held_.push_back(fd);
        }
    }

    std::string answer_;
    bool closes_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

// The head of a chunked page and its first chunk.
std::string chunkedPageStart(const std::string& chunk) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) +
           "\r\n" + chunk + "\r\n";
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

// A load let through in advance (a window the page opened) that ends before
// the engine asks about it lets no later load of the same page through
// unasked: the delegate decides every navigation it did not approve.
TEST_F(UIKitViewTest, AnApprovedLoadThatNeverAskedLetsNoLaterLoadThroughUnasked) {
    LoopbackServer server;
    server.route("/page", typed("<title>served</title>", "text/html"));
    const URLRequest request = URLRequest::withURLString(server.url("/page"));
    view->core()->loadApproved(request);
    view->stopLoading();
    const std::size_t asked = delegate->asked.size();

    view->loadRequest(request);
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished > 0; }));
    EXPECT_EQ(delegate->asked.size(), asked + 1);
}

// The engine can drop a main-frame load it has started without a failure or a
// finish: the view just stops loading. That is played here through the engine
// view's own signals (a start, then "no longer loading") on a view whose page
// has loaded: the load is started again, once, as the same load (no second
// question, no second start), and when it is dropped again it fails.
TEST_F(UIKitViewTest, ALoadTheEngineDropsIsStartedAgainOnceThenFails) {
    LoopbackServer server;
    server.route("/page", typed("<title>served</title>", "text/html"));
    view->loadRequest(URLRequest::withURLString(server.url("/page")));
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished == 1; }));
    const auto dropTheLoad = [&] {
        gpointer engineView = view->core()->engineView();
        g_signal_emit_by_name(engineView, "load-changed", 0);  // started
        g_object_notify(G_OBJECT(engineView), "is-loading");
    };
    const std::size_t asked = delegate->asked.size();

    dropTheLoad();
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished == 2 || !delegate->failures.empty(); }));
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(delegate->asked.size(), asked);
    EXPECT_EQ(delegate->started, 2);  // the first load's and the dropped one's

    dropTheLoad();
    ASSERT_TRUE(testing_runMainUntil([&] { return !delegate->failures.empty(); }));
    EXPECT_EQ(delegate->failures[0].code, URLErrorNetworkConnectionLost);
    EXPECT_EQ(delegate->failures[0].userInfo.get(kErrorFailingURLStringKey).stringValue(), server.url("/page"));
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_FALSE(view->isLoading());
}

// While the next page is on its way, the page being replaced sends messages
// (navigations the delegate refuses). The engine cancels the next page's load
// for each; the view starts that load again each time, so it is neither lost
// nor reported twice.
TEST_F(UIKitViewTest, RefusedNavigationsOfTheOldPageDoNotLoseTheNextPage) {
    LoopbackServer server;
    server.route("/old", typed("<script>window.send = (n) => { for (let i = 0; i < n; ++i) "
                               "setTimeout(() => { location.href = 'zmsg://sdk/late' + i; }, 50 + 100 * i); };</script>",
                               "text/html"));
    Route slow = typed("<title>next</title>", "text/html");
    slow.delaySeconds = 0.5;
    server.route("/next", slow);
    for (int messages : {1, 3}) {
        SCOPED_TRACE(std::to_string(messages) + " messages");
        const int started = delegate->started;
        const int finished = delegate->finished;
        view->loadRequest(URLRequest::withURLString(server.url("/old")));
        ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished == finished + 1; }));

        view->stringByEvaluatingJavaScriptFromString("send(" + std::to_string(messages) + ")");
        view->loadRequest(URLRequest::withURLString(server.url("/next")));
        ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished == finished + 2 || !delegate->failures.empty(); }));
        ASSERT_TRUE(delegate->failures.empty()) << delegate->failures[0].localizedDescription() << "; "
                                                << view->core()->loadStateDescription();
        for (int i = 0; i < messages; ++i)  // each message did arrive meanwhile
            EXPECT_TRUE(delegate->findAsked("zmsg://sdk/late" + std::to_string(i))) << i;
        EXPECT_EQ(delegate->started, started + 2);
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "next");
    }

    // An old page that never stops sending never lets the next one load: that
    // load fails, and not as "cancelled", which would say someone meant it.
    const int finished = delegate->finished;
    view->loadRequest(URLRequest::withURLString(server.url("/old")));
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished == finished + 1; }));
    view->stringByEvaluatingJavaScriptFromString("setInterval(() => { location.href = 'zmsg://sdk/again'; }, 20)");
    view->loadRequest(URLRequest::withURLString(server.url("/next")));
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished > finished + 1 || !delegate->failures.empty(); }));
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_NE(delegate->failures[0].code, URLErrorCancelled);
    EXPECT_EQ(delegate->failures[0].userInfo.get(kErrorFailingURLStringKey).stringValue(), server.url("/next"));
}

// A burst of messages from the page being replaced, sent as the next load is
// checked: a message checked after the next load's own check and before it
// started replaces it in the engine, and being refused, leaves nothing to load
// and nothing reported. The view issues its load again, so every load ends
// once, without asking its delegate again (a delegate may let a page through
// only once). A page from a string is loaded from its string again: its base
// URL (a trusted https address here) is never fetched in its place.
TEST_F(UIKitViewTest, MessagesOfTheOldPageLoseNeitherTheNextRequestNorTheNextString) {
    LoopbackServer server(LoopbackServer::Scheme::HTTPS);
    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(server.certificatePEM()));
    server.route("/old", typed("<script>window.send = (n) => { for (let i = 0; i < n; ++i) "
                               "setTimeout(() => { location.href = 'zmsg://sdk/late'; }, i); };</script>",
                               "text/html"));
    server.route("/base", typed("<title>fetched</title>", "text/html"));
    server.route("/next", typed("<title>next</title>", "text/html"));
    for (bool once : {false, true}) {
    for (bool fromString : {true, false}) {
        for (int burst = 1; burst <= 6; ++burst) {
            SCOPED_TRACE(std::string(fromString ? "string" : "request") + ", burst of " + std::to_string(burst) +
                         (once ? ", pages let through once" : ""));
            if (once) delegate->allowPagesOnce.emplace();
            const int finished = delegate->finished;
            view->loadRequest(URLRequest::withURLString(server.url("/old")));
            ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished == finished + 1 || !delegate->failures.empty(); }))
                << "started " << delegate->started << ", finished " << delegate->finished;
            ASSERT_TRUE(delegate->failures.empty()) << delegate->failures[0].description();
            view->stringByEvaluatingJavaScriptFromString("send(" + std::to_string(burst) + ")");
            if (fromString) view->loadHTMLStringBaseURL("<title>next</title>", URL::create(server.url("/base")));
            else view->loadRequest(URLRequest::withURLString(server.url("/next")));
            ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished == finished + 2 || !delegate->failures.empty(); }));
            EXPECT_TRUE(delegate->failures.empty()) << delegate->failures[0].localizedDescription();
            EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "next");
        }
    }
    }
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/base");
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


// One view of each flavour, each with a delegate that records what it hears.
struct BothFlavours {
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<UIKitWebView> uikit = UIKitWebView::create(Rect(0, 0, 320, 240));
    std::shared_ptr<RecordingNavigationDelegate> navigation = std::make_shared<RecordingNavigationDelegate>();
    std::shared_ptr<WebKitWebView> webkit = WebKitWebView::create(Rect(0, 0, 320, 240));
    BothFlavours() {
        if (uikit) uikit->setDelegate(delegate);
        if (webkit) webkit->setNavigationDelegate(navigation);
    }
    bool made() const { return uikit && webkit; }
    void load(const std::string& url) const {
        uikit->loadRequest(URLRequest::withURLString(url));
        webkit->loadRequest(URLRequest::withURLString(url));
    }
    void loadHTML(const std::string& html, const std::string& baseURL) const {
        uikit->loadHTMLStringBaseURL(html, URL::create(baseURL));
        webkit->loadHTMLStringBaseURL(html, URL::create(baseURL));
    }
    std::size_t webkitFinished() const {
        return static_cast<std::size_t>(std::count(navigation->events.begin(), navigation->events.end(), "finish"));
    }
    // Each view's load ended, with a finish or a failure.
    bool ended() const {
        return delegate->finished + delegate->failures.size() > 0 && webkitFinished() + navigation->failures.size() > 0;
    }
};

// What a page can make the engine fetch as a download: an answer marked as an
// attachment, and a link with a "download" attribute that the page clicks.
// A phone's web views keep nothing of a page on disk: the attachment is shown
// like any page, the linked file is not kept.
TEST_F(WebViewTest, NothingAServerSendsIsSavedAsAFile) {
    const std::string stamp = std::to_string(getpid());
    const std::string attachedName = "kestrane-attached-" + stamp + ".html";
    const std::string linkedName = "kestrane-linked-" + stamp + ".bin";
    LoopbackServer server;
    Route attachment = typed("<title>attached</title>", "text/html");
    attachment.headers.push_back({"Content-Disposition", "attachment; filename=" + attachedName});
    server.route("/attachment", attachment);
    server.route("/link", typed("<a id='file' href='/file' download='" + linkedName +
                                    "'>file</a><script>document.getElementById('file').click()</script>",
                                "text/html"));
    server.route("/file", typed("bytes", "application/octet-stream"));

    // Every download either context starts, and how it ended.
    struct Downloads {
        int started = 0;
        int ended = 0;
        int completed = 0;
    } downloads;
    std::vector<std::pair<WebKitWebContext*, gulong>> handlers;
    for (WebKitWebContext* context : {WebEngine::shared().sharedContext(), WebEngine::shared().subresourceContext()}) {
        auto onStart = +[](WebKitWebContext*, GObject* download, gpointer data) {
            auto* seen = static_cast<Downloads*>(data);
            ++seen->started;
            g_signal_connect(download, "finished", G_CALLBACK(+[](GObject*, gpointer data) {
                                 ++static_cast<Downloads*>(data)->ended;
                                 ++static_cast<Downloads*>(data)->completed;
                             }),
                             data);
            g_signal_connect(download, "failed", G_CALLBACK(+[](GObject*, GError*, gpointer data) {
                                 // A failed download is also told as finished.
                                 --static_cast<Downloads*>(data)->completed;
                             }),
                             data);
        };
        handlers.emplace_back(context, g_signal_connect(context, "download-started", G_CALLBACK(onStart), &downloads));
    }

    BothFlavours views;
    ASSERT_TRUE(views.made());
    views.load(server.url("/attachment"));
    EXPECT_TRUE(testing_runMainUntil([&] { return views.ended(); }));
    EXPECT_EQ(views.delegate->finished, 1);
    EXPECT_EQ(views.webkitFinished(), 1u);
    EXPECT_EQ(views.uikit->stringByEvaluatingJavaScriptFromString("document.title"), "attached");

    views.load(server.url("/link"));
    // Each click starts a download of the engine's; wait for both to end.
    EXPECT_TRUE(testing_runMainUntil([&] { return downloads.started >= 2 && downloads.ended == downloads.started; }));
    EXPECT_EQ(downloads.completed, 0);

    for (auto [context, handler] : handlers) g_signal_handler_disconnect(context, handler);
    for (const char* folder : {g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir()}) {
        if (!folder) continue;
        for (const std::string& name : {attachedName, linkedName}) {
            const std::string path = std::string(folder) + "/" + name;
            EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
            unlink(path.c_str());
        }
    }
}

// A load answered with a file the view cannot show fails, in both flavours,
// and is not asked for again: asking again gets the same answer. So does a
// load redirected to such a file, and a page's link to one.
TEST_F(WebViewTest, AnAnswerTheViewCannotShowFailsWithoutBeingAskedForAgain) {
    LoopbackServer server;
    Route binary = typed("bytes", "application/octet-stream");
    binary.headers.push_back({"Content-Disposition", "attachment; filename=kestrane-binary.bin"});
    server.route("/binary", binary);
    server.route("/moved", Route::redirect("/binary"));
    server.route("/link", typed("<a id='file' href='/binary'>file</a>", "text/html"));
    BothFlavours views;
    ASSERT_TRUE(views.made());
    const auto& [delegate, uikit, navigation, webkit] = views;

    auto requestsFor = [&](const std::string& path) {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path == path;
        return count;
    };
    for (const char* path : {"/binary", "/moved"}) {
        SCOPED_TRACE(path);
        const std::size_t failures = delegate->failures.size();
        server.clearRequests();
        views.load(server.url(path));
        ASSERT_TRUE(testing_runMainUntil([&] {
            return delegate->failures.size() > failures && navigation->failures.size() > failures;
        }));
        EXPECT_EQ(delegate->failures.size(), failures + 1);
        EXPECT_EQ(navigation->failures.size(), failures + 1);
        for (const Error& failure : {delegate->failures.back(), navigation->failures.back()})
            EXPECT_NE(failure.code, URLErrorCancelled);
        EXPECT_EQ(requestsFor("/binary"), 2u);  // one for each view
    }
    EXPECT_EQ(delegate->finished, 0);
    EXPECT_EQ(views.webkitFinished(), 0u);

    // The UIKit flavour's page follows its link: the view hears the end of
    // the load it heard start.
    uikit->loadRequest(URLRequest::withURLString(server.url("/link")));
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished == 1; }));
    server.clearRequests();
    const int started = delegate->started;
    const std::size_t failures = delegate->failures.size();
    uikit->stringByEvaluatingJavaScriptFromString("document.getElementById('file').click()");
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->failures.size() > failures; }));
    EXPECT_EQ(delegate->started, started + 1);
    EXPECT_EQ(requestsFor("/binary"), 1u);
}

// How a main-frame load ends, in both flavours: a port the engine refuses to
// use fails like a refused connection instead of ending as a blank page, an
// answer the engine will not show (a file, no content) fails once, fetched
// once, a page marked as an attachment is shown, and a server asking for
// credentials gets none: its page loads.
struct LoadOutcomeCase {
    const char* name;
    std::string (*url)(const LoopbackServer& server);
    std::optional<int> failureCode;  // nullopt: the load succeeds
};

void PrintTo(const LoadOutcomeCase& c, std::ostream* os) { *os << c.name; }

std::string closedPortURL(const LoopbackServer&) {
    int probe = -1;
    std::string url = "http://127.0.0.1:" + std::to_string(loopbackSocket(probe, false)) + "/missing";
    close(probe);
    return url;
}

class LoadOutcomeTest : public WebViewTest, public ::testing::WithParamInterface<LoadOutcomeCase> {
protected:
    LoopbackServer server;
    void SetUp() override {
        WebViewTest::SetUp();
        server.route("/page", typed("<title>served</title>", "text/html"));
        server.route("/file", typed("not a page", "application/octet-stream"));
        Route attachment = typed("<title>served</title>", "text/html");
        attachment.headers.emplace_back("Content-Disposition", "attachment; filename=page.html");
        server.route("/attachment", attachment);
        Route challenge = typed("<title>served</title>", "text/html");
        challenge.status = 401;
        challenge.headers.emplace_back("WWW-Authenticate", "Basic realm=\"ads\"");
        server.route("/challenge", challenge);
        Route noContent = typed("", "text/html");
        noContent.status = 204;
        server.route("/no-content", noContent);
    }
};

TEST_P(LoadOutcomeTest, EndsWithOneMatchingDelegateCall) {
    const LoadOutcomeCase& c = GetParam();
    std::string url = c.url(server);

    BothFlavours views;
    ASSERT_TRUE(views.made());
    const auto& [delegate, uikit, navigation, webkit] = views;
    views.load(url);
    ASSERT_TRUE(testing_runMainUntil([&] { return views.ended(); }));
    platform::testing::spinMain(0.2);  // nothing more arrives for the same load

    EXPECT_EQ(delegate->started, 1);
    EXPECT_LE(server.requestCount(), 2u);  // once per flavour
    if (!c.failureCode) {
        EXPECT_EQ(delegate->finished, 1);
        EXPECT_TRUE(delegate->failures.empty());
        EXPECT_EQ(navigation->events, (std::vector<std::string>{"start", "commit", "finish"}));
        EXPECT_EQ(uikit->stringByEvaluatingJavaScriptFromString("document.title"), "served");
        return;
    }
    EXPECT_EQ(delegate->finished, 0);
    EXPECT_EQ(navigation->events, (std::vector<std::string>{"start", "failProvisional"}));
    ASSERT_EQ(delegate->failures.size(), 1u);
    ASSERT_EQ(navigation->failures.size(), 1u);
    for (const Error& failure : {delegate->failures[0], navigation->failures[0]}) {
        EXPECT_EQ(failure.domain, kURLErrorDomain);
        EXPECT_EQ(failure.code, *c.failureCode);
        EXPECT_EQ(failure.userInfo.get(kErrorFailingURLStringKey).stringValue(), url);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, LoadOutcomeTest,
    ::testing::Values(
        LoadOutcomeCase{"ServedPage", [](const LoopbackServer& s) { return s.url("/page"); }, std::nullopt},
        LoadOutcomeCase{"CredentialsAskedFor", [](const LoopbackServer& s) { return s.url("/challenge"); },
                        std::nullopt},
        LoadOutcomeCase{"RefusedPort", closedPortURL, URLErrorCannotConnectToHost},
        LoadOutcomeCase{"File", [](const LoopbackServer& s) { return s.url("/file"); }, URLErrorUnsupportedURL},
        LoadOutcomeCase{"Attachment", [](const LoopbackServer& s) { return s.url("/attachment"); }, std::nullopt},
        LoadOutcomeCase{"NoContent", [](const LoopbackServer& s) { return s.url("/no-content"); },
                        URLErrorUnsupportedURL},
        LoadOutcomeCase{"RestrictedPortHTTP", [](const LoopbackServer&) { return std::string("http://127.0.0.1:1/"); },
                        URLErrorCannotConnectToHost},
        LoadOutcomeCase{"RestrictedPortHTTPS",
                        [](const LoopbackServer&) { return std::string("https://127.0.0.1:1/"); },
                        URLErrorCannotConnectToHost},
        LoadOutcomeCase{"RestrictedMailPort",
                        [](const LoopbackServer&) { return std::string("http://127.0.0.1:25/inbox"); },
                        URLErrorCannotConnectToHost}),
    [](const ::testing::TestParamInfo<LoadOutcomeCase>& info) { return std::string(info.param.name); });

// A page waits for nothing that never comes, in either flavour: what it
// asked for and the server never answers is given up at the loading system's
// time-out (on the clock), and the page finishes without it; a document that
// stops coming after the page committed fails the load as timed out.
TEST_F(WebViewTest, APageWaitsNoLongerThanTheTimeOutForWhatNeverComes) {
    platform::testing::ManualClockScope clock;
    LoopbackServer server;
    server.route("/page", typed("<title>page</title><img src='/silent.png'>", "text/html"));
    Route silent;
    silent.neverAnswer = true;
    server.route("/silent.png", silent);
    // A page whose document stops coming after its first part (more than the
    // engine reads before it looks at a document).
    ScriptedServer stalled(chunkedPageStart("<title>part</title><!--" + std::string(2048, '-') + "-->"), false);
    auto requestsFor = [&](const std::string& path) {
        std::size_t count = 0;
        for (const auto& request : server.requests()) count += request.path == path;
        return count;
    };
    auto committed = [](const RecordingNavigationDelegate& navigation) {
        return std::count(navigation.events.begin(), navigation.events.end(), "commit") == 1;
    };

    for (bool fromString : {false, true}) {
        SCOPED_TRACE(fromString ? "page from a string" : "served page");
        server.clearRequests();
        BothFlavours views;
        ASSERT_TRUE(views.made());
        const auto& [delegate, uikit, navigation, webkit] = views;
        if (fromString) views.loadHTML("<title>page</title><img src='/silent.png'>", server.url("/string"));
        else views.load(server.url("/page"));
        // Each page has its whole document, and waits only for the picture.
        auto parsed = [](const std::shared_ptr<WebViewCore>& core) {
            auto state = core->evaluateSynchronously("document.readyState", 5);
            return state && state->stringValue() == "interactive";
        };
        ASSERT_TRUE(testing_runMainUntil([&] {
            return requestsFor("/silent.png") == 2 && committed(*navigation) && parsed(uikit->core()) &&
                   parsed(webkit->core());
        }));
        clock.advance(std::chrono::seconds(59));
        platform::testing::spinMain(0.3);
        EXPECT_FALSE(views.ended());
        clock.advance(std::chrono::seconds(2));
        ASSERT_TRUE(testing_runMainUntil([&] { return views.ended(); }));
        platform::testing::spinMain(0.2);
        EXPECT_EQ(delegate->finished, 1);
        EXPECT_TRUE(delegate->failures.empty()) << delegate->failures[0].localizedDescription();
        EXPECT_EQ(navigation->events, (std::vector<std::string>{"start", "commit", "finish"}));
        EXPECT_EQ(uikit->stringByEvaluatingJavaScriptFromString("document.title"), "page");
        EXPECT_FALSE(uikit->isLoading());
        EXPECT_FALSE(webkit->isLoading());
    }
    {
        BothFlavours views;
        ASSERT_TRUE(views.made());
        const auto& [delegate, uikit, navigation, webkit] = views;
        views.load(stalled.url("/stalled"));
        ASSERT_TRUE(testing_runMainUntil([&] {
            return committed(*navigation) &&
                   uikit->stringByEvaluatingJavaScriptFromString("document.URL") == stalled.url("/stalled");
        }));
        clock.advance(std::chrono::seconds(61));
        ASSERT_TRUE(testing_runMainUntil([&] { return views.ended(); }));
        platform::testing::spinMain(0.2);
        EXPECT_EQ(delegate->finished, 0);
        EXPECT_EQ(views.webkitFinished(), 0u);
        ASSERT_EQ(delegate->failures.size(), 1u);
        ASSERT_EQ(navigation->failures.size(), 1u);
        for (const Error& failure : {delegate->failures[0], navigation->failures[0]}) {
            EXPECT_EQ(failure.code, URLErrorTimedOut);
            EXPECT_EQ(failure.userInfo.get(kErrorFailingURLStringKey).stringValue(), stalled.url("/stalled"));
        }
        EXPECT_EQ(navigation->events, (std::vector<std::string>{"start", "commit", "fail"}));
    }
}

// A document whose connection closes before all of it came fails its load
// as a lost connection, in both flavours, whether the part that came was
// enough to show (the load had committed) or not.
TEST_F(WebViewTest, ADocumentCutShortFailsAsALostConnection) {
    const std::string shown = "<title>part</title><!--" + std::string(4096, '-') + "-->";
    const std::string lengthHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n";
    const struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"in a chunk, before showing", chunkedPageStart("<title>part</title>") + "1000\r\n<p>more"},
        {"in a chunk, once shown", chunkedPageStart(shown) + "1000\r\n<p>more"},
        {"short of its length", lengthHead + shown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.answer, true);
        BothFlavours views;
        ASSERT_TRUE(views.made());
        const auto& [delegate, uikit, navigation, webkit] = views;
        views.load(server.url("/cut"));
        ASSERT_TRUE(testing_runMainUntil([&] { return views.ended(); }));
        platform::testing::spinMain(0.2);  // nothing more arrives for the same load
        EXPECT_EQ(delegate->finished, 0);
        EXPECT_EQ(views.webkitFinished(), 0u);
        ASSERT_EQ(delegate->failures.size(), 1u);
        ASSERT_EQ(navigation->failures.size(), 1u);
        for (const Error& failure : {delegate->failures[0], navigation->failures[0]}) {
            EXPECT_EQ(failure.code, URLErrorNetworkConnectionLost) << failure.localizedDescription();
            EXPECT_EQ(failure.userInfo.get(kErrorFailingURLStringKey).stringValue(), server.url("/cut"));
        }
    }
}

// Where a server's redirect of a page can lead, in both flavours: round in
// a circle (the load fails as too many redirects), to an address the engine
// will not fetch from the network (unsupported), or to one the delegate
// refuses (the load ends there, interrupted, as on the phone). Each load
// ends once, with a failure, and no script of a "javascript:" address runs.
struct RedirectCase {
    const char* name;
    const char* location;
    const char* domain;
    int code;
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }

class RedirectOutcomeTest : public WebViewTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectOutcomeTest, EndsTheLoadWithOneFailure) {
    const RedirectCase& c = GetParam();
    LoopbackServer server;
    server.route("/go", Route::redirect(c.location));
    BothFlavours views;
    ASSERT_TRUE(views.made());
    const auto& [delegate, uikit, navigation, webkit] = views;
    views.load(server.url("/go"));
    ASSERT_TRUE(testing_runMainUntil([&] { return views.ended(); }));
    platform::testing::spinMain(0.2);  // nothing more arrives for the same load

    EXPECT_EQ(delegate->started, 1);
    EXPECT_EQ(delegate->finished, 0);
    EXPECT_EQ(views.webkitFinished(), 0u);
    ASSERT_EQ(delegate->failures.size(), 1u);
    ASSERT_EQ(navigation->failures.size(), 1u);
    for (const Error& failure : {delegate->failures[0], navigation->failures[0]}) {
        EXPECT_EQ(failure.domain, c.domain);
        EXPECT_EQ(failure.code, c.code) << failure.localizedDescription();
    }
    EXPECT_TRUE(delegate->terminations.empty());
    EXPECT_TRUE(navigation->terminations.empty());
    EXPECT_NE(uikit->stringByEvaluatingJavaScriptFromString("document.title"), "ran");
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, RedirectOutcomeTest,
    ::testing::Values(RedirectCase{"InACircle", "/go", kURLErrorDomain, URLErrorHTTPTooManyRedirects},
                      RedirectCase{"ToAScript", "javascript:document.title='ran'", kURLErrorDomain,
                                   URLErrorUnsupportedURL},
                      RedirectCase{"ToData", "data:text/html,<title>ran</title>", kURLErrorDomain,
                                   URLErrorUnsupportedURL},
                      RedirectCase{"ToARefusedMessage", "zmsg://sdk/redirected", "WebKitErrorDomain", 102},
                      RedirectCase{"ToALocalFile", "file:///etc/hostname", "WebKitErrorDomain", 102}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

// A server's redirect to a local file ends only the load it redirected: a
// page whose own load, or whose image and script, the server sends to a
// "file:" address fails that load (or that resource), and the other pages of
// the same web process, of either flavour, live on.
TEST_F(WebViewTest, ARedirectToALocalFileEndsNoOtherPage) {
    LoopbackServer server;
    server.route("/go", Route::redirect("file:///etc/hostname"));
    server.route("/page", typed("<img src='/go' onerror=\"document.title += 'image failed;'\">"
                                "<script src='/go' onerror=\"document.title += 'script failed;'\"></script>",
                                "text/html"));
    BothFlavours neighbours, redirected, withResources;
    ASSERT_TRUE(neighbours.made() && redirected.made() && withResources.made());
    neighbours.loadHTML("<title>still here</title>", "http://example.test/neighbour");
    ASSERT_TRUE(testing_runMainUntil([&] { return neighbours.ended(); }));
    ASSERT_EQ(neighbours.delegate->finished, 1);

    redirected.load(server.url("/go"));
    ASSERT_TRUE(testing_runMainUntil([&] { return redirected.ended(); }));
    withResources.load(server.url("/page"));
    ASSERT_TRUE(testing_runMainUntil([&] { return withResources.ended(); }));
    ASSERT_EQ(redirected.delegate->failures.size(), 1u);
    ASSERT_EQ(redirected.navigation->failures.size(), 1u);
    for (const Error& failure : {redirected.delegate->failures[0], redirected.navigation->failures[0]}) {
        EXPECT_EQ(failure.domain, "WebKitErrorDomain");
        EXPECT_EQ(failure.code, 102) << failure.localizedDescription();
        EXPECT_EQ(failure.userInfo.get(kErrorFailingURLStringKey).stringValue(), "file:///etc/hostname");
    }
    EXPECT_EQ(withResources.delegate->finished, 1);
    EXPECT_EQ(withResources.webkitFinished(), 1u);

    // Every page still answers a script, and no process ended.
    auto webkitAnswer = [&](const std::shared_ptr<WebKitWebView>& view, const std::string& script) {
        std::optional<Value> answer;
        view->evaluateJavaScriptCompletionHandler(script, [&](Value value, std::optional<Error>) { answer = value; });
        EXPECT_TRUE(testing_runMainUntil([&] { return answer.has_value(); }));
        return answer ? answer->stringValue() : std::string();
    };
    // Both resources failed before their pages finished.
    const std::string failures =
        "String(['image failed;', 'script failed;'].filter(f => document.title.includes(f)).length)";
    EXPECT_EQ(withResources.uikit->stringByEvaluatingJavaScriptFromString(failures), "2");
    EXPECT_EQ(webkitAnswer(withResources.webkit, failures), "2");
    EXPECT_EQ(neighbours.uikit->stringByEvaluatingJavaScriptFromString("document.title"), "still here");
    EXPECT_EQ(webkitAnswer(neighbours.webkit, "document.title"), "still here");
    for (const BothFlavours* views : {&neighbours, &redirected, &withResources}) {
        EXPECT_TRUE(views->delegate->terminations.empty());
        EXPECT_TRUE(views->navigation->terminations.empty());
    }
}

// Views made before their process was retired (views made later get a fresh
// one) still have a server's redirect to a local file refused in theirs.
TEST_F(WebViewTest, ARedirectToALocalFileInARetiredProcessEndsOnlyItsLoad) {
    LoopbackServer server;
    server.route("/go", Route::redirect("file:///etc/hostname"));
    BothFlavours views;
    ASSERT_TRUE(views.made());
    for (WebKitWebContext* context : {WebEngine::shared().sharedContext(), WebEngine::shared().subresourceContext()})
        WebEngine::shared().retireRelatedView(context);
    views.load(server.url("/go"));
    ASSERT_TRUE(testing_runMainUntil([&] { return views.ended(); }));
    ASSERT_EQ(views.delegate->failures.size(), 1u);
    ASSERT_EQ(views.navigation->failures.size(), 1u);
    EXPECT_EQ(views.delegate->failures[0].code, 102) << views.delegate->failures[0].localizedDescription();
    EXPECT_EQ(views.navigation->failures[0].code, 102) << views.navigation->failures[0].localizedDescription();
    EXPECT_TRUE(views.delegate->terminations.empty());
    EXPECT_TRUE(views.navigation->terminations.empty());
}

} // namespace


