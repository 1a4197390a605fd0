// The engine's network processes: what pages store there is bounded per
// origin, on disk rather than in the process's memory; a page that keeps a
// network process busy is charged its work; one that ends (past its ceiling,
// say) is followed by another, and a page's load it cut short goes on.
#include "WebTestSupport.h"

#include "platform/foundation/AppContainer.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/web/EngineStorage.h"
#include "platform/web/NetworkProcessWatch.h"
#include "platform/web/WebViewCore.h"

#include <algorithm>
#include <csignal>
#include <filesystem>

using namespace platform;
using namespace webtest;
using platform::testing::LoopbackServer;
using platform::testing::Route;

namespace {

// Sets the network processes' memory ceiling for a test and puts the earlier one back.
class NetworkCeilingScope {
public:
    explicit NetworkCeilingScope(std::uint64_t bytes) : earlier_(NetworkProcessWatch::shared().memoryLimitBytes()) {
        NetworkProcessWatch::shared().setMemoryLimitBytes(bytes);
    }
    ~NetworkCeilingScope() { NetworkProcessWatch::shared().setMemoryLimitBytes(earlier_); }
    NetworkCeilingScope(const NetworkCeilingScope&) = delete;
    NetworkCeilingScope& operator=(const NetworkCeilingScope&) = delete;

private:
    std::uint64_t earlier_;
};

// A page that sets cookies of 3,000 bytes, each a new one, one a task, for as long as it lives.
constexpr const char* kCookieFlood =
    "<script>const value = 'c'.repeat(3000); let n = 0; const c = new MessageChannel(); c.port1.onmessage = () => { "
    "document.cookie = 'flood' + n++ + '=' + value + '; path=/'; c.port2.postMessage(0); }; "
    "c.port2.postMessage(0);</script>";

class NetworkProcessTest : public WebViewTest {
protected:
    std::shared_ptr<UIKitWebView> makeOwnProcessView(const std::shared_ptr<RecordingDelegate>& delegate) {
        auto view = makeView(delegate);
        if (view) view->setRunsInOwnProcess();
        return view;
    }
    // Two views with processes of their own: the first for a page that keeps
    // the network process busy, the second with a quiet page shown.
    void makeBusyAndQuietViews(std::vector<std::shared_ptr<RecordingDelegate>>& delegates,
                               std::vector<std::shared_ptr<UIKitWebView>>& views) {
        for (int i = 0; i < 2; ++i) {
            delegates.push_back(std::make_shared<RecordingDelegate>());
            views.push_back(makeOwnProcessView(delegates.back()));
        }
        ASSERT_TRUE(loadPage(views[1], delegates[1], "<p>quiet</p>", "https://quiet.example.test/"));
    }
};

// Answers of 1 MiB the page makes itself, stored one after the other: the
// engine refuses them once the origin holds its quota, and they are on disk,
// in the context's directory of this process.
TEST_F(NetworkProcessTest, WhatAPageStoresIsBoundedForItsOrigin) {
    const struct {
        const char* name;
        const char* store;  // stores answer n, then calls next(), or fail(error) when refused
    } stores[] = {
        {"script cache", "caches.open('answers').then((c) => c.put(new Request('a/' + n), new Response(answer + n)))"
                         ".then(next, fail)"},
        {"IndexedDB", "(() => { const t = db.transaction('answers', 'readwrite'); t.objectStore('answers').put(answer + "
                      "n, n); t.oncomplete = next; t.onabort = () => fail(t.error); })()"},
    };
    // Three times the quota, unless refused first.
    const int attempts = static_cast<int>(3 * EngineStorage::kOriginQuotaBytes / (1u << 20));
    for (const auto& s : stores) {
        SCOPED_TRACE(s.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        auto view = makeOwnProcessView(delegate);
        const std::string script =
            std::string("const answer = 'x'.repeat(1 << 20); let n = 0, db = null; "
                        "const report = (what) => { location.href = 'zmsg://stored?n=' + n + '&' + what; }; "
                        "const fail = (e) => report('error=' + (e && e.name)); "
                        "const next = () => { if (++n >= ") + std::to_string(attempts) + ") report('error=none'); else " +
            s.store + "; }; const open = indexedDB.open('answers', 1); "
                      "open.onupgradeneeded = () => open.result.createObjectStore('answers'); "
                      "open.onsuccess = () => { db = open.result; " + s.store + "; };";
        // A secure origin of its own for each: the script cache is for those only.
        ASSERT_TRUE(loadPage(view, delegate, "<script>" + script + "</script>",
                             std::string("https://") + (s.name[0] == 's' ? "cache" : "indexeddb") + ".example.test/"));
        ASSERT_TRUE(testing_runMainUntil([&] { return delegate->findAsked("zmsg://stored") != nullptr; }));
        const std::string outcome = delegate->findAsked("zmsg://stored")->url;
        EXPECT_NE(outcome.find("error=QuotaExceededError"), std::string::npos) << outcome;
        const int stored = std::stoi(outcome.substr(outcome.find("n=") + 2));
        EXPECT_LE(static_cast<std::uint64_t>(stored) << 20, EngineStorage::kOriginQuotaBytes) << outcome;
        EXPECT_GE(stored, 1) << outcome;
    }
    EXPECT_TRUE(std::filesystem::is_directory(EngineStorage::directory("subresource")));
    EXPECT_EQ(EngineStorage::directory("subresource").rfind(AppContainer::temporaryDirectory(), 0), 0u);
}

// A page whose cookies keep the network process busy is charged that work,
// through its own process's usage; a quiet page beside it next to nothing.
TEST_F(NetworkProcessTest, APageThatKeepsTheNetworkProcessBusyIsChargedItsWork) {
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    std::vector<std::shared_ptr<UIKitWebView>> views;
    ASSERT_NO_FATAL_FAILURE(makeBusyAndQuietViews(delegates, views));
    ASSERT_TRUE(loadPage(views[0], delegates[0], kCookieFlood, "https://cookies.example.test/"));
    const auto charged = [&](int i) {
        auto usage = views[i]->webProcessUsage();
        return usage ? usage->networkCPUSeconds : 0.0;
    };
    // What the quiet page's start was charged (a process counts from its
    // start) is not the flood's doing: the flood's is what came after. The
    // share is an estimate from each process's own CPU, which a loaded
    // machine blurs: the quiet page takes well under half of the flood's.
    const double quietBefore = charged(1);
    ASSERT_TRUE(testing_runMainUntil([&] { return charged(0) > 1.0; }));
    EXPECT_LT(charged(1) - quietBefore, charged(0) / 2);
    // The flood ends with its view's process, not with the test: gone, it
    // leaves no recent share of the network process's work to the next test.
    const int flooding = views[0]->webProcessUsage()->processIdentifier;
    views[0].reset();
    // Gone from the machine, not only from the engine's list: a process may
    // outlive its connection to the app for a while.
    EXPECT_TRUE(testing_runMainUntil([&] { return !readWebProcessUsage(flooding); }));
}

// Past its ceiling a network process is ended by the watch, however its
// growth comes (here: blobs the page keeps, whose bytes the network process
// holds for it), and the end is taken for the doing of the page that drove it;
// the pages live on, and the next load goes through the new one.
TEST_F(NetworkProcessTest, ANetworkProcessPastItsCeilingIsEndedAndThePagesGoOn) {
    LoopbackServer server;
    server.route("/next", Route::text("<p>next</p>"));
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    std::vector<std::shared_ptr<UIKitWebView>> views;
    ASSERT_NO_FATAL_FAILURE(makeBusyAndQuietViews(delegates, views));
    ASSERT_TRUE(testing_runMainUntil([] { return !NetworkProcessWatch::networkProcessIdentifiers().empty(); }));
    std::uint64_t largest = 0;
    for (int process : NetworkProcessWatch::networkProcessIdentifiers())
        largest = std::max(largest, readProportionalSetBytes(process).value_or(0));
    NetworkCeilingScope ceiling(largest + (24u << 20));
    const unsigned ended = NetworkProcessWatch::shared().processesEnded();
    ASSERT_TRUE(loadPage(views[0], delegates[0],
                         "<script>const kept = []; let n = 0; setInterval(() => "
                         "kept.push(new Blob(['x'.repeat(1 << 20) + n++])), 100);</script>",
                         "https://blobs.example.test/"));
    ASSERT_TRUE(testing_runMainUntil([&] { return NetworkProcessWatch::shared().processesEnded() > ended; }));
    // Never taken for the quiet page's doing. (Whether the filling page is
    // named rests on each process's recent CPU, which the pages of earlier
    // tests still winding down can outweigh on a busy machine.)
    EXPECT_EQ(views[1]->webProcessUsage()->networkCeilingEnds, 0u);
    EXPECT_TRUE(delegates[1]->terminations.empty());
    EXPECT_TRUE(answers(views[1]));
    views[0].reset();  // it would fill the next network process too
    const int finished = delegates[1]->finished;
    views[1]->loadRequest(URLRequest::withURLString(server.url("/next")));
    ASSERT_TRUE(testing_runMainUntil([&] { return delegates[1]->finished > finished || !delegates[1]->failures.empty(); }));
    EXPECT_TRUE(delegates[1]->failures.empty());
    EXPECT_EQ(server.requestCount(), 1u);
}

// A page's load under way when its network process ends is started again
// once, and goes through the network process the engine starts next.
TEST_F(NetworkProcessTest, ALoadCutShortByTheNetworkProcessEndIsStartedAgain) {
    LoopbackServer server;
    // The first request waits for good; the one after it is answered.
    server.route("/page", [&server](const platform::testing::RecordedRequest&) {
        Route route = Route::text("<p>page</p>");
        route.contentType = "text/html";
        route.neverAnswer = server.requestCount() == 1;
        return route;
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = makeOwnProcessView(delegate);
    view->loadRequest(URLRequest::withURLString(server.url("/page")));
    ASSERT_TRUE(testing_runMainUntil([&] { return server.requestCount() == 1; }));
    for (int process : NetworkProcessWatch::networkProcessIdentifiers()) ::kill(process, SIGKILL);
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished > 0 || !delegate->failures.empty(); }));
    EXPECT_TRUE(delegate->failures.empty()) << delegate->failures[0].localizedDescription();
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.body.textContent"), "page");
}

} // namespace
