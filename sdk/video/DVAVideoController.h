#pragma once
// DVAVideoController: the video controller a banner view or a native ad hands
// to the publisher. It forwards to an internal controller, which changes with
// each loaded ad: the ad view's own controller, or the controller of an inner
// banner view (a banner whose root view is itself a banner). When the
// internal controller's video ends, the publisher's delegate hears it on a
// later main-queue turn, with this controller; nested controllers thus tell
// every level's delegate with that level's controller.
//
// Main thread.
#include "platform/runtime/Object.h"
#include "sdk/video/DVAAdViewVideoController.h"
#include "sdk/video/DVAVideoControlling.h"

#include <memory>

class DVAVideoController;

class DVAVideoControllerDelegate {
public:
    virtual ~DVAVideoControllerDelegate() = default;
    // Optional: answers false when not implemented.
    virtual bool videoControllerDidEndVideoPlayback(const std::shared_ptr<DVAVideoController>& controller) {
        return false;
    }
};

class DVAVideoController : public platform::Object,
                           public DVAVideoControlling,
                           public DVAAdViewVideoControllerDelegate,
                           public DVAVideoControllerDelegate {
public:
    static std::shared_ptr<DVAVideoController> create() {
        return std::shared_ptr<DVAVideoController>(new DVAVideoController());
    }

    const DVAVideoControllingPtr& internalVideoController() const { return internalVideoController_; }
    // Detaches the old internal controller (its end of playback no longer
    // reaches this one) and attaches the new one.
    void setInternalVideoController(const DVAVideoControllingPtr& controller);

    // DVAVideoControlling: the internal controller's answers (false, 0 and
    // false without one; setStartMuted then does nothing).
    bool hasVideoContent() const override;
    double aspectRatio() const override;
    bool startMuted() const override;
    void setStartMuted(bool startMuted) override;

    // End-of-playback relays.
    void adViewVideoControllerDidEndVideoPlayback(const std::shared_ptr<DVAAdViewVideoController>& controller) override;
    bool videoControllerDidEndVideoPlayback(const std::shared_ptr<DVAVideoController>& controller) override;

    std::shared_ptr<DVAVideoControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVAVideoControllerDelegate>& delegate) { delegate_ = delegate; }

    std::string className() const override { return "DVAVideoController"; }

private:
    DVAVideoController() = default;

    // Sets the internal controller's delegate when it is one of ours.
    void setInternalVideoControllerDelegate(const std::shared_ptr<DVAVideoController>& delegate);

    std::weak_ptr<DVAVideoControllerDelegate> delegate_;
    DVAVideoControllingPtr internalVideoController_;
};
