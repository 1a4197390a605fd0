// The slot's reload timer on a manual clock: the interval and its one-second
// floor (from the response's "x-zoro-refresh-rate" too), the owner's
// visibility gate, and who arms and stops it.
#include "SlotTestSupport.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/values/DVARequestError.h"

#include <cmath>
#include <limits>
#include <string>

using namespace std::chrono_literals;

namespace {

using slottest::ManualClockSlotTest;

class SlotReloadTest : public ManualClockSlotTest {
protected:
    // A reloadable slot that has attempted a load (refused by its owner, so nothing goes out).
    const DVASlotPtr& attemptedSlot(double interval) {
        const auto& slot = this->slot();
        slot->setReloadable(true);
        owner_->shouldLoad = false;
        slot->loadRequest(nullptr);
        EXPECT_TRUE(waitForFailures(1));
        slot->setReloadInterval(interval);
        return slot;
    }

};

TEST_F(SlotReloadTest, IntervalsBelowOneSecondTurnRefreshOff) {
    const auto& slot = this->slot();
    EXPECT_DOUBLE_EQ(slot->reloadInterval(), 60.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Row {
        double given, stored;
    } rows[] = {{0.5, 0}, {0.999, 0}, {1.0, 1.0}, {30, 30}, {0, 0}, {-5, 0}, {nan, 0}, {infinity, 0}, {-infinity, 0}};
    for (const Row& row : rows) {
        slot->setReloadInterval(row.given);
        EXPECT_DOUBLE_EQ(slot->reloadInterval(), row.stored) << row.given;
    }
}

TEST_F(SlotReloadTest, TheTimerIsArmedOnlyWhenReloadableAfterAnAttemptWithAnInterval) {
    const auto& slot = this->slot();
    slot->setReloadInterval(5);
    slot->setReloadable(true);
    slot->scheduleAdReloadTimer();
    EXPECT_FALSE(slot->reloadTimer()) << "armed before the first attempt";
    owner_->shouldLoad = false;
    slot->loadRequest(nullptr);
    slot->setReloadable(false);
    slot->scheduleAdReloadTimer();
    EXPECT_FALSE(slot->reloadTimer()) << "armed while not reloadable";
    slot->setReloadable(true);
    slot->setReloadInterval(0.5);
    slot->scheduleAdReloadTimer();
    EXPECT_FALSE(slot->reloadTimer()) << "armed without an interval";
    slot->setReloadInterval(5);
    slot->scheduleAdReloadTimer();
    EXPECT_TRUE(slot->reloadTimer());
}

TEST_F(SlotReloadTest, TheOwnersVisibilityGatesEachRefresh) {
    const auto& slot = attemptedSlot(10);
    owner_->shouldReload = false;  // off screen
    slot->scheduleAdReloadTimer();
    auto first = slot->reloadTimer();
    ASSERT_TRUE(first);
    clock_->advance(9.9s);
    platform::testing::spinMain();
    EXPECT_EQ(owner_->reloadQuestions, 0);
    clock_->advance(0.2s);
    ASSERT_TRUE(waitFor([&] { return owner_->reloadQuestions == 1; }));
    // Not visible: no load, the timer is armed again.
    EXPECT_EQ(owner_->loadQuestions, 1);
    ASSERT_TRUE(slot->reloadTimer());
    EXPECT_NE(slot->reloadTimer(), first);

    owner_->shouldReload = true;  // on screen
    owner_->shouldLoad.reset();
    clock_->advance(10.1s);
    ASSERT_TRUE(waitFor([&] { return owner_->reloadQuestions == 2; }));
    EXPECT_EQ(owner_->loadsStarted, 1);
    EXPECT_TRUE(slot->hasAutoRefreshed());
    EXPECT_EQ(slot->state(), DVASlotState::AdURLRequested);
}

// The timer starts when a response is processed, before its page has
// loaded: a page slower than the interval is still rendering when the timer
// fires. The refresh waits for another interval instead of being dropped
// (nothing else would arm the timer again), and replaces nothing meanwhile.
TEST_F(SlotReloadTest, ARefreshWhileThePageStillLoadsIsTriedAgainAfterAnotherInterval) {
    server_->setScenario(platform::Value(platform::Dictionary{
        {"sinks", platform::Dictionary{{"/sink/slow.png", platform::Dictionary{{"delay_ms", 60000}}}}}}));
    const auto& slot = this->slot();
    slot->setReloadable(true);
    owner_->shouldReload = true;
    const std::string base = server_->baseURL();
    slot->loadRequest(inlineAdRequest({{"ad_html", "<p>ad</p><img src=\"" + base + "/sink/slow.png\">"},
                                       {"ad_base_url", base},
                                       {"refresh_rate", 5}}));
    ASSERT_TRUE(waitForState(DVASlotState::Rendering));
    ASSERT_TRUE(slot->reloadTimer());
    const int loads = owner_->loadsStarted;
    for (int round = 1; round <= 2; ++round) {
        auto armed = slot->reloadTimer();
        clock_->advance(5.1s);
        ASSERT_TRUE(waitFor([&] { return owner_->reloadQuestions == round; }));
        EXPECT_EQ(slot->state(), DVASlotState::Rendering) << "the load under way was replaced";
        EXPECT_EQ(owner_->loadsStarted, loads);
        EXPECT_TRUE(slot->reloadTimer() && slot->reloadTimer() != armed) << "the refresh was dropped";
    }
}

TEST_F(SlotReloadTest, AnOwnerWithoutTheGateNeverReloadsButKeepsTheTimer) {
    class SilentOwner : public DVASlotDelegate {};
    auto silent = std::make_shared<SilentOwner>();
    const auto& slot = attemptedSlot(2);
    slot->setSlotDelegate(silent);
    slot->scheduleAdReloadTimer();
    for (int i = 0; i < 3; ++i) {
        auto armed = slot->reloadTimer();
        clock_->advance(2.1s);
        ASSERT_TRUE(waitFor([&] { return slot->reloadTimer() && slot->reloadTimer() != armed; }));
    }
    EXPECT_EQ(slot->state(), DVASlotState::Idle);
}

TEST_F(SlotReloadTest, ResignActiveAndFullScreenStopTheTimerAndTheirEndsArmIt) {
    const auto& slot = attemptedSlot(30);
    auto center = platform::NotificationCenter::defaultCenter();
    struct Row {
        const char* stop;
        const char* resume;
    } rows[] = {
        {platform::kApplicationWillResignActiveNotification, platform::kApplicationDidBecomeActiveNotification},
        {kDVAAdModalViewControllerWillPresentFullScreenNotification,
         kDVAAdModalViewControllerDidDismissFullScreenNotification},
    };
    for (const Row& row : rows) {
        slot->scheduleAdReloadTimer();
        ASSERT_TRUE(slot->reloadTimer());
        center->post(row.stop);
        EXPECT_FALSE(slot->reloadTimer()) << row.stop;
        center->post(row.resume);
        EXPECT_TRUE(slot->reloadTimer()) << row.resume;
    }
    // Another slot's full screen stops this slot's timer too.
    center->post(kDVAAdModalViewControllerWillPresentFullScreenNotification, DVAAd::create());
    EXPECT_FALSE(slot->reloadTimer());
}

// Leaving the app and coming back while a full-screen screen (of this slot or
// of any other) is up leaves the timer off: the screen's dismissal arms it.
TEST_F(SlotReloadTest, ComingBackToTheAppUnderAFullScreenScreenLeavesTheTimerOff) {
    const auto& slot = attemptedSlot(30);
    owner_->shouldReload = true;
    auto center = platform::NotificationCenter::defaultCenter();
    auto leaveAndComeBack = [&] {
        center->post(platform::kApplicationWillResignActiveNotification);
        center->post(platform::kApplicationDidBecomeActiveNotification);
    };
    slot->scheduleAdReloadTimer();
    center->post(kDVAAdModalViewControllerWillPresentFullScreenNotification, DVAAd::create());
    center->post(kDVAAdModalViewControllerWillPresentFullScreenNotification, DVAAd::create());
    leaveAndComeBack();
    EXPECT_FALSE(slot->reloadTimer()) << "armed under two screens";
    clock_->advance(31s);
    platform::testing::spinMain();
    EXPECT_EQ(owner_->reloadQuestions, 0);

    center->post(kDVAAdModalViewControllerDidDismissFullScreenNotification, DVAAd::create());
    EXPECT_TRUE(slot->reloadTimer()) << "a dismissal arms the timer";
    center->post(kDVAAdModalViewControllerWillPresentFullScreenNotification, DVAAd::create());
    leaveAndComeBack();
    EXPECT_FALSE(slot->reloadTimer()) << "armed under the screen still up";

    center->post(kDVAAdModalViewControllerDidDismissFullScreenNotification, DVAAd::create());
    center->post(kDVAAdModalViewControllerDidDismissFullScreenNotification, DVAAd::create());
    leaveAndComeBack();
    EXPECT_TRUE(slot->reloadTimer()) << "every screen has gone";
    // A dismissal never heard presented counts nothing.
    center->post(kDVAAdModalViewControllerDidDismissFullScreenNotification, DVAAd::create());
    center->post(kDVAAdModalViewControllerWillPresentFullScreenNotification, DVAAd::create());
    center->post(kDVAAdModalViewControllerDidDismissFullScreenNotification, DVAAd::create());
    leaveAndComeBack();
    EXPECT_TRUE(slot->reloadTimer());
}

// The response's refresh rate reaches the timer through the ad; rates that
// are not a usable number of seconds leave refresh off.
TEST_F(SlotReloadTest, TheResponseRefreshRateSetsTheInterval) {
    struct Row {
        std::string header;
        double interval;
    } rows[] = {{"45", 45}, {"1", 1}, {"0.5", 0}, {"0", 0}, {"-5", 0}, {"1e400", 0}, {"soon", 0}, {"", 0}};
    const auto& slot = this->slot();
    slot->setReloadable(true);
    for (const Row& row : rows) {
        states_.clear();
        platform::Dictionary headers;
        if (!row.header.empty()) headers.set("x-zoro-refresh-rate", row.header);
        slot->loadRequest(inlineAdRequest({{"ad_html", "<p>ad</p>"}, {"ad_base_url", server_->baseURL()}}, headers));
        ASSERT_TRUE(waitForState(DVASlotState::Rendering)) << row.header;
        EXPECT_DOUBLE_EQ(slot->reloadInterval(), row.interval) << row.header;
        EXPECT_EQ(slot->reloadTimer() != nullptr, row.interval > 0) << row.header;
        slot->cancelLoad();
    }
}

TEST_F(SlotReloadTest, AFailedFetchKeepsTheServersIntervalAsItStands) {
    const auto& slot = this->slot();
    auto ad = DVAAd::create();
    ad->setReloadInterval(0.5);
    slot->adFetcherDidFailToFetchAdWithErrorResponseCode(nullptr, ad, DVARequestError::errorWithCode(3), 500);
    EXPECT_DOUBLE_EQ(slot->reloadInterval(), 0.5);
    ad->setReloadInterval(20);
    slot->adFetcherDidFailToFetchAdWithErrorResponseCode(nullptr, ad, DVARequestError::errorWithCode(13), -1);
    EXPECT_DOUBLE_EQ(slot->reloadInterval(), 0.5) << "an invalid response keeps the interval";
}

// A failed response's interval is kept as sent, but the timer takes it
// only from one second up, as every other interval: a server that fails
// with a refresh rate of a hundredth of a second is not asked again and
// again as fast as it answers.
TEST_F(SlotReloadTest, AFailedResponsesSubSecondIntervalArmsNoTimer) {
    struct Row {
        const char* header;
        double interval;
        bool armed;
    } rows[] = {{"0.01", 0.01, false}, {"0.5", 0.5, false}, {"1", 1, true}, {"2", 2, true}};
    const auto& slot = this->slot();
    slot->setReloadable(true);
    owner_->shouldReload = true;
    // As a banner does after telling its delegate of a failure.
    owner_->onFailure = [](const DVASlotPtr& failed, const platform::Error&) { failed->scheduleAdReloadTimer(); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        owner_->failures.clear();
        server_->setAdUnitScenario("unit/banner", platform::Value(platform::Dictionary{
            {"ad", platform::Dictionary{{"status", 500},
                                        {"headers", platform::Dictionary{{"x-zoro-refresh-rate", row.header}}}}}}));
        slot->loadRequest(nullptr);
        ASSERT_TRUE(waitForFailures(1));
        EXPECT_EQ(owner_->failures[0].code, kDVAErrorServerError);
        EXPECT_DOUBLE_EQ(slot->reloadInterval(), row.interval);
        EXPECT_EQ(slot->reloadTimer() != nullptr, row.armed);
        slot->deactivateReloadTimer();
    }
}

// A failure that came with no refresh rate of the server's (an error page
// without the header, an ad URL that was never fetched) leaves the slot's
// interval as it was: the banner goes on refreshing.
TEST_F(SlotReloadTest, AFailureWithoutARefreshRateKeepsTheInterval) {
    const platform::Dictionary noRate{{"x-zoro-refresh-rate", platform::Value()}};
    struct Row {
        const char* name;
        platform::Dictionary ad;  // the server's answer; none: the SDK core page answers without a URL
        std::int64_t code;
    };
    const Row rows[] = {
        {"an error page", platform::Dictionary{{"status", 500}, {"headers", noRate}}, kDVAErrorServerError},
        {"an empty answer", platform::Dictionary{{"fill", false}, {"headers", noRate}}, kDVAErrorNoFill},
        {"no ad URL", platform::Dictionary{}, kDVAErrorNoFill},
    };
    const auto& slot = this->slot();
    slot->setReloadable(true);
    owner_->onFailure = [](const DVASlotPtr& failed, const platform::Error&) { failed->scheduleAdReloadTimer(); };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        owner_->failures.clear();
        slot->setReloadInterval(45);
        if (row.ad.empty()) {
            slot->loadAdURLWithParameters(platform::Dictionary{{"request_scenario", "online_request"}});
        } else {
            server_->setAdUnitScenario("unit/banner", platform::Value(platform::Dictionary{{"ad", row.ad}}));
            slot->loadRequest(nullptr);
        }
        ASSERT_TRUE(waitForFailures(1));
        EXPECT_EQ(owner_->failures[0].code, row.code);
        EXPECT_DOUBLE_EQ(slot->reloadInterval(), 45);
        EXPECT_TRUE(slot->reloadTimer());
        slot->deactivateReloadTimer();
    }
}

} // namespace
