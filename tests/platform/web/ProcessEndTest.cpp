// The end of a shared web process: every view that lived in it hears it, and
// each loads again in a live process; a page that loops is ended by the hang
// check and its neighbours come back too.
#include "WebTestSupport.h"

#include "platform/net/URLError.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/web/WebViewCore.h"

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <unistd.h>
#include <glib-object.h>

using namespace platform;
using namespace webtest;
using platform::testing::LoopbackServer;
using platform::testing::Route;

namespace {

class WebProcessEndTest : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        if (IsSkipped()) return;
        // Both made before either loads: a slow first load on a busy machine
        // may have the engine find the process unresponsive, and a view made
        // after that would get a fresh process of its own.
        for (int i = 0; i < 2; ++i) {
            delegates.push_back(std::make_shared<RecordingDelegate>());
            views.push_back(makeView(delegates.back()));
        }
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(loadPage(views[i], delegates[i], "<p>page " + std::to_string(i) + "</p>"));
        webKitView = WebKitWebView::create(Rect(0, 0, 320, 50));
        ASSERT_TRUE(webKitView);
        webKitView->setNavigationDelegate(navigation);
        webKitView->loadHTMLStringBaseURL("<p>banner</p>", URL::create("http://example.test/banner"));
        ASSERT_TRUE(testing_runMainUntil([&] { return finishes() == 1; }));
    }
    void TearDown() override { WebEngine::shared().setHangGracePeriod(defaultHangGrace); }

    // The engine's word of the end is kept from `view`, as when the engine
    // lets a page go with its process without one.
    static void withholdProcessEnd(const std::shared_ptr<UIKitWebView>& view) {
        auto* engineView = G_OBJECT(view->core()->engineView());
        const guint signal = g_signal_lookup("web-process-terminated", G_OBJECT_TYPE(engineView));
        g_signal_handlers_block_matched(engineView, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), signal,
                                        0, nullptr, nullptr, view->core().get());
    }

    std::size_t finishes() const { return std::count(navigation->events.begin(), navigation->events.end(), "finish"); }
    bool everyViewHeardTheEnd() const {
        return !navigation->terminations.empty() &&
               std::all_of(delegates.begin(), delegates.end(), [](auto& d) { return !d->terminations.empty(); });
    }
    // Both views hear that the hang check ended their process.
    void waitUntilEveryViewHearsItsProcessEnded() {
        ASSERT_TRUE(testing_runMainUntil(
            [&] { return !delegates[0]->terminations.empty() && !delegates[1]->terminations.empty(); }));
        for (auto& delegate : delegates)
            EXPECT_EQ(delegate->terminations[0].userInfo.get(kLocalizedFailureReasonKey).stringValue(),
                      "the web process was ended");
    }
    // Each view loads again and its page answers. The loads start fresh
    // processes, which a busy machine may keep from answering for longer than
    // a shortened grace: they get the default one.
    void expectEveryViewLoadsAgain() {
        WebEngine::shared().setHangGracePeriod(defaultHangGrace);
        for (std::size_t i = 0; i < views.size(); ++i) {
            ASSERT_TRUE(loadPage(views[i], delegates[i], "<p id=p>again</p>")) << "view " << i;
            EXPECT_EQ(views[i]->stringByEvaluatingJavaScriptFromString("document.getElementById('p').textContent"),
                      "again");
        }
        std::size_t before = finishes();
        webKitView->loadHTMLStringBaseURL("<p>banner again</p>", URL::create("http://example.test/banner"));
        EXPECT_TRUE(testing_runMainUntil([&] { return finishes() > before; }));
    }

    const Seconds defaultHangGrace = WebEngine::shared().hangGracePeriod();
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    std::vector<std::shared_ptr<UIKitWebView>> views;
    std::shared_ptr<RecordingNavigationDelegate> navigation = std::make_shared<RecordingNavigationDelegate>();
    std::shared_ptr<WebKitWebView> webKitView;
};

TEST_F(WebProcessEndTest, EveryViewOfAKilledProcessHearsItAndLoadsAgain) {
    const std::vector<int> processes = platform::testing::killWebProcesses();
    ASSERT_FALSE(processes.empty());
    ASSERT_TRUE(testing_runMainUntil([&] { return everyViewHeardTheEnd(); }));
    for (auto& delegate : delegates) {
        EXPECT_EQ(delegate->terminations.size(), 1u);
        EXPECT_EQ(delegate->terminations[0].code, URLErrorNetworkConnectionLost);
        EXPECT_EQ(delegate->terminations[0].userInfo.get(kLocalizedFailureReasonKey).stringValue(),
                  "the web process crashed");
        EXPECT_TRUE(delegate->failures.empty()) << "no load was under way";
    }
    expectEveryViewLoadsAgain();
    // The views of each of the two contexts share one fresh process again.
    std::size_t fresh = 0;
    for (int pid : WebEngine::webProcessIdentifiers()) fresh += std::count(processes.begin(), processes.end(), pid) == 0;
    EXPECT_EQ(fresh, 2u);
}

// As the system's web view does, a reload brings back the page that ended
// with its process (a page from a string from its string), and the view's
// delegate is asked about it as a reload.
TEST_F(WebProcessEndTest, AReloadBringsBackThePageThatEndedWithItsProcess) {
    platform::testing::killWebProcesses();
    ASSERT_TRUE(testing_runMainUntil([&] { return everyViewHeardTheEnd(); }));
    EXPECT_EQ(views[0]->stringByEvaluatingJavaScriptFromString("document.body ? document.body.textContent : ''"), "");

    const int finished = delegates[0]->finished;
    const std::size_t asked = delegates[0]->asked.size();
    views[0]->reload();
    ASSERT_TRUE(testing_runMainUntil([&] { return delegates[0]->finished > finished; }));
    EXPECT_EQ(views[0]->stringByEvaluatingJavaScriptFromString("document.body.textContent"), "page 0");
    ASSERT_GT(delegates[0]->asked.size(), asked);
    EXPECT_EQ(delegates[0]->asked[asked].url, "http://example.test/page");
    EXPECT_EQ(delegates[0]->asked[asked].type, WebViewNavigationType::Reload);

    const std::size_t before = finishes();
    const std::size_t actions = navigation->actions.size();
    webKitView->reload();
    ASSERT_TRUE(testing_runMainUntil([&] { return finishes() > before; }));
    ASSERT_GT(navigation->actions.size(), actions);
    EXPECT_EQ(navigation->actions[actions].navigationType, NavigationType::Reload);
    EXPECT_EQ(webKitView->URL()->absoluteString(), "http://example.test/banner");
}

TEST_F(WebProcessEndTest, APageThatLoopsIsEndedByTheHangCheckAndItsNeighboursComeBack) {
    WebEngine::shared().setHangGracePeriod(Seconds(1.0));
    // The loop starts in a script evaluation sent to the shared process
    // before the neighbour's next load, which therefore waits behind the loop:
    // the load finds the process unresponsive and fails with it. (A loop the
    // page started from a timer of its own could let that load through first,
    // and then nothing would ask the looping process anything more.)
    ASSERT_TRUE(loadPage(views[0], delegates[0], "<p>loops</p>"));
    views[0]->core()->evaluate("for (;;) {}", [](Value, std::optional<Error>) {});
    views[1]->loadHTMLStringBaseURL("<p>stuck</p>", URL::create("http://example.test/stuck"));
    ASSERT_NO_FATAL_FAILURE(waitUntilEveryViewHearsItsProcessEnded());
    EXPECT_EQ(delegates[1]->failures.size(), 1u) << "the load the end cut short";
    expectEveryViewLoadsAgain();
}

// The view that took its process for hung may go before the grace period
// ends: the process is ended all the same (the engine looks at it again when
// that view's page closes, and each view left then checks it), and its other
// views come back.
TEST_F(WebProcessEndTest, AHangCheckWhoseViewGoesStillEndsTheProcess) {
    WebEngine::shared().setHangGracePeriod(Seconds(1.0));
    auto finderDelegate = std::make_shared<RecordingDelegate>();
    auto finder = makeView(finderDelegate);
    ASSERT_TRUE(loadPage(finder, finderDelegate, "<p>finder</p>"));
    views[0]->core()->evaluate("for (;;) {}", [](Value, std::optional<Error>) {});
    // Its picture never comes once the loop runs (one asked before the
    // evaluation reached the process may still come): the finder takes the
    // process for hung.
    Error error;
    ASSERT_TRUE(testing_runMainUntil([&] { return !finder->snapshotNow(0.5, &error); }));
    EXPECT_EQ(error.localizedDescription(), "The snapshot timed out.");
    finder.reset();
    ASSERT_NO_FATAL_FAILURE(waitUntilEveryViewHearsItsProcessEnded());
    expectEveryViewLoadsAgain();
}

// A script dialog on screen holds its own page's process, and only that one:
// an alert left open in another process does not spare a process that loops,
// and a check that met the dialog in its own process goes on once the
// dialog is closed.
TEST_F(WebProcessEndTest, AnOpenAlertSparesOnlyItsOwnProcessFromTheHangCheck) {
    WebEngine::shared().setHangGracePeriod(Seconds(1.0));
    struct HoldingUIDelegate : UIDelegate {
        std::function<void()> pendingAlert;
        bool webViewRunJavaScriptAlertPanelWithMessageInitiatedByFrameCompletionHandler(
            const std::shared_ptr<WebKitWebView>&, const std::string&, const FrameInfo&,
            std::function<void()> completion) override {
            pendingAlert = std::move(completion);
            return true;
        }
    };
    auto ui = std::make_shared<HoldingUIDelegate>();
    webKitView->setUIDelegate(ui);
    // The banner's page loops once its alert is closed. A picture asked while
    // the alert is open goes unanswered: the check meets the alert (before
    // the picture is given up).
    webKitView->evaluateJavaScriptCompletionHandler("setTimeout(function() { alert('held'); for (;;) {} }, 0)",
                                                    nullptr);
    ASSERT_TRUE(testing_runMainUntil([&] { return bool(ui->pendingAlert); }));
    auto drawn = std::make_shared<std::optional<bool>>();
    webKitView->takeSnapshot([drawn](std::shared_ptr<WebSnapshot> image, std::optional<Error>) { *drawn = bool(image); });
    ASSERT_TRUE(testing_runMainUntil([&] { return drawn->has_value(); }));
    ASSERT_FALSE(**drawn);

    // Meanwhile a page of the other process loops: it is ended.
    views[0]->core()->evaluate("for (;;) {}", [](Value, std::optional<Error>) {});
    ASSERT_FALSE(views[1]->snapshotNow(0.5));
    ASSERT_NO_FATAL_FAILURE(waitUntilEveryViewHearsItsProcessEnded());
    EXPECT_TRUE(navigation->terminations.empty()) << "the alert's own process waits for it";

    std::exchange(ui->pendingAlert, nullptr)();
    ASSERT_TRUE(testing_runMainUntil([&] { return !navigation->terminations.empty(); }));
    expectEveryViewLoadsAgain();
}

// A page that loops from a timer of its own lets its loads through; a picture
// asked of it in vain, waited for or not, is what shows the hang, and the
// process is ended.
TEST_F(WebProcessEndTest, APageThatLoopsIsEndedWhenItsPictureGetsNoAnswer) {
    for (const bool waited : {true, false}) {
        SCOPED_TRACE(waited ? "waited for" : "not waited for");
        const std::size_t ends = delegates[0]->terminations.size();
        ASSERT_TRUE(loadPage(views[0], delegates[0],
                             "<p>loops</p><script>setTimeout(function() { for (;;) {} }, 0)</script>"));
        WebEngine::shared().setHangGracePeriod(Seconds(1.0));
        if (waited) {
            Error error;
            ASSERT_TRUE(testing_runMainUntil([&] { return !views[0]->snapshotNow(1.0, &error); }));
            EXPECT_EQ(error.localizedDescription(), "The snapshot timed out.");
        }
        // Pictures asked one after the other, until one finds the loop.
        auto pending = std::make_shared<bool>(false);
        ASSERT_TRUE(testing_runMainUntil([&] {
            if (!*pending) {
                *pending = true;
                views[0]->takeSnapshot([pending](std::shared_ptr<WebSnapshot>, std::optional<Error>) { *pending = false; });
            }
            return delegates[0]->terminations.size() > ends;
        }));
        EXPECT_EQ(delegates[0]->terminations.back().userInfo.get(kLocalizedFailureReasonKey).stringValue(),
                  "the web process was ended");
        expectEveryViewLoadsAgain();
    }
}

// The engine can let a view's page go without a word (seen when several views
// of a fresh shared process start their first loads at once): the view then
// hears it as the end of its process, and loads again.
TEST_F(WebProcessEndTest, APageTheEngineLetsGoWithoutAWordIsToldAsTheEndOfItsProcess) {
    withholdProcessEnd(views[0]);
    platform::testing::killWebProcesses();
    ASSERT_TRUE(testing_runMainUntil([&] { return everyViewHeardTheEnd(); }));
    ASSERT_EQ(delegates[0]->terminations.size(), 1u);
    EXPECT_EQ(delegates[0]->terminations[0].code, URLErrorNetworkConnectionLost);
    EXPECT_EQ(delegates[0]->terminations[0].userInfo.get(kLocalizedFailureReasonKey).stringValue(),
              "the web engine dropped the page");
    EXPECT_TRUE(delegates[0]->failures.empty()) << "no load was under way";
    EXPECT_EQ(delegates[1]->terminations.size(), 1u);
    expectEveryViewLoadsAgain();
}

// A page that had committed but not finished when the engine let it go is
// loaded again as the same load: one start, one finish, no failure.
TEST_F(WebProcessEndTest, AnUnfinishedPageTheEngineLetsGoIsLoadedAgainAsTheSameLoad) {
    int server = -1;
    const std::string image = "http://127.0.0.1:" + std::to_string(loopbackSocket(server, true)) + "/held.png";
    const int started = delegates[0]->started, finished = delegates[0]->finished;
    views[0]->loadHTMLStringBaseURL("<p id=p>held</p><img src='" + image + "'>", URL::create("http://example.test/held"));
    const auto pageRuns = [&] {
        return views[0]->stringByEvaluatingJavaScriptFromString("document.getElementById('p') ? 'yes' : ''") == "yes";
    };
    // Committed: the page runs; its image keeps the load from finishing.
    ASSERT_TRUE(testing_runMainUntil(pageRuns));
    withholdProcessEnd(views[0]);
    platform::testing::killWebProcesses();
    // The other context's view hears its process end too: a view of a later
    // test would otherwise join that process before the engine knows it ended.
    ASSERT_TRUE(testing_runMainUntil(
        [&] { return pageRuns() && !delegates[1]->terminations.empty() && !navigation->terminations.empty(); }));
    // The image is answered at last (not found), and the page's load ends.
    ::fcntl(server, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(testing_runMainUntil([&] {
        for (int client; (client = ::accept(server, nullptr, nullptr)) >= 0; ::close(client)) {
            const char answer[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)!::write(client, answer, sizeof answer - 1);
        }
        return delegates[0]->finished > finished;
    }));
    ::close(server);
    EXPECT_EQ(delegates[0]->started, started + 1);
    EXPECT_EQ(delegates[0]->finished, finished + 1);
    EXPECT_TRUE(delegates[0]->failures.empty());
    EXPECT_TRUE(delegates[0]->terminations.empty());
}

// A navigation delegate that answers each question only when told.
class HoldingNavigationDelegate : public RecordingNavigationDelegate {
public:
    std::vector<std::function<void(NavigationActionPolicy)>> held;
    bool webViewDecidePolicyForNavigationActionDecisionHandler(
        const std::shared_ptr<WebKitWebView>&, const NavigationAction& action,
        std::function<void(NavigationActionPolicy)> handler) override {
        actions.push_back(action);
        held.push_back(std::move(handler));
        return true;
    }
};

// The first load of a view in a fresh shared process may take its time (its
// delegate answers late). Once it goes, the engine may move it to a process
// of its own and end the one it leaves without a word, with every page
// already shown there: another view's first load there waits until the
// first has committed, and both pages stay. The turn's bound (the hang
// check's grace) is put far past the test's span: on a busy machine the
// process's start alone may take the usual grace, and the quick load then
// went ahead at the bound, not at the commit this test waits for.
TEST_F(WebViewTest, FirstLoadsOfAFreshProcessGoOneAtATimeAndEachKeepsItsPage) {
    platform::testing::HangGracePeriodScope grace(Seconds(600.0));
    LoopbackServer server;
    Route first = Route::text("<p>first</p>");
    first.contentType = "text/html";
    server.route("/first", first);
    const auto answer = [&](const std::shared_ptr<WebKitWebView>& view, const std::string& script) {
        std::optional<Value> value;
        view->evaluateJavaScriptCompletionHandler(script, [&](Value result, std::optional<Error>) { value = result; });
        EXPECT_TRUE(testing_runMainUntil([&] { return value.has_value(); }));
        return value ? value->stringValue() : std::string();
    };
    const auto finishes = [](const RecordingNavigationDelegate& navigation) {
        return std::count(navigation.events.begin(), navigation.events.end(), "finish");
    };
    WebEngine::shared().retireRelatedView(WebEngine::shared().sharedContext());
    auto slowDelegate = std::make_shared<HoldingNavigationDelegate>();
    auto slow = WebKitWebView::create(Rect(0, 0, 320, 240));
    auto quickDelegate = std::make_shared<RecordingNavigationDelegate>();
    auto quick = WebKitWebView::create(Rect(0, 0, 320, 240));
    ASSERT_TRUE(slow && quick);
    slow->setNavigationDelegate(slowDelegate);
    quick->setNavigationDelegate(quickDelegate);
    slow->loadRequest(URLRequest::withURLString(server.url("/first")));
    ASSERT_TRUE(testing_runMainUntil([&] { return !slowDelegate->held.empty(); }));
    quick->loadHTMLStringBaseURL("<p>quick</p>", URL::create("http://example.test/quick"));
    // The quick page waits for the slow one's commit; it is under way all the same.
    EXPECT_FALSE(quick->URL()) << quick->URL()->absoluteString();
    EXPECT_TRUE(quick->isLoading());
    slowDelegate->held[0](NavigationActionPolicy::Allow);
    ASSERT_TRUE(testing_runMainUntil([&] {
        return (finishes(*slowDelegate) > 0 || !slowDelegate->failures.empty()) &&
               (finishes(*quickDelegate) > 0 || !quickDelegate->failures.empty());
    }));
    EXPECT_EQ(answer(slow, "document.body ? document.body.textContent : ''"), "first");
    EXPECT_EQ(answer(quick, "document.body ? document.body.textContent : ''"), "quick");
    ASSERT_TRUE(quick->URL());
    EXPECT_EQ(quick->URL()->absoluteString(), "http://example.test/quick");
    for (const RecordingNavigationDelegate* navigation :
         {static_cast<const RecordingNavigationDelegate*>(slowDelegate.get()),
          static_cast<const RecordingNavigationDelegate*>(quickDelegate.get())}) {
        EXPECT_EQ(finishes(*navigation), 1);
        EXPECT_TRUE(navigation->failures.empty());
        EXPECT_TRUE(navigation->terminations.empty());
    }
}

// A process the engine takes for unresponsive before it has started a page
// (its start on a busy machine outlasts the engine's patience) is starting,
// not hung: the views made meanwhile still join it, rather than each start
// another process that the busy machine starts as slowly. Once it runs
// pages, a process that does not answer is left to the views made before.
TEST_F(WebViewTest, AProcessTakenForUnresponsiveBeforeItStartedAPageStaysTheOneNewViewsJoin) {
    WebEngine& engine = WebEngine::shared();
    engine.retireRelatedView(engine.sharedContext());
    auto view = WebKitWebView::create(Rect(0, 0, 320, 240));
    ASSERT_TRUE(view);
    const std::uint64_t process = engine.relatedViewSerial(engine.sharedContext());
    ASSERT_FALSE(engine.localFilesGiven(process));
    // No process answers an evaluation within no time at all.
    ASSERT_FALSE(view->core()->evaluateSynchronously("1", 0.0));
    auto joining = WebKitWebView::create(Rect(0, 0, 320, 240));
    EXPECT_EQ(engine.relatedViewSerial(engine.sharedContext()), process);

    auto navigation = std::make_shared<RecordingNavigationDelegate>();
    view->setNavigationDelegate(navigation);
    view->loadHTMLStringBaseURL("<p>page</p>", URL::create("http://example.test/page"));
    ASSERT_TRUE(testing_runMainUntil([&] {
        return std::count(navigation->events.begin(), navigation->events.end(), "finish") > 0 ||
               !navigation->failures.empty();
    }));
    EXPECT_TRUE(navigation->failures.empty());
    ASSERT_FALSE(view->core()->evaluateSynchronously("1", 0.0));
    auto later = WebKitWebView::create(Rect(0, 0, 320, 240));
    EXPECT_NE(engine.relatedViewSerial(engine.sharedContext()), process);
}

// A navigation delegate that notes, at each question, whether the view's
// load goes in its process's first-load turn: the process has a committed
// page of ours, or a first load holds the turn there (this one: nothing
// else may load meanwhile), and the process has been given the local files.
class TurnNotingNavigationDelegate : public RecordingNavigationDelegate {
public:
    std::vector<bool> inTurn;
    bool webViewDecidePolicyForNavigationActionDecisionHandler(
        const std::shared_ptr<WebKitWebView>& view, const NavigationAction& action,
        std::function<void(NavigationActionPolicy)> handler) override {
        WebEngine& engine = WebEngine::shared();
        const std::uint64_t process = engine.relatedViewSerial(engine.sharedContext());
        inTurn.push_back((engine.firstLoadsSettled(process) || engine.firstLoadUnderWay(process)) &&
                         engine.localFilesGiven(process));
        return RecordingNavigationDelegate::webViewDecidePolicyForNavigationActionDecisionHandler(view, action,
                                                                                                 std::move(handler));
    }
};

// Every way out of a first load's turn in a fresh web process passes the
// turn on: a second view's first load, waiting behind it, goes ahead then,
// in its own turn. The first load's question is held meanwhile, so the first
// load holds the turn until the row ends it.
class FirstLoadTurnTest : public WebViewTest {
protected:
    struct Views {
        std::shared_ptr<HoldingNavigationDelegate> firstDelegate = std::make_shared<HoldingNavigationDelegate>();
        std::shared_ptr<WebKitWebView> first;
        std::shared_ptr<TurnNotingNavigationDelegate> secondDelegate = std::make_shared<TurnNotingNavigationDelegate>();
        std::shared_ptr<WebKitWebView> second;
    };
    struct Row {
        const char* name;
        std::string url;  // the first view's load
        std::function<void(Views&)> end;
        // How many failures the first view, if it is still there, hears of
        // its load (one the process's end cut short may fail or not).
        std::optional<std::size_t> firstFailures = 0;
        // The turn's bound (the hang check's grace) ends this row's turn;
        // any other row must end it long before that.
        bool bounded = false;
    };

    // How a try at a row went: it stopped at a fatal failure before its
    // process's turn could be looked at, it found no turn there (nothing
    // checked: the engine took the process, once started, for unresponsive
    // on a busy machine, and it was given up), or it ran.
    enum class Outcome { Stopped, NoTurn, Ran };

    // Runs `row` in a fresh process.
    void run(const Row& row, Outcome& outcome) {
        outcome = Outcome::Stopped;
        platform::testing::HangGracePeriodScope starting(Seconds(600.0));
        WebEngine& engine = WebEngine::shared();
        engine.retireRelatedView(engine.sharedContext());
        Views views;
        views.first = WebKitWebView::create(Rect(0, 0, 320, 240));
        views.second = WebKitWebView::create(Rect(0, 0, 320, 240));
        ASSERT_TRUE(views.first && views.second);
        const std::uint64_t process = engine.relatedViewSerial(engine.sharedContext());
        views.first->setNavigationDelegate(views.firstDelegate);
        views.second->setNavigationDelegate(views.secondDelegate);
        // The process's start, seconds on a busy machine, is over before the
        // bounded row's short grace applies: it bounds the turn alone.
        ASSERT_TRUE(testing_runMainUntil([&] { return engine.localFilesGiven(process); }));
        std::optional<platform::testing::HangGracePeriodScope> bounded;
        if (row.bounded) bounded.emplace(Seconds(2.0));
        views.first->loadRequest(URLRequest::withURLString(row.url));
        ASSERT_TRUE(testing_runMainUntil([&] { return !views.firstDelegate->held.empty(); }));
        views.second->loadHTMLStringBaseURL("<p>second</p>", URL::create("http://example.test/second"));
        if (engine.firstLoadsSettled(process) || !engine.firstLoadUnderWay(process)) {
            outcome = Outcome::NoTurn;
            return;
        }
        outcome = Outcome::Ran;
        EXPECT_TRUE(views.second->isLoading());
        row.end(views);

        const auto& secondDelegate = *views.secondDelegate;
        const auto finishes = [&] {
            return std::count(secondDelegate.events.begin(), secondDelegate.events.end(), "finish");
        };
        ASSERT_TRUE(testing_runMainUntil([&] { return !secondDelegate.failures.empty() || finishes() > 0; }));
        for (const Error& failure : secondDelegate.failures)
            ADD_FAILURE() << "the second load failed: " << failure.localizedDescription() << " ("
                          << failure.userInfo.get(kLocalizedFailureReasonKey).stringValue() << "); "
                          << views.second->core()->loadStateDescription();
        EXPECT_EQ(finishes(), 1);
        EXPECT_EQ(secondDelegate.inTurn, std::vector<bool>{true}) << "its one question, in its turn";
        std::optional<Value> text;
        views.second->evaluateJavaScriptCompletionHandler("document.body ? document.body.textContent : ''",
                                                          [&](Value value, std::optional<Error>) { text = value; });
        ASSERT_TRUE(testing_runMainUntil([&] { return text.has_value(); }));
        EXPECT_EQ(text->stringValue(), "second");
        if (!views.first || row.bounded) return;
        // The first view does not go on loading for good either.
        EXPECT_TRUE(testing_runMainUntil([&] { return !views.first->isLoading(); }))
            << views.first->core()->loadStateDescription();
        if (row.firstFailures) {
            EXPECT_EQ(views.firstDelegate->failures.size(), *row.firstFailures)
                << (views.firstDelegate->failures.empty() ? std::string()
                                                          : views.firstDelegate->failures[0].localizedDescription());
        }
    }
};

TEST_F(FirstLoadTurnTest, EveryWayOutOfTheTurnLetsTheNextFirstLoadGo) {
    LoopbackServer server;
    Route page = Route::text("<p>first</p>");
    page.contentType = "text/html";
    server.route("/first", page);
    int refusing = -1;
    const std::string refused = "http://127.0.0.1:" + std::to_string(loopbackSocket(refusing, false)) + "/refused";
    const auto answer = [](NavigationActionPolicy policy) {
        return [policy](Views& views) { views.firstDelegate->held[0](policy); };
    };
    const std::vector<Row> rows = {
        {"commit", server.url("/first"), answer(NavigationActionPolicy::Allow)},
        {"failure", refused, answer(NavigationActionPolicy::Allow), 1},
        {"policy refusal", server.url("/first"), answer(NavigationActionPolicy::Cancel)},
        {"stop while its question is open", server.url("/first"), [](Views& views) { views.first->stopLoading(); }},
        {"stop after its question, before its start", server.url("/first"),
         [](Views& views) {
             views.firstDelegate->held[0](NavigationActionPolicy::Allow);
             views.first->stopLoading();
         }},
        {"view destroyed", server.url("/first"), [](Views& views) { views.first.reset(); }},
        {"process killed while the second load waits", server.url("/first"),
         [](Views&) { ASSERT_FALSE(platform::testing::killWebProcesses().empty()); }, std::nullopt},
        {"load dropped without a word", server.url("/first"),
         [](Views& views) {
             // The view hears nothing more of its engine view: neither the
             // commit nor the end.
             auto* engineView = G_OBJECT(views.first->core()->engineView());
             g_signal_handlers_block_matched(engineView, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             views.first->core().get());
             views.firstDelegate->held[0](NavigationActionPolicy::Allow);
         },
         std::nullopt, true},
    };
    // Every row runs, whatever an earlier one did; a row whose fresh process
    // was given up before the row could end its turn is tried again, and
    // fails after five such.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome outcome = Outcome::NoTurn;
        for (int attempt = 0; attempt < 5 && outcome == Outcome::NoTurn; ++attempt) run(row, outcome);
        if (outcome == Outcome::NoTurn) ADD_FAILURE() << "not run: each of five fresh processes was given up";
    }
    ::close(refusing);
}

// The helper that ends the web processes waits for one that is still starting
// (the engine would abort this process at its end then): a view's fresh
// process, ended as soon as it is there, is heard as ended and its view loads
// again.
TEST_F(WebViewTest, AWebProcessEndedWhileItStartsIsHeardAsEnded) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WebEngine::shared().retireRelatedView(WebEngine::shared().subresourceContext());
        const std::vector<int> before = WebEngine::webProcessIdentifiers();
        auto delegate = std::make_shared<RecordingDelegate>();
        auto view = makeView(delegate);
        view->loadHTMLStringBaseURL("<p>page</p>", URL::create("http://example.test/page"));
        // Another process may end meanwhile (an earlier test's, or the retired
        // context's): the view's own is the one that was not there before.
        ASSERT_TRUE(testing_runMainUntil([&] {
            for (int process : WebEngine::webProcessIdentifiers())
                if (std::find(before.begin(), before.end(), process) == before.end()) return true;
            return false;
        }));
        ASSERT_FALSE(platform::testing::killWebProcesses().empty());
        ASSERT_TRUE(testing_runMainUntil([&] { return !delegate->terminations.empty(); }));
        ASSERT_TRUE(loadPage(view, delegate, "<p>again</p>"));
    }
}

} // namespace
