#pragma once
// DVAVideoControlling: what a publisher may ask of an ad's video, whoever
// plays it: the ad view's own controller (DVAAdViewVideoController) or a
// public controller that forwards to another one (DVAVideoController).
// Main thread.
#include <memory>

class DVAVideoControlling {
public:
    virtual ~DVAVideoControlling() = default;

    // Whether the ad now shown has reported a video.
    virtual bool hasVideoContent() const = 0;
    // Width divided by height; 0 while unknown.
    virtual double aspectRatio() const = 0;
    // Whether the video is to start without sound.
    virtual bool startMuted() const = 0;
    virtual void setStartMuted(bool startMuted) = 0;
};

using DVAVideoControllingPtr = std::shared_ptr<DVAVideoControlling>;
