#include "platform/ui/ViewController.h"

#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {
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
        loadView();
        if (!view_) setView(View::create(Screen::mainScreen()->bounds()));
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(const ViewPtr& view) {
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
    lastAnimated_ = animated;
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
    runOnMainAfter(animated ? kTransitionDuration : 0.0, std::move(block));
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
    auto presenterView = presenter->isViewLoaded() ? presenter->view_ : nullptr;
    auto window = presenterView ? presenterView->window() : nullptr;
    if (!window) {
        warn("present (view not in the window hierarchy)", *presenter, *controller);
        return;
    }
    presenter->presented_ = controller;
    controller->presenting_ = presenter;
    presenter->transitioning_ = true;
    controller->beingPresented_ = true;
    auto view = controller->view();
    view->setFrame(window->bounds());
    view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    {
        SuppressViewMoves suppress;
        window->addSubview(view);
    }
    const bool covers = controller->coversPresenter();
    if (covers) forwardBegin(*presenter, false, animated);
    forwardBegin(*controller, true, animated);
    afterTransition(animated, [presenter, controller, covers, completion = std::move(completion)] {
        if (covers && presenter->view_) {
            SuppressViewMoves suppress;
            auto v = presenter->view_;
            if (auto parent = v->superview()) {
                const auto& list = parent->subviews();
                presenter->hiddenViewIndex_ =
                    std::find(list.begin(), list.end(), v) - list.begin();
                presenter->hiddenViewSuperview_ = parent;
                v->removeFromSuperview();
            }
        }
        controller->beingPresented_ = false;
        presenter->transitioning_ = false;
        forwardEnd(*controller);
        if (covers) forwardEnd(*presenter);
        if (completion) completion();
    });
}

void ViewController::dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion) {
    ViewControllerPtr target = presented_ ? self() : presentingViewController();
    if (!target || !target->presented_) return;
    if (target->transitioning_) {
        warn("dismiss during a transition", *target, *target->presented_);
        return;
    }
    std::vector<ViewControllerPtr> chain;
    for (auto c = target->presented_; c; c = c->presented_) chain.push_back(c);
    const bool covers = chain.front()->coversPresenter();
    target->transitioning_ = true;
    for (const auto& c : chain) c->beingDismissed_ = true;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) forwardBegin(**it, false, animated);
    if (covers) {
        if (auto parent = target->hiddenViewSuperview_.lock(); parent && target->view_) {
            SuppressViewMoves suppress;
            parent->insertSubviewAtIndex(target->view_, target->hiddenViewIndex_);
        }
        target->hiddenViewSuperview_.reset();
    }
    if (covers) forwardBegin(*target, true, animated);
    afterTransition(animated, [target, chain, covers, completion = std::move(completion)] {
        {
            SuppressViewMoves suppress;
            for (const auto& c : chain) {
                if (c->view_) c->view_->removeFromSuperview();
            }
        }
        for (const auto& c : chain) {
            c->presenting_.reset();
            c->presented_.reset();
            c->beingDismissed_ = false;
        }
        target->presented_.reset();
        target->transitioning_ = false;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) forwardEnd(**it);
        if (covers) forwardEnd(*target);
        if (completion) completion();
    });
}

// ---- Children

void ViewController::addChildViewController(const ViewControllerPtr& child) {
    if (!child || child.get() == this) return;
    if (child->parentViewController().get() == this) return;
    child->removeFromParentViewController();
    child->willMoveToParentViewController(self());
    children_.push_back(child);
    child->parent_ = self();
}

void ViewController::removeFromParentViewController() {
    auto parent = parentViewController();
    if (!parent) return;
    auto keepAlive = self();
    auto& list = parent->children_;
    list.erase(std::remove(list.begin(), list.end(), keepAlive), list.end());
    parent_.reset();
    didMoveToParentViewController(nullptr);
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

} // namespace platform
