/*
 * Slides a controller's view onto the container when presenting and back off it when dismissing,
 * moving a snapshot of the draggable view along with it where the frames allow. animateTransition
 * stacks the views, gets a context of start and end frames, and animates between them. A
 * presentation saves in members where the controller's view started and where the snapshot ended,
 * and the dismissal runs back to and from those, so one object has to serve both, presentation
 * first.
 */
#include "sdk/render/DVAViewControllerFullScreenSwipeAnimation.h"

using platform::Rect;

std::shared_ptr<DVAAnimationContext>
DVAViewControllerFullScreenSwipeAnimation::animationContextForTopToBottomAnimationPresentationWithTransitionContext(
    const platform::TransitionContextPtr& context) {
    return presentationContext(context, true);
}

std::shared_ptr<DVAAnimationContext>
DVAViewControllerFullScreenSwipeAnimation::animationContextForBottomToTopAnimationPresentationWithTransitionContext(
    const platform::TransitionContextPtr& context) {
    return presentationContext(context, false);
}

// With a container 800 high and the draggable view at y 300, height 250: top to bottom, the
// controller's view goes from -500 to 0 and the snapshot from 300 to 800, both 500 down; bottom to
// top, they go from 550 to 0 and from 300 to -250, both 550 up. Equal distances keep the two edges
// touching.
std::shared_ptr<DVAAnimationContext> DVAViewControllerFullScreenSwipeAnimation::presentationContext(
    const platform::TransitionContextPtr& transition, bool topToBottom) {
    auto result = std::make_shared<DVAAnimationContext>();
    result->animatedViewController = transition->viewControllerForKey(platform::kTransitionContextToViewControllerKey);
    const auto& container = transition->containerView();
    const Rect c = container->bounds();
    const double H = c.height();
    double y0 = 0;
    if (draggableView_) {
        const Rect d = draggableView_->convertRectToView(draggableView_->bounds(), container.get());
        result->draggableViewSnapshot = draggableView_->snapshotViewAfterScreenUpdates(true);
        result->draggableViewStartFrame = d;
        // Just below the container (top to bottom) or just above it.
        result->draggableViewEndFrame = {d.origin.x, topToBottom ? H : -d.height(), d.width(), d.height()};
        draggableViewEndFrameAfterAnimation_ = result->draggableViewEndFrame;
        draggableViewShownOnPresentation_ = true;
        // The presented view starts against the ad's far edge.
        y0 = topToBottom ? d.origin.y - H : d.origin.y + d.height();
    }
    // The check runs after the frames are filled in, and a failure replaces the y0 worked out
    // above. With startY_ 400 and H 800, the view starts at -400 (top to bottom) or 400.
    if (!draggableView_ || removeDraggableViewAnimationIfInvalidForAnimationContext(*result)) {
        // The presented view's edge starts at the finger.
        y0 = topToBottom ? startY_ - H : startY_;
        draggableViewShownOnPresentation_ = false;
    }
    result->animatedViewStartFrame = {c.origin.x, y0, c.width(), c.height()};
    animatedViewFrameBeforeAnimation_ = result->animatedViewStartFrame;
    result->animatedViewEndFrame = c;
    return result;
}

std::shared_ptr<DVAAnimationContext> DVAViewControllerFullScreenSwipeAnimation::animationContextForRestoringAnimationToSavedState(
    const platform::TransitionContextPtr& transition) {
    auto result = std::make_shared<DVAAnimationContext>();
    result->animatedViewController =
        transition->viewControllerForKey(platform::kTransitionContextFromViewControllerKey);
    // The end frame is measured afresh, so the snapshot returns to where the draggable view is
    // now, not where it was at presentation.
    if (draggableView_ && draggableViewShownOnPresentation_) {
        result->draggableViewEndFrame =
            draggableView_->convertRectToView(draggableView_->bounds(), transition->containerView().get());
        result->draggableViewStartFrame = draggableViewEndFrameAfterAnimation_;
        result->draggableViewSnapshot = draggableView_->snapshotViewAfterScreenUpdates(true);
    }
    // If the view's size changed since the presentation, the saved start frame no longer matches
    // and the snapshot is dropped; the controller's view still slides.
    removeDraggableViewAnimationIfInvalidForAnimationContext(*result);
    if (result->animatedViewController) result->animatedViewStartFrame = result->animatedViewController->view()->frame();
    result->animatedViewEndFrame = animatedViewFrameBeforeAnimation_;
    return result;
}

// Returns true when there is nothing usable to animate, after clearing the snapshot and its
// frames, the saved one included. Sizes must match exactly: a 300 by 250 view scaled to half
// converts to 150 by 125 and is rejected.
bool DVAViewControllerFullScreenSwipeAnimation::removeDraggableViewAnimationIfInvalidForAnimationContext(
    DVAAnimationContext& context) {
    const platform::Size size = draggableView_ ? draggableView_->bounds().size : platform::Size{};
    if (draggableView_ && context.draggableViewStartFrame.size == size && context.draggableViewEndFrame.size == size)
        return false;
    context.draggableViewSnapshot.reset();
    context.draggableViewStartFrame = Rect::zero();
    context.draggableViewEndFrame = Rect::zero();
    draggableViewEndFrameAfterAnimation_ = Rect::zero();
    return true;
}

void DVAViewControllerFullScreenSwipeAnimation::animateTransition(const platform::TransitionContextPtr& transition) {
    auto from = transition->viewControllerForKey(platform::kTransitionContextFromViewControllerKey);
    auto to = transition->viewControllerForKey(platform::kTransitionContextToViewControllerKey);
    const auto& container = transition->containerView();
    if (!from || !to || !container) {
        // The transition must be completed even here, or the platform would keep waiting for it.
        transition->completeTransition(false);
        return;
    }
    // The moving controller's view goes above the other.
    if (presenting_) {
        container->addSubview(from->view());
        container->addSubview(to->view());
    } else {
        container->addSubview(to->view());
        container->addSubview(from->view());
    }
    const bool topToBottom = direction_ == kDVASwipeDirectionTopToBottom;
    std::shared_ptr<DVAAnimationContext> context;
    // Direction matters only for presenting; a dismissal takes its path from the saved frames.
    if (!presenting_) context = animationContextForRestoringAnimationToSavedState(transition);
    else if (topToBottom) context = animationContextForTopToBottomAnimationPresentationWithTransitionContext(transition);
    else context = animationContextForBottomToTopAnimationPresentationWithTransitionContext(transition);
    if (context->draggableViewSnapshot) {
        context->draggableViewSnapshot->setFrame(context->draggableViewStartFrame);
        container->addSubview(context->draggableViewSnapshot);
    }
    auto animated = context->animatedViewController->view();
    animated->setFrame(context->animatedViewStartFrame);
    // Start frames are set before this block, so the platform animates from them to the end frames
    // set inside.
    platform::View::animateWithDuration(transitionDuration_, [context, animated] {
        if (context->draggableViewSnapshot) context->draggableViewSnapshot->setFrame(context->draggableViewEndFrame);
        animated->setFrame(context->animatedViewEndFrame);
    }, [transition](bool) { transition->completeTransition(!transition->transitionWasCancelled()); });
}
