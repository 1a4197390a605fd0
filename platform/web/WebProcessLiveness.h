#pragma once
// WebProcessLiveness: the rule that tells, from the probes sent to a web
// process and their answers, when a process of a view's own is to be ended
// for not answering (WebViewCore's liveness watch drives it: a tick of the
// main loop every kTickInterval, a probe a script evaluation in our own
// world, which the process answers between its page's tasks).
//
// What counts is the time the process leaves a probe unanswered: a probe
// still unanswered after kLateAnswer counts, its whole wait, and so does
// each further moment it waits. Probes go once a second (kProbeInterval)
// while the answers come at once, every other one a quarter of a second
// early and the others as late (kProbeStagger), so that no period of a
// page's tasks keeps them in step, each landing at its task's end: of two
// probes in a row one meets a task of a second or more with time to wait.
// An answer that took kSlowAnswer or more (the process was in a task) has
// the next probe sent at once, so that the next task is measured from its
// start; for a window (kWindow) after it the watch looks every
// kAlertTickInterval instead of every kTickInterval, and sends a probe at
// each look while none is under way (a probe answered between two tasks,
// in a gap of milliseconds, is followed by one that meets the next task
// near its start). A process whose unanswered time
// within the last kWindow reaches kUnansweredBound is ended, provided it
// spent at least kBusyShare of that time on the CPU itself: a process that
// answers nothing while it hardly runs is starved by a busy machine (or
// stopped), not busy, and is ended only once one probe has waited the hang
// check's grace. So a page that loops, or runs tasks of kMinimumTask or more
// one after the other (gaps of a few milliseconds between them change
// nothing), is ended within kEndBound of its first such task while its
// process gets a quarter of a core; tasks shorter than kLateAnswer never
// count (their CPU is the CPU budget's), and a single task of a few seconds
// (a heavy start) is let be. A page that answers at once costs a probe a
// second.
//
// Times are seconds of a monotonic clock, given by the caller; the ticks'
// own times, not their number, are what counts, each tick's share bounded
// (a stall of the caller's own loop is not the page's). Not thread-safe:
// one thread (the main thread, in WebViewCore).
#include "platform/dispatch/Seconds.h"

#include <cstddef>
#include <deque>

namespace platform {

class WebProcessLiveness {
public:
    static constexpr Seconds kTickInterval{0.25};
    static constexpr Seconds kAlertTickInterval{0.05};
    static constexpr Seconds kProbeInterval{1.0};
    static constexpr Seconds kProbeStagger{0.25};
    static constexpr Seconds kSlowAnswer{0.1};
    static constexpr Seconds kLateAnswer{0.5};
    static constexpr Seconds kWindow{6.0};
    static constexpr Seconds kUnansweredBound{4.0};
    static constexpr double kBusyShare = 0.25;
    // What the rule promises (see above; WebViewCore's tests hold it to this).
    static constexpr Seconds kMinimumTask{1.0};
    static constexpr Seconds kEndBound{8.0};

    enum class Step {
        Wait,   // nothing to do until the next tick
        Probe,  // send a probe now (then probeSent)
        End,    // end the process: it does not answer, and is busy
    };

    // A tick at `now`: the process has spent `cpuSeconds` on the CPU so far
    // (negative: unknown, taken as busy); a probe unanswered for
    // `graceSeconds` ends it whatever its CPU.
    Step tick(double now, double cpuSeconds, double graceSeconds);
    void probeSent(double now);
    // The probe under way was answered at `now`: whether the next goes at once.
    bool probeAnswered(double now);
    bool probeUnderWay() const { return underWay_; }
    // When the next tick is due, from `now`.
    Seconds nextTickIn(double now) const { return now < alertUntil_ ? kAlertTickInterval : kTickInterval; }
    // Starts over: nothing counted, no probe under way (an answer to one
    // sent before is none of this watch's). A script dialog on screen holds
    // the page; a new process starts afresh.
    void reset() { *this = WebProcessLiveness(); }

private:
    // Adds what the probe under way has waited, once it is late, up to `now`.
    void countWait(double now);
    bool busy(double unanswered) const;

    bool underWay_ = false;
    double sentAt_ = 0;
    double countedUntil_ = -1;  // the probe's wait is counted up to here (negative: none of it yet)
    double lastSentAt_ = -1;    // negative: none sent yet
    bool early_ = true;         // the next probe is the early one of its pair
    double alertUntil_ = -1;    // probes go each tick until then
    double pending_ = 0;        // unanswered seconds counted since the last tick
    struct Reading {
        double at;
        double unanswered;  // seconds counted since the reading before
        double cpuSeconds;
    };
    std::deque<Reading> window_;  // within kWindow, oldest first
};

} // namespace platform
