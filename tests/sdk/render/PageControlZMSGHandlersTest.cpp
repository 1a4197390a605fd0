// The page-control handlers: refresh pause and resume on the slot, the
// navigation allow-list, the page-close delay notifications held back until
// placement, app events held back until the slot has a placement, and the
// orientation words.
#include "AdPageTestSupport.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/render/DVAAdRefreshZMSGHandler.h"
#include "sdk/render/DVAAppEventZMSGHandler.h"
#include "sdk/render/DVADelayPageCloseZMSGHandler.h"
#include "sdk/render/DVANavigationZMSGHandler.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/render/DVAOrientationZMSGHandler.h"
#include "sdk/request/DVASlot.h"

#include <gtest/gtest.h>

using adpagetest::AdPageTest;

namespace {

bool offer(const std::shared_ptr<DVAZMSGHandler>& handler, const std::string& name, platform::Dictionary parameters,
           const std::shared_ptr<DVAAdView>& adView = nullptr) {
    return handler->handleNotificationAdView(DVANotification::createWithNameParameters(name, std::move(parameters)), adView);
}

struct AppEventRecorder : DVASlotDelegate {
    std::vector<std::pair<std::string, std::optional<std::string>>> events;
    bool slotDidReceiveAppEventWithInfo(const DVASlotPtr&, const std::string& name,
                                        const std::optional<std::string>& info) override {
        events.emplace_back(name, info);
        return true;
    }
};

TEST(OrientationZMSGHandlerTest, OrientationWordsAreMasks) {
    const std::pair<const char*, unsigned> rows[] = {{"any", 30}, {"portrait", 6}, {"landscape", 24}, {"Portrait", 0}, {"", 0}};
    for (const auto& [word, mask] : rows) EXPECT_EQ(DVAOrientationZMSGHandler::orientationMaskForString(word), mask) << word;
    EXPECT_TRUE(offer(DVAOrientationZMSGHandler::create(), "forceOrientation", {{"orientation", "portrait"}}));
}

class PageControlZMSGHandlersTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        slot_ = DVASlot::create({0, 0, 320, 50});
    }
    DVASlotPtr slot_;
};

TEST_F(PageControlZMSGHandlersTest, RefreshPausesAndResumesTheSlotsTimer) {
    auto opener = DVAOpener::create();
    opener->setSlot(slot_);
    auto handler = DVAAdRefreshZMSGHandler::createWithOpener(opener);
    slot_->setReloadable(true);
    slot_->loadRequest(nullptr);  // the slot has requested once, so its timer may run
    slot_->scheduleAdReloadTimer();
    ASSERT_TRUE(slot_->reloadTimer());

    EXPECT_TRUE(offer(handler, "refresh", {{"action", "pause"}}));
    EXPECT_FALSE(slot_->reloadable());
    EXPECT_FALSE(slot_->reloadTimer());
    EXPECT_TRUE(offer(handler, "refresh", {{"action", "resume"}}));
    EXPECT_TRUE(slot_->reloadable());
    EXPECT_TRUE(slot_->reloadTimer());

    platform::UserDefaults::standard()->setObjectForKey(true, "/dovade/ads/enable_refresh_zmsg_protection");
    EXPECT_TRUE(offer(handler, "refresh", {{"action", "pause"}}));
    EXPECT_TRUE(slot_->reloadable());
    EXPECT_TRUE(slot_->reloadTimer());
}

TEST_F(PageControlZMSGHandlersTest, TheAllowListIsSetOnlyWhenAskedFor) {
    auto adView = slot_->adView();
    auto handler = DVANavigationZMSGHandler::create();
    EXPECT_TRUE(offer(handler, "navigation", {{"whitelist", "1"}, {"regex", "^https://ok\\.example/"}}, adView));
    ASSERT_TRUE(adView->whitelistedNavigatableURLPatterns());
    EXPECT_TRUE(adView->whitelistedNavigatableURLPatterns()->firstMatch("https://ok.example/page"));
    // "whitelist" false leaves it; a pattern that does not compile clears it.
    EXPECT_TRUE(offer(handler, "navigation", {{"whitelist", "false"}, {"regex", "other"}}, adView));
    EXPECT_TRUE(adView->whitelistedNavigatableURLPatterns()->firstMatch("https://ok.example/page"));
    EXPECT_TRUE(offer(handler, "navigation", {{"whitelist", "true"}, {"regex", "(unclosed"}}, adView));
    EXPECT_FALSE(adView->whitelistedNavigatableURLPatterns());
    // A pattern that backtracks without end gives up within its time limit.
    EXPECT_TRUE(offer(handler, "navigation", {{"whitelist", "true"}, {"regex", "^(a+)+$"}}, adView));
    platform::Error error;
    EXPECT_FALSE(adView->whitelistedNavigatableURLPatterns()->firstMatch(std::string(64, 'a') + "b", &error));
}

TEST_F(PageControlZMSGHandlersTest, PageCloseDelaysWaitForThePlacement) {
    auto adView = slot_->adView();
    std::vector<std::string> posted;
    auto center = platform::NotificationCenter::defaultCenter();
    std::vector<platform::ObjectPtr> tokens;
    for (const char* name : {kDVADelayPageCloseStartNotification, kDVADelayPageCloseStopNotification})
        tokens.push_back(center->addObserverForName(name, adView.get(), nullptr,
                                                    [&](const platform::Notification& n) { posted.push_back(n.name); }));
    // Through the slot's delegate, as the page sends them.
    auto delegate = slot_->adViewDelegate();
    delegate->handleZMSGURLAdView(platform::URL::create("zmsg://ad/delayPageClosed?start=1&stop=1"), adView);
    delegate->handleZMSGURLAdView(platform::URL::create("zmsg://ad/delayPageClosed?stop=true"), adView);
    platform::testing::spinMain(0.1);
    EXPECT_TRUE(posted.empty());
    slot_->setPlacement(platform::ObjectPtr(std::make_shared<platform::Object>()));
    ASSERT_TRUE(waitFor([&] { return posted.size() == 3; }));
    EXPECT_EQ(posted, (std::vector<std::string>{"delay_page_close_start", "delay_page_close_stop", "delay_page_close_stop"}));
    for (const auto& token : tokens) center->removeObserver(token.get());
}

TEST_F(PageControlZMSGHandlersTest, AFloodOfHeldBackMessagesIsBounded) {
    auto handler = DVADelayPageCloseZMSGHandler::create();
    for (std::size_t i = 0; i < kDVAZMSGHandlerMaxBufferedNotifications + 50; ++i)
        EXPECT_TRUE(offer(handler, "delayPageClosed", {{"start", "1"}}, slot_->adView()));
    EXPECT_EQ(handler->bufferedNotificationCount(), kDVAZMSGHandlerMaxBufferedNotifications);
}

TEST_F(PageControlZMSGHandlersTest, AppEventsReachThePublisherOnceTheSlotHasAPlacement) {
    auto recorder = std::make_shared<AppEventRecorder>();
    slot_->setSlotDelegate(recorder);
    auto adView = slot_->adView();
    ASSERT_TRUE(loadHTML(adView, adpagetest::page(""), baseURL()));
    evaluate(adView, "send('appEvent', {name: 'first', info: 'a'}); send('appEvent', {name: 'second'}); send('appEvent', {});");
    ASSERT_TRUE(waitFor([&] {
        for (const auto& handler : slot_->adViewDelegate()->ZMSGHandlers())
            if (std::dynamic_pointer_cast<DVAAppEventZMSGHandler>(handler)) return handler->bufferedNotificationCount() == 3;
        return false;
    }));
    EXPECT_TRUE(recorder->events.empty());
    auto placement = std::make_shared<platform::Object>();
    slot_->setPlacement(placement);
    ASSERT_TRUE(waitFor([&] { return recorder->events.size() == 2; }));
    EXPECT_EQ(recorder->events[0], (std::pair<std::string, std::optional<std::string>>{"first", "a"}));
    EXPECT_EQ(recorder->events[1], (std::pair<std::string, std::optional<std::string>>{"second", std::nullopt}));
    // With a placement, at once.
    EXPECT_TRUE(offer(DVAAppEventZMSGHandler::createWithSlot(slot_), "appEvent", {{"name", "third"}}));
    EXPECT_EQ(recorder->events.back().first, "third");
}

} // namespace
