/*
 * Ties a vertical pan to the progress of a presentation. When a controller is presented, this
 * object hands out the swipe animation and then itself as the interaction controller, so the pan
 * handler's updates move that same transition. While the finger moves, its position becomes a
 * fraction; when the pan ends, the direction of release decides between finishing and cancelling,
 * and the delegate is told.
 */
#include "sdk/render/DVAPercentDrivenUserInteractionAnimationController.h"

#include "platform/ui/Screen.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<DVAPercentDrivenUserInteractionAnimationController>
DVAPercentDrivenUserInteractionAnimationController::createWithAnimation(
    const std::shared_ptr<DVAViewControllerFullScreenSwipeAnimation>& animation) {
    return std::shared_ptr<DVAPercentDrivenUserInteractionAnimationController>(
        new DVAPercentDrivenUserInteractionAnimationController(animation));
}

// The base is initialised before the member, so it gets the pointer before the move empties it.
DVAPercentDrivenUserInteractionAnimationController::DVAPercentDrivenUserInteractionAnimationController(
    std::shared_ptr<DVAViewControllerFullScreenSwipeAnimation> animation)
    : platform::PercentDrivenInteractiveTransition(animation), transitionAnimation_(std::move(animation)) {}

std::shared_ptr<platform::ViewControllerAnimatedTransitioning>
DVAPercentDrivenUserInteractionAnimationController::animationControllerForPresentedControllerPresentingControllerSourceController(
    const platform::ViewControllerPtr&, const platform::ViewControllerPtr&, const platform::ViewControllerPtr&) {
    // One animation object serves both presentation and dismissal, so it is told which one is
    // coming before it is handed out.
    if (transitionAnimation_) transitionAnimation_->willAnimatePresentation();
    return transitionAnimation_;
}

std::shared_ptr<platform::ViewControllerAnimatedTransitioning>
DVAPercentDrivenUserInteractionAnimationController::animationControllerForDismissedController(
    const platform::ViewControllerPtr&) {
    if (transitionAnimation_) transitionAnimation_->willAnimateDismissal();
    return transitionAnimation_;
}

std::shared_ptr<platform::ViewControllerInteractiveTransitioning>
DVAPercentDrivenUserInteractionAnimationController::interactionControllerForPresentation(
    const std::shared_ptr<platform::ViewControllerAnimatedTransitioning>&) {
    return std::static_pointer_cast<DVAPercentDrivenUserInteractionAnimationController>(shared_from_this());
}

bool DVAPercentDrivenUserInteractionAnimationController::isAnimatingTopToBottom() const {
    if (!transitionAnimation_) return false;
    // A dismissal runs the swipe backwards: a bottom-to-top animation moves down while dismissing.
    // Without an animation the answer is false, which reads as bottom to top.
    return transitionAnimation_->isPresenting() ? transitionAnimation_->direction() == kDVASwipeDirectionTopToBottom
                                                : transitionAnimation_->direction() == kDVASwipeDirectionBottomToTop;
}

double DVAPercentDrivenUserInteractionAnimationController::fractionForY(double y, double startY, double screenHeight,
                                                                        bool topToBottom) {
    // On a screen 800 high, a downward pan from 200 to 500 has moved 300 of 600, giving 0.5; an
    // upward pan from 600 to 450 has moved 150 of 600, giving 0.25.
    const double moved = topToBottom ? y - startY : startY - y;
    const double way = topToBottom ? screenHeight - startY : startY;
    // A pan that starts on the far edge has no way to go: any move there is all of it.
    if (!(way > 0)) return moved > 0 ? 1.0 : 0.0;
    const double fraction = moved / way;
    // A finger behind its starting point gives a negative share, held at 0. NaN would pass through
    // the clamp, so it is caught first.
    return std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
}

void DVAPercentDrivenUserInteractionAnimationController::handlePanGesture(
    const std::shared_ptr<platform::PanGestureRecognizer>& recognizer) {
    if (!recognizer) return;
    auto self = std::static_pointer_cast<DVAPercentDrivenUserInteractionAnimationController>(shared_from_this());
    const auto state = recognizer->state();
    if (state == platform::GestureRecognizerState::Changed) {
        // Without a view the location is in window coordinates, so it does not shift with the
        // views being animated.
        const double y = recognizer->locationInView(nullptr).y;
        const double height = platform::Screen::mainScreen()->bounds().height();
        const bool topToBottom = transitionAnimation_ && transitionAnimation_->direction() == kDVASwipeDirectionTopToBottom;
        updateInteractiveTransition(fractionForY(y, transitionAnimation_ ? transitionAnimation_->startY() : 0, height,
                                                 topToBottom));
        return;
    }
    // Stays false unless the pan ended normally, so a pan the system cancels also cancels the
    // presentation.
    bool finish = false;
    if (state == platform::GestureRecognizerState::Ended) {
        const double velocity = recognizer->velocityInView(nullptr).y;
        // Screen y grows downwards, so a positive velocity is a downward release. Only the
        // velocity counts, not the distance: a finger that rests at 0.9 and lifts with velocity 0
        // cancels.
        finish = isAnimatingTopToBottom() ? velocity > 0 : velocity < 0;
    }
    if (finish) {
        // The transition is settled before the delegate hears of it, here and in the cancel
        // branch; a delegate that is gone is skipped.
        finishInteractiveTransition();
        if (auto d = delegate()) d->animationControllerDidFinishAnimationTransition(self);
    } else {
        cancelInteractiveTransition();
        if (auto d = delegate()) d->animationControllerDidCancelAnimationTransition(self);
    }
}
