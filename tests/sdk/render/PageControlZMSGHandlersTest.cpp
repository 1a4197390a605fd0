// The page-control handlers: refresh pause and resume on the slot, the
// navigation allow-list, the page-close delay notifications held back until
// placement, app events held back until the slot has a placement, and the
// orientation words and what they do to a full-screen ad, the ad-app
// messages (custom close, transparent background) and the swipe messages.
#include "AdPageTestSupport.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVAAdAppZMSGHandler.h"
#include "sdk/render/DVAAdRefreshZMSGHandler.h"
#include "sdk/render/DVAAppEventZMSGHandler.h"
#include "sdk/render/DVADelayPageCloseZMSGHandler.h"
#include "sdk/render/DVANavigationZMSGHandler.h"
#include "sdk/render/DVAOpener.h"
#include "sdk/render/DVAOrientationZMSGHandler.h"
#include "sdk/render/DVASwipeToViewControllerZMSGHandler.h"
#include "sdk/render/DVATransparentOverlayPresenter.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVASwipeToViewControllerConfigurations.h"

#include <gtest/gtest.h>

using adpagetest::AdPageTest;
using adpagetest::offer;

namespace {

// Keeps app events in arrival order, so a test can check both how many came and their sequence.
// The optional info is stored as received, which keeps an event without info distinct from one
// whose info is empty.
struct AppEventRecorder : DVASlotDelegate {
    std::vector<std::pair<std::string, std::optional<std::string>>> events;
    bool slotDidReceiveAppEventWithInfo(const DVASlotPtr&, const std::string& name,
                                        const std::optional<std::string>& info) override {
        events.emplace_back(name, info);
        return true;
    }
};

// The masks are sums of bits: portrait 6 is 2 + 4, landscape 24 is 8 + 16, and "any" is 6 + 24 =
// 30. The match is exact and case-sensitive, so "Portrait" gives 0 just as the empty word does.
TEST(OrientationZMSGHandlerTest, OrientationWordsAreMasks) {
    const std::pair<const char*, unsigned> rows[] = {{"any", 30}, {"portrait", 6}, {"landscape", 24}, {"Portrait", 0}, {"", 0}};
    for (const auto& [word, mask] : rows) EXPECT_EQ(DVAOrientationZMSGHandler::orientationMaskForString(word), mask) << word;
    // No ad view is passed here, and the handler must still report the message as taken.
    EXPECT_TRUE(offer(DVAOrientationZMSGHandler::create(), "forceOrientation", {{"orientation", "portrait"}}));
}

class PageControlZMSGHandlersTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns only from that function, so it has
        // to be checked here before the slot is made.
        if (IsSkipped() || HasFatalFailure()) return;
        slot_ = DVASlot::create({0, 0, 320, 50});
    }
    // Made anew for each test and without a placement, which the tests of held-back messages rely
    // on.
    DVASlotPtr slot_;
};

TEST_F(PageControlZMSGHandlersTest, RefreshPausesAndResumesTheSlotsTimer) {
    auto opener = DVAOpener::create();
    opener->setSlot(slot_);
    // The handler is given only the opener and reaches the slot through it, so the opener needs
    // its slot before any message is offered.
    auto handler = DVAAdRefreshZMSGHandler::createWithOpener(opener);
    slot_->setReloadable(true);
    slot_->loadRequest(nullptr);  // the slot has requested once, so its timer may run
    slot_->scheduleAdReloadTimer();
    ASSERT_TRUE(slot_->reloadTimer());

    EXPECT_TRUE(offer(handler, "refresh", {{"action", "pause"}}));
    // A pause has two effects, checked apart: the slot stops being reloadable, and the timer
    // already running is dropped.
    EXPECT_FALSE(slot_->reloadable());
    EXPECT_FALSE(slot_->reloadTimer());
    EXPECT_TRUE(offer(handler, "refresh", {{"action", "resume"}}));
    EXPECT_TRUE(slot_->reloadable());
    // Nothing here calls scheduleAdReloadTimer again, so the resume itself must have started a new
    // timer.
    EXPECT_TRUE(slot_->reloadTimer());

    // With this default set, a pause is still taken but has no effect. The slot was resumed just
    // before, so a pause that got through would show in both checks below.
    platform::UserDefaults::standard()->setObjectForKey(true, "/dovade/ads/enable_refresh_zmsg_protection");
    EXPECT_TRUE(offer(handler, "refresh", {{"action", "pause"}}));
    EXPECT_TRUE(slot_->reloadable());
    EXPECT_TRUE(slot_->reloadTimer());
}

TEST_F(PageControlZMSGHandlersTest, TheAllowListIsSetOnlyWhenAskedFor) {
    auto adView = slot_->adView();
    auto handler = DVANavigationZMSGHandler::create();
    // After C++ unescaping the pattern holds a single backslash before the dot, so it matches a
    // literal dot, and the leading ^ ties it to the start of the URL.
    EXPECT_TRUE(offer(handler, "navigation", {{"whitelist", "1"}, {"regex", "^https://ok\\.example/"}}, adView));
    ASSERT_TRUE(adView->whitelistedNavigatableURLPatterns());
    EXPECT_TRUE(adView->whitelistedNavigatableURLPatterns()->firstMatch("https://ok.example/page"));
    // "whitelist" false leaves it; a pattern that does not compile clears it.
    EXPECT_TRUE(offer(handler, "navigation", {{"whitelist", "false"}, {"regex", "other"}}, adView));
    // The first pattern must still be in place: "other" does not occur in this URL, so a replaced
    // pattern would fail to match.
    EXPECT_TRUE(adView->whitelistedNavigatableURLPatterns()->firstMatch("https://ok.example/page"));
    // The open group makes the pattern invalid. The earlier valid pattern is not kept as a
    // fallback: the ad view ends up with none.
    EXPECT_TRUE(offer(handler, "navigation", {{"whitelist", "true"}, {"regex", "(unclosed"}}, adView));
    EXPECT_FALSE(adView->whitelistedNavigatableURLPatterns());
    // A pattern that backtracks without end gives up within its time limit.
    EXPECT_TRUE(offer(handler, "navigation", {{"whitelist", "true"}, {"regex", "^(a+)+$"}}, adView));
    platform::Error error;
    // The final "b" rules out a match, but a backtracking matcher finds that out only after trying
    // the ways to split 64 letters among the nested repeats, about 2 to the power 63. The point is
    // that the call comes back at all.
    EXPECT_FALSE(adView->whitelistedNavigatableURLPatterns()->firstMatch(std::string(64, 'a') + "b", &error));
}

TEST_F(PageControlZMSGHandlersTest, PageCloseDelaysWaitForThePlacement) {
    auto adView = slot_->adView();
    std::vector<std::string> posted;
    auto center = platform::NotificationCenter::defaultCenter();
    std::vector<platform::ObjectPtr> tokens;
    // The ad view is passed as the observed object, to hear what is posted for this ad view. The
    // callbacks write to the local vector by reference, so their tokens are kept for removal at
    // the end.
    for (const char* name : {kDVADelayPageCloseStartNotification, kDVADelayPageCloseStopNotification})
        tokens.push_back(center->addObserverForName(name, adView.get(), nullptr,
                                                    [&](const platform::Notification& n) { posted.push_back(n.name); }));
    // Through the slot's delegate, as the page sends them.
    auto delegate = slot_->adViewDelegate();
    // One message can ask for both: it queues a start and then a stop. With the stop from the next
    // message that makes three notifications, and "1" and "true" both count as yes.
    delegate->handleZMSGURLAdView(platform::URL::create("zmsg://ad/delayPageClosed?start=1&stop=1"), adView);
    delegate->handleZMSGURLAdView(platform::URL::create("zmsg://ad/delayPageClosed?stop=true"), adView);
    // Gives the main loop time to deliver a notification posted too early; checking at once could
    // miss it.
    platform::testing::spinMain(0.1);
    EXPECT_TRUE(posted.empty());
    // A plain object is enough, since what matters is that a placement exists. Setting it releases
    // the queue in the order the messages came.
    slot_->setPlacement(platform::ObjectPtr(std::make_shared<platform::Object>()));
    ASSERT_TRUE(waitFor([&] { return posted.size() == 3; }));
    EXPECT_EQ(posted, (std::vector<std::string>{"delay_page_close_start", "delay_page_close_stop", "delay_page_close_stop"}));
    // The observers must go before the vector their callbacks refer to goes out of scope.
    for (const auto& token : tokens) center->removeObserver(token.get());
}

TEST_F(PageControlZMSGHandlersTest, AFloodOfHeldBackMessagesIsBounded) {
    auto handler = DVADelayPageCloseZMSGHandler::create();
    // The slot has no placement, so nothing leaves the buffer during the loop. Each message asks
    // for one notification, so the last 50 go beyond the limit, yet they are still reported as
    // taken.
    for (std::size_t i = 0; i < kDVAZMSGHandlerMaxBufferedNotifications + 50; ++i)
        EXPECT_TRUE(offer(handler, "delayPageClosed", {{"start", "1"}}, slot_->adView()));
    EXPECT_EQ(handler->bufferedNotificationCount(), kDVAZMSGHandlerMaxBufferedNotifications);
}

TEST_F(PageControlZMSGHandlersTest, AppEventsReachThePublisherOnceTheSlotHasAPlacement) {
    auto recorder = std::make_shared<AppEventRecorder>();
    slot_->setSlotDelegate(recorder);
    auto adView = slot_->adView();
    ASSERT_TRUE(loadHTML(adView, adpagetest::page(""), baseURL()));
    // The third event has no name. It is sent to show where nameless events are dropped.
    evaluate(adView, "send('appEvent', {name: 'first', info: 'a'}); send('appEvent', {name: 'second'}); send('appEvent', {});");
    ASSERT_TRUE(waitFor([&] {
        // The slot made its own handlers, so the one for app events is found by its type. It must
        // hold all three messages, the nameless one included, before the placement is set.
        for (const auto& handler : slot_->adViewDelegate()->ZMSGHandlers())
            if (std::dynamic_pointer_cast<DVAAppEventZMSGHandler>(handler)) return handler->bufferedNotificationCount() == 3;
        return false;
    }));
    EXPECT_TRUE(recorder->events.empty());
    auto placement = std::make_shared<platform::Object>();
    slot_->setPlacement(placement);
    // Three messages were held back but only two arrive: the event without a name is dropped on
    // delivery, not when it is buffered.
    ASSERT_TRUE(waitFor([&] { return recorder->events.size() == 2; }));
    EXPECT_EQ(recorder->events[0], (std::pair<std::string, std::optional<std::string>>{"first", "a"}));
    EXPECT_EQ(recorder->events[1], (std::pair<std::string, std::optional<std::string>>{"second", std::nullopt}));
    // With a placement, at once.
    EXPECT_TRUE(offer(DVAAppEventZMSGHandler::createWithSlot(slot_), "appEvent", {{"name", "third"}}));
    // There is no wait here: with a placement set, the delegate has been called by the time the
    // offer returns.
    EXPECT_EQ(recorder->events.back().first, "third");
}

TEST_F(PageControlZMSGHandlersTest, ForcedOrientationsOfAFullScreenAd) {
    constexpr unsigned portrait = 6, landscape = 24, any = 30;
    // Each row gives the controller's mask before the message, the message, and the three values
    // expected after it. For example, mask 24 with "portrait" stays 24, but with override "1" it
    // becomes 6 and the override flag is set.
    struct Row {
        const char* name;
        // 0 and 30 both count as free, so the message may set the orientation. A mask of one kind
        // only, such as 24, is locked unless overridden.
        unsigned current;
        platform::Dictionary parameters;
        unsigned expected;
        bool overrides;
        // Stays 0 when the parameter is missing, is not a number or is negative.
        double duration;
    } rows[] = {
        {"free ad takes portrait", 0, {{"orientation", "portrait"}, {"animationDuration", "0.5"}}, portrait, false, 0.5},
        {"both kinds count as free", any, {{"orientation", "landscape"}}, landscape, false, 0},
        {"landscape-only ad keeps its orientation", landscape, {{"orientation", "portrait"}}, landscape, false, 0},
        {"override switches it", landscape, {{"orientation", "portrait"}, {"override", "1"}}, portrait, true, 0},
        {"override must be the string 1", landscape, {{"orientation", "portrait"}, {"override", 1}}, landscape, false, 0},
        {"unknown word changes nothing", 0, {{"orientation", "sideways"}, {"override", "1"}}, 0, false, 0},
        {"duration not a number", 0, {{"orientation", "any"}, {"animationDuration", "soon"}}, any, false, 0},
        {"negative duration", 0, {{"orientation", "any"}, {"animationDuration", "-2"}}, any, false, 0},
    };
    auto handler = DVAOrientationZMSGHandler::create();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new controller for each row keeps one row's mask, flag and duration from leaking into
        // the next, while the handler is shared by them all.
        auto controller = DVAAdAppViewController::createWithAdView(nullptr);
        controller->setAdOrientations(row.current);
        // The handler is given only the ad view and has to find the full-screen controller from
        // it.
        EXPECT_TRUE(offer(handler, "forceOrientation", row.parameters, controller->adView()));
        EXPECT_EQ(controller->adOrientations(), row.expected);
        EXPECT_EQ(controller->adOrientationsOverridesLockedOrientation(), row.overrides);
        // An exact comparison works because 0.5 and 0 have exact binary values; a row with 0.1
        // would depend on how the text is parsed.
        EXPECT_EQ(controller->orientationUpdateAnimationDuration(), row.duration);
    }
    // A banner's ad view has no full-screen controller: taken, nothing to change.
    EXPECT_TRUE(offer(handler, "forceOrientation", {{"orientation", "portrait"}}, slot_->adView()));
}

TEST_F(PageControlZMSGHandlersTest, AdAppMessagesWaitForTheControllerAndActOnlyBeforeItIsShown) {
    auto handler = DVAAdAppZMSGHandler::create();
    // Without a view controller they are held back.
    EXPECT_TRUE(offer(handler, "customClose", {{"custom_close", "1"}}, slot_->adView()));
    // The slot's ad view belongs to a banner, with no full-screen controller to act on, so the
    // message waits in the buffer.
    EXPECT_EQ(handler->bufferedNotificationCount(), 1u);

    auto controller = DVAAdAppViewController::createWithAdView(nullptr);
    auto adView = controller->adView();
    // Only the string "1" turns the custom close on; "true" does not. The last row turns it on
    // again so that the message without parameters below has something to clear.
    const std::pair<const char*, bool> closes[] = {{"1", true}, {"0", false}, {"true", false}, {"1", true}};
    for (const auto& [value, custom] : closes) {
        EXPECT_TRUE(offer(handler, "customClose", {{"custom_close", value}}, adView));
        EXPECT_EQ(controller->useCustomClose(), custom) << value;
    }
    EXPECT_TRUE(offer(handler, "customClose", {}, adView));
    EXPECT_FALSE(controller->useCustomClose());

    EXPECT_TRUE(offer(handler, "setInterstitialProperties", {{"transparentBackground", "1"}}, adView));
    EXPECT_TRUE(std::dynamic_pointer_cast<DVATransparentOverlayPresenter>(controller->presenter()));
    EXPECT_TRUE(offer(handler, "setInterstitialProperties", {}, adView));
    // A missing key leaves the background as it was, unlike customClose, where a missing value
    // counts as off. Only an explicit "0" removes the presenter.
    EXPECT_TRUE(std::dynamic_pointer_cast<DVATransparentOverlayPresenter>(controller->presenter()));
    EXPECT_TRUE(offer(handler, "setInterstitialProperties", {{"transparentBackground", "0"}}, adView));
    EXPECT_FALSE(controller->presenter());
    // Once the controller's view is on screen the background stays.
    root_->view()->addSubview(controller->view());
    EXPECT_TRUE(offer(handler, "setInterstitialProperties", {{"transparentBackground", "1"}}, adView));
    // The message is taken as before but changes nothing. The presenter was cleared beforehand, so
    // a late change would show here.
    EXPECT_FALSE(controller->presenter());
    controller->view()->removeFromSuperview();
}

TEST_F(PageControlZMSGHandlersTest, SwipeMessagesFromThePageSetAndClearTheAdsSwipe) {
    auto ad = DVAAd::create();
    // The one rectangle covers the whole 320 by 50 banner. The test keeps its own pointer to the
    // configurations, to read what the page's messages change in them.
    auto configurations = DVASwipeToViewControllerConfigurations::createWithSwipeConfigurations(
        {{"swipeable_rectangles", platform::Array{platform::Dictionary{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 50}}}}});
    ad->setSwipeToViewControllerConfigurations(configurations);
    slot_->finishedLoadingAdResponse(ad);
    auto adView = slot_->adView();
    root_->view()->addSubview(adView);
    ASSERT_TRUE(loadHTML(adView, adpagetest::page(""), baseURL()));
    evaluate(adView, "send('enableSwipeToViewController', {swipe_direction: 'bottom_to_top', ad_draggable: '1'});");
    // The message comes from a real page and arrives later, so the test waits for the slot's state
    // before it reads the configurations.
    ASSERT_TRUE(waitFor([&] { return slot_->swipeToViewControllerEnabled(); }));
    EXPECT_EQ(configurations->swipeDirection(), 2);
    EXPECT_TRUE(configurations->isAdDraggable());
    evaluate(adView, "send('disableSwipeToViewController', {});");
    ASSERT_TRUE(waitFor([&] { return !slot_->swipeToViewControllerEnabled(); }));
    // Disabling also resets the direction and the draggable flag, so nothing from the earlier
    // enable carries over.
    EXPECT_EQ(configurations->swipeDirection(), 0);
    EXPECT_FALSE(configurations->isAdDraggable());

    // The direction words; anything else is no direction.
    auto handler = DVASwipeToViewControllerZMSGHandler::createWithSlot(slot_);
    const std::pair<const char*, int> directions[] = {{"top_to_bottom", 1}, {"bottom_to_top", 2}, {"left", 0}, {"", 0}};
    for (const auto& [word, direction] : directions) {
        // Offered straight to a handler for the same slot, so the result can be read without
        // waiting. "yes" does not make the ad draggable, whatever the direction word.
        EXPECT_TRUE(offer(handler, "enableSwipeToViewController", {{"swipe_direction", word}, {"ad_draggable", "yes"}}, adView));
        EXPECT_EQ(configurations->swipeDirection(), direction) << word;
        EXPECT_FALSE(configurations->isAdDraggable());
    }
    adView->removeFromSuperview();
    // A slot that is gone: taken, nothing happens.
    auto orphan = DVASwipeToViewControllerZMSGHandler::createWithSlot(DVASlot::create({0, 0, 320, 50}));
    // The slot was a temporary in the statement above, so the test no longer holds it when this
    // message is offered.
    EXPECT_TRUE(offer(orphan, "disableSwipeToViewController", {}));
}

} // namespace
