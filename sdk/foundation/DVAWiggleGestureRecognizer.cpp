/*
 * Recognises a back and forth drag as four legs along one axis, alternating in direction and
 * starting with increasing coordinates. Each move either lengthens the current leg, starts the
 * next one or fails the gesture, and lifting the finger succeeds only in the fourth leg. The
 * current leg and its length are kept between touch events.
 */
#include "sdk/foundation/DVAWiggleGestureRecognizer.h"

#include "platform/ui/View.h"

#include <cmath>

using platform::GestureRecognizerState;

std::shared_ptr<DVAWiggleGestureRecognizer> DVAWiggleGestureRecognizer::create(DVAGestureAxis axis) {
    return std::shared_ptr<DVAWiggleGestureRecognizer>(new DVAWiggleGestureRecognizer(axis));
}

double DVAWiggleGestureRecognizer::positionFromPointInAxis(platform::Point point, DVAGestureAxis axis) {
    return axis == DVAGestureAxis::Horizontal ? point.x : point.y;
}

bool DVAWiggleGestureRecognizer::isMovementInOppositeAxisWithCurrentPointPreviousPoint(platform::Point current,
                                                                                     platform::Point previous) const {
    const DVAGestureAxis across =
        axis_ == DVAGestureAxis::Horizontal ? DVAGestureAxis::Vertical : DVAGestureAxis::Horizontal;
    // The limit applies to one move event, not to the sideways drift of the whole gesture.
    return std::fabs(positionFromPointInAxis(current, across) - positionFromPointInAxis(previous, across)) >
           kMaximumCrossAxisMovement;
}

void DVAWiggleGestureRecognizer::fail() { setState(GestureRecognizerState::Failed); }

void DVAWiggleGestureRecognizer::touchesBegan(const platform::TouchList& touches) {
    GestureRecognizer::touchesBegan(touches);
    // One finger only: a second finger down fails the wiggle.
    if (numberOfTouches() != 1) fail();
}

void DVAWiggleGestureRecognizer::touchesMoved(const platform::TouchList& touches) {
    GestureRecognizer::touchesMoved(touches);
    if (state() == GestureRecognizerState::Failed) return;
    // Without a touch both points stay at their equal default, which counts as no movement.
    platform::Point current, previous;
    if (!touches.empty() && touches.front()) {
        auto view = this->view();
        current = touches.front()->locationInView(view.get());
        previous = touches.front()->previousLocationInView(view.get());
    }
    if (isMovementInOppositeAxisWithCurrentPointPreviousPoint(current, previous)) {
        fail();
        return;
    }
    const double cur = positionFromPointInAxis(current, axis_);
    const double prev = positionFromPointInAxis(previous, axis_);
    const double d = std::fabs(cur - prev);
    // Legs 1 and 3 run forward (increasing), legs 2 and 4 back; no movement continues the leg.
    const bool forward = progress_ == Progress::None || progress_ == Progress::FirstLeg || progress_ == Progress::ThirdLeg;
    const bool continues = cur == prev || (cur > prev) == forward;
    if (continues) {
        distanceMoved_ += d;
        if (progress_ == Progress::None) progress_ = Progress::FirstLeg;
        return;
    }
    // This move is a turn. It is allowed only after a long enough leg, and neither before the
    // first leg nor in the fourth.
    if (progress_ == Progress::None || progress_ == Progress::FourthLeg || distanceMoved_ < kMinimumLegDistance) {
        fail();
        return;
    }
    // The turning move already belongs to the new leg: going from 40 back to 30 starts it with 10.
    // The increment relies on the legs being declared in running order.
    distanceMoved_ = d;
    progress_ = static_cast<Progress>(static_cast<int>(progress_) + 1);
}

void DVAWiggleGestureRecognizer::touchesEnded(const platform::TouchList& touches) {
    GestureRecognizer::touchesEnded(touches);
    // A gesture that failed earlier keeps its state.
    if (state() != GestureRecognizerState::Possible) return;
    if (progress_ == Progress::FourthLeg) {
        setState(GestureRecognizerState::Ended);
        return;
    }
    fail();
    progress_ = Progress::None;
}

void DVAWiggleGestureRecognizer::touchesCancelled(const platform::TouchList& touches) {
    GestureRecognizer::touchesCancelled(touches);
    fail();
    progress_ = Progress::None;
    distanceMoved_ = 0;
}

void DVAWiggleGestureRecognizer::reset() {
    GestureRecognizer::reset();
    progress_ = Progress::None;
    // Moves add to this length, so a leftover would count towards the first leg of the next
    // gesture.
    distanceMoved_ = 0;
}
