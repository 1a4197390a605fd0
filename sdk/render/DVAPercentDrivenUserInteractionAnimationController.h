#pragma once
// DVAPercentDrivenUserInteractionAnimationController: turns a vertical pan
// into an interactive presentation. It is the presented controller's
// transitioning delegate (presentations are interactive, dismissals plain
// animations, both with its swipe animation) and follows the pan: the
// fraction is the share of the way from the first touch to the screen's far
// edge (kept within 0 and 1); a release moving in the swipe's direction
// finishes, any other end cancels. Its delegate hears once per pan how it
// ended.
//
// Threads: main thread only.
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/PercentDrivenInteractiveTransition.h"
#include "sdk/render/DVAViewControllerFullScreenSwipeAnimation.h"

#include <memory>

class DVAPercentDrivenUserInteractionAnimationController;

class DVAPercentDrivenUserInteractionAnimationControllerDelegate {
public:
    virtual ~DVAPercentDrivenUserInteractionAnimationControllerDelegate() = default;
    virtual void animationControllerDidFinishAnimationTransition(
        const std::shared_ptr<DVAPercentDrivenUserInteractionAnimationController>& controller) = 0;
    virtual void animationControllerDidCancelAnimationTransition(
        const std::shared_ptr<DVAPercentDrivenUserInteractionAnimationController>& controller) = 0;
};

class DVAPercentDrivenUserInteractionAnimationController : public platform::PercentDrivenInteractiveTransition,
                                                           public platform::ViewControllerTransitioningDelegate {
public:
    static std::shared_ptr<DVAPercentDrivenUserInteractionAnimationController> createWithAnimation(
        const std::shared_ptr<DVAViewControllerFullScreenSwipeAnimation>& animation);
    std::string className() const override { return "DVAPercentDrivenUserInteractionAnimationController"; }

    const std::shared_ptr<DVAViewControllerFullScreenSwipeAnimation>& transitionAnimation() const {
        return transitionAnimation_;
    }
    std::shared_ptr<DVAPercentDrivenUserInteractionAnimationControllerDelegate> delegate() const {
        return delegate_.lock();
    }
    void setDelegate(const std::shared_ptr<DVAPercentDrivenUserInteractionAnimationControllerDelegate>& delegate) {
        delegate_ = delegate;
    }

    std::shared_ptr<platform::ViewControllerAnimatedTransitioning>
    animationControllerForPresentedControllerPresentingControllerSourceController(
        const platform::ViewControllerPtr& presented, const platform::ViewControllerPtr& presenting,
        const platform::ViewControllerPtr& source) override;
    std::shared_ptr<platform::ViewControllerAnimatedTransitioning> animationControllerForDismissedController(
        const platform::ViewControllerPtr& dismissed) override;
    std::shared_ptr<platform::ViewControllerInteractiveTransitioning> interactionControllerForPresentation(
        const std::shared_ptr<platform::ViewControllerAnimatedTransitioning>& animator) override;

    // Presenting: the direction is 1; dismissing: the direction is 2.
    bool isAnimatingTopToBottom() const;
    bool isAnimatingBottomToTop() const { return !isAnimatingTopToBottom(); }

    void handlePanGesture(const std::shared_ptr<platform::PanGestureRecognizer>& recognizer);
    // The fraction for a finger at `y`: the share of the way from `startY` to
    // the far edge of a screen `screenHeight` high, within 0 and 1.
    static double fractionForY(double y, double startY, double screenHeight, bool topToBottom);

private:
    explicit DVAPercentDrivenUserInteractionAnimationController(
        std::shared_ptr<DVAViewControllerFullScreenSwipeAnimation> animation);
    std::shared_ptr<DVAViewControllerFullScreenSwipeAnimation> transitionAnimation_;
    std::weak_ptr<DVAPercentDrivenUserInteractionAnimationControllerDelegate> delegate_;
};
