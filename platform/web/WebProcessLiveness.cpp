#include "platform/web/WebProcessLiveness.h"

#include <algorithm>

namespace platform {

namespace {
// What one look at a waiting probe may add: the late probe's wait so far and
// two ticks. More would be a stall of the caller's own loop, not the page's.
constexpr double kLongestCount = WebProcessLiveness::kLateAnswer.count() + 2 * WebProcessLiveness::kTickInterval.count();
// Readings kept: a window's at the faster ticks, and no more whatever their rate.
constexpr std::size_t kMaxReadings =
    static_cast<std::size_t>(WebProcessLiveness::kWindow / WebProcessLiveness::kAlertTickInterval) + 8;
} // namespace

void WebProcessLiveness::countWait(double now) {
    if (!underWay_ || now - sentAt_ < kLateAnswer.count()) return;
    const double from = countedUntil_ >= 0 ? countedUntil_ : sentAt_;
    if (now > from) pending_ += std::min(now - from, kLongestCount);
    countedUntil_ = std::max(from, now);
}

void WebProcessLiveness::probeSent(double now) {
    underWay_ = true;
    sentAt_ = now;
    countedUntil_ = -1;
    lastSentAt_ = now;
    early_ = !early_;
}

bool WebProcessLiveness::probeAnswered(double now) {
    if (!underWay_) return false;
    countWait(now);
    underWay_ = false;
    if (now - sentAt_ < kSlowAnswer.count()) return false;
    // The process was in a task: the next probe goes now, to meet the next task at its start.
    alertUntil_ = now + kWindow.count();
    return true;
}

WebProcessLiveness::Step WebProcessLiveness::tick(double now, double cpuSeconds, double graceSeconds) {
    countWait(now);
    if (!window_.empty() && now < window_.back().at) window_.clear();  // a clock set back: start over
    window_.push_back({now, pending_, cpuSeconds});
    pending_ = 0;
    while (window_.size() > kMaxReadings || (window_.size() > 1 && window_.front().at <= now - kWindow.count()))
        window_.pop_front();
    double unanswered = 0;
    for (const Reading& reading : window_) unanswered += reading.unanswered;
    if (underWay_ && now - sentAt_ >= graceSeconds) return Step::End;
    if (unanswered >= kUnansweredBound.count() && busy(unanswered)) return Step::End;
    if (underWay_) return Step::Wait;
    const double interval = kProbeInterval.count() + (early_ ? -1 : 1) * kProbeStagger.count();
    const bool due = lastSentAt_ < 0 || now - lastSentAt_ >= interval || now < alertUntil_;
    return due ? Step::Probe : Step::Wait;
}

bool WebProcessLiveness::busy(double unanswered) const {
    // The CPU over the window's readings; unknown at either end: not known to be idle.
    const double first = window_.front().cpuSeconds;
    const double last = window_.back().cpuSeconds;
    if (first < 0 || last < 0) return true;
    return last - first >= kBusyShare * unanswered;
}

} // namespace platform
