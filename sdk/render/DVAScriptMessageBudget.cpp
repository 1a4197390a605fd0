/*
 * Decides for each script message whether to take it, drop it or stop the page. admit refills the
 * two allowances by the time passed, charges the message, and only then looks at what is still
 * pending; each taken message must later be matched by one offered call with the same byte count.
 */
#include "sdk/render/DVAScriptMessageBudget.h"

#include <algorithm>
#include <cstdio>

DVAScriptMessageBudget::Verdict DVAScriptMessageBudget::admit(std::size_t bytes, double now) {
    if (stopped_) return Verdict::Drop;
    refill(now);
    if (sentMessages_ == 0) firstSent_ = now;
    ++sentMessages_;
    sentBytes_ += bytes;
    // A message too long to take still costs what the page sent.
    messages_ -= 1;
    bytes_ -= static_cast<double>(bytes);
    // With a burst of 500, the 500th message at one instant leaves 0 and passes; the 501st leaves
    // -1 and stops the page.
    if (messages_ < 0 || bytes_ < 0) {
        stopped_ = true;
        ++stops_;
        char text[160];
        std::snprintf(text, sizeof text, "%llu messages (%llu bytes) in %.1f s, over its budget of %s",
                      static_cast<unsigned long long>(sentMessages_), static_cast<unsigned long long>(sentBytes_),
                      std::max(0.0, now - firstSent_), messages_ < 0 ? "messages" : "bytes");
        stopReason_ = text;
        return Verdict::Stop;
    }
    if (bytes > kDVAMaxZMSGURLLength || pendingMessages_ >= limits_.pendingMessages ||
        pendingBytes_ + bytes > limits_.pendingBytes) {
        ++dropped_;
        return Verdict::Drop;
    }
    ++pendingMessages_;
    pendingBytes_ += bytes;
    return Verdict::Take;
}

void DVAScriptMessageBudget::stop(std::string reason) {
    if (stopped_) return;
    stopped_ = true;
    ++stops_;
    stopReason_ = std::move(reason);
}

void DVAScriptMessageBudget::offered(std::size_t bytes) {
    // Clamped, since the counters are unsigned and would wrap below zero.
    pendingMessages_ -= std::min<std::size_t>(pendingMessages_, 1);
    pendingBytes_ -= std::min(pendingBytes_, bytes);
}

void DVAScriptMessageBudget::startPage() {
    messages_ = limits_.messageBurst;
    bytes_ = limits_.byteBurst;
    last_ = -1;
    stopped_ = false;
    stopReason_.clear();
    sentMessages_ = 0;
    sentBytes_ = 0;
    dropped_ = 0;
}

void DVAScriptMessageBudget::setLimits(const DVAScriptMessageLimits& limits) {
    limits_ = limits;
    messages_ = limits_.messageBurst;
    bytes_ = limits_.byteBurst;
}

void DVAScriptMessageBudget::refill(double now) {
    if (last_ >= 0 && now > last_) {
        const double elapsed = now - last_;
        // At 100 a second, half a second adds 50 messages, capped at the burst.
        messages_ = std::min(limits_.messageBurst, messages_ + elapsed * limits_.messagesPerSecond);
        bytes_ = std::min(limits_.byteBurst, bytes_ + elapsed * limits_.bytesPerSecond);
    }
    if (now > last_) last_ = now;
}
