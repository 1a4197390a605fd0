// The application's request statistics, its lifecycle handlers and the
// foreground ping. Each test runs in a process of its own (fresh counters).
#include "../net/PingTestSupport.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVASession.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/foundation/DVATime.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/request/DVAForegroundPing.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;

namespace {

using namespace pingtest;
using platform::Value;
using platform::testing::ManualClockScope;
using platform::testing::runMainUntil;

struct Slot : DVAMediationStateProviding {
    bool mediating = false;
    bool beingMediated = false;
    bool isMediating() const override { return mediating; }
    bool isBeingMediated() const override { return beingMediated; }
};

// Fetches the shared object anew at each use. The counters live in it, which is why a test that
// expects first values needs a fresh process.
std::shared_ptr<DVAApplication> application() { return DVAApplication::sharedInstance(); }

TEST(RequestStatistics, TheFirstRequestOfAProcessStartsTheCounts) {
    ManualClockScope clock;
    Slot slot;
    // Both request counts stand at -1 before any request, so the first one is reported as 0, while
    // the sequence number starts at 1.
    platform::Dictionary first = application()->nextRequestStatisticsDictionaryForSlot(&slot);
    EXPECT_EQ(first.get("preqs"), Value(0));
    EXPECT_EQ(first.get("preqs_in_session"), Value(0));
    EXPECT_EQ(first.get("seq_num"), Value(1));
    // The first request sets the base time, so base and current time are equal here; later
    // requests keep the base.
    EXPECT_EQ(first.get("basets"), first.get("currts"));
    EXPECT_TRUE(first.get("session_id").isString());
    // The session count is written to the user defaults as part of the same call, so a later run
    // can find it.
    EXPECT_EQ(platform::UserDefaults::standard()->objectForKey(kDVAPreqsInSessionKey), Value(0));

    clock.advance(2s);
    // No slot is allowed, and is counted like one that takes no part in mediation.
    platform::Dictionary second = application()->nextRequestStatisticsDictionaryForSlot(nullptr);
    EXPECT_EQ(second.get("preqs"), Value(1));
    EXPECT_EQ(second.get("seq_num"), Value(2));
    EXPECT_EQ(second.get("basets"), first.get("basets"));
    // Times are in milliseconds: the clock moved 2 s, so the difference is 2000.
    EXPECT_EQ(second.get("currts").integerValue() - first.get("currts").integerValue(), 2000);
    EXPECT_EQ(application()->timeSinceFirstAdRequestInMilliseconds(), 2000u);
}

// Runs the rows in order on the same counters, each row stating the change it makes. From -1,
// "preqs" goes 0, -1, 0, 1, 1 and the session count goes 0, 1, 1, 2, 2. Moving a row changes the
// totals but not the changes expected.
TEST(RequestStatistics, MediatingSlotsCountByTheCheckSwitch) {
    struct Case {
        const char* check;  // nullptr: not set
        bool mediating, beingMediated;
        std::int64_t preqsChange, inSessionChange;
    } cases[] = {
        {nullptr, false, false, +1, +1},
        {nullptr, true, false, -1, +1},  // with the check off a mediating slot lowers "preqs"
        {nullptr, false, true, +1, 0},   // served through mediation: not in the session count
        {"1", true, false, +1, +1},
        {"1", false, true, 0, 0},
    };
    auto defaults = platform::UserDefaults::standard();
    std::int64_t preqs = -1, inSession = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.check ? c.check : "unset") + (c.mediating ? " mediating" : "") +
                     (c.beingMediated ? " mediated" : ""));
        // The switch is stored as text, and the unset case needs the key removed, or a value from
        // an earlier row would still apply.
        if (c.check) defaults->setObjectForKey(c.check, kDVAMediatingSlotCheckEnabledKey);
        else defaults->removeObjectForKey(kDVAMediatingSlotCheckEnabledKey);
        Slot slot;
        slot.mediating = c.mediating;
        slot.beingMediated = c.beingMediated;
        platform::Dictionary snapshot = application()->nextRequestStatisticsDictionaryForSlot(&slot);
        EXPECT_EQ(snapshot.get("preqs"), Value(preqs + c.preqsChange));
        EXPECT_EQ(snapshot.get("preqs_in_session"), Value(inSession + c.inSessionChange));
        // The next row starts from what was really returned, so one wrong count does not make all
        // the rows after it fail.
        preqs = snapshot.get("preqs").integerValue();
        inSession = snapshot.get("preqs_in_session").integerValue();
    }
}

// Texts and snapshots draw from one sequence: after "1" and "2" the snapshot gets 3 and the next
// text is "4". Only the snapshot counts as a request, so "preqs" is still 0.
TEST(RequestStatistics, SequenceNumbersAreNewOnEveryCall) {
    EXPECT_EQ(application()->nextSequenceNumberAsString(), "1");
    EXPECT_EQ(application()->nextSequenceNumberAsString(), "2");
    platform::Dictionary snapshot = application()->nextRequestStatisticsDictionaryForSlot(nullptr);
    EXPECT_EQ(snapshot.get("seq_num"), Value(3));
    EXPECT_EQ(snapshot.get("preqs"), Value(0));
    EXPECT_EQ(application()->nextSequenceNumberAsString(), "4");
}

TEST(RequestStatistics, RequestersAreCountedOnceEachAndTheChangeIsPosted) {
    // Atomic, because the observer is added without a queue and the test does not rely on which
    // thread posts.
    std::atomic<int> posts{0};
    auto observer = platform::NotificationCenter::defaultCenter()->addObserverForName(
        DVAApplicationStatisticsCurrentAdRequestCountChangedNotification, nullptr, nullptr,
        [&](const platform::Notification&) { ++posts; });
    // Only the addresses of these variables are used, as the identities of two requesters; their
    // values play no part.
    int first = 0, second = 0;
    application()->requesterWillBeginRequest(&first);
    application()->requesterWillBeginRequest(&first);
    application()->requesterWillBeginRequest(&second);
    // A beginning request is counted by the time the call returns, so no wait is needed here. The
    // end of a request is waited for below.
    EXPECT_EQ(application()->currentAdRequestCount(), 2);
    application()->requesterDidEndRequest(&first);
    application()->requesterDidEndRequest(&first);
    application()->requesterDidEndRequest(&posts);  // never began
    ASSERT_TRUE(runMainUntil([] { return application()->currentAdRequestCount() == 1; }));
    // Three posts for six calls: the two requesters beginning and the first one ending. The
    // repeated begin, the repeated end and the end of an unknown requester change no count and
    // post nothing.
    ASSERT_TRUE(runMainUntil([&] { return posts == 3; }));
    application()->requesterDidEndRequest(&second);
    ASSERT_TRUE(runMainUntil([] { return application()->currentAdRequestCount() == 0; }));
    ASSERT_TRUE(runMainUntil([&] { return posts == 4; }));
    // The block refers to the local counter, so it has to be removed before the test returns.
    platform::NotificationCenter::defaultCenter()->removeObserver(observer.get());
}

TEST(RequestStatistics, ASessionTimeOutAtForegroundStartsTheSessionCountAgain) {
    ManualClockScope clock;
    auto defaults = platform::UserDefaults::standard();
    // These two requests bring the session count to 0 and then 1.
    application()->nextRequestStatisticsDictionaryForSlot(nullptr);
    application()->nextRequestStatisticsDictionaryForSlot(nullptr);
    // Leaving the active state stores the boot-based time from which the absence is measured at
    // the next foreground.
    application()->willResignActive();
    EXPECT_DOUBLE_EQ(defaults->doubleForKey(kDVALastUserEngagementBootTimeIntervalKey),
                     DVATime::sharedInstance()->timeIntervalSinceBoot());

    // Back within the time-out: the session goes on.
    clock.advance(platform::Seconds(kDVADefaultAppSessionTimeout - 1));
    application()->willEnterForeground();
    // One second short of the time-out the count simply goes on from 1 to 2.
    EXPECT_EQ(application()->nextRequestStatisticsDictionaryForSlot(nullptr).get("preqs_in_session"), Value(2));

    // Away longer than the time-out: a new session.
    application()->willResignActive();
    clock.advance(platform::Seconds(kDVADefaultAppSessionTimeout + 1));
    application()->willEnterForeground();
    // The new session removes the saved count. This is waited for because it need not be done when
    // willEnterForeground() returns.
    ASSERT_TRUE(runMainUntil([&] { return defaults->objectForKey(kDVAPreqsInSessionKey).isNull(); }));
    EXPECT_EQ(application()->statistics()->objectForKeyedSubscript("preqs_in_session"), Value(-1));
    platform::Dictionary next = application()->nextRequestStatisticsDictionaryForSlot(nullptr);
    EXPECT_EQ(next.get("preqs_in_session"), Value(0));
    // The process-wide count is untouched by the new session: this is the fourth request, numbered
    // 3 from 0.
    EXPECT_EQ(next.get("preqs"), Value(3));
    EXPECT_DOUBLE_EQ(defaults->doubleForKey(kDVALastUserEngagementBootTimeIntervalKey),
                     DVATime::sharedInstance()->timeIntervalSinceBoot());
}

TEST(RequestStatistics, ADamagedSavedSessionCountStartsTheCountAgain) {
    // The count saved by an earlier run, as text: it could never be counted on.
    auto defaults = platform::UserDefaults::standard();
    // Has to be stored before this test first calls application(), so that the saved text is there
    // when the statistics are set up.
    defaults->setObjectForKey(Value("12"), kDVAPreqsInSessionKey);
    // The text "12" is not read as the number 12; the count falls back to -1, the value before a
    // first request.
    EXPECT_EQ(application()->statistics()->objectForKeyedSubscript("preqs_in_session"), Value(-1));
    EXPECT_EQ(application()->nextRequestStatisticsDictionaryForSlot(nullptr).get("preqs_in_session"), Value(0));
    EXPECT_EQ(application()->nextRequestStatisticsDictionaryForSlot(nullptr).get("preqs_in_session"), Value(1));
    // Counting has replaced the damaged text by a number, so the next run finds a usable count.
    EXPECT_EQ(defaults->objectForKey(kDVAPreqsInSessionKey), Value(1));
}

TEST(RequestStatistics, ReturningAfterAClickThatLeftTheAppRecordsOnePair) {
    auto ad = DVAAd::create();
    // The click time that the return is paired with. It becomes the first element of the pair, and
    // the time of the return the second.
    ad->statistics()->setObjectForKeyedSubscript(1234, "tclickcurr");
    application()->willLeaveApplicationDueToClickOnAd(ad);
    application()->didBecomeActive();
    Value pairs = ad->statistics()->objectForKeyedSubscript("tclick");
    ASSERT_TRUE(pairs.isArray());
    ASSERT_EQ(pairs.asArray()->size(), 1u);
    EXPECT_EQ(pairs[0][0], Value(1234));
    // Only a lower bound is checked, as this test does not hold the clock still.
    EXPECT_GE(pairs[0][1].integerValue(), 1);
    // Becoming active again without another click must not add a second pair: the first return has
    // used the ad up.
    application()->didBecomeActive();
    EXPECT_EQ(ad->statistics()->objectForKeyedSubscript("tclick").asArray()->size(), 1u);

    // A click without its time records nothing.
    auto unclicked = DVAAd::create();
    application()->willLeaveApplicationDueToClickOnAd(unclicked);
    application()->didBecomeActive();
    EXPECT_TRUE(unclicked->statistics()->objectForKeyedSubscript("tclick").isNull());
}

TEST(RequestStatistics, PutBackAdStatisticsGoWithTheNextRequest) {
    auto statistics = DVAStatisticDictionary::create();
    application()->didNotSendAdStatistics({statistics});
    // Reading the pending set also empties it, so the same statistics are not handed out twice.
    // The second read below has to find nothing.
    EXPECT_EQ(application()->pendingAdStatistics(), DVAApplication::StatisticDictionarySet{statistics});
    EXPECT_TRUE(application()->pendingAdStatistics().empty());
}

// ---- The foreground ping ----

class ForegroundPing : public ::testing::Test {
protected:
    // Switches the ping on and points its template at the local server. The names between @ signs
    // are the placeholders filled in at sending. The delay is left unset, so a test that wants the
    // ping at once stores "0" itself.
    void SetUp() override {
        server_ = startTrustedServer();
        ASSERT_TRUE(server_);
        auto defaults = platform::UserDefaults::standard();
        defaults->setBoolForKey(true, kDVAForegroundPingEnabledKey);
        defaults->setObjectForKey(server_->baseURL() + "/ping/fg?ts=@ts@&id=@id@&app=@app@&lat=@lat@&pn=@package_name@",
                                  kDVAForegroundPingURLKey);
    }
    std::size_t hits() const { return server_->hitCount("/ping/fg"); }

    // Declared before the server, so the manual clock is in force while the server exists and is
    // destroyed after it.
    ManualClockScope clock_;
    std::unique_ptr<adserver::AdServer> server_;
};

TEST_F(ForegroundPing, TheTemplateIsExpandedWithTheForegroundTime) {
    // With no delay the ping goes out without the clock being moved, so the time it carries is the
    // clock's starting time.
    platform::UserDefaults::standard()->setObjectForKey("0", kDVAForegroundPingDelayKey);
    application()->willEnterForeground();
    ASSERT_TRUE(runMainUntil([&] { return hits() == 1; }));
    // The server records just the query, so it is put behind a made-up address to be parsed as a
    // URL; nothing is sent there.
    platform::URLPtr sent = platform::URL::create("https://sink/?" + server_->hits("/ping/fg")[0].query);
    EXPECT_EQ(dva_parameterValueForKey(sent, "ts"), "1767225600");
    EXPECT_EQ(dva_parameterValueForKey(sent, "id"), "wfocus");
    EXPECT_EQ(dva_parameterValueForKey(sent, "app"), "1");
    EXPECT_EQ(dva_parameterValueForKey(sent, "lat"), DVADevice::sharedInstance()->limitAdTrackingString());
    // Both sides fall back to an empty text, so the check also holds when the bundle has no
    // identifier.
    EXPECT_EQ(dva_parameterValueForKey(sent, "pn").value_or(""), application()->mainBundleIdentifier().value_or(""));
    ASSERT_TRUE(settle());
    // Once everything has settled, a ping that succeeded must have left nothing in the group
    // stored for retries.
    EXPECT_EQ(storedCount(kDVAForegroundPingRetryGroupKey), 0u);
}

// A negative, a huge and an infinite delay each fall back to 10 seconds, as does a missing one;
// "2.5" is used as it is.
TEST_F(ForegroundPing, TheDelayIsTenSecondsUnlessAValidOneIsStored) {
    struct Case {
        const char* delay;  // nullptr: not stored
        double seconds;
    } cases[] = {{nullptr, 10}, {"-1", 10}, {"1e12", 10}, {"inf", 10}, {"2.5", 2.5}};
    // The server's count runs on through the rows, so the number expected grows by one with each.
    std::size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay ? c.delay : "absent");
        auto defaults = platform::UserDefaults::standard();
        if (c.delay) defaults->setObjectForKey(c.delay, kDVAForegroundPingDelayKey);
        else defaults->removeObjectForKey(kDVAForegroundPingDelayKey);
        application()->willEnterForeground();
        // Lets the main queue take up the ping before the clock moves; otherwise its delay could
        // be counted from the later time.
        drainMain();
        // Stops a tenth of a second short: 9.9 s for the default, 2.4 s for "2.5". The spin gives
        // a ping sent too early the chance to show, and the last 0.1 s then makes it due.
        clock_.advance(platform::Seconds(c.seconds - 0.1));
        platform::testing::spinMain(0.2);
        EXPECT_EQ(hits(), expected);
        clock_.advance(0.1s);
        ASSERT_TRUE(runMainUntil([&] { return hits() == expected + 1; }));
        ++expected;
    }
}

TEST_F(ForegroundPing, AFailedPingIsRetriedWithTheRetryMarker) {
    setSinks(*server_, R"({"/ping/fg": {"status": 503}})");
    platform::UserDefaults::standard()->setObjectForKey("0", kDVAForegroundPingDelayKey);
    // Retry passes have to be running, or the stored ping would not be sent again when the clock
    // moves on.
    startPasses();
    application()->willEnterForeground();
    ASSERT_TRUE(runMainUntil([&] { return hits() == 1; }));
    // The server counts the hit before the failure has been dealt with, so the store is read only
    // after things settle.
    ASSERT_TRUE(settle());
    std::optional<platform::Dictionary> stored =
        platform::UserDefaults::standard()->dictionaryForKey(kDVAForegroundPingRetryGroupKey);
    ASSERT_TRUE(stored && stored->size() == 1);
    const std::string retry = stored->keys()[0];
    // The stored key is the address exactly as sent, with the marker added. The retry therefore
    // repeats the original foreground time instead of filling in the template anew.
    EXPECT_EQ(retry, server_->baseURL() + "/ping/fg?" + server_->hits("/ping/fg")[0].query + "&retry=1");

    // Takes the 503 answer away, so the next attempt succeeds and its entry is removed from the
    // store.
    setSinks(*server_, "{}");
    clock_.advance(3s);
    ASSERT_TRUE(runMainUntil([&] { return hits() == 2; }));
    EXPECT_TRUE(server_->hits("/ping/fg")[1].query.ends_with("&retry=1"));
    ASSERT_TRUE(runMainUntil([] { return storedCount(kDVAForegroundPingRetryGroupKey) == 0; }));
}

TEST_F(ForegroundPing, IsSentAtStartUpAndAtEachReturnToTheForeground) {
    platform::UserDefaults::standard()->setObjectForKey("0", kDVAForegroundPingDelayKey);
    auto app = platform::Application::sharedApplication();
    // Goes through the platform's application object instead of calling the handler, so this also
    // checks that launch and foreground events reach it.
    app->launch();
    ASSERT_TRUE(runMainUntil([&] { return hits() == 1; }));
    app->enterBackground();
    app->enterForeground();
    ASSERT_TRUE(runMainUntil([&] { return hits() == 2; }));
}

TEST_F(ForegroundPing, NothingIsSentWhenSwitchedOffOrWithoutATemplate) {
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey("0", kDVAForegroundPingDelayKey);
    // Tries the two conditions one at a time: first switched off with a template present, then
    // switched on with the template removed. Either one has to be enough to stop the ping.
    defaults->setBoolForKey(false, kDVAForegroundPingEnabledKey);
    application()->willEnterForeground();
    defaults->setBoolForKey(true, kDVAForegroundPingEnabledKey);
    defaults->removeObjectForKey(kDVAForegroundPingURLKey);
    application()->willEnterForeground();
    drainMain();
    platform::testing::spinMain(0.3);
    // Counts hits on any path, so a ping sent to a wrong address would be noticed too.
    EXPECT_EQ(server_->hitCount(), 0u);
    EXPECT_TRUE(settle());
}

} // namespace
