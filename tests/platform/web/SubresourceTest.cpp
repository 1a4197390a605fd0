#include "WebTestSupport.h"

#include "../net/EndlessServer.h"
#include "../net/RelayingProtocol.h"

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLProtocol.h"
#include "platform/web/PageRequests.h"

#include <atomic>
#include <fstream>
#include <limits>
#include <mutex>

using namespace platform;
using namespace webtest;
using nettest::EndlessServer;

namespace {

// Takes every request for the host "substitute.test" and answers it with a
// script of its own.
class SubstitutingProtocol : public URLProtocol {
public:
    using URLProtocol::URLProtocol;
    static inline std::vector<URLRequest> seen;
    static bool canInitWithRequest(const URLRequest& request) {
        auto url = request.URL();
        if (url && url->host() && *url->host() == "substitute.test") {
            seen.push_back(request);
            return true;
        }
        return false;
    }
    void startLoading() override {
        std::string body = "document.title = 'substituted:' + (window.fromPage || '');";
        auto response = HTTPURLResponse::create(request().URL(), 200, "HTTP/1.1",
                                                HTTPHeaderFields{{"Content-Type", "application/javascript"}});
        client()->URLProtocolDidReceiveResponseCacheStoragePolicy(*this, response,
                                                                  CachedURLResponse::StoragePolicy::NotAllowed);
        client()->URLProtocolDidLoadData(*this, Data(body.begin(), body.end()));
        client()->URLProtocolDidFinishLoading(*this);
    }
    void stopLoading() override {}
};

TEST_F(UIKitViewTest, RegisteredProtocolAnswersAPageScript) {
    SubstitutingProtocol::seen.clear();  // from an earlier run of this test in the process
    ASSERT_TRUE(URLProtocol::registerClass<SubstitutingProtocol>());
    ASSERT_TRUE(loadPage(view, delegate,
                         "<script>window.fromPage='yes'</script>"
                         "<script src='http://substitute.test/ads/mraid.js'></script>"));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "substituted:yes");
    ASSERT_EQ(SubstitutingProtocol::seen.size(), 1u);
    EXPECT_EQ(SubstitutingProtocol::seen[0].URLString(), "http://substitute.test/ads/mraid.js");
    ASSERT_TRUE(SubstitutingProtocol::seen[0].mainDocumentURL());
    EXPECT_EQ(SubstitutingProtocol::seen[0].mainDocumentURL()->absoluteString(), "http://example.test/page");
    URLProtocol::unregisterClass<SubstitutingProtocol>();
}

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
// What this process may hold of one sub-resource: its receive window, and
// what one hand-over from the network may add past it.
constexpr std::int64_t kMostHeld = static_cast<std::int64_t>(WebEngine::kSubresourceWindowHighMark) + 64 * kKiB;

// What a page noted in its `log` (an array the page keeps), joined by ",".
std::string pageLog(const std::shared_ptr<UIKitWebView>& view) {
    return view->stringByEvaluatingJavaScriptFromString("window.log ? log.join(',') : ''");
}

const char* const kLogScript = "<script>window.log = []; function note(text) { log.push(text); }</script>";

// A body that never ends streams through: the page gets the response head
// while the bytes flow (a fetch resolves with its status), this process holds
// no more of it than the receive window however much goes through, and when
// the view goes the server sees the transfer end. The same for a picture,
// for a fetch, and for a picture behind a redirect; and for a picture and a
// fetch that a registered URL protocol takes over and relays from a load of
// its own.
TEST_F(UIKitViewTest, EndlessBodiesStreamWithinTheWindowAndEndWithTheirView) {
    BodyLimitScope unbounded(std::numeric_limits<std::size_t>::max());
    const std::string fetchEndless =
        "fetch('/endless%s').then(r => { note('status ' + r.status); const reader = r.body.getReader();"
        " const pump = () => reader.read().then(part => { if (!part.done) pump(); }); pump(); });";
    auto fetchScript = [&](const std::string& query) {
        std::string script = fetchEndless;
        script.replace(script.find("%s"), 2, query);
        return "<script>" + script + "</script>";
    };
    const struct {
        const char* name;
        std::string html;
        const char* headSeen;  // what the page notes once it has the head ("" when it cannot tell)
        bool relayed;  // taken over by a URL protocol
    } cases[] = {
        {"picture", "<img src='/endless.png'>", "", false},
        {"fetch", fetchScript(""), "status 200", false},
        {"picture behind a redirect", "<img src='/redirect?to=/endless.png'>", "", false},
        {"picture through a URL protocol", "<img src='/endless.png?relay'>", "", true},
        {"fetch through a URL protocol", fetchScript("?relay"), "status 200", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<nettest::RelayingProtocol::Scope> relaying;
        if (c.relayed) relaying.emplace();
        const int takenBefore = nettest::RelayingProtocol::taken.load();
        EndlessServer server;
        WebEngine::resetSubresourceHeldPeak();
        auto pageDelegate = std::make_shared<RecordingDelegate>();
        auto page = makeView(pageDelegate);
        ASSERT_TRUE(page);
        page->loadHTMLStringBaseURL(kLogScript + c.html, URL::create(server.url("/page")));
        // Far more than the window has gone through, and the body still flows
        // (as fast as the page's process takes it: a picture's slowly).
        const std::uint64_t served = WebEngine::subresourceBytesServed();
        constexpr std::uint64_t kThrough = 4 * kMiB;
        ASSERT_TRUE(testing_runMainUntil([&] { return WebEngine::subresourceBytesServed() - served > kThrough; }, 300))
            << "served " << WebEngine::subresourceBytesServed() - served;
        EXPECT_EQ(server.endlessRunning(), 1);
        if (*c.headSeen) {
            ASSERT_TRUE(testing_runMainUntil([&] { return pageLog(page) == c.headSeen; })) << pageLog(page);
        }
        EXPECT_GT(WebEngine::subresourceHeldPeak(), 0);
        EXPECT_LE(WebEngine::subresourceHeldPeak(), kMostHeld);
        EXPECT_EQ(WebEngine::subresourceLoadCount(), 1u);
        EXPECT_EQ(nettest::RelayingProtocol::taken.load() - takenBefore, c.relayed ? 1 : 0);

        page.reset();
        EXPECT_TRUE(testing_runMainUntil([&] { return server.endlessEnded() == 1; }));
        EXPECT_TRUE(testing_runMainUntil([&] { return WebEngine::subresourceLoadCount() == 0; }));
    }
}

// The same body ends when its page goes and its view stays (the view shows
// another page): the engine gives the request up, the server sees the
// transfer end, and no load is left, while the view shows the next page.
TEST_F(UIKitViewTest, AnEndlessBodyEndsWhenItsPageGoesWhileItsViewStays) {
    BodyLimitScope unbounded(std::numeric_limits<std::size_t>::max());
    const struct {
        const char* name;
        const char* html;
    } cases[] = {
        {"picture", "<img src='/endless.png'>"},
        {"fetch",
         "<script>fetch('/endless').then(r => { const reader = r.body.getReader();"
         " const pump = () => reader.read().then(part => { if (!part.done) pump(); }); pump(); });</script>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndlessServer server;
        view->loadHTMLStringBaseURL(std::string(kLogScript) + c.html, URL::create(server.url("/page")));
        const std::uint64_t served = WebEngine::subresourceBytesServed();
        ASSERT_TRUE(testing_runMainUntil([&] { return WebEngine::subresourceBytesServed() - served > 2 * kMiB; }, 300))
            << "served " << WebEngine::subresourceBytesServed() - served;
        ASSERT_EQ(server.endlessRunning(), 1);

        ASSERT_TRUE(loadPage(view, delegate, "<p>next</p>"));
        EXPECT_TRUE(testing_runMainUntil([&] { return server.endlessEnded() == 1; }));
        EXPECT_TRUE(testing_runMainUntil([&] { return WebEngine::subresourceLoadCount() == 0; }));
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.body.textContent"), "next");
    }
}

// Answers every request for the host "stalling.test" with a head and a
// kilobyte of its body, then sends nothing more until it is stopped.
class StallingProtocol : public URLProtocol {
public:
    using URLProtocol::URLProtocol;
    static inline std::atomic<int> stopped = 0;
    static bool canInitWithRequest(const URLRequest& request) {
        auto url = request.URL();
        return url && url->host() && *url->host() == "stalling.test";
    }
    void startLoading() override {
        auto response = HTTPURLResponse::create(request().URL(), 200, "HTTP/1.1",
                                                HTTPHeaderFields{{"Content-Type", "text/plain"}});
        client()->URLProtocolDidReceiveResponseCacheStoragePolicy(*this, response,
                                                                  CachedURLResponse::StoragePolicy::NotAllowed);
        client()->URLProtocolDidLoadData(*this, Data(1024, 'x'));
    }
    void stopLoading() override { ++stopped; }
};

// A body that stops coming while the engine waits for its next piece ends
// when its page goes: the engine's cancelled read is answered, the load that
// served it stops, and no load is left.
TEST_F(UIKitViewTest, ABodyThatStopsComingEndsWhenItsPageGoes) {
    StallingProtocol::stopped = 0;
    ASSERT_TRUE(URLProtocol::registerClass<StallingProtocol>());
    view->loadHTMLStringBaseURL(std::string(kLogScript) +
                                    "<script>fetch('/body').then(r => { note('head'); return r.text(); })"
                                    ".then(() => note('body'), () => note('failed'));</script>",
                                URL::create("http://stalling.test/page"));
    ASSERT_TRUE(testing_runMainUntil([&] { return pageLog(view) == "head"; })) << pageLog(view);
    EXPECT_EQ(WebEngine::subresourceLoadCount(), 1u);

    ASSERT_TRUE(loadPage(view, delegate, "<p>next</p>"));
    EXPECT_TRUE(testing_runMainUntil([&] { return WebEngine::subresourceLoadCount() == 0; }));
    EXPECT_TRUE(testing_runMainUntil([&] { return StallingProtocol::stopped == 1; }));
    URLProtocol::unregisterClass<StallingProtocol>();
}

// A body past the bound fails that resource alone, whether the server
// announced its length or not (the transfer is cancelled then), and the page
// goes on: what it asks for next loads.
TEST_F(UIKitViewTest, ABodyPastTheBoundFailsThatResourceAlone) {
    BodyLimitScope bound(2 * kMiB);
    EndlessServer server;
    view->loadHTMLStringBaseURL(
        std::string(kLogScript) +
            "<img src='/endless.png' onerror=\"note('picture failed')\" onload=\"note('picture loaded')\">"
            "<script>"
            "fetch('/length/3145728').then(r => r.arrayBuffer()).then(() => note('long loaded'), () => note('long failed'));"
            "fetch('/endless').then(r => { note('endless ' + r.status); return r.arrayBuffer(); })"
            "  .then(() => note('endless loaded'), () => note('endless failed'));"
            "</script>",
        URL::create(server.url("/page")));
    auto noted = [&](const std::string& entry) { return ("," + pageLog(view) + ",").find("," + entry + ",") != std::string::npos; };
    constexpr std::uint64_t kGiveUp = 512 * kMiB;  // far past the bound
    ASSERT_TRUE(testing_runMainUntil([&] {
        return (noted("picture failed") && noted("long failed") && noted("endless failed")) ||
               server.bytesSent() > kGiveUp;
    })) << pageLog(view);
    EXPECT_TRUE(noted("endless 200")) << pageLog(view);  // the head came before the bound was passed
    EXPECT_TRUE(testing_runMainUntil([&] { return server.endlessEnded() == 2; }));
    EXPECT_LT(server.bytesSent(), 64 * kMiB);

    view->stringByEvaluatingJavaScriptFromString(
        "const next = new Image(); next.onload = () => note('next ' + next.naturalWidth); next.src = '/image/3/2';");
    EXPECT_TRUE(testing_runMainUntil([&] { return noted("next 3"); })) << pageLog(view);
}

// A redirect whose own body never ends is followed once the little of it
// that is kept has come: the picture behind it loads, and the redirect's
// transfer ends.
TEST_F(UIKitViewTest, APictureBehindARedirectWhoseBodyNeverEndsLoads) {
    EndlessServer server;
    view->loadHTMLStringBaseURL(std::string(kLogScript) +
                                    "<img src='/redirect-endless?to=/image/3/2' onerror=\"note('failed')\""
                                    " onload=\"note('loaded ' + this.naturalWidth)\">",
                                URL::create(server.url("/page")));
    ASSERT_TRUE(testing_runMainUntil([&] { return !pageLog(view).empty() || server.bytesSent() > 512 * kMiB; }))
        << "sent " << server.bytesSent();
    EXPECT_EQ(pageLog(view), "loaded 3");
    EXPECT_TRUE(testing_runMainUntil([&] { return server.endlessEnded() == 1; }));
}

// Takes every request for the host "held.test" and answers none until the
// test answers them: each then gets a short text, and ends.
class HoldingProtocol : public URLProtocol {
public:
    using URLProtocol::URLProtocol;
    static inline std::mutex mutex;
    static inline std::vector<std::weak_ptr<URLProtocol>> held;  // guarded by mutex
    static inline std::atomic<int> started = 0;
    static bool canInitWithRequest(const URLRequest& request) {
        auto url = request.URL();
        return url && url->host() && *url->host() == "held.test";
    }
    void startLoading() override {
        ++started;
        std::lock_guard lock(mutex);
        held.push_back(std::static_pointer_cast<URLProtocol>(shared_from_this()));
    }
    void stopLoading() override {}
    // Answers every request held now, on the loading system's protocol thread.
    static void answerHeld() {
        RunLoop& loop = URLProtocol::loadingRunLoop();
        loop.performBlock([] {
            std::vector<std::weak_ptr<URLProtocol>> answered;
            {
                std::lock_guard lock(mutex);
                answered.swap(held);
            }
            for (const auto& weak : answered) {
                auto protocol = weak.lock();
                if (!protocol) continue;
                auto response = HTTPURLResponse::create(protocol->request().URL(), 200, "HTTP/1.1",
                                                        HTTPHeaderFields{{"Content-Type", "text/plain"}});
                protocol->client()->URLProtocolDidReceiveResponseCacheStoragePolicy(
                    *protocol, response, CachedURLResponse::StoragePolicy::NotAllowed);
                protocol->client()->URLProtocolDidLoadData(*protocol, Data(2, 'o'));
                protocol->client()->URLProtocolDidFinishLoading(*protocol);
            }
        });
        loop.wakeUp();
    }
    static void reset() {
        started = 0;
        std::lock_guard lock(mutex);
        held.clear();
    }
};

// The page's record of its requests in this process.
PageRequests* requestsOf(const std::shared_ptr<UIKitWebView>& view) { return PageRequests::of(view->core()->engineView()); }

// A page asks for more sub-resources at once than the app takes for one page:
// kUnderWay of them go to the loading system, kWaiting more wait their turn
// at no cost, and the rest fail at once ("resource unavailable") while the
// page goes on; the waiting ones go as those under way end, until all the
// page's taken requests are answered; and what it asks for next loads.
TEST_F(UIKitViewTest, APagesRequestsInTheAppAreBoundedAndThePageGoesOn) {
    constexpr int kTaken = PageRequests::kUnderWay + PageRequests::kWaiting;
    constexpr int kPast = 44;
    HoldingProtocol::reset();
    ASSERT_TRUE(URLProtocol::registerClass<HoldingProtocol>());
    view->loadHTMLStringBaseURL("<script>window.answered = 0; window.failed = 0; window.reasons = new Set(); for (let i = 0;"
                                " i < " + std::to_string(kTaken + kPast) + "; i++) fetch('/r' + i).then(r => r.text())"
                                ".then(() => answered++, e => { failed++; reasons.add(e.name); });</script>",
                                URL::create("http://held.test/page"));
    const auto count = [&](const char* name) { return std::atoi(view->stringByEvaluatingJavaScriptFromString(name).c_str()); };
    ASSERT_TRUE(testing_runMainUntil([&] {
        return HoldingProtocol::started == static_cast<int>(PageRequests::kUnderWay) && count("failed") == kPast;
    })) << HoldingProtocol::started << " started, " << count("failed") << " failed, "
        << (requestsOf(view) ? requestsOf(view)->work().taken : 0) << " taken, "
        << (requestsOf(view) ? requestsOf(view)->work().refused : 0) << " refused";
    PageRequests* page = requestsOf(view);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->underWay(), PageRequests::kUnderWay);
    EXPECT_EQ(page->waiting(), PageRequests::kWaiting);
    EXPECT_EQ(page->work().taken, static_cast<std::uint64_t>(kTaken));
    EXPECT_EQ(page->work().refused, static_cast<std::uint64_t>(kPast));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("[...reasons].join()"), "TypeError");

    // Each time those under way are answered, the next ones go.
    ASSERT_TRUE(testing_runMainUntil([&] {
        HoldingProtocol::answerHeld();
        return count("answered") == kTaken;
    })) << count("answered") << " answered";
    EXPECT_EQ(HoldingProtocol::started, kTaken);
    EXPECT_EQ(count("failed"), kPast);
    EXPECT_TRUE(testing_runMainUntil([&] { return page->underWay() == 0 && page->waiting() == 0; }));

    view->stringByEvaluatingJavaScriptFromString("fetch('/next').then(r => r.text()).then(t => window.next = t);");
    EXPECT_TRUE(testing_runMainUntil([&] {
        HoldingProtocol::answerHeld();
        return view->stringByEvaluatingJavaScriptFromString("window.next") == "oo";
    }));
    URLProtocol::unregisterClass<HoldingProtocol>();
}

// A waiting request the page gives up leaves its place at once: the page may
// ask as many again, and none of them fails.
TEST_F(UIKitViewTest, AWaitingRequestThePageGivesUpLeavesItsPlace) {
    constexpr int kTaken = PageRequests::kUnderWay + PageRequests::kWaiting;
    HoldingProtocol::reset();
    ASSERT_TRUE(URLProtocol::registerClass<HoldingProtocol>());
    view->loadHTMLStringBaseURL("<script>window.failed = 0; window.given = new AbortController(); window.ask = (count,"
                                " signal) => { for (let i = 0; i < count; i++) fetch('/r' + i, {signal}).catch(e => {"
                                " if (e.name !== 'AbortError') failed++; }); }; ask(" +
                                    std::to_string(PageRequests::kUnderWay) + "); ask(" +
                                    std::to_string(PageRequests::kWaiting) + ", given.signal);</script>",
                                URL::create("http://held.test/page"));
    ASSERT_TRUE(testing_runMainUntil([&] {
        PageRequests* page = requestsOf(view);
        return page && page->underWay() + page->waiting() == static_cast<std::size_t>(kTaken);
    }));
    view->stringByEvaluatingJavaScriptFromString("given.abort(); ask(" + std::to_string(PageRequests::kWaiting) + ");");
    ASSERT_TRUE(testing_runMainUntil([&] { return requestsOf(view)->work().taken == 2u * kTaken - PageRequests::kUnderWay; }))
        << requestsOf(view)->work().taken << " taken";
    EXPECT_EQ(requestsOf(view)->work().refused, 0u);
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("String(failed)"), "0");
    URLProtocol::unregisterClass<HoldingProtocol>();
}

// The process's resident size now, or at most since the last reset, in KiB.
long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return 0;
}

// A large finite picture (16 MiB, sixteen times the receive window) is within
// the bound and loads, while this process holds no more of it at once than
// the window. What the load costs the process at its peak is recorded beside
// the body's size (not judged here: a sanitizer's allocator keeps what was
// freed).
TEST_F(UIKitViewTest, ALargePictureLoadsWithLittleOfItHeld) {
    EndlessServer server;
    WebEngine::resetSubresourceHeldPeak();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long baseline = residentKiB("VmRSS:");
    view->loadHTMLStringBaseURL(std::string(kLogScript) +
                                    "<img src='/image/2048/2048' onerror=\"note('failed')\""
                                    " onload=\"note('loaded ' + this.naturalWidth)\">",
                                URL::create(server.url("/page")));
    ASSERT_TRUE(testing_runMainUntil([&] { return !pageLog(view).empty(); }, 120)) << "sent " << server.bytesSent();
    EXPECT_EQ(pageLog(view), "loaded 2048");
    EXPECT_GT(WebEngine::subresourceHeldPeak(), 0);
    EXPECT_LE(WebEngine::subresourceHeldPeak(), kMostHeld);
    RecordProperty("heldPeakBytes", std::to_string(WebEngine::subresourceHeldPeak()));
    RecordProperty("residentPeakGrowthKiB", std::to_string(residentKiB("VmHWM:") - baseline));
}

} // namespace
