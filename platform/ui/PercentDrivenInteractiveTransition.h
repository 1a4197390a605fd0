#pragma once
// PercentDrivenInteractiveTransition: an interaction controller that lets the
// animator lay out its animation at once and holds the animations'
// completion blocks until the user finishes or cancels; then they run (on
// the main queue's next turn) and the animator completes the transition,
// asking the context whether it was cancelled. Property changes made by the
// animations are not rolled back on cancel.
#include "platform/ui/TransitionContext.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {

class PercentDrivenInteractiveTransition : public Object, public ViewControllerInteractiveTransitioning {
public:
    explicit PercentDrivenInteractiveTransition(std::shared_ptr<ViewControllerAnimatedTransitioning> animator = nullptr)
        : animator_(std::move(animator)) {}

    void setAnimator(std::shared_ptr<ViewControllerAnimatedTransitioning> animator) { animator_ = std::move(animator); }
    void startInteractiveTransition(const TransitionContextPtr& context) override;
    void updateInteractiveTransition(double percentComplete);
    void finishInteractiveTransition();
    void cancelInteractiveTransition();
    double percentComplete() const { return percent_; }
    double duration() const;
    const TransitionContextPtr& context() const { return context_; }

private:
    void release();
    std::shared_ptr<ViewControllerAnimatedTransitioning> animator_;
    TransitionContextPtr context_;
    std::vector<std::function<void(bool)>> heldCompletions_;
    double percent_ = 0;
};

} // namespace platform
