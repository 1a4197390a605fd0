#pragma once
// PlayerItemVideoOutput: hands out the decoded frames of the player item it
// is added to, pulled by the caller: ask whether a frame newer than the last
// one taken is due at an item time, then copy it. Frames come in the pixel
// format asked for at creation. Thread-safe: a render thread may pull while
// the main thread plays, seeks or swaps items. The item's clock is called
// without the output's lock held (it asks the media pipeline, whose
// streaming threads push frames here while holding their own locks).
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/runtime/Object.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class PlayerItemVideoOutput : public Object {
public:
    static std::shared_ptr<PlayerItemVideoOutput> create(PixelBuffer::Format format) {
        return std::make_shared<PlayerItemVideoOutput>(format);
    }
    explicit PlayerItemVideoOutput(PixelBuffer::Format format) : format_(format) {}

    PixelBuffer::Format pixelFormat() const { return format_; }

    // The item time that will be current at a monotonic host time (seconds
    // of the platform clock); invalid while the output is on no item.
    MediaTime itemTimeForHostTime(double hostTime) const;
    // A frame not yet taken is due at or before the item time.
    bool hasNewPixelBufferForItemTime(const MediaTime& itemTime) const;
    // The latest frame due at the item time, marked as taken; nullptr when
    // none is due. `displayTime` receives its presentation time.
    PixelBufferPtr copyPixelBufferForItemTime(const MediaTime& itemTime, MediaTime* displayTime = nullptr);

    std::string className() const override { return "AVPlayerItemVideoOutput"; }

    // The item's side: a decoded frame, and the item's clock.
    void pushFrame(PixelBufferPtr frame);
    void flush();
    void setItemClock(std::function<MediaTime(double hostTime)> clock);

private:
    const PixelBuffer::Format format_;
    mutable std::mutex mutex_;
    std::deque<PixelBufferPtr> frames_;  // oldest first, a few at most
    std::function<MediaTime(double)> itemClock_;
};

} // namespace platform
