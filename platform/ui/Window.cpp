/*
 * Hosts a root controller's view, turns showing and hiding into appearance callbacks, merges
 * layout requests and routes touches. A touch enters through touchDown, which finds the view under
 * it and gathers the recognizers along its ancestors into a session shared by the fingers that are
 * down. Events then pass through deliver, to the recognizers first and to the hit view after them.
 * The session ends once its last touch has ended or been cancelled. tap and swipe use the same
 * entry points.
 */
#include "platform/ui/Window.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

#include <algorithm>

namespace platform {

namespace {
double now() { return Clock::current()->monotonic(); }

// Every controller whose view is in the tree, parents before children.
void forEachController(View& root, const std::function<void(ViewController&)>& visit) {
    if (auto controller = root.viewController()) visit(*controller);
    // Copied, since a callback may change the subviews during the walk.
    const auto children = root.subviews();
    for (const auto& child : children) forEachController(*child, visit);
}
} // namespace

// Windows start hidden. The layer is set directly because Window::setHidden needs a shared_ptr to
// this window, and none exists during construction.
Window::Window(const Rect& frame) : View(frame) { layer()->setHidden(true); }

std::shared_ptr<Window> Window::create() { return std::make_shared<Window>(Screen::mainScreen()->bounds()); }
std::shared_ptr<Window> Window::create(const Rect& frame) { return std::make_shared<Window>(frame); }

void Window::setRootViewController(const std::shared_ptr<ViewController>& controller) {
    if (controller == rootViewController_) return;
    auto old = rootViewController_;
    rootViewController_ = controller;
    // isViewLoaded comes first so that view() does not load an old view only to remove it; a view
    // since moved elsewhere is left there.
    if (old && old->isViewLoaded() && old->view()->superview().get() == this) old->view()->removeFromSuperview();
    if (controller) {
        auto view = controller->view();
        view->setFrame(bounds());
        view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        if (view->superview().get() != this) addSubview(view);
    }
}

std::shared_ptr<ViewController> Window::topViewController() const {
    auto top = rootViewController_;
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
}

void Window::makeKeyAndVisible() {
    makeKeyWindow();
    setHidden(false);
}

void Window::makeKeyWindow() {
    Application::sharedApplication()->setKeyWindow(std::static_pointer_cast<Window>(self()));
}

bool Window::isKeyWindow() const { return Application::sharedApplication()->keyWindow().get() == this; }

void Window::setHidden(bool hidden) {
    if (hidden == isHidden()) return;
    auto me = std::static_pointer_cast<Window>(self());
    Application::sharedApplication()->windowVisibilityChanged(me, !hidden);
    // The begin halves go out before the visibility changes and the end halves after it, so the
    // will callbacks see the old state and the did callbacks the new one.
    forEachController(*this, [&](ViewController& c) { c.beginAppearanceTransitionFromViewMove(!hidden); });
    View::setHidden(hidden);
    forEachController(*this, [&](ViewController& c) { c.endAppearanceTransitionFromViewMove(); });
    if (!hidden) setNeedsLayout();
}

std::shared_ptr<Screen> Window::screen() const { return Screen::mainScreen(); }

void Window::scheduleLayoutPass() {
    if (layoutScheduled_) return;
    layoutScheduled_ = true;
    std::weak_ptr<Window> weak = std::static_pointer_cast<Window>(self());
    RunLoop::main().performBlock([weak] {
        if (auto w = weak.lock()) {
            // Cleared before the layout, so a request made during it queues another pass.
            w->layoutScheduled_ = false;
            w->layoutIfNeeded();
        }
    });
    RunLoop::main().wakeUp();
}

// ---- Touches

TouchPtr Window::touchDown(Point location) {
    auto me = std::static_pointer_cast<Window>(self());
    const Point local = convertPointFromView(location, this);
    auto hit = hitTest(local);
    auto touch = std::make_shared<Touch>(me, hit, location, now());
    if (!session_) session_ = std::make_shared<TouchSession>();
    session_->touches.push_back(touch);
    // Recognizers of the hit view and of every ancestor, innermost first.
    for (View* v = hit.get(); v; v = v->superview().get()) {
        for (const auto& recognizer : v->gestureRecognizers()) {
            auto& list = session_->recognizers;
            // A second finger on the same view finds the recognizer already listed; adding it
            // again would deliver each event to it twice.
            if (std::find(list.begin(), list.end(), recognizer) != list.end()) continue;
            if (!recognizer->acceptsTouch(*touch)) continue;
            list.push_back(recognizer);
            recognizer->setSession(session_);
        }
    }
    deliver(touch, TouchPhase::Began);
    return touch;
}

void Window::touchMove(const TouchPtr& touch, Point location) {
    if (!touch || touch->phase() == TouchPhase::Ended || touch->phase() == TouchPhase::Cancelled) return;
    touch->update(TouchPhase::Moved, location, now());
    deliver(touch, TouchPhase::Moved);
}

void Window::touchUp(const TouchPtr& touch, Point location) {
    if (!touch || touch->phase() == TouchPhase::Ended || touch->phase() == TouchPhase::Cancelled) return;
    touch->update(TouchPhase::Ended, location, now());
    deliver(touch, TouchPhase::Ended);
    finishSessionIfDone();
}

void Window::touchCancel(const TouchPtr& touch) {
    if (!touch || touch->phase() == TouchPhase::Ended || touch->phase() == TouchPhase::Cancelled) return;
    touch->update(TouchPhase::Cancelled, touch->locationInWindow(), now());
    deliver(touch, TouchPhase::Cancelled);
    finishSessionIfDone();
}

void Window::deliver(const TouchPtr& touch, TouchPhase phase) {
    // Holding the session here and copying its list below keeps the loop valid if a handler
    // changes or ends the session.
    auto session = session_;
    if (!session) return;
    const TouchList touches{touch};
    const auto recognizers = session->recognizers;
    for (const auto& r : recognizers) {
        const auto s = r->state();
        if (s == GestureRecognizerState::Failed || s == GestureRecognizerState::Cancelled) continue;
        // A recognizer that has ended still hears of fingers lifting or being cancelled, but not
        // of new ones or moves.
        if (s == GestureRecognizerState::Ended && phase != TouchPhase::Ended && phase != TouchPhase::Cancelled) continue;
        switch (phase) {
        case TouchPhase::Began: r->touchesBegan(touches); break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary: r->touchesMoved(touches); break;
        case TouchPhase::Ended: r->touchesEnded(touches); break;
        case TouchPhase::Cancelled: r->touchesCancelled(touches); break;
        }
    }
    // Checked after the recognizers, so a flag set while they handle this event already keeps it
    // from the view.
    if (session->viewTouchesCancelled) return;
    auto view = touch->view();
    if (!view) return;
    switch (phase) {
    case TouchPhase::Began: view->touchesBegan(touches); break;
    case TouchPhase::Moved:
    case TouchPhase::Stationary: view->touchesMoved(touches); break;
    case TouchPhase::Ended: view->touchesEnded(touches); break;
    case TouchPhase::Cancelled: view->touchesCancelled(touches); break;
    }
}

void Window::finishSessionIfDone() {
    if (!session_) return;
    for (const auto& t : session_->touches) {
        if (t->phase() != TouchPhase::Ended && t->phase() != TouchPhase::Cancelled) return;
    }
    // Detached first, so a touch started from a reset callback opens a new session.
    auto session = std::move(session_);
    session_.reset();
    for (const auto& r : session->recognizers) {
        r->setSession(nullptr);
        if (r->state() != GestureRecognizerState::Possible) r->reset();
    }
}

void Window::tap(Point location) {
    auto touch = touchDown(location);
    touchUp(touch, location);
}

void Window::swipe(Point from, Point to, int steps, double duration) {
    // Zero or negative steps become one, which avoids dividing by zero below.
    steps = std::max(1, steps);
    auto manual = std::dynamic_pointer_cast<ManualClock>(Clock::current());
    auto touch = touchDown(from);
    for (int i = 1; i <= steps; ++i) {
        // Time is moved only on a ManualClock: a duration of 0.2 in 4 steps advances it 0.05
        // before each move. On another clock the moves follow at once.
        if (manual && duration > 0) manual->advance(Seconds(duration / steps));
        const double f = double(i) / steps;
        // From x 0 to 100 in 4 steps the moves land on 25, 50, 75 and 100, so the touch is already
        // at the end when it lifts.
        touchMove(touch, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    touchUp(touch, to);
}

} // namespace platform
