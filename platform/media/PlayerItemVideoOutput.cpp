#include "platform/media/PlayerItemVideoOutput.h"

namespace platform {

namespace {
// Frames kept for callers that pull late; older ones are dropped.
constexpr std::size_t kMaximumQueuedFrames = 4;

bool isDue(const PixelBufferPtr& frame, const MediaTime& itemTime) {
    if (!itemTime.isValid()) return false;
    const auto& pts = frame->presentationTime();
    return !pts.isValid() || pts.seconds() <= itemTime.seconds();
}
} // namespace

MediaTime PlayerItemVideoOutput::itemTimeForHostTime(double hostTime) const {
    std::function<MediaTime(double)> clock;
    {
        std::lock_guard lock(mutex_);
        clock = itemClock_;
    }
    // Asked outside the lock: the item's clock queries the pipeline, which
    // takes its elements' locks, while a streaming thread that holds them
    // pushes a frame here (and waits for this lock).
    return clock ? clock(hostTime) : MediaTime::invalid();
}

bool PlayerItemVideoOutput::hasNewPixelBufferForItemTime(const MediaTime& itemTime) const {
    std::lock_guard lock(mutex_);
    return !frames_.empty() && isDue(frames_.front(), itemTime);
}

PixelBufferPtr PlayerItemVideoOutput::copyPixelBufferForItemTime(const MediaTime& itemTime, MediaTime* displayTime) {
    std::lock_guard lock(mutex_);
    PixelBufferPtr latest;
    while (!frames_.empty() && isDue(frames_.front(), itemTime)) {
        latest = frames_.front();
        frames_.pop_front();
    }
    if (latest && displayTime) *displayTime = latest->presentationTime();
    return latest;
}

void PlayerItemVideoOutput::pushFrame(PixelBufferPtr frame) {
    if (!frame) return;
    std::lock_guard lock(mutex_);
    if (!itemClock_) return;  // taken off its item (a frame decoded just before may still arrive)
    frames_.push_back(std::move(frame));
    while (frames_.size() > kMaximumQueuedFrames) frames_.pop_front();
}

void PlayerItemVideoOutput::flush() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

void PlayerItemVideoOutput::setItemClock(std::function<MediaTime(double)> clock) {
    std::lock_guard lock(mutex_);
    itemClock_ = std::move(clock);
    if (!itemClock_) frames_.clear();
}

} // namespace platform
