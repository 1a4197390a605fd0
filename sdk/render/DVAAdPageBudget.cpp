/*
 * Keeps a running account of what an ad page uses (messages, navigations, CPU time, downloads,
 * scripts left unrun) and stops the page at its first overrun. The admit methods, weighCPU and
 * lookAtUnrunScripts answer with a Verdict; an overrun passes through overBudget, which records
 * the reason and sets stopped_. Stop is thus answered once, and later calls get Drop until
 * startPage opens a new account. Rates are kept in Allowance buckets, while CPU time is summed
 * from process samples and the app's own charges and then weighed over a sliding window. Callers
 * pass the time in, in seconds.
 */
#include "sdk/render/DVAAdPageBudget.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <iterator>

namespace {
// Readings kept for the CPU window, whatever the rate they come at.
constexpr std::size_t kMaxCPUReadings = 256;

// Pointers to members let admitActivity and refillAll treat each kind of activity alike, reading
// its limits from whatever DVAAdPageLimits is in force.
struct ActivityLimits {
    double DVAAdPageLimits::*rate;
    double DVAAdPageLimits::*burst;
    const char* what;  // "… within 0.2 s"
};
constexpr ActivityLimits kActivityLimits[] = {
    {&DVAAdPageLimits::navigationsPerSecond, &DVAAdPageLimits::navigationBurst, "navigations (frames included)"},
    {&DVAAdPageLimits::MRAIDRequestsPerSecond, &DVAAdPageLimits::MRAIDRequestBurst, "MRAID resize or expand requests"},
    {&DVAAdPageLimits::subresourceRequestsPerSecond, &DVAAdPageLimits::subresourceRequestBurst, "sub-resource requests"},
};
// Rows are indexed by the DVAAdPageActivity value, so their order must follow the enum; this
// checks the row count, not the order.
static_assert(std::size(kActivityLimits) == static_cast<std::size_t>(DVAAdPageActivity::SubresourceRequest) + 1);

std::string formatted(const char* format, auto... values) {
    // A longer text is cut at 199 characters, so parts of varying length are better appended to
    // the result.
    char text[200];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}
} // namespace

// A bucket that refills at rate per second up to burst. The amount is charged even when refused,
// so left can go below zero. With burst 20 and rate 10, twenty takes of 1 at one moment leave 0
// and pass, the next leaves -1 and fails. A clock that goes back refills nothing and leaves last
// as it was, so no stretch of time is credited twice.
bool DVAAdPageBudget::Allowance::take(double amount, double rate, double burst, double now) {
    if (last >= 0 && now > last) left = std::min(burst, left + (now - last) * rate);
    if (now > last) last = now;
    if (taken == 0) first = now;
    ++taken;
    left -= amount;
    return left >= 0;
}

void DVAAdPageBudget::Allowance::reset(double burst) {
    left = burst;
    // A negative last marks a bucket not yet used: the first take refills nothing. With taken at 0
    // that take also sets first anew.
    last = -1;
    taken = 0;
}

DVAAdPageBudget::Verdict DVAAdPageBudget::overBudget(std::string reason) {
    stop(std::move(reason));
    return Verdict::Stop;
}

DVAAdPageBudget::Verdict DVAAdPageBudget::admit(std::size_t bytes, double now) {
    if (stopped_) return Verdict::Drop;
    // Counted before the checks, so the stop reason includes the message that broke the budget.
    sentBytes_ += bytes;
    // A message too long to take still costs what the page sent.
    const bool messagesLeft = messages_.take(1, limits_.messagesPerSecond, limits_.messageBurst, now);
    // Both buckets are charged before either result is looked at; a joined condition would skip
    // the bytes when messages run out.
    const bool bytesLeft = bytes_.take(static_cast<double>(bytes), limits_.bytesPerSecond, limits_.byteBurst, now);
    if (!messagesLeft || !bytesLeft)
        return overBudget(formatted("its page sent %llu messages (%llu bytes) in %.1f s, over its budget of %s",
                                    static_cast<unsigned long long>(messages_.taken),
                                    static_cast<unsigned long long>(sentBytes_), std::max(0.0, now - messages_.first),
                                    !messagesLeft ? "messages" : "bytes"));
    // Taken or not, the message has cost the app its handing over.
    chargeAppCPU(DVAAppWorkCost::kMessage + DVAAppWorkCost::kMessageMiB * static_cast<double>(bytes) / (1 << 20));
    // An oversized message or a full queue loses this message but does not stop the page. What is
    // taken stays pending until offered() gives it back.
    if (bytes > kDVAMaxZMSGURLLength || pendingMessages_ >= limits_.pendingMessages ||
        pendingBytes_ + bytes > limits_.pendingBytes) {
        ++dropped_;
        return Verdict::Drop;
    }
    ++pendingMessages_;
    pendingBytes_ += bytes;
    return Verdict::Take;
}

void DVAAdPageBudget::offered(std::size_t bytes) {
    // Clamped at zero, since these counts are unsigned and would otherwise wrap to a huge backlog
    // that blocks later messages.
    pendingMessages_ -= std::min<std::size_t>(pendingMessages_, 1);
    pendingBytes_ -= std::min(pendingBytes_, bytes);
}

DVAAdPageBudget::Verdict DVAAdPageBudget::admitActivity(DVAAdPageActivity activity, double now) {
    if (stopped_) return Verdict::Drop;
    const auto index = static_cast<std::size_t>(activity);
    const ActivityLimits& limits = kActivityLimits[index];
    Allowance& allowance = activities_[index];
    if (allowance.take(1, limits_.*limits.rate, limits_.*limits.burst, now)) return Verdict::Take;
    return overBudget(formatted("its page made %llu %s in %.1f s, over its budget of %g at once and %g a second",
                                static_cast<unsigned long long>(allowance.taken), limits.what,
                                std::max(0.0, now - allowance.first), limits_.*limits.burst, limits_.*limits.rate));
}

DVAAdPageBudget::Verdict DVAAdPageBudget::admitCPUSample(const DVAAdPageCPUSample& sample, double now) {
    if (stopped_) return Verdict::Drop;
    // Counters that fall below the last reading also mean a new process, even under the same
    // identifier; the differences below would otherwise be negative.
    const bool sameProcess = sample.process == process_ && sample.processCPUSeconds >= processSeconds_ &&
                             sample.networkCPUSeconds >= processNetworkSeconds_;
    if (!sameProcess) {
        // Another process (or the first reading): its count starts where the page came into it.
        process_ = sample.process;
        // Without a known starting count the current one is the base, so this first reading
        // charges no process time.
        processSeconds_ = sample.processCPUSecondsAtStart >= 0
                              ? std::min(sample.processCPUSecondsAtStart, sample.processCPUSeconds)
                              : sample.processCPUSeconds;
        processNetworkSeconds_ = sample.networkCPUSeconds;
        processCeilingEnds_ = sample.networkCeilingEnds;
    }
    // Views sharing the process split its time evenly. From 2.0 s at the start to 3.5 s now, with
    // two views, this page is charged 0.75 s.
    const double share = 1.0 / static_cast<double>(std::max<std::size_t>(1, sample.sharingViews));
    const double network = (sample.networkCPUSeconds - processNetworkSeconds_) * share;
    // Network time is part of the CPU total; networkCPUSeconds_ repeats it just to name its share
    // in a stop reason.
    CPUSeconds_ += (sample.processCPUSeconds - processSeconds_) * share + network;
    networkCPUSeconds_ += network;
    // Ceiling ends are charged whole, not divided among the sharing views.
    if (sample.networkCeilingEnds > processCeilingEnds_) networkCeilingEnds_ += sample.networkCeilingEnds - processCeilingEnds_;
    processSeconds_ = sample.processCPUSeconds;
    processNetworkSeconds_ = sample.networkCPUSeconds;
    processCeilingEnds_ = sample.networkCeilingEnds;
    if (networkCeilingEnds_ > limits_.networkCeilingEnds)
        return overBudget("its page filled the engine's network process past its memory ceiling, and that process "
                          "was ended");
    return weighCPU(now);
}

// Adds to the total without judging it; an overrun shows at the next weighCPU.
void DVAAdPageBudget::chargeAppCPU(double seconds) {
    if (stopped_ || seconds <= 0) return;
    CPUSeconds_ += seconds;
    appCPUSeconds_ += seconds;
}

DVAAdPageBudget::Verdict DVAAdPageBudget::weighCPU(double now) {
    if (stopped_) return Verdict::Drop;
    if (!readings_.empty() && now < readings_.back().at) readings_.clear();  // a clock set back: start over
    // Readings hold running totals, so the use within the window is the difference between two of
    // them.
    readings_.push_back({now, CPUSeconds_});
    // The newest reading at or before the window's start is where the window counts from;
    // while the page is younger than the window, from nothing.
    const double windowStart = now - limits_.CPUWindowSeconds;
    // The second reading is tested so that one at or before the window's start stays in front.
    // With a 10 s window at time 25, readings at 12, 14 and 18 lose the one at 12 and count from
    // the one at 14.
    while (readings_.size() > kMaxCPUReadings || (readings_.size() >= 2 && readings_[1].at <= windowStart))
        readings_.pop_front();
    const double base = readings_.front().at <= windowStart ? readings_.front().seconds : 0;
    // The app's share, when it has one, is named: the page's own process alone may be well within.
    const std::string appShare =
        appCPUSeconds_ > 0 ? formatted(" (the app's for its requests and messages: %.1f s in all)", appCPUSeconds_) : "";
    if (CPUSeconds_ - base > limits_.CPUSecondsPerWindow)
        return overBudget(formatted("its page used %.1f s of CPU within %g s%s, over its budget of %g s",
                                    CPUSeconds_ - base, limits_.CPUWindowSeconds, appShare.c_str(),
                                    limits_.CPUSecondsPerWindow) +
                          networkShare());
    if (CPUSeconds_ > limits_.CPUSecondsInAll)
        return overBudget(formatted("its page used %.1f s of CPU in all%s, over its budget of %g s", CPUSeconds_,
                                    appShare.c_str(), limits_.CPUSecondsInAll) +
                          networkShare());
    return Verdict::Take;
}

std::string DVAAdPageBudget::networkShare() const {
    // Named where it weighs: a page that drives the network process is told apart from one that loops.
    if (networkCPUSeconds_ < 0.05) return {};
    return formatted(" (%.1f s of it, in all, the engine's network process's work for it)", networkCPUSeconds_);
}

DVAAdPageBudget::Verdict DVAAdPageBudget::admitDownloadedBytes(std::uint64_t bytes) {
    if (stopped_) return Verdict::Drop;
    // Counting goes on after a tap, which lifts the limit but not the tally.
    downloaded_ += bytes;
    if (tapped_ || downloaded_ <= limits_.bytesBeforeTap) return Verdict::Take;
    return overBudget(formatted("its page downloaded %llu bytes before any tap, over its budget of %llu",
                                static_cast<unsigned long long>(downloaded_),
                                static_cast<unsigned long long>(limits_.bytesBeforeTap)));
}

DVAAdPageBudget::Verdict DVAAdPageBudget::admitScript(std::size_t bytes, ScriptTicket* ticket) {
    if (stopped_) return Verdict::Drop;
    // With nothing waiting, a script is taken whatever its size, so one larger than
    // unrunScriptBytes can still be sent alone.
    if (!unrun_.empty() && (unrun_.size() >= limits_.unrunScripts || unrunBytes_ + bytes > limits_.unrunScriptBytes))
        return overBudget(formatted("its page left %zu of the scripts sent to it (%zu bytes) unrun, more than can wait for it",
                                    unrun_.size(), unrunBytes_));
    *ticket = {page_, ++scriptsSent_};
    unrun_.emplace(ticket->number, bytes);
    unrunBytes_ += bytes;
    return Verdict::Take;
}

void DVAAdPageBudget::scriptRan(const ScriptTicket& ticket) {
    if (ticket.page != page_) return;
    const auto found = unrun_.find(ticket.number);
    // A second report of the same script ends here, so its bytes are not subtracted twice.
    if (found == unrun_.end()) return;
    unrunBytes_ -= found->second;
    unrun_.erase(found);
}

DVAAdPageBudget::Verdict DVAAdPageBudget::lookAtUnrunScripts(double interval) {
    if (stopped_) return Verdict::Drop;
    // Zero stands for nothing waiting, as tickets are numbered by incrementing first. Numbers
    // rise, so the first entry is the oldest as long as unrun_ is ordered by number.
    const std::uint64_t oldest = unrun_.empty() ? 0 : unrun_.begin()->first;
    if (oldest != oldestUnrun_) {
        oldestUnrun_ = oldest;
        // The wait counts from the look that first finds this script oldest. With a 10 s limit and
        // looks 5 s apart, the third look stops the page.
        oldestWaited_ = 0;
        return Verdict::Take;
    }
    if (oldest == 0) return Verdict::Take;
    oldestWaited_ += interval;
    if (oldestWaited_ < limits_.unrunScriptSeconds) return Verdict::Take;
    return overBudget(formatted("its page left a script sent to it unrun for %.0f s (%zu waiting)", oldestWaited_,
                                unrun_.size()));
}

DVAAdPageBudget::Verdict DVAAdPageBudget::admitUncountedDownload() {
    if (stopped_) return Verdict::Drop;
    // The largest value means no download limit; under a smaller one a body that cannot be
    // measured stops an untapped page.
    if (tapped_ || limits_.bytesBeforeTap == std::numeric_limits<std::uint64_t>::max()) return Verdict::Take;
    return overBudget(formatted("its page loaded a body of unknown length (which nothing counts) before any tap, over "
                                "its budget of %llu",
                                static_cast<unsigned long long>(limits_.bytesBeforeTap)));
}

void DVAAdPageBudget::stop(std::string reason) {
    // The first reason stands; a later stop neither replaces it nor adds to stops_.
    if (stopped_) return;
    stopped_ = true;
    ++stops_;
    stopReason_ = std::move(reason);
}

// Pending message counts stay, since messages already taken are still to be given back through
// offered(). The last process readings stay too, so a page in the same process is charged from the
// last sample on.
void DVAAdPageBudget::startPage() {
    refillAll(limits_);
    stopped_ = false;
    stopReason_.clear();
    sentBytes_ = 0;
    dropped_ = 0;
    CPUSeconds_ = 0;
    networkCPUSeconds_ = 0;
    networkCeilingEnds_ = 0;
    appCPUSeconds_ = 0;
    readings_.clear();
    downloaded_ = 0;
    tapped_ = false;
    // Makes tickets still out for the old page stale, so a late scriptRan cannot touch the new
    // account.
    ++page_;
    unrun_.clear();
    unrunBytes_ = 0;
    oldestUnrun_ = 0;
    oldestWaited_ = 0;
}

// Refills the buckets under the new limits but keeps the CPU and download totals, and a stopped
// page stays stopped.
void DVAAdPageBudget::setLimits(const DVAAdPageLimits& limits) {
    limits_ = limits;
    refillAll(limits_);
}

void DVAAdPageBudget::refillAll(const DVAAdPageLimits& limits) {
    messages_.reset(limits.messageBurst);
    bytes_.reset(limits.byteBurst);
    for (std::size_t i = 0; i < std::size(kActivityLimits); ++i) activities_[i].reset(limits.*kActivityLimits[i].burst);
}
