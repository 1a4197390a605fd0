/*
 * Answers an animator's questions about one transition and reports its end once. The two frame
 * queries rest on shared pointer identity: the leaving controller starts at the container's
 * bounds, the arriving one ends there, and other cases, a null controller or container included,
 * give a zero rect.
 */
#include "platform/ui/TransitionContext.h"

#include "platform/ui/ViewController.h"

namespace platform {

TransitionContext::TransitionContext(ViewPtr container, std::shared_ptr<ViewController> from,
                                     std::shared_ptr<ViewController> to, bool animated, bool interactive,
                                     std::function<void(bool)> onComplete)
    : container_(std::move(container)), from_(std::move(from)), to_(std::move(to)), animated_(animated),
      interactive_(interactive), onComplete_(std::move(onComplete)) {}

std::shared_ptr<ViewController> TransitionContext::viewControllerForKey(const std::string& key) const {
    if (key == kTransitionContextFromViewControllerKey) return from_;
    if (key == kTransitionContextToViewControllerKey) return to_;
    return nullptr;
}

Rect TransitionContext::initialFrameForViewController(const std::shared_ptr<ViewController>& controller) const {
    return controller && controller == from_ && container_ ? container_->bounds() : Rect::zero();
}

Rect TransitionContext::finalFrameForViewController(const std::shared_ptr<ViewController>& controller) const {
    return controller && controller == to_ && container_ ? container_->bounds() : Rect::zero();
}

void TransitionContext::completeTransition(bool didComplete) {
    if (completed_) return;
    // Set before the callback runs, so a nested completeTransition returns at once. keepAlive
    // covers a callback that drops the last outside reference, and moving onComplete_ out frees
    // its captures when this call ends.
    completed_ = true;
    auto keepAlive = shared_from_this();
    auto done = std::move(onComplete_);
    if (done) done(didComplete);
}

} // namespace platform
