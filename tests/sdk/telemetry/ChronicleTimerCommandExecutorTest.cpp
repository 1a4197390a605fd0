#include "tests/sdk/telemetry/ChronicleTestSupport.h"

using namespace std::chrono_literals;
using platform::Array;
using platform::Dictionary;

namespace {

struct RecordingExecutor : DVAChronicleCommandExecuting {
    bool isLoaded() const override { return loaded; }
    void asynchronouslyExecuteCommands(const Array& commands) override { batches.push_back(commands); }
    // Set by the test; the wrapper's own isLoaded() must follow it.
    bool loaded = false;
    std::vector<Array> batches;
};

} // namespace

TEST(ChronicleTimerCommandExecutor, BeaconsEveryIntervalLoadedOrNotAndForwardsTheRest) {
    platform::testing::ManualClockScope clock;
    auto inner = std::make_shared<RecordingExecutor>();
    auto wrapper = DVAChronicleTimerCommandExecutor::createWithChronicleCommandExecutorTimeInterval(inner, 60);
    // The timer does not exist right after creation. Moving the clock before it does would let the
    // interval pass unnoticed.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return wrapper->timer() != nullptr; }));
    EXPECT_EQ(wrapper->timer()->timeInterval().count(), 60);
    // A tenth of the 60 second interval.
    EXPECT_EQ(wrapper->timer()->tolerance().count(), 6);

    EXPECT_FALSE(wrapper->isLoaded());
    clock.advance(60s);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return inner->batches.size() == 1; }));
    EXPECT_EQ(inner->batches[0], (Array{Dictionary{{"beacon", Dictionary{{"time_interval_sec", 60.0}}}}}));
    // The interval must stay a real number and not become an integer.
    EXPECT_TRUE(inner->batches[0][0]["beacon"]["time_interval_sec"].isReal());
    clock.advance(60s);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return inner->batches.size() == 2; }));

    inner->loaded = true;
    EXPECT_TRUE(wrapper->isLoaded());
    wrapper->asynchronouslyExecuteCommands({Dictionary{{"id", "x"}}});
    EXPECT_EQ(inner->batches.back(), (Array{Dictionary{{"id", "x"}}}));

    // Releasing the wrapper stops its timer.
    auto timer = wrapper->timer();
    // The test's own pointer keeps the timer alive, so it can still be inspected after the wrapper
    // is gone.
    wrapper.reset();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !timer->isValid(); }));
    const auto count = inner->batches.size();
    // Two whole intervals pass, in which a running timer would have added batches.
    clock.advance(120s);
    platform::testing::spinMain();
    EXPECT_EQ(inner->batches.size(), count);
}

TEST(ChronicleTimerCommandExecutor, AroundNoExecutorNothingIsLoadedAndBeaconsGoNowhere) {
    auto wrapper = DVAChronicleTimerCommandExecutor::createWithChronicleCommandExecutorTimeInterval(nullptr, 60);
    EXPECT_FALSE(wrapper->isLoaded());
    wrapper->sendBeacon();
    wrapper->asynchronouslyExecuteCommands({Dictionary{{"id", "x"}}});
}
