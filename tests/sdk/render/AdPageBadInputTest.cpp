// Pages that misbehave: alert() in a loop, navigation loops, script messages
// with huge parameters, and an ad view that goes away while its page loads
// and talks. Each is refused or bounded; the main loop stays responsive.
#include "AdPageTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVALogger.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/web/WebEngine.h"
#include "sdk/request/DVASlot.h"

#include <cstdio>
#include <glib.h>
#include <gtest/gtest.h>

using adpagetest::AdPageTest;
using adpagetest::RecordingAdViewDelegate;

namespace {

class AdPageBadInputTest : public AdPageTest {
protected:
    // An ad view showing `html` as the ad of ad unit `unit`, once its script library is there.
    std::shared_ptr<DVAAdView> showAd(const std::shared_ptr<DVAAdViewDelegateProtocol>& delegate, const std::string& unit,
                                      const std::string& html) {
        auto adView = DVAAdView::create({0, 0, 320, 50});
        adView->setDelegate(delegate);
        auto ad = DVAAd::create();
        ad->setAdUnitID(unit);
        ad->setAdHTML(html);
        ad->setAdBaseURL(platform::URL::create(baseURL()));
        adView->setAd(ad);
        EXPECT_TRUE(waitFor([&] {
            return !adView->isLoading() && bridgetest::evaluateInAdView(adView, "typeof window.send") == "function";
        }));
        return adView;
    }
};

// A delegate that hears when its ad view's page is gone.
using EndRecordingDelegate = RecordingAdViewDelegate;

// Waits until the delegate hears that its page is gone, then gives what was
// logged since stderr's capture began (nullopt, and the capture ended, when
// the page never went).
std::optional<std::string> logOnceStopped(const EndRecordingDelegate& delegate) {
    const bool stopped = platform::testing::runMainUntil([&] { return !delegate.ends.empty(); }, 60.0);
    DVALogger::sharedInstance()->waitForLogging();
    std::string log = ::testing::internal::GetCapturedStderr();
    if (!stopped) return std::nullopt;
    return log;
}

// Counts the posts of one message name from one ad view.
class PostCounter {
public:
    PostCounter(const std::string& name, const std::shared_ptr<DVAAdView>& adView) {
        token_ = platform::NotificationCenter::defaultCenter()->addObserverForName(
            name, adView.get(), nullptr, [this](const platform::Notification&) { ++count; });
    }
    ~PostCounter() { platform::NotificationCenter::defaultCenter()->removeObserver(token_.get()); }
    int count = 0;

private:
    platform::ObjectPtr token_;
};

// How many sources the main loop's GLib context holds: each source gets the
// next id when attached, and a live one is found by its id.
std::size_t liveMainContextSources() {
    GSource* probe = g_idle_source_new();
    const guint last = g_source_attach(probe, nullptr);
    g_source_destroy(probe);
    g_source_unref(probe);
    std::size_t live = 0;
    for (guint id = 1; id < last; ++id)
        if (g_main_context_find_source_by_id(nullptr, id)) ++live;
    return live;
}

TEST_F(AdPageBadInputTest, AlertsInALoopNeverBlockThePage) {
    auto adView = DVAAdView::create({0, 0, 320, 50});
    auto delegate = DVAAdViewDelegate::create();
    adView->setDelegate(delegate);
    bool done = false;
    auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
        "alertsDone", adView.get(), nullptr, [&](const platform::Notification&) { done = true; });
    ASSERT_TRUE(loadHTML(adView, adpagetest::page(""), baseURL()));
    // The page says when it is through (asking it would wait on its alerts).
    evaluate(adView, "setTimeout(function() { for (var i = 0; i < 100; i++) alert('spam ' + i); send('alertsDone'); }, 0);");
    EXPECT_TRUE(waitFor([&] { return done; }));
    platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
}

TEST_F(AdPageBadInputTest, ANavigationLoopKeepsTheMainLoopGoing) {
    auto adView = DVAAdView::create({0, 0, 320, 50});
    auto delegate = RecordingAdViewDelegate::create();
    adView->setDelegate(delegate);
    // Every load of the landing page goes straight on to the next one.
    ASSERT_TRUE(loadHTML(adView, adpagetest::page("", "<script>setTimeout(function() { location.href = '" + landingURL() +
                                                          "?loop=' + Date.now(); }, 0);</script>"),
                         baseURL()));
    bool tick = false;
    platform::DispatchQueue::main()->async([&] { tick = true; });
    EXPECT_TRUE(waitFor([&] { return tick && !delegate->decisions.empty(); }));
    adView->stopLoading();
}

TEST_F(AdPageBadInputTest, HugeAndManyMessagesAreTakenOrDroppedInOrder) {
    auto adView = DVAAdView::create({0, 0, 320, 50});
    auto delegate = DVAAdViewDelegate::create();
    adView->setDelegate(delegate);
    std::vector<std::size_t> sizes;
    auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
        "big", adView.get(), nullptr,
        [&](const platform::Notification& n) { sizes.push_back(n.userInfo.get("p").stringValue().size()); });
    ASSERT_TRUE(loadHTML(adView, adpagetest::page(""), baseURL()));
    // A byte burst that a message over the bound does not overdraw: an ad
    // page's is shorter than such a message, which would stop the page.
    adView->setPageLimits({.byteBurst = 4.0 * kDVAMaxZMSGURLLength});
    // 100 kB is taken; a message over the bound is dropped.
    evaluate(adView, "send('big', {p: 'x'.repeat(100000)});");
    delegate->handleZMSGURLAdView(platform::URL::create("zmsg://ad/big?p=" + std::string(kDVAMaxZMSGURLLength, 'y')), adView);
    evaluate(adView, "send('big', {p: 'z'});");
    ASSERT_TRUE(waitFor([&] { return sizes.size() == 2; }));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100000, 1}));
    platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
}

// A page that sends a message per task, for as long as it lives, is
// stopped: the delegate hears its page is gone, the log names the ad, an
// empty page takes its place (the flood would cancel its load each time,
// were the page still running), no more of its messages come, and what the
// engine kept for each (a main-loop source a message) is given back. A
// second ad view on the same web process goes on as before.
TEST_F(AdPageBadInputTest, APageThatFloodsTheSDKWithMessagesIsStoppedAndOthersGoOn) {
    auto floodDelegate = EndRecordingDelegate::create();
    auto flood = showAd(floodDelegate, "flood-unit", adpagetest::page(""));
    ASSERT_TRUE(flood);
    // No refill: the test does not depend on how fast the page gets to send.
    flood->pageBudget()->setLimits({.messagesPerSecond = 0, .messageBurst = 300});
    auto calmDelegate = EndRecordingDelegate::create();
    auto calm = showAd(calmDelegate, "calm-unit", adpagetest::page(""));
    ASSERT_TRUE(calm);
    PostCounter flooded("flood", flood);
    PostCounter alive("alive", calm);

    const std::size_t sourcesBefore = liveMainContextSources();
    ::testing::internal::CaptureStderr();
    // Each message in a task of its own, queued by the one before (no timer's clamp).
    evaluate(flood, "var i = 0, c = new MessageChannel(); c.port1.onmessage = function() {"
                    " location.href = 'zmsg://ad/flood?i=' + (i++); c.port2.postMessage(0); }; c.port2.postMessage(0);");
    ASSERT_TRUE(waitFor([&] { return !floodDelegate->ends.empty(); }));
    DVALogger::sharedInstance()->waitForLogging();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(floodDelegate->ends[0].code, kDVAAdViewErrorPageStopped);
    EXPECT_NE(log.find("Stopped the ad of ad unit flood-unit"), std::string::npos) << log;
    EXPECT_NE(log.find("over its budget of messages"), std::string::npos) << log;
    EXPECT_TRUE(flood->isPageStopped());
    ASSERT_TRUE(waitFor([&] { return flood->URL() && flood->URL()->absoluteString() == "about:blank" && !flood->isLoading(); }));
    const std::size_t decided = floodDelegate->decisions.size();
    platform::testing::spinMain(0.2);
    EXPECT_EQ(floodDelegate->decisions.size(), decided);
    EXPECT_GE(decided, 300u);
    EXPECT_LT(liveMainContextSources(), sourcesBefore + 100);
    EXPECT_LE(flooded.count, 300);
    EXPECT_EQ(floodDelegate->ends.size(), 1u);

    // The other ad's page still talks to the SDK.
    evaluate(calm, "send('alive', {})");
    EXPECT_TRUE(waitFor([&] { return alive.count == 1; }));
    EXPECT_TRUE(calmDelegate->ends.empty());
    EXPECT_FALSE(calm->isPageStopped());

    // New content gets a fresh budget.
    ASSERT_TRUE(loadHTML(flood, adpagetest::page(""), baseURL()));
    EXPECT_FALSE(flood->isPageStopped());
    evaluate(flood, "send('flood', {})");
    EXPECT_TRUE(waitFor([&] { return flooded.count >= 1 && evaluate(flood, "window.outbox.length") == "0"; }));
    EXPECT_EQ(floodDelegate->ends.size(), 1u);
}

// While the app is busy (a synchronous evaluation holds delegate calls back),
// a page that asks more navigations than its view holds is stopped at once,
// before any of its messages reached the budget.
TEST_F(AdPageBadInputTest, APageAskingMoreThanCanWaitWhileTheAppIsBusyIsStopped) {
    auto delegate = EndRecordingDelegate::create();
    auto adView = showAd(delegate, "busy-unit", adpagetest::page(""));
    ASSERT_TRUE(adView);
    ::testing::internal::CaptureStderr();
    auto& engine = platform::WebEngine::shared();
    engine.enterSynchronous();
    adView->webView()->webView()->core()->evaluate(
        "const c = new MessageChannel(); let n = 0; c.port1.onmessage = () => {"
        " location.href = 'zmsg://ad/busy?n=' + (n++); c.port2.postMessage(0); }; c.port2.postMessage(0);",
        nullptr);
    const bool stopped = waitFor([&] { return adView->isPageStopped(); });
    engine.leaveSynchronous();
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(waitFor([&] { return !delegate->ends.empty(); }));
    DVALogger::sharedInstance()->waitForLogging();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Stopped the ad of ad unit busy-unit"), std::string::npos) << log;
    EXPECT_NE(log.find("its page sent more messages than can wait for the app (1 refused)"), std::string::npos) << log;
    ASSERT_TRUE(waitFor([&] { return adView->URL() && adView->URL()->absoluteString() == "about:blank" && !adView->isLoading(); }));
}

// One message longer than the page's whole byte burst stops the page at that
// message: as it arrives when the app is busy (while a synchronous evaluation
// holds delegate calls back), as when it is not. Each such message costs the
// app far more than its length while the engine hands it over.
TEST_F(AdPageBadInputTest, AMessageLongerThanTheByteBurstStopsThePageAtOnce) {
    const auto length = static_cast<std::size_t>(DVAAdPageLimits{}.byteBurst) + 100'000;
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "not busy");
        auto delegate = EndRecordingDelegate::create();
        auto adView = showAd(delegate, "long-unit", adpagetest::page(""));
        ASSERT_TRUE(adView);
        PostCounter posted("long", adView);
        auto& engine = platform::WebEngine::shared();
        if (busy) engine.enterSynchronous();
        adView->webView()->webView()->core()->evaluate(
            "location.href = 'zmsg://ad/long?p=' + 'x'.repeat(" + std::to_string(length) + ");", nullptr);
        const bool stopped = waitFor([&] { return adView->isPageStopped(); });
        if (busy) engine.leaveSynchronous();
        EXPECT_TRUE(stopped);
        ASSERT_TRUE(waitFor([&] { return !delegate->ends.empty(); }));
        EXPECT_EQ(posted.count, 0);
    }
}

// Messages of a few hundred kB each, more bytes than the budget: the page is
// stopped at the message that overdraws it, and the log says so.
TEST_F(AdPageBadInputTest, APageThatSendsMoreBytesThanItsBudgetIsStopped) {
    auto delegate = EndRecordingDelegate::create();
    auto adView = showAd(delegate, "large-unit", adpagetest::page(""));
    ASSERT_TRUE(adView);
    adView->pageBudget()->setLimits({.bytesPerSecond = 0, .byteBurst = 1024 * 1024});
    PostCounter large("large", adView);
    ::testing::internal::CaptureStderr();
    evaluate(adView, "for (var i = 0; i < 6; i++) send('large', {p: 'x'.repeat(300000)});");
    ASSERT_TRUE(waitFor([&] { return !delegate->ends.empty(); }));
    DVALogger::sharedInstance()->waitForLogging();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Stopped the ad of ad unit large-unit"), std::string::npos) << log;
    EXPECT_NE(log.find("4 messages"), std::string::npos) << log;
    EXPECT_NE(log.find("over its budget of bytes"), std::string::npos) << log;
    // Those taken before the stop and still on their way when it came are
    // dropped; parsing them may take a while on a busy machine.
    EXPECT_TRUE(waitFor([&] { return adView->pageBudget()->pendingBytes() == 0; }));
    EXPECT_LE(large.count, 3);
}

// However slowly a page sends, its navigations are bounded in all, in
// number and in the bytes of their addresses (the engine keeps something for
// each as long as the engine view lives): past either total the page is
// stopped and the log says so. The ad view goes on: its next content talks to
// the SDK again.
TEST_F(AdPageBadInputTest, APagePastItsTotalOfNavigationsIsStoppedAndTheViewGoesOn) {
    struct Case {
        const char* name;
        DVAAdPageLimits limits;
        int length;  // of each message's parameter
        int taken;
    };
    // Each message of the bytes row is "zmsg://ad/slow?p=" and 1,000 bytes:
    // 19 of them make 19,323 bytes, the 20th goes past the total.
    const std::vector<Case> cases{
        {"count", {.pageNavigations = 30}, 10, 30},
        {"bytes", {.pageNavigationBytes = 20'000}, 1'000, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = EndRecordingDelegate::create();
        auto adView = showAd(delegate, "total-unit", adpagetest::page(""));
        ASSERT_TRUE(adView);
        adView->setPageLimits(c.limits);
        PostCounter slow("slow", adView);
        ::testing::internal::CaptureStderr();
        // One at a time, each once the SDK has taken the one before: well
        // within the rates, and none is on its way when the page is stopped
        // (what is on its way then goes with the page).
        const std::string message = "send('slow', {p: 'x'.repeat(" + std::to_string(c.length) + ")})";
        for (int sent = 1; sent <= 60 && delegate->ends.empty(); ++sent) {
            evaluate(adView, message);
            ASSERT_TRUE(waitFor([&] { return slow.count == sent || !delegate->ends.empty(); })) << sent;
        }
        ASSERT_FALSE(delegate->ends.empty());
        DVALogger::sharedInstance()->waitForLogging();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Stopped the ad of ad unit total-unit"), std::string::npos) << log;
        EXPECT_NE(log.find("in all, over its total for one page"), std::string::npos) << log;
        platform::testing::spinMain(0.2);
        EXPECT_EQ(slow.count, c.taken);

        ASSERT_TRUE(loadHTML(adView, adpagetest::page(""), baseURL()));
        EXPECT_FALSE(adView->isPageStopped());
        const int before = slow.count;
        evaluate(adView, "send('slow', {})");
        EXPECT_TRUE(waitFor([&] { return slow.count == before + 1; }));
        EXPECT_EQ(delegate->ends.size(), 1u);
    }
}

// A script message that no delegate takes (the view has none, or its
// delegate gives no answer) is refused, not loaded as an address, and still
// costs the page its message allowance: past it the page is stopped, as one
// whose messages a delegate took.
TEST_F(AdPageBadInputTest, AMessageNoDelegateTakesIsRefusedAndCounted) {
    // Hears the page's loads and its end; decides no navigation.
    struct SilentDelegate : DVAAdViewDelegateProtocol {
        bool adViewDidStartLoad(const std::shared_ptr<DVAAdView>&) override { return ++loads, true; }
        bool adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>&, const platform::Error&) override {
            return ++failures, true;
        }
        int loads = 0;
        int failures = 0;
    };
    for (const bool withDelegate : {false, true}) {
        SCOPED_TRACE(withDelegate ? "a delegate that gives no answer" : "no delegate");
        auto silent = std::make_shared<SilentDelegate>();
        auto adView = showAd(withDelegate ? silent : nullptr, "silent-unit", adpagetest::page(""));
        ASSERT_TRUE(adView);
        adView->setPageLimits({.messagesPerSecond = 0.01, .messageBurst = 10});
        const int loads = silent->loads;
        PostCounter posted("hello", adView);
        // Ten messages, each once the one before has been decided: within the allowance.
        evaluate(adView, "for (var i = 0; i < 10; i++) send('hello', {n: i}); 1");
        ASSERT_TRUE(
            waitFor([&] { return evaluate(adView, "String(window.outbox.length + window.navigating)") == "0"; }));
        platform::testing::spinMain(0.1);
        EXPECT_FALSE(adView->isPageStopped());
        EXPECT_EQ(silent->loads, loads) << "a message was loaded as an address";
        EXPECT_EQ(silent->failures, 0);
        EXPECT_EQ(posted.count, 0);
        // The eleventh overdraws it.
        evaluate(adView, "send('hello', {n: 10}); 1");
        ASSERT_TRUE(waitFor([&] { return adView->isPageStopped(); }));
        const std::string why = adView->pageBudget()->stopReason();
        EXPECT_NE(why.find("its page sent 11 messages"), std::string::npos) << why;
    }
}

// New content of an ad view whose page made navigations (sent messages)
// comes in a fresh engine view, which gives back what the engine kept for
// them; the fresh view has the ad view's size, the flavour's user scripts and
// the SDK's handlers, and its page talks to the SDK as before. New content
// after a page that sent nothing keeps the engine view.
TEST_F(AdPageBadInputTest, ANewAdAfterAPageThatSentMessagesComesInAFreshEngineView) {
    for (const char* flavour : {kDVAWebViewClassKeyUIKit, kDVAWebViewClassKeyWebKit}) {
        SCOPED_TRACE(flavour);
        platform::UserDefaults::standard()->setObjectForKey(std::string(flavour), "/dovade/ads/wv_class");
        auto delegate = EndRecordingDelegate::create();
        auto adView = DVAAdView::create({0, 0, 320, 50});
        adView->setDelegate(delegate);
        PostCounter talked("talk", adView);
        const auto& core = adView->webView()->webView()->core();
        auto showNewAd = [&] {
            auto ad = DVAAd::create();
            ad->setAdUnitID("renew-unit");
            ad->setAdHTML(adpagetest::page(""));
            ad->setAdBaseURL(platform::URL::create(baseURL()));
            adView->setAd(ad);
            return waitFor([&] {
                return !adView->isLoading() && bridgetest::evaluateInAdView(adView, "typeof window.send") == "function";
            });
        };
        ASSERT_TRUE(showNewAd());
        auto* first = core->engineView();
        ASSERT_TRUE(showNewAd());
        EXPECT_EQ(core->engineView(), first);

        bridgetest::evaluateInAdView(adView, "send('talk', {})");
        ASSERT_TRUE(waitFor([&] { return talked.count == 1; }));
        EXPECT_GT(core->pageNavigations(), 0u);
        ASSERT_TRUE(showNewAd());
        EXPECT_NE(core->engineView(), first);
        EXPECT_EQ(core->size(), (platform::Size{320, 50}));
        if (std::string(flavour) == kDVAWebViewClassKeyWebKit) {
            EXPECT_EQ(bridgetest::evaluateInAdView(adView, "document.querySelector('meta[name=viewport]') !== null"),
                      "true");
        }
        bridgetest::evaluateInAdView(adView, "send('talk', {})");
        EXPECT_TRUE(waitFor([&] { return talked.count == 2; }));
        EXPECT_TRUE(delegate->ends.empty());
    }
    platform::UserDefaults::standard()->removeObjectForKey("/dovade/ads/wv_class");
}

// The slot goes away while its page loads and sends messages.
TEST_F(AdPageBadInputTest, ASlotInvalidatedDuringItsLoadHearsNothingMore) {
    // Every delegate of the slot, counting whatever it hears.
    struct Owner : DVASlotDelegate, DVASlotAdLoadDelegate, DVASlotAdEventDelegate {
        int heard = 0;
        bool slotDidReceiveAdView(const DVASlotPtr&, const std::shared_ptr<DVAAdView>&) override { return ++heard, true; }
        bool slotContentSizeDidChange(const DVASlotPtr&, platform::Size) override { return ++heard, true; }
        bool slotFinishedLoadingAdContent(const DVASlotPtr&) override { return ++heard, true; }
        bool slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error&) override { return ++heard, true; }
        bool slotWillPresentScreen(const DVASlotPtr&) override { return ++heard, true; }
        bool slotDidRecordImpression(const DVASlotPtr&) override { return ++heard, true; }
        bool slotDidRecordClick(const DVASlotPtr&) override { return ++heard, true; }
    };
    auto owner = std::make_shared<Owner>();
    auto slot = DVASlot::create({0, 0, 320, 50});
    slot->setSlotDelegate(owner);
    slot->setAdLoadDelegate(owner);
    slot->setAdEventDelegate(owner);
    slot->setLoadingAd(DVAAd::create());
    slot->willStartAdRendering();
    auto adView = slot->adView();
    adView->loadHTMLStringBaseURL(adpagetest::page("", "<script>setTimeout(function() {"
                                                       "for (var i = 0; i < 20; i++) send('delayPageLoaded', {start: 1}); }, 0);</script>"),
                                  platform::URL::create(baseURL()));
    ASSERT_TRUE(waitFor([&] { return adView->isLoading() || adView->hasLoadedAtLeastOnce(); }));
    slot->invalidate();
    EXPECT_EQ(slot->state(), DVASlotState::Invalidated);
    EXPECT_EQ(adView->delegate(), nullptr);
    // The page finishes loading and talks; the slot, still alive, passes nothing on.
    ASSERT_TRUE(waitFor([&] { return !adView->isLoading() && adView->hasLoadedAtLeastOnce(); }));
    platform::testing::spinMain(0.3);
    EXPECT_EQ(owner->heard, 0);
    EXPECT_EQ(slot->state(), DVASlotState::Invalidated);
    // Nor once the slot has gone while the page is still there.
    slot.reset();
    platform::testing::spinMain(0.2);
    adView.reset();
    platform::testing::spinMain(0.1);
    EXPECT_EQ(owner->heard, 0);
}

// A page whose navigations (top frame or frames) or MRAID requests storm the app is stopped
// once it overdraws that allowance of its budget, and the log says which.
TEST_F(AdPageBadInputTest, NavigationFrameMRAIDAndRequestStormsAreStopped) {
    const struct {
        const char* name;
        std::string script;
        const char* reason;
    } cases[] = {
        {"top-frame navigations to a scheme no app opens, every 10 ms",
         "var n = 0; setInterval(function() { location.href = 'kestrane-storm://navigate/' + n++; }, 10);",
         "navigations (frames included)"},
        {"a thousand frames",
         "for (var i = 0; i < 1000; i++) { var f = document.createElement('iframe'); f.src = '" + landingURL() +
             "?frame=' + i; document.body.appendChild(f); }",
         "navigations (frames included)"},
        {"MRAID resizes and expansions, one a task",
         "var n = 0, c = new MessageChannel(); c.port1.onmessage = function() { location.href = n++ % 2 ? "
         "'zmsg://ad/open?a=expand' : 'zmsg://ad/mraid?a=resize&width=300&height=250&offsetX=0&offsetY=0'; "
         "if (n < 200) c.port2.postMessage(0); }; c.port2.postMessage(0);",
         "MRAID resize or expand requests"},
        {"fetches of 100 small distinct addresses every 10 ms",
         "var n = 0; setInterval(function() { for (var i = 0; i < 100; i++) fetch('" + server_->baseURL() +
             adserver::kHostileFolder + "small.txt?n=' + n++).catch(function() {}); }, 10);",
         "sub-resource requests"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = EndRecordingDelegate::create();
        auto adView = showAd(delegate, "storm-unit", adpagetest::page(""));
        ASSERT_TRUE(adView);
        ::testing::internal::CaptureStderr();
        // Started once the evaluation has returned: while it runs the page's
        // questions wait, and past their bound the page is stopped for that.
        evaluate(adView, "setTimeout(function() { " + c.script + " }, 0);");
        const auto stopped = logOnceStopped(*delegate);
        ASSERT_TRUE(stopped);
        const std::string& log = *stopped;
        EXPECT_EQ(delegate->ends[0].code, kDVAAdViewErrorPageStopped);
        EXPECT_TRUE(adView->isPageStopped());
        EXPECT_NE(log.find("Stopped the ad of ad unit storm-unit"), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
}

// The page's CPU is read through the ad view's sampler once a second on the
// clock: a page within its budget goes on; one that uses a core is stopped
// once it has used 15 s in 30 s, and the log says so.
TEST_F(AdPageBadInputTest, APageOverItsCPUBudgetIsStopped) {
    platform::testing::ManualClockScope clock;
    auto delegate = EndRecordingDelegate::create();
    auto adView = showAd(delegate, "cpu-unit", adpagetest::page(""));
    ASSERT_TRUE(adView);
    double load = 0.4;  // CPU seconds a second
    double processSeconds = 0;
    int readings = 0;
    adView->setCPUSampler([&] {
        ++readings;
        processSeconds += load;
        return std::optional<DVAAdPageCPUSample>(DVAAdPageCPUSample{42, processSeconds, 1});
    });
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(clock.pass(platform::Seconds(90), platform::Seconds(1)));
    EXPECT_GE(readings, 60);
    EXPECT_TRUE(delegate->ends.empty()) << "40 % of a core is within the budget";
    load = 1;
    const int before = readings;
    ASSERT_TRUE(clock.pass(platform::Seconds(20), platform::Seconds(1)));
    const auto stopped = logOnceStopped(*delegate);
    ASSERT_TRUE(stopped);
    const std::string& log = *stopped;
    EXPECT_NE(log.find("Stopped the ad of ad unit cpu-unit"), std::string::npos) << log;
    EXPECT_NE(log.find("s of CPU within 30 s"), std::string::npos) << log;
    EXPECT_LE(readings - before, 16) << "no reading after the stop";
}

// What the app spends for the page's requests is the page's CPU too: a page
// whose own process is quiet but whose requests keep the app busy is
// stopped once their cost passes its budget (a small one here), and the log
// says how much of it was the app's.
TEST_F(AdPageBadInputTest, APageWhoseRequestsKeepTheAppBusyIsStoppedOverItsCPUBudget) {
    platform::testing::ManualClockScope clock;
    auto delegate = EndRecordingDelegate::create();
    auto adView = showAd(delegate, "requests-unit", adpagetest::page(""));
    ASSERT_TRUE(adView);
    constexpr int kRequests = 200;  // within the page's allowance of requests at once
    DVAAdPageLimits limits;
    limits.CPUSecondsPerWindow = kRequests / 2 * DVAAppWorkCost::kRequest;
    adView->setPageLimits(limits);
    adView->setCPUSampler([] { return std::optional<DVAAdPageCPUSample>(DVAAdPageCPUSample{42, 1.0, 1}); });
    ::testing::internal::CaptureStderr();
    evaluate(adView, "for (var i = 0; i < " + std::to_string(kRequests) + "; i++) fetch('" + server_->baseURL() +
                         adserver::kHostileFolder + "small.txt?n=' + i).catch(function() {}); 1");
    auto engine = std::static_pointer_cast<DVAUIKitWebView>(adView->webView())->platformWebView();
    ASSERT_TRUE(waitFor([&] { return engine->subresourceWork().taken == kRequests; }));
    ASSERT_TRUE(clock.pass(platform::Seconds(2), platform::Seconds(1)));
    const auto stopped = logOnceStopped(*delegate);
    ASSERT_TRUE(stopped);
    const std::string& log = *stopped;
    EXPECT_NE(log.find("Stopped the ad of ad unit requests-unit"), std::string::npos) << log;
    EXPECT_NE(log.find("s of CPU within 30 s (the app's for its requests and messages"), std::string::npos) << log;
}

// By default the page's CPU is its web process's, workers included: a page
// whose workers loop is stopped once its share passes the budget (a small
// one here, so that a busy machine gets there soon).
TEST_F(AdPageBadInputTest, APageWhoseWorkersLoopIsStoppedThroughItsWebProcessUsage) {
    auto delegate = EndRecordingDelegate::create();
    auto adView = showAd(delegate, "workers-unit", adpagetest::page(""));
    ASSERT_TRUE(adView);
    DVAAdPageLimits limits;
    limits.CPUSecondsPerWindow = 1;
    adView->setPageLimits(limits);
    ::testing::internal::CaptureStderr();
    evaluate(adView, "var w = URL.createObjectURL(new Blob(['for (;;) {}'])); new Worker(w); new Worker(w); 1");
    const auto stopped = logOnceStopped(*delegate);
    ASSERT_TRUE(stopped);
    const std::string& log = *stopped;
    EXPECT_NE(log.find("Stopped the ad of ad unit workers-unit"), std::string::npos) << log;
    EXPECT_NE(log.find("s of CPU within 30 s, over its budget of 1 s"), std::string::npos) << log;
}

// What the page downloads before a tap counts, whoever fetches it: past its
// allowance the page is stopped, and the log says so. It is weighed as it
// comes, not at the budget's next look: the clock stands still here. A large
// picture and a fetch dressed as a document come through the loading system
// byte by byte; a frame's document counts the length its answer announces; a
// file the page has the SDK precache counts as it comes; and a body the
// engine loads without a length (every sub-resource of a WebKit-flavour page
// is the engine's) counts as past any allowance, since nothing can count it.
// Such pages have no WebSocket, whose bytes nothing could count either.
TEST_F(AdPageBadInputTest, APageThatDownloadsMoreThanItsAllowanceBeforeATapIsStopped) {
    const std::string hostile = server_->baseURL() + adserver::kHostileFolder;
    const std::string readAndAgain =
        "const reader = r.body.getReader(); const next = () => reader.read().then((d) => { if (d.done) again(); "
        "else next(); }, again); next(); }, again); }; again();";
    const struct {
        const char* what;
        const char* flavour;
        std::string script;
        const char* logged;  // what the log says of the page's downloads
        std::uint64_t mostCounted;  // the count it was stopped at, at most (0: not said)
    } rows[] = {
        {"a large picture", kDVAWebViewClassKeyUIKit,
         "var i = new Image(); i.src = '" + hostile + "large.png?request_id=download'; document.body.appendChild(i);",
         "before any tap, over its budget of 524288", 16 << 20},
        {"fetches of an endless body that ask for HTML, again and again", kDVAWebViewClassKeyUIKit,
         "var again = () => { fetch('" + hostile + "endless.txt?request_id=download&n=' + Math.random(), "
         "{headers: {Accept: 'text/html'}}).then((r) => { " + readAndAgain,
         "before any tap, over its budget of 524288", 16 << 20},
        {"a frame's document", kDVAWebViewClassKeyUIKit,
         "var f = document.createElement('iframe'); f.src = '" + hostile + "large.png?request_id=download'; "
         "document.body.appendChild(f);",
         "before any tap, over its budget of 524288", 0},
        {"a precache of an endless clip", kDVAWebViewClassKeyUIKit,
         "send('precache', {src: '" + hostile + "endless.mp4?request_id=download'});",
         "before any tap, over its budget of 524288", 4 << 20},
        {"a WebKit-flavour page's fetch of a body without a length", kDVAWebViewClassKeyWebKit,
         "fetch('" + hostile + "endless.txt?request_id=download').then((r) => r.body.getReader().read());",
         "a body of unknown length (which nothing counts) before any tap, over its budget of 524288", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        platform::UserDefaults::standard()->setObjectForKey(std::string(row.flavour), "/dovade/ads/wv_class");
        platform::testing::ManualClockScope clock;
        auto delegate = EndRecordingDelegate::create();
        auto adView = showAd(delegate, "download-unit", adpagetest::page(""));
        ASSERT_TRUE(adView);
        DVAAdPageLimits limits;
        limits.bytesBeforeTap = 512 * 1024;
        adView->setPageLimits(limits);
        EXPECT_EQ(bridgetest::evaluateInAdView(adView, "typeof WebSocket"), "undefined");
        ::testing::internal::CaptureStderr();
        bridgetest::evaluateInAdView(adView, "(() => { " + row.script + " })()");
        const auto stopped = logOnceStopped(*delegate);
        ASSERT_TRUE(stopped);
        const std::string& log = *stopped;
        EXPECT_NE(log.find("Stopped the ad of ad unit download-unit"), std::string::npos) << log;
        EXPECT_NE(log.find(row.logged), std::string::npos) << log;
        if (row.mostCounted) {
            // Stopped within what one turn of the main loop hands on (a precache: what its
            // connection brings before the page's count has it), far short of the body.
            unsigned long long downloaded = 0;
            const auto at = log.find("its page downloaded ");
            ASSERT_NE(at, std::string::npos) << log;
            ASSERT_EQ(std::sscanf(log.c_str() + at, "its page downloaded %llu bytes", &downloaded), 1) << log;
            EXPECT_LT(downloaded, row.mostCounted) << log;
        }
        // What the page had under way ends with it.
        EXPECT_TRUE(waitFor([&] { return server_->endlessAnswersOpen() == 0; })) << server_->endlessAnswersOpen() << " go on";
    }
    platform::UserDefaults::standard()->removeObjectForKey("/dovade/ads/wv_class");
}

} // namespace
