#pragma once
// Custom view-controller transitions: a presented controller's transitioning
// delegate may supply an animator (and an interaction controller) for its
// presentation and dismissal. The system then makes a container view above
// the window's content and a TransitionContext, and the animator moves the
// views; the transition ends when the animator calls completeTransition.
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class ViewController;
class TransitionContext;
using TransitionContextPtr = std::shared_ptr<TransitionContext>;

inline constexpr const char* kTransitionContextFromViewControllerKey = "UITransitionContextFromViewControllerKey";
inline constexpr const char* kTransitionContextToViewControllerKey = "UITransitionContextToViewControllerKey";

// The animator of a transition.
class ViewControllerAnimatedTransitioning {
public:
    virtual ~ViewControllerAnimatedTransitioning() = default;
    virtual double transitionDuration(const TransitionContextPtr& context) = 0;
    virtual void animateTransition(const TransitionContextPtr& context) = 0;
};

// Drives a transition from user input.
class ViewControllerInteractiveTransitioning {
public:
    virtual ~ViewControllerInteractiveTransitioning() = default;
    virtual void startInteractiveTransition(const TransitionContextPtr& context) = 0;
};

// Optional methods answer nullptr when not implemented (the standard transition runs).
class ViewControllerTransitioningDelegate {
public:
    virtual ~ViewControllerTransitioningDelegate() = default;
    virtual std::shared_ptr<ViewControllerAnimatedTransitioning>
    animationControllerForPresentedControllerPresentingControllerSourceController(
        const std::shared_ptr<ViewController>& presented, const std::shared_ptr<ViewController>& presenting,
        const std::shared_ptr<ViewController>& source) {
        return nullptr;
    }
    virtual std::shared_ptr<ViewControllerAnimatedTransitioning> animationControllerForDismissedController(
        const std::shared_ptr<ViewController>& dismissed) {
        return nullptr;
    }
    virtual std::shared_ptr<ViewControllerInteractiveTransitioning> interactionControllerForPresentation(
        const std::shared_ptr<ViewControllerAnimatedTransitioning>& animator) {
        return nullptr;
    }
    virtual std::shared_ptr<ViewControllerInteractiveTransitioning> interactionControllerForDismissal(
        const std::shared_ptr<ViewControllerAnimatedTransitioning>& animator) {
        return nullptr;
    }
};

class TransitionContext : public Object {
public:
    TransitionContext(ViewPtr container, std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to,
                      bool animated, bool interactive, std::function<void(bool didComplete)> onComplete);

    const ViewPtr& containerView() const { return container_; }
    // The controllers under kTransitionContextFromViewControllerKey / ...ToViewControllerKey; nullptr otherwise.
    std::shared_ptr<ViewController> viewControllerForKey(const std::string& key) const;
    // Where a controller's view starts and ends (the container's bounds for
    // the controller that appears at the end, zero for the one that leaves).
    Rect initialFrameForViewController(const std::shared_ptr<ViewController>& controller) const;
    Rect finalFrameForViewController(const std::shared_ptr<ViewController>& controller) const;
    bool isAnimated() const { return animated_; }
    bool isInteractive() const { return interactive_; }
    bool transitionWasCancelled() const { return cancelled_; }
    double percentComplete() const { return percent_; }

    // Interactive progress, reported by the interaction controller.
    void updateInteractiveTransition(double percentComplete) { percent_ = percentComplete; }
    void finishInteractiveTransition() { interactive_ = false; }
    void cancelInteractiveTransition() {
        cancelled_ = true;
        interactive_ = false;
    }
    // Ends the transition (only the first call counts).
    void completeTransition(bool didComplete);
    bool isCompleted() const { return completed_; }

private:
    ViewPtr container_;
    std::shared_ptr<ViewController> from_;
    std::shared_ptr<ViewController> to_;
    bool animated_;
    bool interactive_;
    bool cancelled_ = false;
    bool completed_ = false;
    double percent_ = 0;
    std::function<void(bool)> onComplete_;
};

} // namespace platform
