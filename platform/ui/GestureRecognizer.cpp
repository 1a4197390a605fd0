/*
 * Turns the touches handed to a recognizer into tap, swipe and pan gestures. The subclass
 * overrides update the touch list through the base class, measure movement and time, and report
 * their decision through setState(). That method asks the delegate and the other recognizers in
 * the shared TouchSession before a gesture starts, fails the rivals, cancels the view's touches
 * and then runs the actions. Positions are kept in window coordinates and converted only when a
 * caller asks for a view's. After a gesture has finished or failed, reset() brings the recognizer
 * back to Possible.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/dispatch/Clock.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
double now() { return Clock::current()->monotonic(); }
double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
} // namespace

GestureRecognizer::GestureRecognizer(Action action) {
    if (action) addTarget(std::move(action));
}

void GestureRecognizer::addTarget(Action action, const void* owner) {
    // Empty functions are dropped here because calling one later in sendActions() would throw.
    if (action) targets_.push_back({std::move(action), owner});
}

// Passing null removes every action added without an owner, including the one given to the
// constructor.
void GestureRecognizer::removeTarget(const void* owner) {
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [owner](const Target& t) { return t.owner == owner; }),
                   targets_.end());
}

// Cancelling sends the actions, which already see the recognizer as disabled. One that is still
// Possible keeps that state, but mayBegin() will refuse it while it stays disabled.
void GestureRecognizer::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (!enabled && (state_ == GestureRecognizerState::Began || state_ == GestureRecognizerState::Changed)) {
        setState(GestureRecognizerState::Cancelled);
    }
}

bool GestureRecognizer::acceptsTouch(Touch& touch) {
    if (!enabled_) return false;
    if (auto d = delegate()) {
        // No answer from the delegate falls through to the default, which is to accept.
        if (auto answer = d->gestureRecognizerShouldReceiveTouch(*this, touch)) return *answer;
    }
    return true;
}

// One yes from either delegate is enough, and a no from the other does not overrule it. Without
// any yes the two exclude each other.
bool GestureRecognizer::allowsSimultaneous(GestureRecognizer& other) {
    if (auto d = delegate()) {
        if (auto answer = d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(*this, other)) {
            if (*answer) return true;
        }
    }
    if (auto d = other.delegate()) {
        if (auto answer = d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(other, *this)) {
            if (*answer) return true;
        }
    }
    return false;
}

bool GestureRecognizer::mayBegin() {
    if (!enabled_) return false;
    if (auto d = delegate()) {
        // Only an explicit false vetoes the start; no answer lets it go on to the rivals.
        if (auto answer = d->gestureRecognizerShouldBegin(*this); answer && !*answer) return false;
    }
    if (auto session = session_.lock()) {
        for (const auto& other : session->recognizers) {
            if (other.get() == this) continue;
            // An ended recognizer still blocks others while it holds touches. A tap, for example,
            // reaches Ended before its touches are released, so a rival handling the same lift
            // cannot start as well.
            const auto s = other->state();
            const bool active = s == GestureRecognizerState::Began || s == GestureRecognizerState::Changed ||
                                (s == GestureRecognizerState::Ended && other->numberOfTouches() > 0);
            if (active && !allowsSimultaneous(*other)) return false;
        }
    }
    return true;
}

void GestureRecognizer::setState(GestureRecognizerState state) {
    // Possible straight to Ended is how discrete gestures such as taps are recognized, so it
    // passes the same checks as Began. A refused start becomes Failed and sends no actions.
    const bool starting = state_ == GestureRecognizerState::Possible &&
                          (state == GestureRecognizerState::Began || state == GestureRecognizerState::Ended);
    if (starting && !mayBegin()) {
        state_ = GestureRecognizerState::Failed;
        return;
    }
    // An action may drop the last outside reference; this one keeps the object alive until the
    // method returns. The recognizer must therefore be owned by a shared_ptr.
    auto keepAlive = std::static_pointer_cast<GestureRecognizer>(shared_from_this());
    // Stored before anyone is notified, so views and actions that read state() see the new value.
    state_ = state;
    if (starting) {
        if (auto session = session_.lock()) {
            // Recognizers still deciding lose to the one that began.
            for (const auto& other : session->recognizers) {
                if (other.get() != this && other->state() == GestureRecognizerState::Possible &&
                    !allowsSimultaneous(*other)) {
                    // Set directly, since Failed sends no actions and needs no permission.
                    other->state_ = GestureRecognizerState::Failed;
                }
            }
            if (cancelsTouchesInView_ && !session->viewTouchesCancelled) {
                // The flag is set before the loop so that a second recognizer, allowed to run
                // alongside, does not cancel the same touches again.
                session->viewTouchesCancelled = true;
                for (const auto& touch : session->touches) {
                    // Touches go out one at a time because each may belong to a different view.
                    if (auto v = touch->view()) v->touchesCancelled({touch});
                }
            }
        }
    }
    // There is no check for an unchanged state: setting Changed repeatedly sends the actions each
    // time, which the pan relies on.
    if (state != GestureRecognizerState::Possible && state != GestureRecognizerState::Failed) sendActions();
}

void GestureRecognizer::sendActions() {
    auto self = std::static_pointer_cast<GestureRecognizer>(shared_from_this());
    // Iterating over a copy lets an action add or remove targets. One removed during the round
    // still runs in it.
    const auto targets = targets_;
    for (const auto& target : targets) target.action(self);
}

Point GestureRecognizer::centroidInWindow() const {
    // Avoids dividing by zero; without touches the centroid is the origin.
    if (touches_.empty()) return {};
    Point sum;
    for (const auto& t : touches_) {
        sum.x += t->locationInWindow().x;
        sum.y += t->locationInWindow().y;
    }
    return {sum.x / touches_.size(), sum.y / touches_.size()};
}

Point GestureRecognizer::locationInView(const View* view) const {
    const Point c = centroidInWindow();
    if (!view || touches_.empty()) return c;
    // The window comes from the first touch, not from the view. If there is none, the point stays
    // in window coordinates.
    auto w = touches_.front()->window();
    return w ? view->convertPointFromView(c, w.get()) : c;
}

Point GestureRecognizer::locationOfTouch(std::size_t index, const View* view) const {
    if (index >= touches_.size()) return {};
    return touches_[index]->locationInView(view);
}

void GestureRecognizer::touchesBegan(const TouchList& touches) {
    for (const auto& t : touches) {
        // Each touch is held once, so numberOfTouches() can be trusted as a finger count.
        if (std::find(touches_.begin(), touches_.end(), t) == touches_.end()) touches_.push_back(t);
    }
}
void GestureRecognizer::touchesMoved(const TouchList&) {}
void GestureRecognizer::touchesEnded(const TouchList& touches) {
    for (const auto& t : touches) touches_.erase(std::remove(touches_.begin(), touches_.end(), t), touches_.end());
}
// The qualified call bypasses virtual dispatch; otherwise a subclass's touchesEnded() would run
// and could recognize a cancelled gesture.
void GestureRecognizer::touchesCancelled(const TouchList& touches) { GestureRecognizer::touchesEnded(touches); }

// Writes the state directly, so no actions are sent. Targets, delegate, view and session are kept.
void GestureRecognizer::reset() {
    state_ = GestureRecognizerState::Possible;
    touches_.clear();
}

// ---- Tap

void TapGestureRecognizer::touchesBegan(const TouchList& touches) {
    // The gap runs from the end of the last tap to this touch. After more than 0.35 the count
    // starts over, so two slow taps do not make a double tap.
    if (taps_ > 0 && now() - lastTapEnd_ > kMaximumTapInterval) taps_ = 0;
    GestureRecognizer::touchesBegan(touches);
    if (taps_ == 0 || numberOfTouches() == 1) start_ = centroidInWindow();
    // Remembers the highest finger count of this tap, because fingers may lift one by one before
    // touchesEnded() judges it.
    maxTouches_ = std::max(maxTouches_, numberOfTouches());
    if (numberOfTouches() > static_cast<std::size_t>(touchesRequired_)) setState(GestureRecognizerState::Failed);
}

void TapGestureRecognizer::touchesMoved(const TouchList& touches) {
    GestureRecognizer::touchesMoved(touches);
    for (const auto& t : touches) {
        // Straight-line distance: a single finger that drifts 6 across and 9 down has moved about
        // 10.8 and fails, while exactly 10 still passes.
        if (distance(t->locationInWindow(), start_) > kAllowableMovement) {
            setState(GestureRecognizerState::Failed);
            return;
        }
    }
}

void TapGestureRecognizer::touchesEnded(const TouchList& touches) {
    // Evaluated before the base class removes the lifted touches. With two fingers held and one
    // lifting, 2 <= 1 is false and the tap waits; on the next lift 1 <= 1 is true.
    const bool lastFingerUp = numberOfTouches() <= touches.size();
    if (state() == GestureRecognizerState::Possible && lastFingerUp) {
        // Too many fingers already failed in touchesBegan(), so this catches too few.
        if (maxTouches_ != static_cast<std::size_t>(touchesRequired_)) {
            setState(GestureRecognizerState::Failed);
        } else {
            maxTouches_ = 0;
            lastTapEnd_ = now();
            // Recognized while the touches are still held, so the action can read the location.
            if (++taps_ >= tapsRequired_) setState(GestureRecognizerState::Ended);
        }
    }
    GestureRecognizer::touchesEnded(touches);
}

void TapGestureRecognizer::touchesCancelled(const TouchList& touches) {
    GestureRecognizer::touchesCancelled(touches);
    setState(GestureRecognizerState::Failed);
}

void TapGestureRecognizer::reset() {
    GestureRecognizer::reset();
    taps_ = 0;
    maxTouches_ = 0;
}

// ---- Swipe

void SwipeGestureRecognizer::touchesBegan(const TouchList& touches) {
    GestureRecognizer::touchesBegan(touches);
    // Each finger that lands restarts both position and time, so the stroke is measured from the
    // last one down.
    start_ = centroidInWindow();
    startTime_ = now();
    if (numberOfTouches() > static_cast<std::size_t>(touchesRequired_)) setState(GestureRecognizerState::Failed);
}

// Decides the stroke once. `final` marks the lift, when a stroke that is still too short has to
// fail instead of waiting for more movement.
void SwipeGestureRecognizer::evaluate(bool final) {
    if (state() != GestureRecognizerState::Possible) return;
    // No timer runs; a slow stroke fails at the next move or lift.
    if (now() - startTime_ > kMaximumDuration) {
        setState(GestureRecognizerState::Failed);
        return;
    }
    const Point p = centroidInWindow();
    const double dx = p.x - start_.x, dy = p.y - start_.y;
    unsigned moved = 0;
    double along = 0, across = 0;
    // The larger axis sets the direction, and a tie counts as horizontal. Since y grows downwards,
    // a positive dy means down.
    if (std::fabs(dx) >= std::fabs(dy)) {
        moved = dx > 0 ? SwipeDirectionRight : SwipeDirectionLeft;
        along = std::fabs(dx);
        across = std::fabs(dy);
    } else {
        moved = dy > 0 ? SwipeDirectionDown : SwipeDirectionUp;
        along = std::fabs(dy);
        across = std::fabs(dx);
    }
    if (along >= kMinimumDistance) {
        // At most half as much sideways movement is allowed: 60 right with 20 down passes (20 <=
        // 30), 60 right with 40 down fails.
        const bool straight = across <= along / 2;
        const bool enoughFingers = numberOfTouches() == static_cast<std::size_t>(touchesRequired_);
        setState((direction_ & moved) && straight && enoughFingers ? GestureRecognizerState::Ended
                                                                   : GestureRecognizerState::Failed);
        return;
    }
    if (final) setState(GestureRecognizerState::Failed);
}

void SwipeGestureRecognizer::touchesMoved(const TouchList& touches) {
    GestureRecognizer::touchesMoved(touches);
    evaluate(false);
}

void SwipeGestureRecognizer::touchesEnded(const TouchList& touches) {
    // Must run before the base class drops the touches, or the centroid and finger count would
    // miss the lifted fingers.
    evaluate(true);
    GestureRecognizer::touchesEnded(touches);
}

void SwipeGestureRecognizer::touchesCancelled(const TouchList& touches) {
    GestureRecognizer::touchesCancelled(touches);
    if (state() == GestureRecognizerState::Possible) setState(GestureRecognizerState::Failed);
}

// ---- Pan

Point PanGestureRecognizer::toView(Point inWindow, const View* view) const {
    if (!view) return inWindow;
    auto w = view->window();
    return w ? view->convertPointFromView(inWindow, w.get()) : inWindow;
}

Point PanGestureRecognizer::translationInView(const View* view) const {
    if (state() == GestureRecognizerState::Possible) return {};
    // Converting both points and then subtracting cancels the view's offset but keeps its scale or
    // rotation. As start_ is not moved when the pan begins, the first translation already includes
    // the distance covered to pass the threshold.
    const Point a = toView(start_, view), b = toView(lastPoint_, view);
    return {b.x - a.x, b.y - a.y};
}

void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
    // Move the start so that the current point is `translation` away from it, in the view's space.
    const Point current = toView(lastPoint_, view);
    // If the pan started at x 100 and is now at 130, a translation of 0 moves the start to 130,
    // and a later move to 135 reports 5. Actions can use this to read step-by-step movement.
    const Point wantedStart{current.x - translation.x, current.y - translation.y};
    if (!view) {
        start_ = wantedStart;
        return;
    }
    auto w = view->window();
    // Converted back because start_ is kept in window coordinates.
    start_ = w ? view->convertPointToView(wantedStart, w.get()) : wantedStart;
}

Point PanGestureRecognizer::velocityInView(const View* view) const {
    // A velocity has no position, so the converted origin is subtracted. For a view at x 20, a
    // speed of 100 converts to 80 and the origin to -20, which gives 100 again.
    const Point origin = toView({0, 0}, view), v = toView(velocity_, view);
    return {v.x - origin.x, v.y - origin.y};
}

void PanGestureRecognizer::touchesBegan(const TouchList& touches) {
    GestureRecognizer::touchesBegan(touches);
    if (numberOfTouches() > maximumTouches_) {
        // An extra finger only fails a pan that has not begun; one in progress carries on.
        if (state() == GestureRecognizerState::Possible) setState(GestureRecognizerState::Failed);
        return;
    }
    // Until the pan begins, every new finger moves the start to the new centroid, so the jump
    // caused by its landing does not count towards the threshold.
    if (state() == GestureRecognizerState::Possible) start_ = centroidInWindow();
    lastPoint_ = centroidInWindow();
    lastTime_ = now();
}

void PanGestureRecognizer::touchesMoved(const TouchList& touches) {
    GestureRecognizer::touchesMoved(touches);
    const Point p = centroidInWindow();
    const double t = now();
    // Speed over the latest step only: 5 points in 0.01 seconds is 500 points per second. Two
    // moves at the same instant keep the old value and avoid a division by zero.
    if (t > lastTime_) velocity_ = {(p.x - lastPoint_.x) / (t - lastTime_), (p.y - lastPoint_.y) / (t - lastTime_)};
    lastPoint_ = p;
    lastTime_ = t;
    switch (state()) {
    case GestureRecognizerState::Possible:
        if (numberOfTouches() >= minimumTouches_ && distance(p, start_) >= kHysteresis)
            setState(GestureRecognizerState::Began);
        break;
    case GestureRecognizerState::Began:
    case GestureRecognizerState::Changed:
        setState(GestureRecognizerState::Changed);
        break;
    // A pan that has ended, failed or been cancelled ignores movement until reset().
    default:
        break;
    }
}

void PanGestureRecognizer::touchesEnded(const TouchList& touches) {
    // The touches are gone before Ended is sent, so the action reads translation and velocity from
    // the stored lastPoint_ and velocity_.
    GestureRecognizer::touchesEnded(touches);
    if (numberOfTouches() > 0) return;
    if (state() == GestureRecognizerState::Began || state() == GestureRecognizerState::Changed) {
        setState(GestureRecognizerState::Ended);
    } else if (state() == GestureRecognizerState::Possible) {
        setState(GestureRecognizerState::Failed);
    }
}

// One cancelled touch ends the whole pan, even if other fingers are still down. Actions hear of it
// only if the pan had begun.
void PanGestureRecognizer::touchesCancelled(const TouchList& touches) {
    GestureRecognizer::touchesCancelled(touches);
    if (state() == GestureRecognizerState::Began || state() == GestureRecognizerState::Changed) {
        setState(GestureRecognizerState::Cancelled);
    } else if (state() == GestureRecognizerState::Possible) {
        setState(GestureRecognizerState::Failed);
    }
}

void PanGestureRecognizer::reset() {
    GestureRecognizer::reset();
    velocity_ = {};
    start_ = lastPoint_ = {};
}

} // namespace platform
