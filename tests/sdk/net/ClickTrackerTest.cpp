/*
 * Runs click trackers against a local ad server and compares what the server received with what
 * the trackers report. Most tests go through the process-wide collection, where a tracker leaving
 * the set is the sign that its ping has ended; the last one holds a tracker directly. Waiting
 * pumps the main run loop.
 */
#include "PingTestSupport.h"

#include "platform/ui/Application.h"
#include "sdk/net/DVAClickTracker.h"
#include "sdk/net/DVAClickTrackerCollection.h"

#include <gtest/gtest.h>

namespace {

using namespace pingtest;
using platform::testing::runMainUntil;

class ClickTrackers : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = startTrustedServer();
        ASSERT_TRUE(server_);
        // Leaves no retry groups from earlier tests, so the failure test's null check speaks for
        // its own pings.
        clearRetryStore();
    }
    // The process-wide collection keeps a tracker until it reports back, and
    // one started without a URL never does: the next test starts with none.
    void TearDown() override { collection()->setTrackers({}); }
    std::string https(const std::string& path) const { return server_->baseURL() + path; }
    static std::shared_ptr<DVAClickTrackerCollection> collection() { return DVAClickTrackerCollection::sharedInstance(); }
    static std::size_t backgroundTasks() { return platform::Application::sharedApplication()->activeBackgroundTaskCount(); }
    // An empty collection is done at once, so a true result alone doesn't prove that a ping was
    // sent; the callers check hit counts too.
    static bool allDone(double timeout = platform::testing::kEventWaitSeconds) {
        return runMainUntil([] { return collection()->trackers().empty(); }, timeout);
    }

    std::unique_ptr<adserver::AdServer> server_;
};

TEST_F(ClickTrackers, OnlyURLsAndStringsThatMakeURLsArePinged) {
    collection()->trackURLs(platform::Array{https("/clk?n=1"), "https://[not a url", 42, platform::Dictionary{}});
    collection()->trackURLs(std::vector<platform::URLPtr>{platform::URL::create(https("/clk?n=2")), nullptr});
    // One usable entry out of four in the first call and one out of two in the second make 2. The
    // count is read before the main loop is pumped again.
    EXPECT_EQ(collection()->trackers().size(), 2u);
    ASSERT_TRUE(allDone());
    EXPECT_EQ(server_->hitCount("/clk"), 2u);
    EXPECT_EQ(backgroundTasks(), 0u);
}

TEST_F(ClickTrackers, AFailedClickPingStillEndsItsTrackerAndIsNotRetried) {
    setSinks(*server_, R"({"/clk/error": {"status": 500}, "/clk/reset": {"close": true}})");
    collection()->trackURLs(platform::Array{https("/clk/error"), https("/clk/reset")});
    EXPECT_EQ(backgroundTasks(), 2u);
    ASSERT_TRUE(allDone());
    // The path matches as a prefix, so this counts both sinks together and asks for at least one
    // hit between them.
    EXPECT_GE(server_->hitCount("/clk/"), 1u);
    EXPECT_EQ(backgroundTasks(), 0u);
    EXPECT_TRUE(platform::UserDefaults::standard()->objectForKey(kDVARetryGroupKeysKey).isNull());
}

TEST_F(ClickTrackers, TwoTrackersForOneURLEachPingOnce) {
    auto url = platform::URL::create(https("/clk?same=1"));
    collection()->trackURL(url);
    collection()->trackURL(url);
    ASSERT_TRUE(allDone());
    // Gives a surplus ping time to arrive; without the pause a third hit landing after the
    // trackers finished would go unnoticed.
    platform::testing::spinMain(0.2);
    EXPECT_EQ(server_->hitCount("/clk"), 2u);
}

TEST_F(ClickTrackers, ATrackerStartedWithoutAURLNeverFinishes) {
    collection()->trackURL(nullptr);
    platform::testing::spinMain(0.2);
    ASSERT_EQ(collection()->trackers().size(), 1u);
    auto tracker = *collection()->trackers().begin();
    EXPECT_FALSE(tracker->hasTracked());
    EXPECT_EQ(tracker->backgroundTaskID(), platform::kBackgroundTaskInvalid);
    EXPECT_EQ(server_->hitCount(), 0u);
}

TEST_F(ClickTrackers, TheBackgroundTaskLastsUntilThePingEndsOrTimeRunsOut) {
    // The delay keeps the ping in flight while the background time is made to expire; a quick
    // answer could mark the tracker first and spoil the hasTracked() check.
    setSinks(*server_, R"({"/clk/slow": {"delay_ms": 300}})");
    // This tracker is never added to the collection, so the test waits on hasTracked() instead of
    // allDone().
    auto tracker = DVAClickTracker::create();
    tracker->trackURL(platform::URL::create(https("/clk/slow")));
    EXPECT_NE(tracker->backgroundTaskID(), platform::kBackgroundTaskInvalid);
    EXPECT_EQ(backgroundTasks(), 1u);

    // Background time runs out first: the task ends, the tracker is reset…
    platform::Application::sharedApplication()->expireBackgroundTasks();
    EXPECT_EQ(tracker->backgroundTaskID(), platform::kBackgroundTaskInvalid);
    EXPECT_FALSE(tracker->hasTracked());
    // …and the ping's later end still marks it tracked.
    ASSERT_TRUE(runMainUntil([&] { return tracker->hasTracked(); }));
    EXPECT_EQ(backgroundTasks(), 0u);
    // Still one hit: running out of background time didn't make the tracker send again.
    EXPECT_EQ(server_->hitCount("/clk/slow"), 1u);
}

} // namespace
