/*
 * Meters log lines with a token bucket: each call first refills the allowance for the time passed,
 * then spends one line or counts a drop. One mutex guards allowance, time and drop count.
 */
#include "sdk/foundation/DVAPageLogLimit.h"

#include "platform/dispatch/Clock.h"
#include "sdk/foundation/DVALogger.h"

#include <algorithm>

const std::shared_ptr<DVAPageLogLimit>& DVAPageLogLimit::shared() {
    // Never destroyed, as the logging queue: a thread that logs while the process exits still finds it.
    static auto* limit = new std::shared_ptr<DVAPageLogLimit>(std::make_shared<DVAPageLogLimit>());
    return *limit;
}

std::string DVAPageLogLimit::shortened(std::string_view text) {
    if (text.size() <= kDVAMaxLoggedPageTextLength) return std::string(text);
    // text[end] is the first byte cut off. If a three-byte character fills bytes 199 to 201, byte
    // 200 is a continuation byte, so end moves back to 199.
    std::size_t end = kDVAMaxLoggedPageTextLength;
    // Not inside a character of several bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "…";
}

void DVAPageLogLimit::log(std::string_view what, std::string_view pageText) {
    const double now = platform::Clock::current()->monotonic();
    std::lock_guard lock(mutex_);
    // Fractions add up even across dropped lines: from 0 left at one line a second, a call after
    // 0.5 s is dropped at 0.5, and one 0.5 s later passes.
    if (last_ >= 0) lines_ = std::min(burst_, lines_ + std::max(0.0, now - last_) * linesPerSecond_);
    last_ = now;
    if (lines_ < 1) {
        ++dropped_;
        return;
    }
    lines_ -= 1;
    flushDroppedCountLocked();
    DVALogWithLevel(kDVALogLevelPublic, "%@%@", what, shortened(pageText));
}

void DVAPageLogLimit::flushDroppedCount() {
    std::lock_guard lock(mutex_);
    flushDroppedCountLocked();
}

// The caller must hold mutex_.
void DVAPageLogLimit::flushDroppedCountLocked() {
    if (dropped_ == 0) return;
    DVALogWithLevel(kDVALogLevelPublic, "<Dovade> Log lines of a page dropped (more than %.0f at once or %.0f a second): %@.",
                    burst_, linesPerSecond_, std::to_string(dropped_));
    dropped_ = 0;
}

std::uint64_t DVAPageLogLimit::droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}
