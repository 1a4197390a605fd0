// What a view's pages download counts, whoever loads it, and what the view
// cannot count as it comes is refused where the engine lets it be: requests a
// page dresses as documents, frames' documents, bodies without a length the
// engine loads itself, and WebSockets.
#include "WebTestSupport.h"

#include "../net/EndlessServer.h"

using namespace platform;
using namespace webtest;
using nettest::EndlessServer;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

enum class Flavour { UIKit, WebKit };

class PageDownloadsTest : public WebViewTest {
protected:
    // A view of the flavour showing `html` at `base`; its downloads' growth is counted in `grew`.
    std::shared_ptr<WebViewBase> show(Flavour flavour, UncountedLoads loads, const std::string& html,
                                      const std::string& base) {
        std::shared_ptr<WebViewBase> view;
        if (flavour == Flavour::UIKit) {
            auto uikit = makeView(delegate);
            view = uikit;
            if (view) prepare(*view, loads);
            if (uikit) uikit->loadHTMLStringBaseURL(html, URL::create(base));
        } else {
            auto webkit = WebKitWebView::create(Rect(0, 0, 320, 240), WebViewConfiguration::create());
            view = webkit;
            if (view) prepare(*view, loads);
            if (webkit) webkit->loadHTMLStringBaseURL(html, URL::create(base));
        }
        return view;
    }
    void prepare(WebViewBase& view, UncountedLoads loads) {
        view.setUncountedLoads(loads);
        view.setDownloadsGrewHandler([this] { ++grew; });
    }
    static std::string evaluate(const std::shared_ptr<WebViewBase>& view, const std::string& script) {
        return view->core()->evaluateSynchronously(script, platform::testing::kEventWaitSeconds).value_or(Value()).stringValue();
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    int grew = 0;
};

// A fetch that asks for HTML (the very Accept header a navigation sends) is
// a sub-resource all the same: it goes through the loading system, whose
// count and body bound hold for it, not to the engine, which counts nothing
// of a body without a length and bounds none.
TEST_F(PageDownloadsTest, AFetchDressedAsADocumentGoesThroughTheLoadingSystem) {
    BodyLimitScope bound(2 * kMiB);
    EndlessServer server;
    auto view = show(Flavour::UIKit, UncountedLoads::Refused,
                     "<script>window.log = []; fetch('/endless', {headers: {Accept: "
                     "'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8'}}).then(r => {"
                     " const reader = r.body.getReader(); const next = () => reader.read().then(part => {"
                     " if (!part.done) next(); }, () => log.push('failed')); next(); }, () => log.push('failed'));"
                     "</script>",
                     server.url("/page"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(testing_runMainUntil([&] { return evaluate(view, "log.join()") == "failed"; }))
        << "counted " << view->downloadedBytes();
    EXPECT_GE(view->downloadedBytes(), kMiB);
    EXPECT_LE(view->downloadedBytes(), 2 * kMiB + 64 * 1024);
    EXPECT_GT(grew, 0);
    EXPECT_EQ(view->uncountedDownloads(), 0u);
    EXPECT_TRUE(testing_runMainUntil([&] { return server.endlessEnded() == 1; }));
}

// A frame's document is the engine's to load (only the engine gives a frame
// its own address): it counts the length its response announces, and one
// that announces none is refused where the view refuses what it cannot
// count; the frame stays empty and its transfer ends. In both flavours.
TEST_F(PageDownloadsTest, FramesDocumentsCountTheirLengthAndThoseWithoutOneAreRefused) {
    for (const Flavour flavour : {Flavour::UIKit, Flavour::WebKit}) {
        SCOPED_TRACE(flavour == Flavour::UIKit ? "UIKit flavour" : "WebKit flavour");
        EndlessServer server;
        grew = 0;
        auto view = show(flavour, UncountedLoads::Refused,
                         "<iframe src='/length/300000.html'></iframe><iframe src='/endless.html'></iframe>",
                         server.url("/page"));
        ASSERT_TRUE(view);
        EXPECT_TRUE(testing_runMainUntil([&] { return view->downloadedBytes() >= 300000; }))
            << "counted " << view->downloadedBytes();
        EXPECT_TRUE(testing_runMainUntil([&] { return grew > 0; }));
        EXPECT_TRUE(testing_runMainUntil([&] { return server.endlessEnded() == 1; })) << "the endless frame goes on";
        EXPECT_LT(view->downloadedBytes(), 400000u);
        EXPECT_EQ(view->uncountedDownloads(), 0u);
        EXPECT_EQ(evaluate(view, "String(document.querySelectorAll('iframe')[1].contentDocument.body.textContent.length)"),
                  "0");
    }
}

// The engine loads a WebKit-flavour page's sub-resources itself: one whose
// response announces its length counts that length; one that announces none
// cannot be counted, and its owner hears of it as an uncounted download.
TEST_F(PageDownloadsTest, ABodyWithoutALengthThatTheEngineLoadsIsAnUncountedDownload) {
    EndlessServer server;
    auto view = show(Flavour::WebKit, UncountedLoads::Refused,
                     "<script>fetch('/length/200000').then(r => r.arrayBuffer()).then(() => fetch('/endless'))"
                     ".then(r => { const reader = r.body.getReader(); const next = () => reader.read().then(part => {"
                     " if (!part.done) next(); }); next(); });</script>",
                     server.url("/page"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(testing_runMainUntil([&] { return view->uncountedDownloads() == 1; }));
    EXPECT_GE(view->downloadedBytes(), 200000u);
    EXPECT_LT(view->downloadedBytes(), 300000u);
    EXPECT_TRUE(testing_runMainUntil([&] { return grew > 0; }));
}

// A WebSocket's bytes pass no loader the view could count or bound: where
// the view refuses what it cannot count, its pages have no WebSocket at all;
// elsewhere they keep the engine's.
TEST_F(PageDownloadsTest, PagesHaveNoWebSocketWhereUncountedLoadsAreRefused) {
    EndlessServer server;
    for (const Flavour flavour : {Flavour::UIKit, Flavour::WebKit}) {
        for (const UncountedLoads loads : {UncountedLoads::Refused, UncountedLoads::Allowed}) {
            SCOPED_TRACE(std::string(flavour == Flavour::UIKit ? "UIKit flavour" : "WebKit flavour") +
                         (loads == UncountedLoads::Refused ? ", refused" : ", allowed"));
            auto view = show(flavour, loads,
                             "<script>try { new WebSocket('ws://' + location.host + '/socket'); document.title = 'opened'; }"
                             " catch (e) { document.title = 'refused'; }</script>",
                             server.url("/page"));
            ASSERT_TRUE(view);
            std::string title;
            ASSERT_TRUE(testing_runMainUntil([&] { return !(title = evaluate(view, "document.title")).empty(); }));
            EXPECT_EQ(title, loads == UncountedLoads::Refused ? "refused" : "opened");
        }
    }
}

} // namespace
