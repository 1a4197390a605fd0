/*
 * Takes a controller through loading its view, appearing and disappearing, and presenting or being
 * presented modally. Appearance is a four-state machine: the begin half moves it to Appearing or
 * Disappearing, the end half settles it, and a callback goes out only when the state changes.
 * Presenting and dismissing share one path: flag the controllers, send the begin halves, hand over
 * to runTransition, and let its finish block commit or roll back and send the end halves.
 * Meanwhile the flags and a suppression counter keep view moves from sending the same callbacks
 * again.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

// The process's first responder; main thread only, like every controller.
std::weak_ptr<ViewController>& firstResponder() {
    // Never deleted, so it stays usable during static destruction at exit. The pointer is weak:
    // holding the place does not keep a controller alive.
    static auto* responder = new std::weak_ptr<ViewController>();
    return *responder;
}

// While positive, views moving in and out of windows do not drive appearance:
// presentation sends the callbacks itself, in the platform's order.
int suppressViewMoves = 0;
struct SuppressViewMoves {
    SuppressViewMoves() { ++suppressViewMoves; }
    ~SuppressViewMoves() { --suppressViewMoves; }
};

void warn(const char* what, const ViewController& a, const ViewController& b) {
    std::fprintf(stderr, "Warning: Attempt to %s %s on %s %s\n", what, b.description().c_str(),
                 a.description().c_str(), "was refused.");
}
} // namespace

ViewController::~ViewController() = default;

ViewPtr ViewController::view() {
    if (!view_) {
        // An override of loadView must call setView before it asks for view(), because view_ is
        // still null and the load would start again.
        loadView();
        if (!view_) setView(View::create(Screen::mainScreen()->bounds()));
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(const ViewPtr& view) {
    // The old view's back link is cleared only if it still names this controller; another one may
    // have taken the view since.
    if (view_ && view_->viewController_.lock().get() == this) view_->viewController_.reset();
    view_ = view;
    if (view_) view_->viewController_ = self();
}

void ViewController::loadView() {
    auto view = View::create(Screen::mainScreen()->bounds());
    view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setView(view);
}

// ---- Appearance

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    // Kept for endAppearanceTransition, which passes it to the did callbacks.
    lastAnimated_ = animated;
    // A transition can turn round halfway: from Appeared, begin(false), begin(true) and end send
    // viewWillDisappear, viewWillAppear and viewDidAppear, with no viewDidDisappear. The state
    // changes before the callback, so a repeated begin from inside it does nothing.
    if (appearing && (appearance_ == AppearanceState::Disappeared || appearance_ == AppearanceState::Disappearing)) {
        appearance_ = AppearanceState::Appearing;
        viewWillAppear(animated);
    } else if (!appearing && (appearance_ == AppearanceState::Appeared || appearance_ == AppearanceState::Appearing)) {
        appearance_ = AppearanceState::Disappearing;
        viewWillDisappear(animated);
    }
}

void ViewController::endAppearanceTransition() {
    if (appearance_ == AppearanceState::Appearing) {
        appearance_ = AppearanceState::Appeared;
        viewDidAppear(lastAnimated_);
    } else if (appearance_ == AppearanceState::Disappearing) {
        appearance_ = AppearanceState::Disappeared;
        viewDidDisappear(lastAnimated_);
    }
}

void ViewController::beginAppearanceTransitionFromViewMove(bool appearing) {
    if (suppressViewMoves == 0 && !transitioning_ && !beingPresented_ && !beingDismissed_)
        beginAppearanceTransition(appearing, false);
}

void ViewController::endAppearanceTransitionFromViewMove() {
    // Must test the same condition as the begin half, or a controller could be left in Appearing
    // or Disappearing.
    if (suppressViewMoves == 0 && !transitioning_ && !beingPresented_ && !beingDismissed_) endAppearanceTransition();
}

void ViewController::forwardBegin(ViewController& controller, bool appearing, bool animated) {
    controller.beginAppearanceTransition(appearing, animated);
    for (const auto& child : controller.children_) forwardBegin(*child, appearing, animated);
}

void ViewController::forwardEnd(ViewController& controller) {
    controller.endAppearanceTransition();
    for (const auto& child : controller.children_) forwardEnd(*child);
}

// ---- Presentation

bool ViewController::coversPresenter() const {
    // With the remaining styles the presenter's view stays in the tree and the presenter stays
    // Appeared, so the transition sends it no callbacks.
    switch (presentationStyle_) {
    case ModalPresentationStyle::FullScreen:
    case ModalPresentationStyle::PageSheet:
    case ModalPresentationStyle::FormSheet:
    case ModalPresentationStyle::CurrentContext:
        return true;
    default:
        return false;
    }
}

void ViewController::afterTransition(bool animated, std::function<void()> block) {
    runOnMainAfter(animated ? kTransitionDuration : Seconds::zero(), std::move(block));
}

void ViewController::runTransition(const std::shared_ptr<ViewControllerAnimatedTransitioning>& animator,
                                   const std::shared_ptr<ViewControllerInteractiveTransitioning>& interaction,
                                   const ViewPtr& container, const ViewControllerPtr& from, const ViewControllerPtr& to,
                                   bool animated, std::function<void(bool)> finish) {
    // Without an animator the transition is just a delay and always completes; finish(false) can
    // come only through the context given to a custom animator or interaction.
    if (!animator) {
        afterTransition(animated, [finish = std::move(finish)] { finish(true); });
        return;
    }
    auto context = std::make_shared<TransitionContext>(container, from, to, animated, interaction != nullptr,
                                                       std::move(finish));
    if (interaction) {
        interaction->startInteractiveTransition(context);
    } else {
        animator->animateTransition(context);
    }
}

void ViewController::hidePresenterView() {
    if (!view_) return;
    SuppressViewMoves suppress;
    // Remember where the view lived before any transition moved it.
    if (!hiddenViewSuperview_.lock()) {
        if (auto parent = view_->superview()) {
            const auto& list = parent->subviews();
            // With subviews [A, view, B] this stores 1, the index at which restorePresenterView
            // puts the view back.
            hiddenViewIndex_ = static_cast<std::size_t>(std::find(list.begin(), list.end(), view_) - list.begin());
            hiddenViewSuperview_ = parent;
        }
    }
    view_->removeFromSuperview();
}

void ViewController::restorePresenterView() {
    auto parent = hiddenViewSuperview_.lock();
    hiddenViewSuperview_.reset();
    // A view already back in place is left alone, which lets dismissal call this both before and
    // after the transition.
    if (!parent || !view_ || view_->superview() == parent) return;
    SuppressViewMoves suppress;
    parent->insertSubviewAtIndex(view_, hiddenViewIndex_);
}

void ViewController::presentViewControllerAnimatedCompletion(const ViewControllerPtr& controller, bool animated,
                                                              std::function<void()> completion) {
    if (!controller || controller.get() == this) return;
    // The presentation context is the outermost parent.
    ViewControllerPtr presenter = self();
    while (auto parent = presenter->parentViewController()) presenter = parent;
    if (presenter->presented_ || presenter->transitioning_ || controller->presentingViewController() ||
        controller->parentViewController()) {
        warn("present", *presenter, *controller);
        return;
    }
    // Reads view_ directly, because view() would load the view only to find it in no window.
    auto presenterView = presenter->isViewLoaded() ? presenter->view_ : nullptr;
    auto window = presenterView ? presenterView->window() : nullptr;
    if (!window) {
        warn("present (view not in the window hierarchy)", *presenter, *controller);
        return;
    }
    // The presenter owns the presented controller; the link back is weak, so the two do not keep
    // each other alive.
    presenter->presented_ = controller;
    controller->presenting_ = presenter;
    // Set before view() below, which may run loadView and viewDidLoad: a present call made from
    // there on the same presenter is refused.
    presenter->transitioning_ = true;
    controller->beingPresented_ = true;
    const bool covers = controller->coversPresenter();
    auto view = controller->view();
    std::shared_ptr<ViewControllerAnimatedTransitioning> animator;
    std::shared_ptr<ViewControllerInteractiveTransitioning> interaction;
    if (auto delegate = controller->transitioningDelegate(); delegate && animated) {
        // The delegate gets the outermost parent as the presenting controller and the one this was
        // called on as the source; for a child the two differ.
        animator = delegate->animationControllerForPresentedControllerPresentingControllerSourceController(
            controller, presenter, self());
        if (animator) interaction = delegate->interactionControllerForPresentation(animator);
    }
    ViewPtr container = window;
    if (animator) {
        // The animator places both views in a container above the window's content.
        container = View::create(window->bounds());
        container->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        controller->transitionContainer_ = container;
        if (auto parent = presenterView->superview()) {
            const auto& list = parent->subviews();
            presenter->hiddenViewIndex_ =
                static_cast<std::size_t>(std::find(list.begin(), list.end(), presenterView) - list.begin());
            presenter->hiddenViewSuperview_ = parent;
        }
        SuppressViewMoves suppress;
        window->addSubview(container);
    } else {
        view->setFrame(window->bounds());
        view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        SuppressViewMoves suppress;
        window->addSubview(view);
    }
    if (covers) forwardBegin(*presenter, false, animated);
    forwardBegin(*controller, true, animated);
    runTransition(animator, interaction, container, presenter, controller, animated,
                  [presenter, controller, covers, animated, completion = std::move(completion)](bool didComplete) {
        controller->beingPresented_ = false;
        presenter->transitioning_ = false;
        if (!didComplete) {
            // Cancelled: everything goes back as it was.
            {
                SuppressViewMoves suppress;
                if (controller->view_) controller->view_->removeFromSuperview();
                if (controller->transitionContainer_) controller->transitionContainer_->removeFromSuperview();
                controller->transitionContainer_.reset();
            }
            presenter->restorePresenterView();
            presenter->presented_.reset();
            controller->presenting_.reset();
            // The controller goes from Appearing through Disappearing to Disappeared, and a
            // covered presenter from Disappearing back to Appeared. The completion is not called.
            forwardBegin(*controller, false, animated);
            if (covers) forwardBegin(*presenter, true, animated);
            forwardEnd(*controller);
            if (covers) forwardEnd(*presenter);
            return;
        }
        // Left until now so that the presenter's view can still be seen during the transition.
        if (covers) presenter->hidePresenterView();
        forwardEnd(*controller);
        if (covers) forwardEnd(*presenter);
        if (completion) completion();
    });
}

void ViewController::dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion) {
    // Say A presents B and B presents C. Called on A this dismisses B and C; on B it dismisses
    // only C, since a controller's own presentation comes first; on C it goes to B and again
    // dismisses C.
    ViewControllerPtr target = presented_ ? self() : presentingViewController();
    if (!target || !target->presented_) return;
    if (target->transitioning_) {
        warn("dismiss during a transition", *target, *target->presented_);
        return;
    }
    std::vector<ViewControllerPtr> chain;
    // Runs from the controller nearest the target to the topmost, [B, C] for A. These strong
    // pointers keep them alive after the links are cut.
    for (auto c = target->presented_; c; c = c->presented_) chain.push_back(c);
    const auto& dismissed = chain.front();
    const bool covers = dismissed->coversPresenter();
    std::shared_ptr<ViewControllerAnimatedTransitioning> animator;
    std::shared_ptr<ViewControllerInteractiveTransitioning> interaction;
    if (auto delegate = dismissed->transitioningDelegate(); delegate && animated) {
        animator = delegate->animationControllerForDismissedController(dismissed);
        if (animator) interaction = delegate->interactionControllerForDismissal(animator);
    }
    target->transitioning_ = true;
    for (const auto& c : chain) c->beingDismissed_ = true;
    // Topmost first. A controller covered by the next one is already Disappeared and gets no
    // second callback.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) forwardBegin(**it, false, animated);
    // Without an animator the presenter's view goes back before viewWillAppear is sent; with one,
    // placing it during the transition is the animator's part.
    if (covers && !animator) target->restorePresenterView();
    if (covers) forwardBegin(*target, true, animated);
    ViewPtr container = dismissed->transitionContainer_;
    if (!container && target->view_) container = target->view_->window();
    runTransition(animator, interaction, container, dismissed, target, animated,
                  [target, chain, covers, animated, completion = std::move(completion)](bool didComplete) {
        target->transitioning_ = false;
        if (!didComplete) {
            for (const auto& c : chain) c->beingDismissed_ = false;
            if (covers) forwardBegin(*target, false, animated);
            for (const auto& c : chain) forwardBegin(*c, true, animated);
            if (covers) forwardEnd(*target);
            for (const auto& c : chain) forwardEnd(*c);
            return;
        }
        {
            SuppressViewMoves suppress;
            for (const auto& c : chain) {
                if (c->view_) c->view_->removeFromSuperview();
                if (c->transitionContainer_) c->transitionContainer_->removeFromSuperview();
                c->transitionContainer_.reset();
            }
        }
        if (covers) target->restorePresenterView();
        // Cutting the links before the callbacks lets a viewDidDisappear or the completion present
        // again from the target.
        for (const auto& c : chain) {
            c->presenting_.reset();
            c->presented_.reset();
            c->beingDismissed_ = false;
        }
        target->presented_.reset();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) forwardEnd(**it);
        if (covers) forwardEnd(*target);
        if (completion) completion();
    });
}

// ---- Children

void ViewController::addChildViewController(const ViewControllerPtr& child) {
    if (!child || child.get() == this) return;
    if (child->parentViewController().get() == this) return;
    // Leaves the former parent first, so a controller is in one children_ list at a time.
    child->removeFromParentViewController();
    // parent_ is not set yet, so parentViewController() is still null inside this callback.
    child->willMoveToParentViewController(self());
    children_.push_back(child);
    child->parent_ = self();
}

void ViewController::removeFromParentViewController() {
    auto parent = parentViewController();
    if (!parent) return;
    // The parent's list may hold the last strong reference; without this one, erasing it would
    // destroy the controller before parent_ is reset.
    auto keepAlive = self();
    auto& list = parent->children_;
    list.erase(std::remove(list.begin(), list.end(), keepAlive), list.end());
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

// ---- Associated objects

void ViewController::setAssociatedObject(const void* key, ObjectPtr value) {
    if (value) associatedObjects_[key] = std::move(value);
    else associatedObjects_.erase(key);
}

ObjectPtr ViewController::associatedObject(const void* key) const {
    // find, unlike operator[], adds no empty entry for an unknown key and works on a const map.
    auto it = associatedObjects_.find(key);
    return it == associatedObjects_.end() ? nullptr : it->second;
}

// ---- Orientation

unsigned ViewController::supportedInterfaceOrientations() const {
    return Device::currentDevice()->userInterfaceIdiom() == UserInterfaceIdiom::Pad
               ? InterfaceOrientationMaskAll
               : InterfaceOrientationMaskAllButUpsideDown;
}

InterfaceOrientation ViewController::preferredInterfaceOrientationForPresentation() const {
    return InterfaceOrientation::Portrait;
}

bool ViewController::becomeFirstResponder() {
    // A controller that took the place earlier and now declines keeps it, so the answer can still
    // be true.
    if (!canBecomeFirstResponder()) return isFirstResponder();
    firstResponder() = std::static_pointer_cast<ViewController>(shared_from_this());
    return true;
}

bool ViewController::isFirstResponder() const { return firstResponder().lock().get() == this; }

} // namespace platform
