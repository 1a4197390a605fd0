#pragma once
// PlaybackControl: what a media player answers about its audio and rate, and
// the two calls that start and pause it. The media player adopts it; the SDK's
// audio-video manager keeps players by this interface. Main thread.
#include "platform/runtime/Object.h"

namespace platform {

class PlaybackControl : public Object {
public:
    // 0 to 1.
    virtual float volume() const = 0;
    virtual bool isMuted() const = 0;
    // 0 while paused; 1 at normal speed.
    virtual float rate() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
};

} // namespace platform
