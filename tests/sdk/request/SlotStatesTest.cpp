// The slot's state machine: every transition operation, the final state, the
// loads each state lets through, and the statistics each ending gives back.
#include "SlotTestSupport.h"

#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/values/DVARequestError.h"

#include <functional>
#include <string>

namespace {

using slottest::SlotTest;

// Runs each ordered pair of the eleven rows that are not invalidateState, 121 pairs in all, so a
// transition that depended on the state it starts from would show up under both row names. Then it
// invalidates the slot and replays all twelve rows against the final state.
TEST_F(SlotTest, EveryTransitionLeadsToItsStateAndNothingLeavesStateEight) {
    const auto& slot = this->slot();
    // The fetch transition writes into the loading ad's statistics, as the timestamp test below
    // reads back, so the slot gets an ad before any row runs.
    slot->setLoadingAd(DVAAd::create());
    struct Row {
        const char* name;
        std::function<void(DVASlot&)> transition;
        DVASlotState state;
    } rows[] = {
        {"willRequestAdURL", [](DVASlot& s) { s.willRequestAdURL(); }, DVASlotState::AdURLRequested},
        {"didReceiveAdURL", [](DVASlot& s) { s.didReceiveAdURL(); }, DVASlotState::AdURLReceived},
        {"willFetchAdContent", [](DVASlot& s) { s.willFetchAdContent(); }, DVASlotState::Fetching},
        {"willProcessMediationResponse", [](DVASlot& s) { s.willProcessMediationResponse(); }, DVASlotState::Fetching},
        {"willStartAdRendering", [](DVASlot& s) { s.willStartAdRendering(); }, DVASlotState::Rendering},
        {"willLoadAdHTMLInWebView", [](DVASlot& s) { s.willLoadAdHTMLInWebView(); }, DVASlotState::Rendering},
        {"didReceiveValidAd", [](DVASlot& s) { s.didReceiveValidAd(); }, DVASlotState::ValidAd},
        {"didFailToRetrieveSDKCoreWithError",
         [](DVASlot& s) { s.didFailToRetrieveSDKCoreWithError(DVARequestError::errorWithCode(kDVAErrorNetworkError)); },
         DVASlotState::SDKCoreFailed},
        {"didFailToReceiveAdWithError", [](DVASlot& s) { s.didFailToReceiveAdWithErrorShouldCancelPendingActions({}, false); },
         DVASlotState::Failed},
        {"resetState", [](DVASlot& s) { s.resetState(); }, DVASlotState::Idle},
        {"setState 3", [](DVASlot& s) { s.setState(DVASlotState::AdURLReceived); }, DVASlotState::AdURLReceived},
        {"invalidateState", [](DVASlot& s) { s.invalidateState(); }, DVASlotState::Invalidated},
    };
    // Transitions are not checked against the state they leave: each reaches its state from any other.
    for (const Row& from : rows) {
        // Invalidated cannot be left, so entering it here would make every later pair fail; it
        // gets its own loop once the pairs are done.
        if (from.state == DVASlotState::Invalidated) continue;
        for (const Row& row : rows) {
            if (row.state == DVASlotState::Invalidated) continue;
            // Repeated for each inner row, because the previous row's transition has already moved
            // the slot away from the starting state.
            from.transition(*slot);
            row.transition(*slot);
            EXPECT_EQ(slot->state(), row.state) << from.name << " then " << row.name;
        }
    }
    slot->invalidateState();
    for (const Row& row : rows) {
        row.transition(*slot);
        EXPECT_EQ(slot->state(), DVASlotState::Invalidated) << row.name << " left state 8";
    }
}

TEST_F(SlotTest, OnlyStatesTwoToFiveAreARequestInFlight) {
    const auto& slot = this->slot();
    for (int state = 0; state <= 8; ++state) {
        // Counting upwards matters: 8 is the final state, and once it is set no other value would
        // take effect.
        slot->setState(static_cast<DVASlotState>(state));
        EXPECT_EQ(slot->isMakingRequest(), state >= 2 && state <= 5) << state;
    }
}

// Each row sets the owner's answer and the slot's state by hand, then asks for a load and compares
// the starts counted and the state reached. The Invalidated row has to stay last, since the slot
// cannot leave that state for a later row.
TEST_F(SlotTest, WhichStatesLetANewLoadThrough) {
    // A load in flight is replaced only with the owner's consent; nothing is reported either way.
    struct Row {
        DVASlotState state;
        // Unset means the owner gives no answer, which keeps a load in flight just as false does.
        // The last row shows that even true does not revive an invalidated slot.
        std::optional<bool> preempt;
        bool starts;
    } rows[] = {
        {DVASlotState::Idle, std::nullopt, true},
        {DVASlotState::SDKCoreFailed, std::nullopt, true},
        {DVASlotState::AdURLRequested, std::nullopt, false},
        {DVASlotState::AdURLReceived, false, false},
        {DVASlotState::Fetching, std::nullopt, false},
        {DVASlotState::Rendering, false, false},
        {DVASlotState::AdURLRequested, true, true},
        {DVASlotState::AdURLReceived, true, true},
        {DVASlotState::Fetching, true, true},
        {DVASlotState::Rendering, true, true},
        {DVASlotState::ValidAd, std::nullopt, true},
        {DVASlotState::Failed, std::nullopt, true},
        {DVASlotState::Invalidated, true, false},
    };
    const auto& slot = this->slot();
    for (const Row& row : rows) {
        owner_->preempt = row.preempt;
        slot->setState(row.state);
        // The owner's counter runs on through all rows, so only the difference tells whether this
        // row started a load.
        const int before = owner_->loadsStarted;
        // Cleared after setState, so that the list holds only the states loadRequest itself passes
        // through.
        states_.clear();
        slot->loadRequest(nullptr);
        EXPECT_EQ(owner_->loadsStarted - before, row.starts ? 1 : 0) << "state " << static_cast<int>(row.state);
        EXPECT_EQ(slot->state(), row.starts ? DVASlotState::AdURLRequested : row.state) << "state " << static_cast<int>(row.state);
        if (row.starts && row.state != DVASlotState::Idle) {
            // The earlier load is dropped (state 0) before the new one starts.
            const std::vector<DVASlotState> expected = {DVASlotState::Idle, DVASlotState::AdURLRequested};
            EXPECT_EQ(states_, expected) << "state " << static_cast<int>(row.state);
        }
        // Ends the load a row may have started, so that it cannot go on and report to the owner
        // during later rows.
        slot->cancelLoad();
    }
    // Turns the main loop so that a failure delivered late would reach the owner before the list
    // is checked.
    platform::testing::spinMain(0.1);
    EXPECT_TRUE(owner_->failures.empty());
}

// The statistics of earlier ads taken for a request go back to the
// application once for every ending that is not a success, and not at all
// after a success.
TEST_F(SlotTest, PendingAdStatisticsGoBackOnceForEveryEndingButSuccess) {
    // Each row puts one fresh statistic through the same path: from the application to the slot
    // with the request, then through the ending, which either returns it to the application or
    // lets it go.
    struct Row {
        const char* name;
        std::function<void(DVASlot&)> ending;
        bool givenBack;
    } rows[] = {
        {"cancel", [](DVASlot& s) { s.cancelLoad(); }, true},
        {"fetch failure",
         [](DVASlot& s) { s.didFailToReceiveAdWithErrorShouldCancelPendingActions(DVARequestError::errorWithCode(3), false); },
         true},
        {"core page failure",
         [](DVASlot& s) { s.didFailToRetrieveSDKCoreWithError(DVARequestError::errorWithCode(kDVAErrorNetworkError)); }, true},
        {"pre-emption", [](DVASlot& s) { s.loadRequest(nullptr); }, true},
        {"success", [](DVASlot& s) { s.didReceiveValidAd(); }, false},
    };
    auto application = DVAApplication::sharedInstance();
    const auto& slot = this->slot();
    // The pre-emption row calls loadRequest on a slot in AdURLRequested; without the owner's
    // consent that load would be refused and nothing would end.
    owner_->preempt = true;
    for (const Row& row : rows) {
        application->pendingAdStatistics();  // start empty
        auto statistics = DVAStatisticDictionary::createWithDelegate(application);
        statistics->setObjectForKeyShouldNotifyDelegate(1, "pcc", true);
        // Reading the application's pending statistics also takes them, so the poll hands them
        // back once it has found the new one; otherwise requestParameters would have nothing to
        // take.
        ASSERT_TRUE(waitFor([&] {
            auto pending = application->pendingAdStatistics();
            if (pending.count(statistics)) application->didNotSendAdStatistics(pending);
            return pending.count(statistics) > 0;
        })) << row.name;
        slot->setState(DVASlotState::AdURLRequested);
        slot->requestParameters();  // takes them for the request
        EXPECT_EQ(slot->pendingAdStatistics().count(statistics), 1u) << row.name;
        // The statistics have moved, not been copied: while the slot holds them, the application
        // has none left to give to another request.
        EXPECT_TRUE(application->pendingAdStatistics().empty()) << row.name;

        row.ending(*slot);
        EXPECT_TRUE(slot->pendingAdStatistics().empty()) << row.name;
        // This read empties the application again, so whatever the check after the second ending
        // finds could only come from that ending.
        auto back = application->pendingAdStatistics();
        EXPECT_EQ(back.count(statistics), row.givenBack ? 1u : 0u) << row.name;
        // A second ending gives nothing back again.
        slot->cancelLoad();
        EXPECT_TRUE(application->pendingAdStatistics().empty()) << row.name;
        slot->cancelLoad();
    }
}

// The slot goes straight to fetching without building a request first, so there is no earlier
// request time to use: "treq" comes out equal to "tfetch", and "seq_num" is left out rather than
// written empty.
TEST_F(SlotTest, FetchTimestampsFallBackToNowWithoutASnapshot) {
    const auto& slot = this->slot();
    auto ad = DVAAd::create();
    slot->setLoadingAd(ad);
    slot->willFetchAdContent();
    const platform::Dictionary statistics = ad->statistics()->dictionary();
    EXPECT_EQ(statistics.get("treq").integerValue(), statistics.get("tfetch").integerValue());
    EXPECT_EQ(statistics.get("slotid").stringValue(), "unit/banner");
    EXPECT_FALSE(statistics.contains("seq_num"));
}

TEST_F(SlotTest, AFailureWithoutAnErrorIsAnInternalErrorAndCancelStopsTheTimer) {
    const auto& slot = this->slot();
    slot->setReloadable(true);
    slot->setState(DVASlotState::Failed);
    slot->loadRequest(nullptr);  // an attempt, so the timer may be armed
    slot->cancelLoad();
    slot->scheduleAdReloadTimer();
    ASSERT_TRUE(slot->reloadTimer());
    // No error is passed, so the owner gets an internal error. The flag decides only about the
    // timer: both calls report, the second although the slot has already failed, hence the two
    // failures awaited below.
    slot->didFailToReceiveAdWithErrorShouldCancelPendingActions(std::nullopt, false);
    EXPECT_TRUE(slot->reloadTimer()) << "without cancel the timer stays";
    slot->didFailToReceiveAdWithErrorShouldCancelPendingActions(std::nullopt, true);
    EXPECT_FALSE(slot->reloadTimer());
    ASSERT_TRUE(waitForFailures(2));
    for (const auto& failure : owner_->failures) EXPECT_EQ(failure.code, kDVAErrorInternalError);
}

TEST_F(SlotTest, AnImpressionIsCountedOncePerAd) {
    const auto& slot = this->slot();
    auto statistics = DVAApplication::sharedInstance()->statistics();
    // The application's statistics are shared by all tests in the process, so the check is
    // relative: a count of 4 here must read 5 after the impression.
    const std::int64_t before = statistics->objectForKeyedSubscript("pimp").integerValue();  // the process's count
    slot->finishedLoadingAdResponse(DVAAd::create());
    EXPECT_FALSE(slot->viewHasMadeImpression());
    slot->didMakeAdImpression();
    EXPECT_TRUE(slot->viewHasMadeImpression());
    EXPECT_EQ(statistics->objectForKeyedSubscript("pimp").integerValue(), before + 1);
    // Finishing another ad clears the flag, which therefore belongs to the current ad and not to
    // the slot's lifetime.
    slot->finishedLoadingAdResponse(DVAAd::create());
    EXPECT_FALSE(slot->viewHasMadeImpression()) << "a new ad has made no impression yet";
}

} // namespace
