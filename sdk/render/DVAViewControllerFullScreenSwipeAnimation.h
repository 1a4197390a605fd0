#pragma once
// DVAViewControllerFullScreenSwipeAnimation: the animator of the swipe to a
// full-screen controller. Presenting, the controller's view comes in from
// the finger (or from the ad's edge when the ad is draggable, in which case
// a snapshot of the ad moves out of the way at the same time); dismissing
// replays the saved presentation backwards. Direction 1 is top to bottom,
// anything else bottom to top. The presentation's saved frames carry over to
// the following dismissal, so one animator serves a slot's swipes.
//
// Threads: main thread only.
#include "platform/ui/TransitionContext.h"
#include "sdk/render/DVAAnimationContext.h"

#include <cstdint>
#include <memory>

inline constexpr std::int32_t kDVASwipeDirectionTopToBottom = 1;
inline constexpr std::int32_t kDVASwipeDirectionBottomToTop = 2;

class DVAViewControllerFullScreenSwipeAnimation : public platform::Object,
                                                   public platform::ViewControllerAnimatedTransitioning {
public:
    static std::shared_ptr<DVAViewControllerFullScreenSwipeAnimation> create() {
        return std::shared_ptr<DVAViewControllerFullScreenSwipeAnimation>(
            new DVAViewControllerFullScreenSwipeAnimation());
    }
    std::string className() const override { return "DVAViewControllerFullScreenSwipeAnimation"; }

    std::int32_t direction() const { return direction_; }
    void setDirection(std::int32_t direction) { direction_ = direction; }
    double startY() const { return startY_; }
    void setStartY(double y) { startY_ = y; }
    const platform::ViewPtr& draggableView() const { return draggableView_; }
    void setDraggableView(platform::ViewPtr view) { draggableView_ = std::move(view); }
    double transitionDuration() const { return transitionDuration_; }
    void setTransitionDuration(double seconds) { transitionDuration_ = seconds; }
    bool isPresenting() const { return presenting_; }
    bool draggableViewShownOnPresentation() const { return draggableViewShownOnPresentation_; }
    platform::Rect draggableViewEndFrameAfterAnimation() const { return draggableViewEndFrameAfterAnimation_; }
    platform::Rect animatedViewFrameBeforeAnimation() const { return animatedViewFrameBeforeAnimation_; }

    void willAnimatePresentation() { presenting_ = true; }
    void willAnimateDismissal() { presenting_ = false; }

    double transitionDuration(const platform::TransitionContextPtr&) override { return transitionDuration_; }
    void animateTransition(const platform::TransitionContextPtr& context) override;

    std::shared_ptr<DVAAnimationContext> animationContextForTopToBottomAnimationPresentationWithTransitionContext(
        const platform::TransitionContextPtr& context);
    std::shared_ptr<DVAAnimationContext> animationContextForBottomToTopAnimationPresentationWithTransitionContext(
        const platform::TransitionContextPtr& context);
    // Both dismissals replay the saved presentation.
    std::shared_ptr<DVAAnimationContext> animationContextForRestoringAnimationToSavedState(
        const platform::TransitionContextPtr& context);
    // The ad moves only when both of its frames keep the draggable view's
    // size; otherwise its snapshot and frames are cleared and the answer is true.
    bool removeDraggableViewAnimationIfInvalidForAnimationContext(DVAAnimationContext& context);

private:
    DVAViewControllerFullScreenSwipeAnimation() = default;

    std::shared_ptr<DVAAnimationContext> presentationContext(const platform::TransitionContextPtr& context,
                                                             bool topToBottom);

    std::int32_t direction_ = 0;
    double startY_ = 0;
    platform::ViewPtr draggableView_;
    double transitionDuration_ = 0;
    bool presenting_ = false;
    bool draggableViewShownOnPresentation_ = false;
    platform::Rect draggableViewEndFrameAfterAnimation_;
    platform::Rect animatedViewFrameBeforeAnimation_;
};
