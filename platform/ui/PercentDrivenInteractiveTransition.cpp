/*
 * Runs an animator's animation up front and keeps the completion blocks it produced until the
 * gesture ends. Start stores the context, update passes progress on to it, and finish or cancel
 * tells the context the outcome before releasing the blocks. Once released, the context is gone
 * and further finish or cancel calls do nothing.
 */
#include "platform/ui/PercentDrivenInteractiveTransition.h"

#include "platform/ui/View.h"

namespace platform {

void PercentDrivenInteractiveTransition::startInteractiveTransition(const TransitionContextPtr& context) {
    context_ = context;
    percent_ = 0;
    heldCompletions_.clear();
    if (!animator_ || !context) return;
    // Collecting has to be on before the animator runs, and the blocks are taken before it is
    // turned off again.
    View::collectAnimationCompletions(true);
    animator_->animateTransition(context);
    heldCompletions_ = View::takeCollectedAnimationCompletions();
    View::collectAnimationCompletions(false);
}

void PercentDrivenInteractiveTransition::updateInteractiveTransition(double percentComplete) {
    percent_ = percentComplete;
    if (context_) context_->updateInteractiveTransition(percentComplete);
}

double PercentDrivenInteractiveTransition::duration() const {
    return animator_ && context_ ? animator_->transitionDuration(context_) : 0;
}

void PercentDrivenInteractiveTransition::finishInteractiveTransition() {
    if (!context_) return;
    context_->finishInteractiveTransition();
    release();
}

void PercentDrivenInteractiveTransition::cancelInteractiveTransition() {
    if (!context_) return;
    context_->cancelInteractiveTransition();
    release();
}

void PercentDrivenInteractiveTransition::release() {
    // Moving the blocks to a local empties the member before any of them is scheduled.
    auto completions = std::move(heldCompletions_);
    heldCompletions_.clear();
    // The blocks get true after a cancel too; the context, told beforehand, carries the real
    // outcome.
    for (auto& completion : completions) runOnMainAfter(Seconds::zero(), [completion] { completion(true); });
    context_.reset();
}

} // namespace platform
