#include "WebTestSupport.h"

#include "platform/net/URLError.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"

#include <ostream>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace platform;
using namespace webtest;

namespace {

struct ZmsgCase {
    const char* name;
    const char* html;
    const char* expectedURL;
    const char* expectedMainDocument;
};

void PrintTo(const ZmsgCase& c, std::ostream* os) { *os << c.name; }

class ZmsgNavigationTest : public UIKitViewTest, public ::testing::WithParamInterface<ZmsgCase> {};

TEST_P(ZmsgNavigationTest, DelegateRefusesAndNoFailureFollows) {
    view->loadHTMLStringBaseURL(GetParam().html, URL::create("http://example.test/page"));
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->findAsked(GetParam().expectedURL) != nullptr; }));

    const Asked* asked = delegate->findAsked(GetParam().expectedURL);
    EXPECT_EQ(asked->type, WebViewNavigationType::Other);
    EXPECT_EQ(asked->mainDocumentURL, GetParam().expectedMainDocument);
    // The page itself was asked about first, as the main document.
    ASSERT_FALSE(delegate->asked.empty());
    EXPECT_EQ(delegate->asked.front().url, "http://example.test/page");
    EXPECT_EQ(delegate->asked.front().mainDocumentURL, "http://example.test/page");

    // The page keeps running and nothing failed.
    ASSERT_TRUE(testing_runMainUntil([&] { return view->stringByEvaluatingJavaScriptFromString("window.ticks > 2") == "true"; }));
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_EQ(view->request()->URLString(), "http://example.test/page");
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ZmsgNavigationTest,
    ::testing::Values(
        ZmsgCase{"MainFrame",
                 "<script>window.ticks=0;setInterval(function(){window.ticks++},10);"
                 "location.href='zmsg://hello?x=1'</script>",
                 "zmsg://hello", "zmsg://hello?x=1"},
        ZmsgCase{"SubFrame",
                 "<script>window.ticks=0;setInterval(function(){window.ticks++},10)</script>"
                 "<iframe srcdoc=\"<script>location.href='zmsg://framed'</script>\"></iframe>",
                 "zmsg://framed", "http://example.test/page"}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine leaves characters such as "|", "{", "^" or "[" unescaped in an
// address's query (and a second "#" in its fragment). The delegate is still
// asked about the address, escaped as the phone's URLs are, so that its text
// decodes to what the page wrote; a message of the page is not lost for them.
TEST_F(UIKitViewTest, AnAddressWithCharactersURLsEscapeIsAskedEscaped) {
    const std::string value = "a|b{c}[d]^e`f\\\\g%7C";
    view->loadHTMLStringBaseURL("<script>location.href='zmsg://hello?v=" + value + "#x#y'</script>",
                                URL::create("http://example.test/page"));
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->findAsked("zmsg:") != nullptr; }))
        << delegate->asked.size() << " asked, the last " << (delegate->asked.empty() ? "" : delegate->asked.back().url);
    URLPtr asked = URL::create(delegate->findAsked("zmsg:")->url);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->host(), "hello");
    ASSERT_TRUE(asked->query());
    EXPECT_EQ(removingPercentEncoding(*asked->query()), "v=a|b{c}[d]^e`f\\g|");
    ASSERT_TRUE(asked->fragment());
    EXPECT_EQ(removingPercentEncoding(*asked->fragment()), "x#y");
}

TEST_F(UIKitViewTest, LinkClickIsAskedAsLinkClicked) {
    ASSERT_TRUE(loadPage(view, delegate, "<a id=a href='zmsg://clicked'>x</a>"));
    view->stringByEvaluatingJavaScriptFromString("document.getElementById('a').click()");
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->findAsked("zmsg://clicked") != nullptr; }));
    EXPECT_EQ(delegate->findAsked("zmsg://clicked")->type, WebViewNavigationType::LinkClicked);
}

TEST_F(UIKitViewTest, SynchronousEvaluationReturnsTextResults) {
    ASSERT_TRUE(loadPage(view, delegate, "<title>Hello page</title><body>x</body>"));
    EXPECT_EQ(delegate->started, 1);
    struct Case { const char* script; const char* expected; };
    for (const Case& c : {Case{"document.title", "Hello page"}, Case{"1+1", "2"}, Case{"undefined", ""},
                          Case{"null", ""}, Case{"1 === 1", "true"}, Case{"throw new Error('x')", ""},
                          Case{"syntax error here(", ""}})
        EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(c.script), c.expected) << c.script;
}

// A page of text is loaded whole: what follows a NUL character is still the
// page (the engine's parser takes the NUL as a character of the text).
TEST_F(UIKitViewTest, APageHoldingANulIsLoadedWhole) {
    const std::string html = std::string("<body><p>before</p>") + '\0' +
                             "<p>after</p><script>window.after = 'ran'</script></body>";
    ASSERT_TRUE(loadPage(view, delegate, html));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("window.after"), "ran");
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.querySelectorAll('p').length"), "2");
}

TEST_F(UIKitViewTest, AlertReachesHandlerAndPageResumesAfterCompletion) {
    std::vector<std::string> messages;
    std::function<void()> pending;
    view->setAlertHandler([&](const std::string& message, std::function<void()> completion) {
        messages.push_back(message);
        pending = std::move(completion);
    });
    view->loadHTMLStringBaseURL("<script>alert('first'); document.title='after';</script>",
                                URL::create("http://example.test/alert"));
    ASSERT_TRUE(testing_runMainUntil([&] { return pending != nullptr; }));
    EXPECT_EQ(messages, std::vector<std::string>{"first"});
    // The page waits for the alert.
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "");
    pending();
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished > 0; }));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "after");
}

TEST_F(UIKitViewTest, UnreachableURLFailsWithItsCode) {
    // A port nobody listens on.
    int probe = -1;
    std::string url = "http://127.0.0.1:" + std::to_string(loopbackSocket(probe, false)) + "/missing";
    close(probe);

    view->loadRequest(URLRequest::withURLString(url));
    ASSERT_TRUE(testing_runMainUntil([&] { return !delegate->failures.empty(); }));
    EXPECT_EQ(delegate->failures[0].domain, kURLErrorDomain);
    EXPECT_EQ(delegate->failures[0].code, URLErrorCannotConnectToHost);
    EXPECT_EQ(delegate->failures[0].userInfo.get(kErrorFailingURLStringKey).stringValue(), url);
    EXPECT_EQ(delegate->finished, 0);
}

TEST_F(UIKitViewTest, StopLoadingDuringALoadFailsWithCancelled) {
    // A server that accepts and never answers.
    int server = -1;
    std::string url = "http://127.0.0.1:" + std::to_string(loopbackSocket(server, true)) + "/slow";

    view->loadRequest(URLRequest::withURLString(url));
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->started > 0; }));
    EXPECT_TRUE(view->isLoading());
    view->stopLoading();
    ASSERT_TRUE(testing_runMainUntil([&] { return !delegate->failures.empty(); }));
    EXPECT_EQ(delegate->failures[0].code, URLErrorCancelled);
    close(server);
}

// The engine waits for ever for a server that never answers; the view's
// load ends at the request's time-out, as the loading system's requests do.
TEST_F(UIKitViewTest, ALoadWithoutAnAnswerFailsAtTheRequestsTimeOut) {
    int server = -1;
    std::string url = "http://127.0.0.1:" + std::to_string(loopbackSocket(server, true)) + "/silent";
    URLRequest request = URLRequest::withURLString(url);
    request.setTimeoutInterval(0.5);

    view->loadRequest(request);
    ASSERT_TRUE(testing_runMainUntil([&] { return !delegate->failures.empty(); }));
    EXPECT_EQ(delegate->failures[0].code, URLErrorTimedOut);
    EXPECT_EQ(delegate->failures[0].localizedDescription(), "The request timed out.");
    EXPECT_EQ(delegate->failures[0].userInfo.get(kErrorFailingURLStringKey).stringValue(), url);
    EXPECT_FALSE(view->isLoading());
    // The engine's own end of the stopped load is no second failure.
    platform::testing::spinMain(0.3);
    EXPECT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->finished, 0);
    close(server);

    // A load that is answered in time is not cut short afterwards.
    view->loadHTMLStringBaseURL("<title>answered</title>", URL::create("http://example.test/answered"));
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->finished == 1; }));
    platform::testing::spinMain(0.6);
    EXPECT_EQ(delegate->failures.size(), 1u);
}

// An empty text is an empty page: it finishes like any other, and a first
// load after it in the same process is not held behind it.
TEST_F(UIKitViewTest, AnEmptyTextLoadsAnEmptyPage) {
    ASSERT_TRUE(loadPage(view, delegate, ""));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.body ? document.body.innerHTML : 'none'"), "");
    EXPECT_TRUE(delegate->failures.empty());
    auto neighbourDelegate = std::make_shared<RecordingDelegate>();
    auto neighbour = makeView(neighbourDelegate);
    ASSERT_TRUE(loadPage(neighbour, neighbourDelegate, "<title>next</title>"));
}

// A load that times out before the engine has started it (the view shows
// an earlier page meanwhile) fails at its time-out all the same, and the
// view stops loading: the engine drops such a load without a word.
TEST_F(UIKitViewTest, ALoadThatTimesOutBeforeTheEngineStartsItFailsAndTheNextLoadGoesOn) {
    int server = -1;
    const std::string url = "http://127.0.0.1:" + std::to_string(loopbackSocket(server, true)) + "/silent";
    for (double timeout : {0.001, 0.005, 0.02}) {
        SCOPED_TRACE(timeout);
        ASSERT_TRUE(loadPage(view, delegate, "<title>shown</title>"));
        const std::size_t failures = delegate->failures.size();
        URLRequest request = URLRequest::withURLString(url);
        request.setTimeoutInterval(timeout);
        view->loadRequest(request);
        ASSERT_TRUE(testing_runMainUntil([&] { return delegate->failures.size() > failures; }));
        EXPECT_EQ(delegate->failures.back().code, URLErrorTimedOut);
        EXPECT_EQ(delegate->failures.back().userInfo.get(kErrorFailingURLStringKey).stringValue(), url);
        ASSERT_TRUE(testing_runMainUntil([&] { return !view->isLoading(); }));
    }
    // The stopped loads' own ends reach no later load.
    ASSERT_TRUE(loadPage(view, delegate, "<title>after</title>"));
    EXPECT_EQ(delegate->failures.size(), 3u);
    close(server);
}

TEST_F(UIKitViewTest, NoDelegateCallDuringSynchronousEvaluation) {
    bool inside = false;
    delegate->insideEvaluation = &inside;
    int alerts = 0;
    view->setAlertHandler([&](const std::string&, std::function<void()> done) {
        if (inside) ++delegate->reentered;
        ++alerts;
        done();
    });
    // A page that navigates and alerts as fast as it can.
    ASSERT_TRUE(loadPage(view, delegate,
                         "<script>var n=0;setInterval(function(){for(var i=0;i<20;i++)location.href='zmsg://spam/'+(n++)},0);"
                         "setInterval(function(){alert('again')},5);</script>"));
    // An evaluation that meets an alert waits for it, and the alert for the
    // evaluation's end: it ends at its bound. A short bound keeps the twenty
    // evaluations from taking the default's two seconds each.
    view->setSynchronousEvaluationTimeout(0.2);
    for (int i = 0; i < 20; ++i) {
        inside = true;
        view->stringByEvaluatingJavaScriptFromString("n");
        inside = false;
        platform::testing::spinMain(0.005);
    }
    ASSERT_TRUE(testing_runMainUntil([&] { return delegate->asked.size() > 100 && alerts > 3; }));
    EXPECT_EQ(delegate->reentered, 0);
}

// While delegate calls are held back, a view holds no more of its page's
// navigation questions than its bounds (in count and in bytes; the owner may
// set larger ones): a page that asks more has the rest refused at once, and
// the owner hears of each with the number refused so far, so that every
// navigation of the page either reaches the delegate or is counted. A page
// that asks less is not refused. A page discarded meanwhile has its held
// questions refused: none reaches the delegate. The view counts the
// navigations its page made until its engine view is renewed.
TEST_F(UIKitViewTest, APageAskingMoreThanCanWaitWhileCallsAreHeldHasTheRestRefused) {
    struct Case {
        const char* name;
        int messages;
        int length;  // of each message's address, about
        std::size_t heldCount;
        std::size_t leastAsked, mostAsked;
        bool refused;
        bool discard;
    };
    const std::size_t count = WebViewCore::kMaxHeldNavigations;
    const std::size_t fit = WebViewCore::kMaxHeldNavigationBytes / (1 << 18);
    const std::vector<Case> cases{
        {"within", 50, 100, count, 50, 50, false, false},
        {"too many", 600, 100, count, count - 2, count, true, false},
        {"too many bytes", 40, 1 << 18, count, fit - 2, fit, true, false},
        {"a larger bound set", 600, 100, 1024, 600, 600, false, false},
        {"discarded", 50, 100, count, 0, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        std::size_t refused = 0;
        view->setNavigationsRefusedHandler([&](std::size_t total) {
            ++calls;
            refused = total;
        });
        view->setHeldNavigationBounds(c.heldCount, WebViewCore::kMaxHeldNavigationBytes);
        ASSERT_TRUE(loadPage(view, delegate, "<title>t</title>"));
        const std::uint64_t before = view->core()->pageNavigations();
        delegate->asked.clear();
        WebEngine& engine = WebEngine::shared();
        engine.enterSynchronous();
        view->core()->evaluate("window.sent = 0; const c = new MessageChannel(); const data = 'x'.repeat(" +
                                   std::to_string(c.length) + "); c.port1.onmessage = () => { location.href = "
                                   "'zmsg://flood?n=' + window.sent + '&d=' + data; if (++window.sent < " +
                                   std::to_string(c.messages) + ") c.port2.postMessage(0); }; c.port2.postMessage(0);",
                               nullptr);
        // Until the page has sent them all and the engine has asked about each.
        ASSERT_TRUE(testing_runMainUntil([&] {
            return view->core()->evaluateSynchronously("window.sent", 5.0) == std::optional<Value>(Value(c.messages));
        }));
        platform::testing::spinMain(0.3);
        EXPECT_TRUE(delegate->asked.empty());
        EXPECT_EQ(view->core()->pageNavigations() - before, static_cast<std::uint64_t>(c.messages));
        if (c.discard) {
            view->core()->discardPage();
            EXPECT_EQ(view->core()->pageNavigations(), 0u);
            EXPECT_EQ(view->core()->pageNavigationBytes(), 0u);
        }
        engine.leaveSynchronous();
        ASSERT_TRUE(testing_runMainUntil([&] { return !engine.holdsDeliveries(); }));
        EXPECT_LE(delegate->asked.size(), c.mostAsked);
        EXPECT_GE(delegate->asked.size(), c.leastAsked);
        EXPECT_EQ(calls, static_cast<int>(refused));
        if (c.refused) EXPECT_EQ(delegate->asked.size() + refused, static_cast<std::size_t>(c.messages));
        else EXPECT_EQ(refused, 0u);
    }
    view->setNavigationsRefusedHandler(nullptr);
    view->setHeldNavigationBounds(WebViewCore::kMaxHeldNavigations, WebViewCore::kMaxHeldNavigationBytes);
}

TEST_F(UIKitViewTest, LoopingPageFreezesNeitherTheMainLoopNorLaterViews) {
    ASSERT_TRUE(loadPage(view, delegate, "<title>t</title>"));
    view->setSynchronousEvaluationTimeout(0.3);
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("while (true) {}"), "");
    // The main loop still runs.
    bool fired = false;
    RunLoop::main().performBlock([&] { fired = true; });
    EXPECT_TRUE(testing_runMainUntil([&] { return fired; }));
    // A view made afterwards loads all the same.
    auto fresh = std::make_shared<RecordingDelegate>();
    auto next = makeView(fresh);
    next->loadHTMLStringBaseURL("<title>fresh</title>", URL::create("http://example.test/fresh"));
    EXPECT_TRUE(testing_runMainUntil([&] { return fresh->finished > 0; }));
}

TEST_F(UIKitViewTest, ContentSizeIsReportedToScrollViewObservers) {
    std::vector<Size> sizes;
    view->scrollView()->addContentSizeObserver([&](Size size) { sizes.push_back(size); });
    ASSERT_TRUE(loadPage(view, delegate, "<body style='margin:0'><div style='width:10px;height:900px'></div></body>"));
    ASSERT_TRUE(testing_runMainUntil([&] { return view->scrollView()->contentSize().height == 900; }));
    view->stringByEvaluatingJavaScriptFromString("document.querySelector('div').style.height='1500px'");
    ASSERT_TRUE(testing_runMainUntil([&] { return view->scrollView()->contentSize().height == 1500; }));
    EXPECT_GE(sizes.size(), 2u);
    EXPECT_EQ(view->scrollView()->contentSize().width, 320);
}

TEST_F(UIKitViewTest, ContentSizeIsReadTheSameUnderAUserLocaleWithADecimalComma) {
    platform::testing::ThreadLocaleScope userLocale("de_DE.UTF-8");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    ASSERT_TRUE(loadPage(view, delegate, "<body style='margin:0'><div style='width:10px;height:900px'></div></body>"));
    ASSERT_TRUE(testing_runMainUntil([&] { return view->scrollView()->contentSize().height == 900; }));
    EXPECT_EQ(view->scrollView()->contentSize().width, 320);
}

TEST_F(UIKitViewTest, SnapshotShowsTheBodyColour) {
    ASSERT_TRUE(loadPage(view, delegate, "<body style='background: rgb(200, 30, 60); margin:0'></body>"));
    Error error;
    auto image = view->snapshotNow(5.0, &error);
    ASSERT_TRUE(image) << error.localizedDescription();
    EXPECT_EQ(image->width(), 320);
    EXPECT_EQ(image->height(), 240);
    for (auto [x, y] : {std::pair{5, 5}, std::pair{160, 120}, std::pair{310, 230}})
        EXPECT_EQ(image->pixelAt(x, y), (RGBA{200, 30, 60, 255})) << x << "," << y;
}

TEST_F(UIKitViewTest, ASnapshotTakenRightAfterAResizeHasTheNewSize) {
    ASSERT_TRUE(loadPage(view, delegate, "<body style='background: rgb(200, 30, 60); margin:0'></body>"));
    ASSERT_TRUE(view->snapshotNow(5.0));
    // Asked for in the same turn as the resize, before the page has been given the new size.
    view->setFrame(Rect(0, 0, 320, 50));
    std::shared_ptr<WebSnapshot> image;
    bool done = false;
    view->takeSnapshot([&](std::shared_ptr<WebSnapshot> snapshot, std::optional<Error>) {
        image = std::move(snapshot);
        done = true;
    });
    ASSERT_TRUE(testing_runMainUntil([&] { return done; }));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 320);
    EXPECT_EQ(image->height(), 50);
}

// The engine drops a picture whose memory it cannot hand over to this
// process (out of descriptors when the answer comes): the picture fails once
// a hung process would have been ended, and the next one is drawn.
TEST_F(UIKitViewTest, APictureTheEngineNeverAnswersFailsAndTheNextIsDrawn) {
    platform::testing::HangGracePeriodScope hangCheck(Seconds(1.0));
    ASSERT_TRUE(loadPage(view, delegate, "<body style='background: rgb(200, 30, 60); margin:0'></body>"));
    ASSERT_TRUE(view->snapshotNow(5.0));
    DescriptorsTaken descriptors;
    ASSERT_TRUE(descriptors.limitReached());
    bool done = false;
    std::shared_ptr<WebSnapshot> image;
    std::optional<Error> failure;
    view->takeSnapshot([&](std::shared_ptr<WebSnapshot> snapshot, std::optional<Error> error) {
        EXPECT_FALSE(done) << "answered twice";
        done = true;
        image = std::move(snapshot);
        failure = std::move(error);
    });
    ASSERT_TRUE(testing_runMainUntil([&] { return done; }));
    descriptors.release();
    if (!image) {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->domain, kWebEngineErrorDomain);
    }

    Error error;
    auto next = view->snapshotNow(5.0, &error);
    ASSERT_TRUE(next) << error.localizedDescription();
    EXPECT_EQ(next->pixelAt(5, 5), (RGBA{200, 30, 60, 255}));
}

// The engine ends the process when a new view cannot have its descriptors:
// with only a few left, the view is refused and says why; with more, it is
// made and loads.
TEST_F(UIKitViewTest, AViewAskedForWithAlmostNoDescriptorLeftIsRefusedAndALaterOneIsMade) {
    DescriptorsTaken descriptors;
    ASSERT_TRUE(descriptors.limitReached());
    descriptors.releaseSome(3);
    Error error;
    auto refused = UIKitWebView::create(Rect(0, 0, 100, 100), &error);
    descriptors.release();
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(error.domain, kWebEngineErrorDomain);
    EXPECT_EQ(error.code, WebEngineErrorNoDescriptors);
    EXPECT_NE(error.localizedDescription().find("file descriptor"), std::string::npos) << error.localizedDescription();

    auto made = UIKitWebView::create(Rect(0, 0, 100, 100), &error);
    ASSERT_TRUE(made) << error.localizedDescription();
    auto madeDelegate = std::make_shared<RecordingDelegate>();
    made->setDelegate(madeDelegate);
    ASSERT_TRUE(loadPage(made, madeDelegate, "<title>made</title>"));
    EXPECT_EQ(made->stringByEvaluatingJavaScriptFromString("document.title"), "made");
}

TEST_F(UIKitViewTest, ViewRenderDrawsTheLoadedPage) {
    ASSERT_TRUE(loadPage(view, delegate, "<body style='background: rgb(10, 120, 240); margin:0'></body>"));
    // Rendered through the view tree, as a screen render would.
    auto image = view->snapshotImage(1.0);
    ASSERT_TRUE(image);
    WebSnapshot rendered(image->surface());
    EXPECT_EQ(rendered.pixelAt(100, 100), (RGBA{10, 120, 240, 255}));
}

// A script draws without a load or a new content size: each drawing of the
// view asks the engine again, so a render shows what the page shows now.
TEST_F(UIKitViewTest, ViewRenderDrawsWhatAScriptDrewSinceTheLastRender) {
    ASSERT_TRUE(loadPage(view, delegate, "<body style='background: rgb(10, 120, 240); margin:0'></body>"));
    for (const RGBA colour : {RGBA{10, 120, 240, 255}, RGBA{200, 30, 60, 255}, RGBA{0, 160, 0, 255}}) {
        if (colour.red != 10)
            view->stringByEvaluatingJavaScriptFromString("document.body.style.background = 'rgb(" +
                                                         std::to_string(colour.red) + "," + std::to_string(colour.green) +
                                                         "," + std::to_string(colour.blue) + ")'");
        auto image = view->snapshotImage(1.0);
        ASSERT_TRUE(image);
        EXPECT_EQ(WebSnapshot(image->surface()).pixelAt(100, 100), colour);
    }
}

// Only a view that is not opaque and has a clear background colour lets what
// lies behind it through where the page draws nothing; the page's own drawing
// stays, in the engine's snapshots and drawn in a view tree. Each case starts
// from the one before, so that a view also goes back to white.
TEST_F(UIKitViewTest, ABareBackgroundIsTransparentOnlyWhenTheViewIsNotOpaqueAndItsColourIsClear) {
    struct Case {
        const char* name;
        bool opaque;
        ColorPtr color;
        bool transparent;
    };
    const std::vector<Case> cases = {
        {"a new view", false, nullptr, false},
        {"not opaque, clear", false, Color::clearColor(), true},
        {"opaque, clear", true, Color::clearColor(), false},
        {"not opaque, clear again", false, Color::clearColor(), true},
        {"not opaque, white", false, Color::whiteColor(), false},
        {"not opaque, half-transparent", false, Color::create(0, 0, 0, 0.5), false},
        {"not opaque, no colour", false, nullptr, false},
    };
    auto backdrop = View::create(Rect(0, 0, 320, 240));
    backdrop->setBackgroundColor(Color::create(0, 0, 1, 1));
    backdrop->addSubview(view);
    ASSERT_TRUE(loadPage(view, delegate,
                         "<body style='margin:0'><div style='width:40px;height:50px;background:rgb(200,30,60)'>"
                         "</div></body>"));
    const RGBA drawn{200, 30, 60, 255};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->setOpaque(c.opaque);
        view->setBackgroundColor(c.color);
        EXPECT_EQ(view->drawsTransparentBackground(), c.transparent);
        Error error;
        auto image = view->snapshotNow(5.0, &error);
        ASSERT_TRUE(image) << error.localizedDescription();
        EXPECT_EQ(image->pixelAt(20, 25), drawn);
        EXPECT_EQ(image->pixelAt(200, 120), c.transparent ? RGBA{} : (RGBA{255, 255, 255, 255}));
        // On screen: the backdrop shows through, under the page's own drawing.
        auto rendered = backdrop->snapshotImage(1.0);
        ASSERT_TRUE(rendered);
        WebSnapshot screen(rendered->surface());
        EXPECT_EQ(screen.pixelAt(20, 25), drawn);
        EXPECT_EQ(screen.pixelAt(200, 120), c.transparent ? (RGBA{0, 0, 255, 255}) : (RGBA{255, 255, 255, 255}));
    }
}

} // namespace

// A view larger than the display server and the web process can back (an
// ad's size from a server, a page's own height) lays its page out at the
// largest size they back: 32767 pixels a side and 2^24 pixels in all. Both
// processes keep running and the page keeps answering. Each picture is asked
// for once the page has its size (asked earlier, it comes at the old size and
// is drawn again, up to 64 MiB each time) and waited for as such: a picture
// of 2^24 pixels takes seconds under the sanitizers, many more on a busy
// machine, and the engine's own bounds judge an answer that never comes.
TEST_F(UIKitViewTest, AViewLargerThanTheDisplayCanBackKeepsItsPageAtTheLargestSize) {
    ASSERT_TRUE(loadPage(view, delegate, "<body style='background: rgb(200, 30, 60); margin:0'></body>"));
    struct Case {
        const char* name;
        Size size;
        int width, height;
    };
    const std::vector<Case> cases = {
        {"the largest width", Size(32767, 50), 32767, 50},
        {"one more", Size(32768, 50), 32767, 50},
        {"a hundred thousand high", Size(320, 1e5), 320, 32767},
        {"beyond any integer", Size(1e30, 50), 32767, 50},
        {"more pixels than backed", Size(8192, 4096), 5792, 2896},
        {"beyond any integer both ways", Size(1e30, 1e30), 4096, 4096},
        {"back to a banner", Size(320, 50), 320, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->setFrame(Rect(Point(0, 0), c.size));
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        std::string laidOut;
        EXPECT_TRUE(testing_runMainUntil([&] {
            return (laidOut = view->stringByEvaluatingJavaScriptFromString("innerWidth + 'x' + innerHeight")) == size;
        })) << laidOut;
        std::optional<std::pair<std::shared_ptr<WebSnapshot>, std::optional<Error>>> answer;
        view->takeSnapshot([&](std::shared_ptr<WebSnapshot> image, std::optional<Error> error) { answer.emplace(image, error); });
        ASSERT_TRUE(testing_runMainUntil([&] { return answer.has_value(); }, 120));
        const auto& [image, error] = *answer;
        ASSERT_TRUE(image) << (error ? error->localizedDescription() : "");
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
    }
}
