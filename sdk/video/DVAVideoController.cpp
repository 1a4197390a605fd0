/*
 * Wraps an inner video controller and passes questions and the muted setting inwards, answering
 * false or 0 while there is none. The end of playback travels outwards: the inner controller calls
 * back, and this one tells its own delegate with itself as the sender. Nested controllers thus
 * hand the event on level by level.
 */
#include "sdk/video/DVAVideoController.h"

#include "platform/dispatch/DispatchQueue.h"

// Needs an owning shared_ptr, so it cannot be called from a constructor.
void DVAVideoController::setInternalVideoController(const DVAVideoControllingPtr& controller) {
    // Must come before the swap: afterwards the old controller is out of reach and would go on
    // reporting to this one.
    setInternalVideoControllerDelegate(nullptr);
    internalVideoController_ = controller;
    setInternalVideoControllerDelegate(std::static_pointer_cast<DVAVideoController>(shared_from_this()));
}

void DVAVideoController::setInternalVideoControllerDelegate(const std::shared_ptr<DVAVideoController>& delegate) {
    if (auto inner = std::dynamic_pointer_cast<DVAVideoController>(internalVideoController_)) {
        inner->setDelegate(delegate);
    } else if (auto adViewController = std::dynamic_pointer_cast<DVAAdViewVideoController>(internalVideoController_)) {
        adViewController->setDelegate(delegate);
    }
}

bool DVAVideoController::hasVideoContent() const {
    return internalVideoController_ && internalVideoController_->hasVideoContent();
}

double DVAVideoController::aspectRatio() const {
    return internalVideoController_ ? internalVideoController_->aspectRatio() : 0;
}

bool DVAVideoController::startMuted() const { return internalVideoController_ && internalVideoController_->startMuted(); }

void DVAVideoController::setStartMuted(bool startMuted) {
    if (internalVideoController_) internalVideoController_->setStartMuted(startMuted);
}

void DVAVideoController::adViewVideoControllerDidEndVideoPlayback(const std::shared_ptr<DVAAdViewVideoController>&) {
    videoControllerDidEndVideoPlayback(std::static_pointer_cast<DVAVideoController>(shared_from_this()));
}

bool DVAVideoController::videoControllerDidEndVideoPlayback(const std::shared_ptr<DVAVideoController>&) {
    if (!delegate()) return true;
    // The publisher's delegate hears of this level's controller, on a later turn.
    std::weak_ptr<DVAVideoController> weakSelf = std::static_pointer_cast<DVAVideoController>(shared_from_this());
    // The delegate is fetched again inside the block, since it may have changed or gone by then.
    platform::DispatchQueue::main()->async([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->videoControllerDidEndVideoPlayback(self);
    });
    return true;
}
