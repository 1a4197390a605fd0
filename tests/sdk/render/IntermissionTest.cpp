// The intermission: one begin and one end per span, whatever the number of
// participants; the idle timer and status bar saved and restored; released
// participants dropped; foreground dismissals one after another.
#include "FullScreenTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "sdk/ad/DVAAd.h"

namespace {

using fullscreentest::FullScreenTest;
using fullscreentest::VisibilityRecorder;

// A participant that leaves over one main-queue turn, as a dismissal does.
struct Participant : platform::Object, DVAIntermitting {
    Participant(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
    std::string name;
    std::vector<std::string>* log;
    // A strong reference: participants keep the intermission alive, while the intermission does
    // not keep them. The tests that release one or the other depend on this direction.
    std::shared_ptr<DVAIntermission> held;
    bool leavesOnForeground = true;

    void join(const std::shared_ptr<DVAIntermission>& intermission) {
        // Needs a participant owned by a shared pointer, as the fixture's factory makes it;
        // shared_from_this throws on any other.
        held = intermission;
        held->addParticipant(shared_from_this());
    }
    void presentFromViewControllerCompletion(const platform::ViewControllerPtr&, std::function<void()>) override {}
    bool shouldDismissOnApplicationEnteringForeground() override { return leavesOnForeground; }
    void relinquishScreenWithCompletion(std::function<void()>) override {
        log->push_back(name + " leaves");
        // The strong reference goes into the block below, so the participant lives until it has
        // left even if the test drops it meanwhile.
        auto self = std::static_pointer_cast<Participant>(shared_from_this());
        held->participantWillRelinquishScreen(self);
        platform::DispatchQueue::main()->async([self] {
            self->log->push_back(self->name + " left");
            self->held->participantDidRelinquishScreen(self);
            // Let go of last: this may be the only reference to the intermission, which has to be
            // there while it handles the departure.
            self->held.reset();
        });
    }
    std::shared_ptr<DVAIntermission> intermission() const override { return held; }
};

class IntermissionTest : public FullScreenTest {
protected:
    // Writes to the fixture's log, so the entries of participants and slot stand in one sequence
    // and their order can be compared.
    std::shared_ptr<Participant> participant(const std::string& name) {
        return std::make_shared<Participant>(name, &events->log);
    }
};

TEST_F(IntermissionTest, TwoParticipantsMakeOneSpanWithOneBeginAndOneEnd) {
    auto app = platform::Application::sharedApplication();
    app->setIdleTimerDisabled(false);
    auto intermission = DVAIntermission::createWithSlot(slot);
    ASSERT_TRUE(intermission);
    EXPECT_FALSE(DVAIntermission::createWithSlot(nullptr));
    auto a = participant("a"), b = participant("b");
    a->join(intermission);
    b->join(intermission);
    EXPECT_TRUE(app->isIdleTimerDisabled());
    // Two have joined, but the log holds a single begin: the second joins the span that the first
    // one started.
    EXPECT_EQ(events->log, (std::vector<std::string>{"will present full screen", "slot will present"}));

    intermission->participantWillRelinquishScreen(a);
    intermission->participantDidRelinquishScreen(a);
    EXPECT_TRUE(intermission->isRunning());
    EXPECT_EQ(events->count("slot will dismiss"), 0);

    intermission->participantWillRelinquishScreen(b);
    EXPECT_EQ(events->log.back(), "slot will dismiss");  // when the last one starts to leave
    // Given back as soon as the last participant starts to leave, before it has left.
    EXPECT_FALSE(app->isIdleTimerDisabled());
    intermission->participantDidRelinquishScreen(b);
    EXPECT_EQ(events->log, (std::vector<std::string>{"will present full screen", "slot will present", "slot will dismiss",
                                                     "did dismiss full screen", "slot did dismiss"}));
    EXPECT_FALSE(intermission->isRunning());

    // A participant joining an ended intermission starts a new span.
    a->join(intermission);
    EXPECT_EQ(events->count("will present full screen"), 2);
    // Ends the second span, so that it does not run on after the test.
    intermission->participantDidRelinquishScreen(a);
}

// Both rounds hide the status bar during the span and differ only in whether the override was
// announced. Announced, the saved value false comes back; unannounced, the bar stays hidden, since
// the intermission must not undo a change nobody told it about.
TEST_F(IntermissionTest, TheStatusBarIsRestoredOnlyWhenAParticipantOverrodeIt) {
    auto app = platform::Application::sharedApplication();
    for (bool overridden : {false, true}) {
        SCOPED_TRACE(overridden);
        app->setStatusBarHidden(false);
        auto intermission = DVAIntermission::createWithSlot(slot);
        auto p = participant("p");
        p->join(intermission);
        if (overridden) intermission->participantWillOverrideStatusBarVisibility(p);
        app->setStatusBarHidden(true);  // what the participant did meanwhile
        intermission->participantDidRelinquishScreen(p);
        EXPECT_EQ(app->isStatusBarHidden(), !overridden);
    }
}

TEST_F(IntermissionTest, AParticipantReleasedMidSpanIsDroppedAndTheLastOneEndsIt) {
    auto intermission = DVAIntermission::createWithSlot(slot);
    auto a = participant("a"), b = participant("b");
    a->join(intermission);
    b->join(intermission);
    b.reset();  // gone without leaving
    // Still 2: a released participant is not noticed at once. Its entry goes when the next one
    // leaves, which is what lets a's departure end the span.
    EXPECT_EQ(intermission->activeParticipants().size(), 2u);
    intermission->participantDidRelinquishScreen(a);
    EXPECT_TRUE(intermission->activeParticipants().empty());
    EXPECT_EQ(events->count("did dismiss full screen"), 1);
    // Nobody announced that they were about to leave, yet the slot still hears "will dismiss",
    // once.
    EXPECT_EQ(events->count("slot will dismiss"), 1);
}

TEST_F(IntermissionTest, AnIntermissionReleasedWithParticipantsOnTheBooksStillEnds) {
    auto app = platform::Application::sharedApplication();
    app->setIdleTimerDisabled(false);
    auto p = participant("p");
    p->join(DVAIntermission::createWithSlot(slot));
    p.reset();  // the participant held the only reference
    // The slot does not own its intermission, so it has none as soon as the participant is gone.
    // The end of the span is then delivered on a later main-queue turn, hence the wait.
    EXPECT_EQ(slot->intermission(), nullptr);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return events->count("slot did dismiss") == 1; }));
    EXPECT_EQ(events->log, (std::vector<std::string>{"will present full screen", "slot will present", "slot will dismiss",
                                                     "did dismiss full screen", "slot did dismiss"}));
    EXPECT_FALSE(app->isIdleTimerDisabled());
}

TEST_F(IntermissionTest, ForegroundDismissalsRunOneAfterAnother) {
    auto intermission = DVAIntermission::createWithSlot(slot);
    auto a = participant("a"), b = participant("b"), stays = participant("stays");
    // Declines the foreground dismissal. This also keeps the span from ending, so no slot events
    // mix with the four entries compared below.
    stays->leavesOnForeground = false;
    for (const auto& p : {a, b, stays}) p->join(intermission);
    events->log.clear();
    platform::NotificationCenter::defaultCenter()->post(platform::kApplicationWillEnterForegroundNotification);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return events->count("a left") + events->count("b left") == 2; },
                                                60));
    // Each leaves completely before the next is asked.
    ASSERT_EQ(events->log.size(), 4u);
    // Which of the two goes first is left open. The names are one letter long, so "b leaves"
    // splits into "b" and " leaves", and the next entry must then be "b left".
    EXPECT_EQ(events->log[0].substr(1), " leaves");
    EXPECT_EQ(events->log[1], events->log[0].substr(0, 1) + " left");
    EXPECT_EQ(events->log[2].substr(1), " leaves");
    EXPECT_EQ(events->log[3], events->log[2].substr(0, 1) + " left");
    EXPECT_TRUE(intermission->isRunning());  // the participant that stays keeps it going
    EXPECT_EQ(intermission->activeParticipants().size(), 1u);
    intermission->participantDidRelinquishScreen(stays);
}

TEST_F(IntermissionTest, AParticipantThatLeftBeforeItsTurnIsNotAskedAgain) {
    auto intermission = DVAIntermission::createWithSlot(slot);
    auto a = participant("a"), b = participant("b");
    a->join(intermission);
    b->join(intermission);
    // One leaving participant holds the queue.
    intermission->participantWillRelinquishScreen(a);
    platform::NotificationCenter::defaultCenter()->post(platform::kApplicationWillEnterForegroundNotification);
    EXPECT_TRUE(intermission->deactivationQueue()->isSuspended());
    // Writes the one "b leaves" entry expected below. When the queue moves on after a has left,
    // b's turn must find it gone and not ask again.
    b->relinquishScreenWithCompletion(nullptr);  // leaves on its own first
    intermission->participantDidRelinquishScreen(a);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !intermission->isRunning(); }, 60));
    // The queued operations hop onto the main thread: run it until they are done.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return intermission->deactivationQueue()->operationCount() == 0; },
                                                60));
    EXPECT_EQ(events->count("b leaves"), 1);
    // The test announced a's departure directly to the intermission, so any entry here would mean
    // a was asked to leave a second time.
    EXPECT_EQ(events->count("a leaves"), 0);
}

TEST_F(IntermissionTest, AnMRAIDAdIsHiddenForTheSpanAndThenHearsWhatItsViewabilitySaw) {
    // However the span ends (its last participant leaves, or the intermission is released with the
    // participant still on its books), the ad hears what its viewability last saw.
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "released" : "left");
        auto recorder = std::make_shared<VisibilityRecorder>();
        auto ad = DVAAd::create();
        ad->setMRAIDEventHandler(recorder);
        slot->finishedLoadingAdResponse(ad);
        slot->activeViewVisibilityChanged(true);
        ASSERT_EQ(recorder->heard, std::vector<bool>{true});

        auto intermission = DVAIntermission::createWithSlot(slot);
        auto a = participant("a");
        a->join(intermission);
        // Joining is enough to tell the ad it is hidden, although the slot's own viewability has
        // not changed.
        EXPECT_EQ(recorder->heard, (std::vector<bool>{true, false}));
        if (released) {
            // The test's reference goes first, so the participant holds the last one and its
            // release takes the intermission with it. The end then comes in a later turn and is
            // waited for; in the other branch it has come by the time the call returns.
            intermission.reset();
            a.reset();
            ASSERT_TRUE(platform::testing::runMainUntil([&] { return recorder->heard.size() == 3; }, 60));
        } else {
            intermission->participantWillRelinquishScreen(a);
            intermission->participantDidRelinquishScreen(a);
        }
        EXPECT_EQ(recorder->heard, (std::vector<bool>{true, false, true}));
    }
}

} // namespace
