// The budget of what one page may send as script messages: two allowances
// (messages and bytes) that fill up at a steady rate up to a burst, bounds
// on what waits for the main thread, and a stop that lasts until new content.
#include "sdk/render/DVAScriptMessageBudget.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Verdict = DVAScriptMessageBudget::Verdict;

constexpr DVAScriptMessageLimits kSmall{.pendingMessages = 100,
                                        .pendingBytes = 10'000,
                                        .messagesPerSecond = 10,
                                        .messageBurst = 20,
                                        .bytesPerSecond = 1'000,
                                        .byteBurst = 5'000};

// Each message of a case: its bytes and the time it comes (seconds); each
// taken message is offered at once, so the pending bounds stay out of it.
struct Message {
    std::size_t bytes;
    double at;
};

std::vector<Verdict> run(const std::vector<Message>& messages, DVAScriptMessageLimits limits = kSmall) {
    DVAScriptMessageBudget budget(limits);
    std::vector<Verdict> verdicts;
    for (const auto& message : messages) {
        verdicts.push_back(budget.admit(message.bytes, message.at));
        if (verdicts.back() == Verdict::Take) budget.offered(message.bytes);
    }
    return verdicts;
}

std::vector<Message> repeat(std::size_t count, std::size_t bytes, double start, double step) {
    std::vector<Message> messages;
    for (std::size_t i = 0; i < count; ++i) messages.push_back({bytes, start + step * static_cast<double>(i)});
    return messages;
}

TEST(ScriptMessageBudget, ABurstPastEitherAllowanceStopsThePageAndTheSteadyRateDoesNot) {
    struct Case {
        const char* name;
        std::vector<Message> messages;
        std::size_t taken;     // before the stop (or in all)
        bool stopped;
    } cases[] = {
        {"the whole message burst at once", repeat(20, 10, 0, 0), 20, false},
        {"one more than the burst at once", repeat(21, 10, 0, 0), 20, true},
        {"at the steady rate for a minute", repeat(600, 10, 0, 0.1), 600, false},
        {"two and a half times the steady rate", repeat(100, 10, 0, 0.04), 32, true},
        {"the whole byte burst at once", repeat(5, 1'000, 0, 0), 5, false},
        {"one byte past the byte burst", {{4'000, 0}, {1'001, 0}}, 1, true},
        {"bytes at their steady rate", repeat(100, 1'000, 0, 1), 100, false},
        {"bytes at two and a half times their rate", repeat(20, 1'000, 0, 0.4), 7, true},
    };
    for (const auto& c : cases) {
        const auto verdicts = run(c.messages);
        std::size_t taken = 0;
        while (taken < verdicts.size() && verdicts[taken] == Verdict::Take) ++taken;
        EXPECT_EQ(taken, c.taken) << c.name;
        if (c.stopped) {
            ASSERT_LT(taken, verdicts.size()) << c.name;
            EXPECT_EQ(verdicts[taken], Verdict::Stop) << c.name;
            // Whatever the stopped page sends after is dropped.
            for (std::size_t i = taken + 1; i < verdicts.size(); ++i) EXPECT_EQ(verdicts[i], Verdict::Drop) << c.name << " " << i;
        } else {
            EXPECT_EQ(taken, verdicts.size()) << c.name;
        }
    }
}

// A message too long to take is dropped, but costs its bytes: a page that
// sends such messages again and again is stopped all the same.
TEST(ScriptMessageBudget, TooLongMessagesAreDroppedButCount) {
    DVAScriptMessageLimits limits = kSmall;
    limits.byteBurst = 3.0 * kDVAMaxZMSGURLLength;
    DVAScriptMessageBudget budget(limits);
    EXPECT_EQ(budget.admit(kDVAMaxZMSGURLLength + 1, 0), Verdict::Drop);
    EXPECT_EQ(budget.admit(kDVAMaxZMSGURLLength + 1, 0), Verdict::Drop);
    EXPECT_EQ(budget.admit(kDVAMaxZMSGURLLength + 1, 0), Verdict::Stop);
    EXPECT_TRUE(budget.isStopped());
    EXPECT_NE(budget.stopReason().find("3 messages"), std::string::npos) << budget.stopReason();
    EXPECT_NE(budget.stopReason().find("bytes"), std::string::npos) << budget.stopReason();
}

// What waits for the main thread is bounded in count and bytes: the excess
// is dropped without stopping the page, and once offered, messages are
// taken again.
TEST(ScriptMessageBudget, WhatWaitsIsBoundedInCountAndBytes) {
    DVAScriptMessageLimits limits = kSmall;
    limits.messageBurst = 1'000;
    limits.byteBurst = 1'000'000;
    limits.pendingMessages = 3;
    limits.pendingBytes = 250;
    DVAScriptMessageBudget budget(limits);
    EXPECT_EQ(budget.admit(10, 0), Verdict::Take);
    EXPECT_EQ(budget.admit(10, 0), Verdict::Take);
    EXPECT_EQ(budget.admit(10, 0), Verdict::Take);
    EXPECT_EQ(budget.admit(10, 0), Verdict::Drop);  // a fourth waiting
    budget.offered(10);
    budget.offered(10);
    EXPECT_EQ(budget.pendingMessages(), 1u);
    EXPECT_EQ(budget.admit(200, 0), Verdict::Take);
    EXPECT_EQ(budget.admit(50, 0), Verdict::Drop);  // 260 bytes waiting
    EXPECT_EQ(budget.pendingBytes(), 210u);
    EXPECT_FALSE(budget.isStopped());
    EXPECT_EQ(budget.dropped(), 2u);  // counted for the log
    budget.startPage();
    EXPECT_EQ(budget.dropped(), 0u);
}

// New content starts with full allowances; a stop is counted, so that the
// stopped page's messages still on their way can tell.
TEST(ScriptMessageBudget, ANewPageStartsAfresh) {
    DVAScriptMessageBudget budget(kSmall);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(budget.admit(1, 5), Verdict::Take);
    EXPECT_EQ(budget.admit(1, 5), Verdict::Stop);
    EXPECT_EQ(budget.stops(), 1u);
    EXPECT_EQ(budget.admit(1, 100), Verdict::Drop) << "stopped until new content, whatever the time";
    budget.startPage();
    EXPECT_FALSE(budget.isStopped());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(budget.admit(1, 100), Verdict::Take) << i;
    EXPECT_EQ(budget.admit(1, 100), Verdict::Stop);
    EXPECT_EQ(budget.stops(), 2u);
}

} // namespace
