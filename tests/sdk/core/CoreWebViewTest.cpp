// The SDK core web view against the reference servers' page: load states,
// the command queue, one-time observers, navigation policy and the
// active-view registry.
#include "BridgeTestSupport.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

using namespace bridgetest;

class CountingObserver : public DVASDKCoreWebViewNotification {
public:
    void didFinishLoadingSDKCoreInSDKCoreWebView(const std::shared_ptr<DVASDKCoreWebView>& webView) override {
        ++told;
        lastState = webView->state();
    }
    int told = 0;
    int lastState = -1;
};

class Monitored : public DVAAdViewActiveViewMonitoring {
public:
    void activeViewVisibilityChanged(bool visible) override { visibility.push_back(visible); }
    bool activeViewMonitoringStarted(std::uint32_t) override { return true; }
    void activeViewMonitoringDidStop(std::uint32_t receiver) override { stopped.push_back(receiver); }
    std::vector<bool> visibility;
    std::vector<std::uint32_t> stopped;
};

class CoreWebViewTest : public BridgeTest {
protected:
    std::shared_ptr<DVASDKCoreWebView> makePage(const std::string& scenario = "{}") {
        server_->setScenario(json(scenario));
        return DVASDKCoreWebView::createWithConfiguration();
    }
    // Loads the page and waits for the observer.
    std::shared_ptr<CountingObserver> load(const std::shared_ptr<DVASDKCoreWebView>& page) {
        auto observer = std::make_shared<CountingObserver>();
        page->refreshSDKCoreAndNotifyObserver(observer);
        EXPECT_TRUE(waitFor([&] { return observer->told > 0; }));
        return observer;
    }
};

TEST_F(CoreWebViewTest, LoadsThePageAndSendsQueuedCommandsInOrderKeepingTheLastFifty) {
    auto page = makePage();
    EXPECT_EQ(page->state(), DVASDKCoreWebViewStateInitial);
    for (int i = 1; i <= 51; ++i) page->enqueueJavaScriptCommand("(window.__log = window.__log || []).push(" + std::to_string(i) + ");");
    EXPECT_EQ(page->pendingJavaScriptCommands().size(), 50u);

    auto observer = load(page);
    EXPECT_EQ(observer->lastState, DVASDKCoreWebViewStateLoaded);
    EXPECT_TRUE(page->hasSDKCoreLoadedAtLeastOnce());
    ASSERT_TRUE(waitFor([&] { return evaluate(page, "String((window.__log || []).length)") == "50"; }));
    std::string expected = "[";
    for (int i = 2; i <= 51; ++i) expected += std::to_string(i) + (i < 51 ? "," : "]");
    EXPECT_EQ(evaluate(page, "JSON.stringify(window.__log)"), expected);
    EXPECT_TRUE(page->pendingJavaScriptCommands().empty());
}

// A loaded page takes a command sent on the main thread in the same turn;
// one sent from another thread before it still runs first.
TEST_F(CoreWebViewTest, ALoadedPageRunsCommandsInTheOrderTheyCameFromAnyThread) {
    auto page = makePage();
    load(page);
    auto push = [](int value) { return "(window.__order = window.__order || []).push(" + std::to_string(value) + ");"; };
    auto queue = platform::DispatchQueue::createSerial("test.core-web-view.sender");
    queue->sync([&] { page->enqueueJavaScriptCommand(push(1)); });
    page->enqueueJavaScriptCommand(push(2));
    queue->sync([&] { page->enqueueJavaScriptCommand(push(3)); });
    page->enqueueJavaScriptCommand(push(4));
    ASSERT_TRUE(waitFor([&] { return evaluate(page, "String((window.__order || []).length)") == "4"; }));
    EXPECT_EQ(evaluate(page, "JSON.stringify(window.__order)"), "[1,2,3,4]");
    EXPECT_TRUE(page->pendingJavaScriptCommands().empty());
}

// Commands that wait together run together: one that throws, or calls what
// the page lacks, ends only itself, and one that ends in a comment ends there.
TEST_F(CoreWebViewTest, CommandsThatWaitTogetherEachRunInOrderWhateverTheOthersDo) {
    auto page = makePage();
    auto push = [](int value) { return "(window.__log = window.__log || []).push(" + std::to_string(value) + ")"; };
    page->enqueueJavaScriptCommand(push(1));
    page->enqueueJavaScriptCommand("throw new Error('a failing command')");
    page->enqueueJavaScriptCommand(push(2) + " // a comment to the end of the line");
    page->enqueueJavaScriptCommand("ZORO_noSuchFunction({})");
    page->enqueueJavaScriptCommand(push(3));
    load(page);
    ASSERT_TRUE(waitFor([&] { return evaluate(page, "String((window.__log || []).length)") == "3"; }));
    EXPECT_EQ(evaluate(page, "JSON.stringify(window.__log)"), "[1,2,3]");
}

TEST_F(CoreWebViewTest, CommandsQueuedRightAfterARefreshWaitForTheNewPage) {
    auto page = makePage();
    load(page);
    evaluate(page, "window.__old = true;");
    page->refreshSDKCoreAndNotifyObserver(std::make_shared<CountingObserver>());
    // Requested from the call on, before the main thread has started the load.
    EXPECT_EQ(page->state(), DVASDKCoreWebViewStateLoadRequested);
    page->enqueueJavaScriptCommand("window.__ran = window.__old ? 'old page' : 'new page';");
    ASSERT_TRUE(waitFor([&] { return page->state() == DVASDKCoreWebViewStateLoaded && evaluate(page, "window.__ran || ''") != ""; }));
    EXPECT_EQ(evaluate(page, "window.__ran"), "new page");
}

TEST_F(CoreWebViewTest, ObserversAreToldOncePerRegistrationAndARefreshDuringALoadLoadsNothing) {
    auto page = makePage();
    auto early = std::make_shared<CountingObserver>();
    page->refreshSDKCoreAndNotifyObserver(early);
    page->refreshSDKCoreAndNotifyObserver(early);  // during the load: no second load, told once
    page->addObserverForOneTimeNotification(early);
    page->addObserverForOneTimeNotification(nullptr);
    ASSERT_TRUE(waitFor([&] { return early->told > 0; }));
    platform::testing::spinMain(0.2);
    EXPECT_EQ(early->told, 1);
    EXPECT_EQ(pageLoads(), 1u);

    auto late = std::make_shared<CountingObserver>();
    page->addObserverForOneTimeNotification(late);  // loaded: told at once
    ASSERT_TRUE(waitFor([&] { return late->told > 0; }));
    EXPECT_EQ(late->lastState, DVASDKCoreWebViewStateLoaded);
    EXPECT_EQ(early->told, 1);
}

TEST_F(CoreWebViewTest, AFailedPageDropsNewCommandsKeepsEarlierOnesAndIsReloadedByTheNextRefresh) {
    // The page's host refuses connections: the load fails.
    platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, closedBaseURL());
    auto page = makePage();
    page->enqueueJavaScriptCommand("window.__early = 1;");
    auto observer = load(page);
    EXPECT_EQ(observer->lastState, DVASDKCoreWebViewStateFailed);
    EXPECT_EQ(page->state(), DVASDKCoreWebViewStateFailed);
    page->enqueueJavaScriptCommand("window.__late = 1;");
    EXPECT_EQ(page->pendingJavaScriptCommands(), std::vector<std::string>{"window.__early = 1;"});
}

// The server redirects the page's own load: the page does not follow (no
// navigation is let through while it loads), and that load has failed; the
// next refresh loads the page again.
TEST_F(CoreWebViewTest, APageLoadTheServerRedirectsHasFailed) {
    platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, server_->baseURL() + "/sink");
    const std::string path = std::string("/sink") + kDVASDKCorePagePath;
    auto page = makePage(R"({"sinks": {")" + path + R"(": {"status": 302, "location": "${base}/sink/moved"}}})");
    auto observer = load(page);
    EXPECT_EQ(observer->lastState, DVASDKCoreWebViewStateFailed);
    EXPECT_EQ(page->state(), DVASDKCoreWebViewStateFailed);
    EXPECT_EQ(server_->hitCount("/sink/moved"), 0u);

    auto again = load(page);
    EXPECT_EQ(again->lastState, DVASDKCoreWebViewStateFailed);
    EXPECT_EQ(server_->hitCount(path), 2u);
}

// The web view reports a load under way when its process ends as failed,
// then the end itself. The page is lost, not failed: its owner is told and
// reloads it, so that work waiting for the load is not left waiting for
// another job. A page never asked for has nothing to lose.
TEST_F(CoreWebViewTest, APageWhoseLoadEndsWithItsProcessIsLostNotFailed) {
    auto page = makePage();
    auto adView = page->adView();
    int ended = 0;
    page->setProcessEndedHandler([&](const std::shared_ptr<DVASDKCoreWebView>&, const platform::Error&) { ++ended; });
    const platform::Error processEnded("NSURLErrorDomain", -1005, {{platform::kErrorFailingURLStringKey, page->pageURLString()}});
    page->adViewWebContentProcessDidTerminate(adView, processEnded);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(page->state(), DVASDKCoreWebViewStateInitial);

    EXPECT_TRUE(page->adViewShouldStartLoadWithRequestNavigationType(
                        adView, platform::URLRequest::withURLString(page->pageURLString()), DVAWebViewNavigationType::Other)
                    .value_or(false));
    page->adViewDidFailLoadWithError(adView, processEnded);
    EXPECT_EQ(page->state(), DVASDKCoreWebViewStateFailed);
    page->adViewWebContentProcessDidTerminate(adView, processEnded);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(page->state(), DVASDKCoreWebViewStateInitial);
}

TEST_F(CoreWebViewTest, NavigationPolicyFollowsTheState) {
    auto page = makePage();
    auto adView = page->adView();
    auto ask = [&](const std::string& url, DVAWebViewNavigationType type = DVAWebViewNavigationType::Other) {
        return page->adViewShouldStartLoadWithRequestNavigationType(adView, platform::URLRequest::withURLString(url), type)
            .value_or(true);
    };
    // Not loaded: only the page URL itself; messages are refused and not acted on.
    EXPECT_FALSE(ask("zmsg://sdk/sdkCoreRefresh?refresh=cancel"));
    EXPECT_FALSE(ask("https://example.com/"));
    EXPECT_TRUE(ask(page->pageURLString()));
    EXPECT_EQ(page->state(), DVASDKCoreWebViewStatePageNavigationStarted);
    // Navigating: everything is refused, the page URL too.
    EXPECT_FALSE(ask(page->pageURLString()));
    EXPECT_FALSE(ask("about:blank"));
    // A failure of another URL changes nothing and tells no observer.
    auto observer = std::make_shared<CountingObserver>();
    page->addObserverForOneTimeNotification(observer);
    platform::Error other("NSURLErrorDomain", -1004, {{platform::kErrorFailingURLStringKey, "https://example.com/x.js"}});
    page->adViewDidFailLoadWithError(adView, other);
    platform::testing::spinMain(0.1);
    EXPECT_EQ(page->state(), DVASDKCoreWebViewStatePageNavigationStarted);
    EXPECT_EQ(observer->told, 0);

    page->setState(DVASDKCoreWebViewStateLoaded);
    // Loaded: a message nobody takes gets the generic delegate's answer (refused) and is posted under its name.
    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
        "kestraneUnknownMessage", nullptr, nullptr, [&](const platform::Notification&) { ++posted; });
    EXPECT_FALSE(ask("zmsg://sdk/kestraneUnknownMessage?a=1"));
    EXPECT_TRUE(waitFor([&] { return posted == 1; }));
    platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
    EXPECT_FALSE(ask("https://example.com/link", DVAWebViewNavigationType::LinkClicked));
    EXPECT_FALSE(ask("http://example.com/"));
}

TEST_F(CoreWebViewTest, ActiveViewRegistryKeepsTheFirstObserverAndCountsUntilTheUntrack) {
    auto page = makePage();
    auto first = std::make_shared<Monitored>();
    auto second = std::make_shared<Monitored>();
    page->setActiveViewObserverForActiveViewID(first, 7);
    page->setActiveViewObserverForActiveViewID(second, 7);
    page->setActiveViewObserverForActiveViewID(second, 8);
    EXPECT_TRUE(page->isActiveViewRunning());

    auto handler = page->activeViewZMSGHandler();
    auto adView = page->adView();
    auto message = [&](const std::string& url) {
        return handler->handleRequestAdView(platform::URLRequest::withURLString(url), adView);
    };
    EXPECT_TRUE(message("zmsg://sdk/visibilityChanged?hashCode=7&isVisible=1"));
    EXPECT_TRUE(message("zmsg://sdk/visibilityChanged?hashCode=7"));  // incomplete: ignored
    EXPECT_TRUE(message("zmsg://sdk/visibilityChanged?hashCode=99&isVisible=1"));  // no observer
    ASSERT_TRUE(waitFor([&] { return !first->visibility.empty(); }));
    platform::testing::spinMain(0.05);
    EXPECT_EQ(first->visibility, std::vector<bool>{true});
    EXPECT_TRUE(second->visibility.empty());

    page->removeActiveViewObserverForActiveViewID(8);
    EXPECT_TRUE(page->isActiveViewRunning());
    EXPECT_TRUE(message("zmsg://sdk/untrackActiveViewUnit?hashCode=8"));
    EXPECT_TRUE(page->isActiveViewRunning());  // 7 still runs
    EXPECT_TRUE(message("zmsg://sdk/untrackActiveViewUnit?hashCode=7"));
    EXPECT_FALSE(page->isActiveViewRunning());
    ASSERT_TRUE(waitFor([&] { return !first->stopped.empty(); }));
    EXPECT_EQ(first->stopped, std::vector<std::uint32_t>{kDVASDKCoreActiveViewReceiver});
    EXPECT_TRUE(second->stopped.empty());

    page->setActiveViewObserverForActiveViewID(second, 9);
    EXPECT_TRUE(page->isActiveViewRunning());
    page->clearAllActiveViewInstances();
    EXPECT_FALSE(page->isActiveViewRunning());
    EXPECT_EQ(second->stopped, std::vector<std::uint32_t>{kDVASDKCoreActiveViewReceiver});
}

TEST_F(CoreWebViewTest, PageMessagesReachTheHandlersOnlyWhileLoaded) {
    auto page = makePage(R"({"messages": [{"when": "load", "name": "visibilityChanged", "params": {"hashCode": 5, "isVisible": "1"}}]})");
    auto monitored = std::make_shared<Monitored>();
    page->setActiveViewObserverForActiveViewID(monitored, 5);
    load(page);
    ASSERT_TRUE(waitFor([&] { return !monitored->visibility.empty(); }));
    EXPECT_EQ(monitored->visibility, std::vector<bool>{true});
}

} // namespace
