// "delayPageLoaded": the count moves by one per message, never below 0,
// each change is told to the delegate on a later main-queue turn, and a
// cancel drops the delegate until the handler is reset for new content.
#include "sdk/render/DVADelayPageLoadZMSGHandler.h"

#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

struct DelayRecorder : DVADelayLoadDelegate {
    std::vector<std::pair<std::int64_t, std::int64_t>> changes;
    int cancels = 0;
    void loadHandlerDidChangeDelayFromTo(const std::shared_ptr<DVADelayPageLoadZMSGHandler>&, std::int64_t from,
                                         std::int64_t to) override {
        changes.emplace_back(from, to);
    }
    void loadHandlerDidCancel(const std::shared_ptr<DVADelayPageLoadZMSGHandler>&) override { ++cancels; }
};

void send(const std::shared_ptr<DVADelayPageLoadZMSGHandler>& handler, const char* key) {
    EXPECT_TRUE(handler->handleNotificationAdView(
        DVANotification::createWithNameParameters("delayPageLoaded", platform::Dictionary{{key, "1"}}), nullptr));
}

TEST(DelayPageLoadZMSGHandlerTest, CountsStartsAndStopsAndReportsEachChange) {
    auto recorder = std::make_shared<DelayRecorder>();
    auto handler = DVADelayPageLoadZMSGHandler::createWithDelegate(recorder);
    for (const char* key : {"stop", "start", "start", "stop", "other"}) send(handler, key);
    // Nothing happens within the message.
    EXPECT_TRUE(recorder->changes.empty());
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return recorder->changes.size() == 3; }));
    EXPECT_EQ(recorder->changes, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {1, 2}, {2, 1}}));
    EXPECT_EQ(handler->delayCount(), 1);
}

TEST(DelayPageLoadZMSGHandlerTest, ACancelDropsTheDelegateUntilNewContent) {
    auto recorder = std::make_shared<DelayRecorder>();
    auto handler = DVADelayPageLoadZMSGHandler::createWithDelegate(recorder);
    send(handler, "start");
    send(handler, "cancel");
    send(handler, "start");
    ASSERT_TRUE(platform::testing::runQueuedMainBlocks());
    EXPECT_EQ(recorder->cancels, 1);
    EXPECT_EQ(recorder->changes.size(), 1u);
    EXPECT_EQ(handler->delayCount(), 1);
    EXPECT_FALSE(handler->delegate());

    // New content: a fresh count that reports again; work queued for the
    // old content is dropped.
    send(handler, "start");
    handler->resetWithDelegate(recorder);
    send(handler, "start");
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return recorder->changes.size() == 2; }));
    ASSERT_TRUE(platform::testing::runQueuedMainBlocks());
    EXPECT_EQ(recorder->changes.back(), (std::pair<std::int64_t, std::int64_t>{0, 1}));
    EXPECT_EQ(recorder->changes.size(), 2u);
    EXPECT_FALSE(DVADelayPageLoadZMSGHandler::createWithDelegate(nullptr));
}

} // namespace
