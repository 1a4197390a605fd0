// The liveness rule of an own web process, on a modelled process: its page's
// tasks, the probes' trips there and back, the CPU it gets, and the view's
// ticks, all in seconds of a model clock. A probe reaches the process after
// the trip and is answered as soon as the process is between tasks.
#include "platform/web/WebProcessLiveness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace platform;

namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();

struct Tasks {
    double start = kForever;  // the first task starts then
    double length = 0;        // each task's length (kForever: one that never ends)
    double gap = 0;           // the pause between two tasks
    double until = kForever;  // no task starts from then on
    double period() const { return length + gap; }
};

struct Process {
    Tasks tasks;
    double cpuShare = 1;  // of a core, while in a task
    double trip = 0.002;  // a message's way there or back

    // When the process is first between tasks at or after `t`.
    double freeAt(double t) const {
        if (t < tasks.start || tasks.length <= 0) return t;
        if (tasks.length == kForever) return kForever;
        const double index = std::floor((t - tasks.start) / tasks.period());
        const double taskStart = tasks.start + index * tasks.period();
        if (taskStart >= tasks.until) return t;
        return t < taskStart + tasks.length ? taskStart + tasks.length : t;
    }
    // Its CPU seconds at `t`: the share of its time in tasks.
    double cpuAt(double t) const {
        if (t <= tasks.start || tasks.length <= 0) return 0;
        if (tasks.length == kForever) return cpuShare * (t - tasks.start);
        const double last = std::min(t, tasks.until);
        const double periods = std::floor((last - tasks.start) / tasks.period());
        const double busy = periods * tasks.length + std::min(tasks.length, last - tasks.start - periods * tasks.period());
        return cpuShare * busy;
    }
};

struct Outcome {
    std::optional<double> endedAt;
    int probes = 0;
};

// Runs the watch against `process` from 0 to `seconds`, with the hang grace given.
Outcome watch(const Process& process, double seconds, double grace = 30) {
    WebProcessLiveness liveness;
    Outcome outcome;
    double nextTick = 0;
    double answerArrives = kForever;  // the answer to the probe under way reaches the view then
    auto send = [&](double now) {
        liveness.probeSent(now);
        ++outcome.probes;
        const double answered = process.freeAt(now + process.trip);
        answerArrives = answered == kForever ? kForever : answered + process.trip;
    };
    while (std::min(nextTick, answerArrives) <= seconds) {
        if (answerArrives <= nextTick) {
            const double now = answerArrives;
            answerArrives = kForever;
            if (liveness.probeAnswered(now)) send(now);
            continue;
        }
        const double now = nextTick;
        const WebProcessLiveness::Step step = liveness.tick(now, process.cpuAt(now), grace);
        nextTick = now + liveness.nextTickIn(now).count();
        switch (step) {
        case WebProcessLiveness::Step::End: outcome.endedAt = now; return outcome;
        case WebProcessLiveness::Step::Probe: send(now); break;
        case WebProcessLiveness::Step::Wait: break;
        }
    }
    return outcome;
}

std::string described(const Process& p) {
    return "tasks of " + std::to_string(p.tasks.length) + " s from " + std::to_string(p.tasks.start) + " s, gaps of " +
           std::to_string(p.tasks.gap) + " s, " + std::to_string(p.cpuShare) + " of a core, trips of " +
           std::to_string(p.trip) + " s";
}

// A process busy in one task, or in tasks of the minimum length or more one
// after the other (gaps of a few milliseconds between them), is ended within
// the bound of its first task, whatever the tasks' phase against the ticks,
// as long as it gets a quarter of a core; never before the unanswered bound.
TEST(LivenessWatch, BusyInLongTasksIsEndedWithinTheBound) {
    const double minimum = WebProcessLiveness::kMinimumTask.count();
    const double lengths[] = {minimum, 1.2, 1.25, 1.5, 1.9, 2, 3, 7.5, kForever};
    const double gaps[] = {0, 0.004, 0.01};
    const double shares[] = {1, WebProcessLiveness::kBusyShare + 0.05};
    const double trips[] = {0.002, 0.02};
    for (double length : lengths)
        for (double gap : gaps)
            for (double share : shares)
                for (double trip : trips)
                    for (double start = 0.5; start < 2.5; start += 0.07) {
                        const Process process{{start, length, gap}, share, trip};
                        const Outcome outcome = watch(process, start + 30);
                        ASSERT_TRUE(outcome.endedAt) << described(process);
                        EXPECT_LE(*outcome.endedAt - start, WebProcessLiveness::kEndBound.count()) << described(process);
                        EXPECT_GE(*outcome.endedAt - start, WebProcessLiveness::kUnansweredBound.count())
                            << described(process);
                    }
}

// What the rule lets be: a page that answers at once (a probe a second), tasks
// shorter than a late answer one after the other, a single task of a few
// seconds, long tasks that leave the process idle half of the time (their CPU
// is the budget's), and a process that hardly runs (starved by a busy
// machine) until one probe has waited the grace.
TEST(LivenessWatch, WhatIsNotAPageThatStopsAnswering) {
    struct Case {
        const char* what;
        Process process;
        double grace;
        std::optional<double> endedAt;  // none: still running at 120 s
    };
    const double late = WebProcessLiveness::kLateAnswer.count();
    const Case cases[] = {
        {"an idle page", {}, 30, std::nullopt},
        {"tasks of 45 ms", {{1, 0.045, 0}}, 30, std::nullopt},
        {"tasks just shorter than a late answer", {{1, late - 0.01, 0}}, 30, std::nullopt},
        {"one task of 3.5 s", {{1, 3.5, 0, 1.5}}, 30, std::nullopt},
        {"1.5-s tasks with 1.5 s between", {{1, 1.5, 1.5}}, 30, std::nullopt},
        {"3-s tasks with 3 s between", {{1, 3, 3}}, 30, std::nullopt},
        {"a loop given a tenth of a core", {{1, kForever}, 0.1}, 30, 31.25},
        {"a loop given a tenth of a core, a shorter grace", {{1, kForever}, 0.1}, 9, 10.25},
        {"2-s tasks given a tenth of a core", {{1, 2, 0}, 0.1}, 30, std::nullopt},
    };
    for (const Case& c : cases) {
        const Outcome outcome = watch(c.process, 120, c.grace);
        if (!c.endedAt) {
            EXPECT_FALSE(outcome.endedAt) << c.what << ": ended at " << outcome.endedAt.value_or(0);
        } else {
            ASSERT_TRUE(outcome.endedAt) << c.what;
            EXPECT_NEAR(*outcome.endedAt, *c.endedAt, WebProcessLiveness::kProbeInterval.count()) << c.what;
        }
    }
    const Outcome idle = watch(Process{}, 120);
    EXPECT_LE(idle.probes, 121) << "a page that answers at once costs a probe a second";
    EXPECT_GE(idle.probes, 90);
}

// A tick of the view's loop that comes late (its own thread stalled) counts
// a bounded share of the probe's wait; a reset (a dialog on screen, a new
// process) starts the count over and forgets the probe under way.
TEST(LivenessWatch, AStalledLoopOrAResetIsNotThePagesUnansweredTime) {
    using Step = WebProcessLiveness::Step;
    WebProcessLiveness stalled;
    ASSERT_EQ(stalled.tick(0, 0, 30), Step::Probe);
    stalled.probeSent(0);
    // The process answered at once, but the view's loop stalled for 10 s before it saw that.
    EXPECT_EQ(stalled.tick(10, 10, 30), Step::Wait);
    EXPECT_TRUE(stalled.probeAnswered(10.01)) << "a late answer: the next probe goes at once";
    stalled.probeSent(10.01);
    EXPECT_FALSE(stalled.probeAnswered(10.02));
    EXPECT_EQ(stalled.tick(10.25, 10.25, 30), Step::Probe) << "counted a second, far from the bound";

    WebProcessLiveness liveness;
    ASSERT_EQ(liveness.tick(0, 0, 30), Step::Probe);
    liveness.probeSent(0);
    for (double now = 0.25; now <= 3.5; now += 0.25) ASSERT_EQ(liveness.tick(now, now, 30), Step::Wait) << now;
    liveness.reset();
    EXPECT_FALSE(liveness.probeUnderWay());
    EXPECT_FALSE(liveness.probeAnswered(3.6)) << "the answer to a probe sent before the reset";
    ASSERT_EQ(liveness.tick(3.75, 3.75, 30), Step::Probe);
    liveness.probeSent(3.75);
    for (double now = 4; now < 7.7; now += 0.25) EXPECT_EQ(liveness.tick(now, now, 30), Step::Wait) << now;
    EXPECT_EQ(liveness.tick(7.75, 7.75, 30), Step::End) << "4 s unanswered since the reset";
}

} // namespace
