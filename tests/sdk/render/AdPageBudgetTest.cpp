// The budget of what one page may take: allowances for its messages (count
// and bytes), navigations, MRAID requests and sub-resource requests that fill
// up at a steady rate up to a burst, bounds on what waits for the main
// thread, CPU (its process's and the app's for it) in a sliding window and in
// all, downloads before a tap, the scripts a page leaves unrun, and a stop
// that lasts until new content.
#include "sdk/render/DVAAdPageBudget.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Verdict = DVAAdPageBudget::Verdict;

constexpr DVAAdPageLimits kSmall{.pendingMessages = 100,
                                        .pendingBytes = 10'000,
                                        .messagesPerSecond = 10,
                                        .messageBurst = 20,
                                        .bytesPerSecond = 1'000,
                                        .byteBurst = 5'000,
                                        .navigationsPerSecond = 2,
                                        .navigationBurst = 4,
                                        .MRAIDRequestsPerSecond = 1,
                                        .MRAIDRequestBurst = 3,
                                        .subresourceRequestsPerSecond = 4,
                                        .subresourceRequestBurst = 5,
                                        .CPUSecondsPerWindow = 15,
                                        .CPUWindowSeconds = 30,
                                        .CPUSecondsInAll = 60,
                                        .bytesBeforeTap = 1'000};

// Each message of a case: its bytes and the time it comes (seconds); each
// taken message is offered at once, so the pending bounds stay out of it.
struct Message {
    std::size_t bytes;
    double at;
};

std::vector<Verdict> run(const std::vector<Message>& messages, DVAAdPageLimits limits = kSmall) {
    DVAAdPageBudget budget(limits);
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

TEST(AdPageBudget, ABurstPastEitherAllowanceStopsThePageAndTheSteadyRateDoesNot) {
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
TEST(AdPageBudget, TooLongMessagesAreDroppedButCount) {
    DVAAdPageLimits limits = kSmall;
    limits.byteBurst = 3.0 * kDVAMaxZMSGURLLength;
    DVAAdPageBudget budget(limits);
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
TEST(AdPageBudget, WhatWaitsIsBoundedInCountAndBytes) {
    DVAAdPageLimits limits = kSmall;
    limits.messageBurst = 1'000;
    limits.byteBurst = 1'000'000;
    limits.pendingMessages = 3;
    limits.pendingBytes = 250;
    DVAAdPageBudget budget(limits);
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
TEST(AdPageBudget, ANewPageStartsAfresh) {
    DVAAdPageBudget budget(kSmall);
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

// Navigations and MRAID requests: each its own allowance, with
// the rate and burst of the limits; one past it stops the page, and the log
// names what it was.
TEST(AdPageBudget, EachActivityHasAnAllowanceOfItsOwn) {
    struct Case {
        DVAAdPageActivity activity;
        const char* what;
        std::size_t burst;
        double rate;
    } cases[] = {
        {DVAAdPageActivity::Navigation, "navigations", 4, 2},
        {DVAAdPageActivity::MRAIDRequest, "MRAID resize or expand requests", 3, 1},
        {DVAAdPageActivity::SubresourceRequest, "sub-resource requests", 5, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole burst at once, then the steady rate for a minute: taken.
        DVAAdPageBudget steady(kSmall);
        for (std::size_t i = 0; i < c.burst; ++i) ASSERT_EQ(steady.admitActivity(c.activity, 0), Verdict::Take) << i;
        for (int i = 1; i <= 60 * c.rate; ++i) ASSERT_EQ(steady.admitActivity(c.activity, i / c.rate), Verdict::Take) << i;
        // The other activities do not draw on it.
        for (const auto& other : cases) {
            if (other.activity == c.activity) continue;
            EXPECT_EQ(steady.admitActivity(other.activity, 60), Verdict::Take);
        }
        // At twice the rate from the start: stopped once the burst is spent, after twice the burst.
        DVAAdPageBudget storm(kSmall);
        std::size_t taken = 0;
        Verdict verdict = Verdict::Take;
        for (double at = 0; verdict == Verdict::Take && at < 60; at += 0.5 / c.rate, ++taken)
            verdict = storm.admitActivity(c.activity, at);
        EXPECT_EQ(verdict, Verdict::Stop);
        EXPECT_EQ(taken, 2 * c.burst);
        EXPECT_NE(storm.stopReason().find(c.what), std::string::npos) << storm.stopReason();
        EXPECT_EQ(storm.admitActivity(c.activity, 100), Verdict::Drop);
        EXPECT_EQ(storm.admit(1, 100), Verdict::Drop) << "a stopped page's messages are dropped";
    }
}

// CPU readings of the page's web process, one a second, on a manual clock.
struct CPUCase {
    const char* name;
    // The process's CPU seconds gained in each second of the run (its process and sharing views as set).
    std::vector<double> perSecond;
    std::size_t sharingViews;
    std::optional<std::size_t> stoppedAt;  // the second at whose reading the page is stopped
    const char* reason;
};

std::vector<double> busy(std::size_t seconds, double load) { return std::vector<double>(seconds, load); }
std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(AdPageBudget, CPUCountsInAnyWindowAndInAll) {
    const std::vector<double> bursts = [] {
        std::vector<double> out;
        for (int i = 0; i < 8; ++i) out = out + busy(10, 1) + busy(20, 0);
        return out;
    }();
    const CPUCase cases[] = {
        {"half a core for two minutes: the window's whole budget, not more", busy(120, 0.5), 1, std::nullopt, ""},
        {"half a core a little longer: over the budget in all", busy(130, 0.5), 1, 121, "in all"},
        {"a busy core: over the window's budget after 15 s", busy(60, 1), 1, 16, "within 30 s"},
        {"six cores (workers)", busy(10, 6), 1, 3, "within 30 s"},
        {"ten busy seconds in every thirty: the window holds, the whole life does not", bursts, 1, 181, "in all"},
        {"four busy cores shared by four views: each page one", busy(60, 4), 4, 16, "within 30 s"},
        {"a quiet page", busy(600, 0.01), 1, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DVAAdPageBudget budget(kSmall);
        double processSeconds = 100;  // what the process used before the page
        std::optional<std::size_t> stoppedAt;
        ASSERT_EQ(budget.admitCPUSample({7, processSeconds, c.sharingViews}, 0), Verdict::Take);
        for (std::size_t second = 1; second <= c.perSecond.size() && !stoppedAt; ++second) {
            processSeconds += c.perSecond[second - 1];
            if (budget.admitCPUSample({7, processSeconds, c.sharingViews}, static_cast<double>(second)) == Verdict::Stop)
                stoppedAt = second;
        }
        EXPECT_EQ(stoppedAt, c.stoppedAt);
        if (c.stoppedAt) {
            EXPECT_NE(budget.stopReason().find(c.reason), std::string::npos) << budget.stopReason();
        }
    }
}

// What the page's process made the engine's network process do (its share of
// that process's CPU) counts like the process's own CPU, and the reason says
// how much of it there was: a page that drives the network process while it
// hardly runs itself is stopped like one that loops.
TEST(AdPageBudget, TheNetworkProcessShareCountsAndIsNamed) {
    const struct {
        const char* name;
        double own;      // the process's CPU seconds gained each second
        double network;  // the network process's seconds charged to it each second
        std::size_t sharingViews;
        std::optional<std::size_t> stoppedAt;
        const char* networkPart;  // in the reason; "" for none
    } cases[] = {
        {"idle itself, driving the network process", 0.1, 0.9, 1, 16, "s of it, in all, the engine's network process's"},
        {"half its own, half the network process's", 0.5, 0.5, 1, 16, "(8.0 s of it, in all, the engine's network"},
        {"the network process's alone, shared by two views", 0, 2, 2, 16, "the engine's network process's work"},
        {"a busy core of its own", 1, 0, 1, 16, ""},
        {"within the budget with both", 0.25, 0.2, 1, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DVAAdPageBudget budget(kSmall);
        double own = 100, network = 20;  // what the process used, and was charged, before the page
        std::optional<std::size_t> stoppedAt;
        ASSERT_EQ(budget.admitCPUSample({.process = 7, .processCPUSeconds = own, .sharingViews = c.sharingViews, .networkCPUSeconds = network}, 0), Verdict::Take);
        for (std::size_t second = 1; second <= 60 && !stoppedAt; ++second) {
            own += c.own;
            network += c.network;
            if (budget.admitCPUSample({.process = 7, .processCPUSeconds = own, .sharingViews = c.sharingViews, .networkCPUSeconds = network}, static_cast<double>(second)) == Verdict::Stop)
                stoppedAt = second;
        }
        EXPECT_EQ(stoppedAt, c.stoppedAt);
        if (!c.stoppedAt) continue;
        if (*c.networkPart) EXPECT_NE(budget.stopReason().find(c.networkPart), std::string::npos) << budget.stopReason();
        else EXPECT_EQ(budget.stopReason().find("network"), std::string::npos) << budget.stopReason();
    }
}

// A network process ended at its ceiling while the page's process drove it
// most stops the page (not the SDK core page); ends counted before the page,
// or told by another process, do not.
TEST(AdPageBudget, APageThatFilledTheNetworkProcessPastItsCeilingIsStopped) {
    DVAAdPageBudget budget(kSmall);
    EXPECT_EQ(budget.admitCPUSample({.process = 7, .processCPUSeconds = 1, .networkCPUSeconds = 0, .networkCeilingEnds = 2}, 0), Verdict::Take) << "two ends before the page";
    EXPECT_EQ(budget.admitCPUSample({.process = 7, .processCPUSeconds = 1.5, .networkCPUSeconds = 0, .networkCeilingEnds = 2}, 1), Verdict::Take);
    EXPECT_EQ(budget.admitCPUSample({.process = 8, .processCPUSeconds = 2, .networkCPUSeconds = 0, .networkCeilingEnds = 5}, 2), Verdict::Take) << "another process: its count starts here";
    EXPECT_EQ(budget.admitCPUSample({.process = 8, .processCPUSeconds = 2.5, .networkCPUSeconds = 0, .networkCeilingEnds = 6}, 3), Verdict::Stop);
    EXPECT_NE(budget.stopReason().find("past its memory ceiling"), std::string::npos) << budget.stopReason();

    DVAAdPageBudget core(kDVASDKCorePageLimits);
    EXPECT_EQ(core.admitCPUSample({.process = 9, .processCPUSeconds = 1, .networkCPUSeconds = 0, .networkCeilingEnds = 0}, 0), Verdict::Take);
    EXPECT_EQ(core.admitCPUSample({.process = 9, .processCPUSeconds = 2, .networkCPUSeconds = 0, .networkCeilingEnds = 3}, 1), Verdict::Take) << "the SDK core page is never stopped for it";
}

// A reading of another process (the page's process ended and a new one runs
// it), or one whose count went back, charges nothing: it only sets where
// that process's count starts. A new page starts from nothing.
TEST(AdPageBudget, ANewProcessOrPageStartsItsCPUCountAfresh) {
    DVAAdPageBudget budget(kSmall);
    EXPECT_EQ(budget.admitCPUSample({1, 0, 1}, 0), Verdict::Take);
    EXPECT_EQ(budget.admitCPUSample({1, 10, 1}, 10), Verdict::Take);
    EXPECT_EQ(budget.admitCPUSample({2, 50, 1}, 11), Verdict::Take);
    EXPECT_EQ(budget.admitCPUSample({2, 40, 1}, 12), Verdict::Take);
    EXPECT_DOUBLE_EQ(budget.CPUSeconds(), 10);
    EXPECT_EQ(budget.admitCPUSample({2, 45.5, 1}, 13), Verdict::Stop) << "15.5 s within 30 s";
    budget.startPage();
    EXPECT_DOUBLE_EQ(budget.CPUSeconds(), 0);
    EXPECT_EQ(budget.admitCPUSample({2, 46, 1}, 14), Verdict::Take);
    EXPECT_DOUBLE_EQ(budget.CPUSeconds(), 0.5);
}

// What a process took since the page's view came into it is the page's, its
// first task included, though the first reading comes only later: a new
// process is counted from there when that is known, then from reading to
// reading, shared out among the views it runs.
TEST(AdPageBudget, ANewProcessIsCountedFromWhereThePageCameIntoIt) {
    DVAAdPageBudget balloon(kSmall);
    EXPECT_EQ(balloon.admitCPUSample({1, 16.5, 1, 0.5}, 1), Verdict::Stop) << "a first task of 16 s";
    EXPECT_NE(balloon.stopReason().find("16.0 s of CPU within 30 s"), std::string::npos) << balloon.stopReason();

    DVAAdPageBudget budget(kSmall);
    EXPECT_EQ(budget.admitCPUSample({1, 10.5, 1, 0.5}, 1), Verdict::Take);
    EXPECT_DOUBLE_EQ(budget.CPUSeconds(), 10);
    EXPECT_EQ(budget.admitCPUSample({1, 11, 1, 0.5}, 2), Verdict::Take);
    EXPECT_DOUBLE_EQ(budget.CPUSeconds(), 10.5) << "then from the last reading";
    EXPECT_EQ(budget.admitCPUSample({2, 5, 2, 1}, 3), Verdict::Take);
    EXPECT_DOUBLE_EQ(budget.CPUSeconds(), 12.5) << "a new process shared by two views: half of its 4 s";
    EXPECT_EQ(budget.admitCPUSample({3, 2, 1, 7}, 4), Verdict::Take);
    EXPECT_DOUBLE_EQ(budget.CPUSeconds(), 12.5) << "a start past the reading counts nothing";
}

// Downloads count until the person taps the page: past the allowance before
// a tap the page is stopped; after one it may take what it asks for.
TEST(AdPageBudget, DownloadsBeforeATapAreBounded) {
    DVAAdPageBudget budget(kSmall);
    EXPECT_EQ(budget.admitDownloadedBytes(600), Verdict::Take);
    EXPECT_EQ(budget.admitDownloadedBytes(400), Verdict::Take);
    EXPECT_EQ(budget.admitDownloadedBytes(1), Verdict::Stop);
    EXPECT_NE(budget.stopReason().find("1001 bytes before any tap"), std::string::npos) << budget.stopReason();

    budget.startPage();
    EXPECT_EQ(budget.admitDownloadedBytes(600), Verdict::Take);
    budget.userTapped();
    EXPECT_EQ(budget.admitDownloadedBytes(10'000'000), Verdict::Take);
    budget.startPage();
    EXPECT_EQ(budget.admitDownloadedBytes(1'001), Verdict::Stop) << "a tap lifts the allowance of its page only";
}

// A body whose length nothing can tell is past any allowance before a tap,
// and taken after one, or where the page's downloads are unbounded.
TEST(AdPageBudget, ABodyOfUnknownLengthBeforeATapIsPastTheAllowance) {
    DVAAdPageBudget budget(kSmall);
    EXPECT_EQ(budget.admitUncountedDownload(), Verdict::Stop);
    EXPECT_NE(budget.stopReason().find("a body of unknown length (which nothing counts) before any tap, over its budget of 1000"),
              std::string::npos)
        << budget.stopReason();
    EXPECT_EQ(budget.admitUncountedDownload(), Verdict::Drop) << "stopped already";

    budget.startPage();
    budget.userTapped();
    EXPECT_EQ(budget.admitUncountedDownload(), Verdict::Take);

    DVAAdPageBudget unbounded(kDVASDKCorePageLimits);
    EXPECT_EQ(unbounded.admitUncountedDownload(), Verdict::Take);
}

} // namespace

// The scripts sent to a page and not yet run: as many and as many bytes as
// may wait, and no more (one script on its own, however long, goes to a page
// that has run the rest); one that ran frees its place, and a script of an
// earlier page changes nothing once new content has come.
TEST(AdPageBudget, WhatAPageLeavesUnrunIsBoundedInCountAndBytes) {
    DVAAdPageLimits limits = kSmall;
    limits.unrunScripts = 3;
    limits.unrunScriptBytes = 100;
    struct Case {
        const char* name;
        std::vector<std::size_t> scripts;  // their bytes, sent one after the other, none run
        std::size_t taken;
        const char* reason;  // the stop's, or nullptr
    } cases[] = {
        {"as many as may wait", {10, 10, 10}, 3, nullptr},
        {"one more than may wait", {10, 10, 10, 10}, 3, "its page left 3 of the scripts sent to it (30 bytes) unrun"},
        {"as many bytes as may wait", {50, 50}, 2, nullptr},
        {"a byte more than may wait", {50, 51}, 1, "its page left 1 of the scripts sent to it (50 bytes) unrun"},
        {"one script longer than may wait, alone", {1'000}, 1, nullptr},
    };
    for (const auto& c : cases) {
        DVAAdPageBudget budget(limits);
        std::size_t taken = 0;
        DVAAdPageBudget::ScriptTicket ticket;
        for (const std::size_t bytes : c.scripts) {
            if (budget.admitScript(bytes, &ticket) != Verdict::Take) break;
            ++taken;
        }
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(budget.isStopped(), c.reason != nullptr) << c.name;
        if (c.reason) {
            EXPECT_NE(budget.stopReason().find(c.reason), std::string::npos) << c.name << ": " << budget.stopReason();
            EXPECT_EQ(budget.admitScript(1, &ticket), Verdict::Drop) << c.name << ": stopped until new content";
        }
    }

    DVAAdPageBudget budget(limits);
    DVAAdPageBudget::ScriptTicket tickets[3];
    for (auto& ticket : tickets) ASSERT_EQ(budget.admitScript(10, &ticket), Verdict::Take);
    budget.scriptRan(tickets[0]);
    budget.scriptRan(tickets[0]);  // told twice: once is all it counts
    EXPECT_EQ(budget.unrunScripts(), 2u);
    EXPECT_EQ(budget.unrunScriptBytes(), 20u);
    DVAAdPageBudget::ScriptTicket again;
    EXPECT_EQ(budget.admitScript(10, &again), Verdict::Take);
    budget.startPage();
    EXPECT_EQ(budget.unrunScripts(), 0u);
    DVAAdPageBudget::ScriptTicket fresh;
    ASSERT_EQ(budget.admitScript(10, &fresh), Verdict::Take);
    budget.scriptRan(tickets[1]);  // the earlier page's
    EXPECT_EQ(budget.unrunScripts(), 1u);
    budget.scriptRan(fresh);
    EXPECT_EQ(budget.unrunScripts(), 0u);
}

// The oldest unrun script may wait for the bound, counted in the budget's
// looks: one that has been the oldest at looks spanning it stops the page; a
// page that runs its scripts, however late, or has none waiting, is never
// stopped for it.
TEST(AdPageBudget, APageThatLeavesAScriptUnrunPastTheBoundIsStopped) {
    DVAAdPageLimits limits = kSmall;
    limits.unrunScriptSeconds = 30;
    DVAAdPageBudget::ScriptTicket ticket;

    DVAAdPageBudget stuck(limits);
    ASSERT_EQ(stuck.admitScript(10, &ticket), Verdict::Take);
    for (int look = 0; look <= 30; ++look) {
        // Scripts sent after it do not make it younger.
        DVAAdPageBudget::ScriptTicket later;
        ASSERT_EQ(stuck.admitScript(10, &later), Verdict::Take) << look;
        stuck.scriptRan(later);
        ASSERT_EQ(stuck.lookAtUnrunScripts(1), look < 30 ? Verdict::Take : Verdict::Stop) << look;
    }
    EXPECT_NE(stuck.stopReason().find("its page left a script sent to it unrun for 30 s (1 waiting)"), std::string::npos)
        << stuck.stopReason();

    // Each script runs within a few looks of its sending: never stopped.
    DVAAdPageBudget slow(limits);
    std::vector<DVAAdPageBudget::ScriptTicket> waiting;
    for (int look = 0; look < 300; ++look) {
        ASSERT_EQ(slow.admitScript(10, &ticket), Verdict::Take) << look;
        waiting.push_back(ticket);
        if (waiting.size() > 20) {
            slow.scriptRan(waiting.front());
            waiting.erase(waiting.begin());
        }
        ASSERT_EQ(slow.lookAtUnrunScripts(1), Verdict::Take) << look;
    }

    DVAAdPageBudget idle(limits);
    for (int look = 0; look < 100; ++look) ASSERT_EQ(idle.lookAtUnrunScripts(1), Verdict::Take) << look;
}

// What the app spends for a page counts with its process's CPU, in the
// window and in all, weighed at each reading (or without one): a page whose
// own process stays quiet while it keeps the app busy is stopped like one
// that keeps its process busy, and the reason says how much was the app's.
// Its messages are charged as they come, each what handing it over costs.
TEST(AdPageBudget, TheAppsCPUForAPageCountsAsThePages) {
    struct Case {
        const char* name;
        double appPerSecond;       // charged each second
        bool processReadings;      // its quiet process read each second, or no reading to be had
        std::optional<std::size_t> stoppedAt;
        const char* reason;
    } cases[] = {
        {"the app busy for the page, its process quiet", 1.0, true, 16, "within 30 s (the app's for its requests"},
        {"the same with no reading of the process", 1.0, false, 16, "within 30 s (the app's for its requests"},
        {"a little of the app each second: the window holds, the whole life does not", 0.45, true, 134, "in all (the app's"},
        {"a page the app hardly serves", 0.01, true, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DVAAdPageBudget budget(kSmall);
        double processSeconds = 50;  // what the process used before the page; it uses nothing more
        std::optional<std::size_t> stoppedAt;
        if (c.processReadings) {
            ASSERT_EQ(budget.admitCPUSample({3, processSeconds, 1}, 0), Verdict::Take);
        }
        for (std::size_t second = 1; second <= 600 && !stoppedAt; ++second) {
            budget.chargeAppCPU(c.appPerSecond);
            const double now = static_cast<double>(second);
            const Verdict verdict =
                c.processReadings ? budget.admitCPUSample({3, processSeconds, 1}, now) : budget.weighCPU(now);
            if (verdict == Verdict::Stop) stoppedAt = second;
        }
        EXPECT_EQ(stoppedAt, c.stoppedAt);
        if (c.stoppedAt) {
            EXPECT_NE(budget.stopReason().find(c.reason), std::string::npos) << budget.stopReason();
        }
    }

    // A message costs the app its handing over, and a longer one more.
    DVAAdPageBudget messages(kSmall);
    ASSERT_EQ(messages.admit(100, 0), Verdict::Take);
    const double small = messages.appCPUSeconds();
    EXPECT_GE(small, DVAAppWorkCost::kMessage);
    ASSERT_EQ(messages.admit(4'000, 0.5), Verdict::Take);
    EXPECT_GT(messages.appCPUSeconds() - small, small);
    EXPECT_EQ(messages.CPUSeconds(), messages.appCPUSeconds());
    messages.startPage();
    EXPECT_EQ(messages.appCPUSeconds(), 0) << "a new page starts afresh";
}
