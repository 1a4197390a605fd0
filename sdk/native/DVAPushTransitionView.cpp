/*
 * Cycles through a list of views inside a clipping container, driven by delayed blocks on the main
 * run loop rather than a repeating timer. Each step schedules its successor before showing the
 * next view. Setters raise a shared generation number before scheduling, and a block runs its step
 * only if the number it captured is still current.
 */
#include "sdk/native/DVAPushTransitionView.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/foundation/DVAViewAdditions.h"

DVAPushTransitionView::DVAPushTransitionView(const platform::Rect& frame) : View(frame) {}

std::shared_ptr<DVAPushTransitionView> DVAPushTransitionView::create(const platform::Rect& frame) {
    auto view = std::shared_ptr<DVAPushTransitionView>(new DVAPushTransitionView(frame));
    view->commonInit();
    return view;
}

void DVAPushTransitionView::commonInit() {
    presentationDuration_ = kDVAPushTransitionDefaultPresentationDuration;
    animationDuration_ = kDVAPushTransitionDefaultAnimationDuration;
    setClipsToBounds(true);
    clippingView_ = platform::View::create({0, 0, frame().size.width, frame().size.height});
    clippingView_->setClipsToBounds(true);
    // Layout comes from the fill constraints below, which translated autoresizing constraints
    // could contradict.
    clippingView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    addSubview(clippingView_);
    dva_fillSuperview(clippingView_);
}

void DVAPushTransitionView::setViews(const std::vector<platform::ViewPtr>& views) {
    platform::assertIsMainThread();
    views_ = views;
    setCurrentView(views_.empty() ? nullptr : views_.front());
    // Raised before scheduling, so the new block captures the new number and blocks already
    // waiting no longer match. With fewer than two views nothing new is scheduled, which ends the
    // cycle.
    ++animationGroupIdentifier_;
    dispatchAnimation();
}

void DVAPushTransitionView::setAnimationDuration(double seconds) {
    animationDuration_ = seconds;
    ++animationGroupIdentifier_;
    dispatchAnimation();
}

void DVAPushTransitionView::setPresentationDuration(double seconds) {
    presentationDuration_ = seconds;
    ++animationGroupIdentifier_;
    dispatchAnimation();
}

void DVAPushTransitionView::setCurrentView(const platform::ViewPtr& view) {
    // Showing the same view again leaves it in place instead of removing and re-adding it.
    if (view == currentView_) return;
    if (currentView_) currentView_->removeFromSuperview();
    currentView_ = view;
    if (!view) return;
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    clippingView_->addSubview(view);
    dva_centerInSuperview(view);
}

void DVAPushTransitionView::dispatchAnimation() {
    if (views_.size() < 2) return;
    // Held weakly so that a waiting step does not keep the view alive.
    std::weak_ptr<DVAPushTransitionView> weakSelf = std::static_pointer_cast<DVAPushTransitionView>(self());
    const std::int64_t generation = animationGroupIdentifier_;
    // With the default times a step comes 4.0 + 1.0 = 5 seconds after it is scheduled.
    platform::runOnMainAfter(platform::Seconds(presentationDuration_ + animationDuration_), [weakSelf, generation] {
        auto view = weakSelf.lock();
        if (view && view->animationGroupIdentifier_ == generation) view->animate();
    });
}

void DVAPushTransitionView::animate() {
    // Also keeps the modulo below from dividing by zero.
    if (views_.empty()) return;
    dispatchAnimation();
    // With three views, index 2 goes to (2 + 1) % 3 = 0, back to the first.
    currentViewIndex_ = (currentViewIndex_ + 1) % views_.size();
    setCurrentView(views_[currentViewIndex_]);
    lastTransition_ = {"push", "fromTop", "easeInEaseOut", kDVAPushTransitionAnimationKey, animationDuration_};
    ++animationCount_;
}
