// Active-view pages handed out by the SDK core controller: sharing, renewal
// after the page asks for a reload, a page per slot, and the cache of pages
// that still measure after their slot let go, and pages that went with their
// web process.
#include "BridgeBSupport.h"

namespace {

using namespace bridgebtest;

class Measured : public DVAAdViewActiveViewMonitoring {
public:
    void activeViewVisibilityChanged(bool) override {}
    bool activeViewMonitoringStarted(std::uint32_t) override { return true; }
    void activeViewMonitoringDidStop(std::uint32_t receiver) override { stopped.push_back(receiver); }
    std::vector<std::uint32_t> stopped;
};

class ActiveViewTest : public OwnControllerTest {
protected:
    // A page with one running measurement.
    std::shared_ptr<DVASDKCoreWebView> measuring(const std::shared_ptr<Measured>& observer, std::uint64_t id) {
        auto page = DVASDKCoreWebView::createWithConfiguration();
        page->setActiveViewObserverForActiveViewID(observer, id);
        EXPECT_TRUE(page->isActiveViewRunning());
        return page;
    }
};

TEST_F(ActiveViewTest, SlotsShareOnePageUntilTheCorePageAsksForAReload) {
    auto first = controller_->SDKCoreWebViewForActiveViewProcessing();
    auto second = controller_->SDKCoreWebViewForActiveViewProcessing();
    EXPECT_EQ(first, second);
    EXPECT_NE(first, controller_->activeSDKCoreWebView());
    EXPECT_EQ(first->SDKCoreZMSGHandler()->delegate(), nullptr);
    ASSERT_TRUE(waitFor([&] { return first->state() == DVASDKCoreWebViewStateLoaded; }))
        << "state " << first->state() << ", page requests " << pageLoads();

    controller_->SDKCoreZMSGHandlerDidReceiveSDKCoreUpdateNotification(nullptr);
    auto renewed = controller_->SDKCoreWebViewForActiveViewProcessing();
    EXPECT_NE(renewed, first);
    EXPECT_EQ(controller_->SDKCoreWebViewForActiveViewProcessing(), renewed);
    EXPECT_EQ(first->state(), DVASDKCoreWebViewStateLoaded);  // the first slot keeps its page
}

TEST_F(ActiveViewTest, WithNewPagesRequestedEverySlotGetsItsOwn) {
    auto shared = controller_->SDKCoreWebViewForActiveViewProcessing();
    controller_->SDKCoreZMSGHandlerDidLoadSDKConstants(nullptr, {{"use_new_web_views_for_active_view", "1"}});
    auto a = controller_->SDKCoreWebViewForActiveViewProcessing();
    auto b = controller_->SDKCoreWebViewForActiveViewProcessing();
    EXPECT_NE(a, b);
    EXPECT_NE(a, shared);
    EXPECT_TRUE(waitFor([&] { return a->state() == DVASDKCoreWebViewStateLoaded; }));  // started at once
    controller_->SDKCoreZMSGHandlerDidLoadSDKConstants(nullptr, {});
    EXPECT_EQ(controller_->SDKCoreWebViewForActiveViewProcessing(), shared);
}

TEST_F(ActiveViewTest, TheCacheKeepsTheNewestThreeRunningPages) {
    std::vector<std::shared_ptr<Measured>> observers;
    std::vector<std::shared_ptr<DVASDKCoreWebView>> pages;
    for (std::uint64_t id = 1; id <= 4; ++id) {
        observers.push_back(std::make_shared<Measured>());
        pages.push_back(measuring(observers.back(), id));
    }
    // A page without a running measurement is not kept.
    auto idle = DVASDKCoreWebView::createWithConfiguration();
    controller_->finishedUsingSDKCoreWebViewForActiveViewProcessing(idle);
    for (const auto& page : pages) controller_->finishedUsingSDKCoreWebViewForActiveViewProcessing(page);
    controller_->finishedUsingSDKCoreWebViewForActiveViewProcessing(pages[3]);
    EXPECT_EQ(controller_->cachedActiveViewWebViews(),
              (std::vector<std::shared_ptr<DVASDKCoreWebView>>{pages[1], pages[2], pages[3]}));
    EXPECT_EQ(observers[0]->stopped, std::vector<std::uint32_t>{1});
    EXPECT_FALSE(pages[0]->isActiveViewRunning());
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(observers[i]->stopped.empty());

    // A page whose measurement ended leaves at the next trim; the others stay.
    pages[2]->removeActiveViewObserverForActiveViewID(3);
    pages[2]->clearAllActiveViewInstances();
    controller_->removeFinishedActiveViewWebViews();
    EXPECT_EQ(controller_->cachedActiveViewWebViews(),
              (std::vector<std::shared_ptr<DVASDKCoreWebView>>{pages[1], pages[3]}));
}

// The shared page's load failed (its server could not be reached): the next
// slot that asks for it has it loaded again, so slots do not share a dead
// page for the rest of the process.
TEST_F(ActiveViewTest, ASharedPageWhoseLoadFailedIsLoadedAgainForTheNextSlot) {
    adserver::AdServer::Options address;
    address.httpsPort = server_->httpsPort();
    address.httpPort = server_->httpPort();
    server_.reset();
    auto first = controller_->SDKCoreWebViewForActiveViewProcessing();
    ASSERT_TRUE(waitFor([&] { return first->state() == DVASDKCoreWebViewStateFailed; })) << "state " << first->state();

    platform::Error error;
    server_ = adserver::AdServer::start(address, &error);
    ASSERT_TRUE(server_) << error.description();
    platform::TrustSettings::shared().addTrustedCertificatesPEM(server_->certificatePEM());
    auto next = controller_->SDKCoreWebViewForActiveViewProcessing();
    EXPECT_EQ(next, first) << "still the one shared page";
    ASSERT_TRUE(waitFor([&] { return next->state() == DVASDKCoreWebViewStateLoaded; })) << "state " << next->state();
    EXPECT_EQ(controller_->SDKCoreWebViewForActiveViewProcessing(), next);
    platform::testing::spinMain(0.2);
    EXPECT_EQ(pageLoads(), 1u) << "a loaded page is not loaded again";
}

// A killed web process takes the shared page and a cached one with it: their
// measurements stop, the cache lets the dead page go, and the next slot gets
// a new page that loads.
TEST_F(ActiveViewTest, PagesWhoseWebProcessEndedStopTheirMeasurementsAndAreHandedOutNoMore) {
    auto cachedObserver = std::make_shared<Measured>();
    auto cached = controller_->SDKCoreWebViewForActiveViewProcessing();
    cached->setActiveViewObserverForActiveViewID(cachedObserver, 1);
    controller_->SDKCoreZMSGHandlerDidReceiveSDKCoreUpdateNotification(nullptr);
    auto sharedObserver = std::make_shared<Measured>();
    auto shared = controller_->SDKCoreWebViewForActiveViewProcessing();
    shared->setActiveViewObserverForActiveViewID(sharedObserver, 2);
    ASSERT_NE(cached, shared);
    controller_->finishedUsingSDKCoreWebViewForActiveViewProcessing(cached);
    ASSERT_TRUE(waitFor([&] {
        return cached->state() == DVASDKCoreWebViewStateLoaded && shared->state() == DVASDKCoreWebViewStateLoaded &&
               controller_->cachedActiveViewWebViews().size() == 1;
    }));

    platform::testing::killWebProcesses();
    ASSERT_TRUE(waitFor([&] { return !cachedObserver->stopped.empty() && !sharedObserver->stopped.empty(); }));
    EXPECT_EQ(cachedObserver->stopped, std::vector<std::uint32_t>{kDVASDKCoreActiveViewReceiver});
    EXPECT_EQ(sharedObserver->stopped, std::vector<std::uint32_t>{kDVASDKCoreActiveViewReceiver});
    EXPECT_TRUE(controller_->cachedActiveViewWebViews().empty());
    auto next = controller_->SDKCoreWebViewForActiveViewProcessing();
    EXPECT_NE(next, shared);
    EXPECT_NE(next, cached);
    EXPECT_TRUE(waitFor([&] { return next->state() == DVASDKCoreWebViewStateLoaded; }));
    EXPECT_EQ(controller_->SDKCoreWebViewForActiveViewProcessing(), next);
}

} // namespace
