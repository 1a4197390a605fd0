// What a page may not start: work outside its own web process or past its
// own life (service and shared workers, and what reaches across pages) is
// missing from every page, so a page that tries each leaves no process
// running once it has gone; a dedicated worker, which runs in the page's own
// process, stays.
#include "WebTestSupport.h"

#include "platform/testing/LoopbackServer.h"
#include "platform/web/EngineFeatures.h"
#include "platform/web/WebViewCore.h"

#include <algorithm>

using namespace platform;
using namespace webtest;
using platform::testing::LoopbackServer;
using platform::testing::Route;

namespace {

struct Attempt {
    const char* name;
    const char* start;     // a script that starts it, or throws where the page has no such interface
    const char* expected;  // "started" or "unavailable"
};

// Each worker's script loops for ever: one that ran would keep a core busy.
constexpr Attempt kAttempts[] = {
    {"service worker", "navigator.serviceWorker.register('/loop-worker.js?by=service')", "unavailable"},
    {"shared worker", "new SharedWorker('/loop-worker.js?by=shared')", "unavailable"},
    {"broadcast channel", "new BroadcastChannel('every-page').postMessage('hello')", "unavailable"},
    {"web lock", "navigator.locks.request('held', () => new Promise(() => {}))", "unavailable"},
    {"notification", "new Notification('shown')", "unavailable"},
    {"dedicated worker", "new Worker(URL.createObjectURL(new Blob(['postMessage(1)'])))", "started"},
};

std::string attemptsPage() {
    std::string script = "window.outcomes = {}; function attempt(name, start) { try { start(); "
                         "outcomes[name] = 'started'; } catch (e) { outcomes[name] = 'unavailable'; } }\n";
    for (const Attempt& a : kAttempts)
        script += std::string("attempt('") + a.name + "', () => " + a.start + ");\n";
    return "<!DOCTYPE html><p>page</p><script>" + script + "</script>";
}

class EngineFeaturesTest : public WebViewTest {};

TEST_F(EngineFeaturesTest, APageThatStartsWorkBeyondItsOwnProcessFindsNoneAndLeavesNoProcessBehind) {
    for (const EngineFeatures::Feature& feature : EngineFeatures::switchedOff())
        EXPECT_TRUE(EngineFeatures::engineKnows(feature.identifier)) << feature.identifier << " is not the engine's name";

    LoopbackServer server;  // 127.0.0.1: a secure context, where workers of every kind may start
    Route page = Route::text(attemptsPage());
    page.contentType = "text/html";
    server.route("/page", page);
    Route worker = Route::text("fetch('/worker-started'); for (;;) {}");
    worker.contentType = "application/javascript";
    server.route("/loop-worker.js", worker);
    // The processes that run before the page: its context's shared one too
    // (where a neighbour's page runs), which its view first joins.
    auto neighbourDelegate = std::make_shared<RecordingDelegate>();
    auto neighbour = makeView(neighbourDelegate);
    ASSERT_TRUE(loadPage(neighbour, neighbourDelegate, "<p>neighbour</p>"));
    ASSERT_TRUE(testing_runMainUntil([&] { return neighbour->webProcessUsage().has_value(); }));
    const std::vector<int> before = WebEngine::webProcessIdentifiers();

    auto delegate = std::make_shared<RecordingDelegate>();
    auto view = makeView(delegate);
    view->setRunsInOwnProcess();  // as an ad's page
    view->loadRequest(URLRequest::withURLString(server.url("/page")));
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished > 0; }));
    ASSERT_TRUE(testing_runMainUntil([&] { return view->webProcessUsage().has_value(); }));
    const int pageProcess = view->webProcessUsage()->processIdentifier;
    for (const Attempt& a : kAttempts)
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(std::string("outcomes['") + a.name + "']"), a.expected)
            << a.name;

    // Once the page has gone with its process, no process of the engine's
    // runs that did not run before it.
    view.reset();
    ASSERT_TRUE(testing_runMainUntil([&] {
        const std::vector<int> now = WebEngine::webProcessIdentifiers();
        return std::find(now.begin(), now.end(), pageProcess) == now.end();
    }));
    std::vector<int> left;
    for (int process : WebEngine::webProcessIdentifiers())
        if (std::find(before.begin(), before.end(), process) == before.end()) left.push_back(process);
    EXPECT_TRUE(left.empty()) << left.size() << " web processes left running after the page went";
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/worker-started") << "a worker ran";
}

} // namespace
