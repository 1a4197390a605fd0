#pragma once
// DVAWiggleGestureRecognizer: recognises a back-and-forth wiggle of one
// finger along one axis: forward at least 15 points, back at least 15,
// forward at least 15, then back any distance, and lift. A second finger, a
// turn before 15 points, a fifth leg or a single move of more than 5 points
// across the axis fails the gesture. Forward is towards increasing
// coordinates (right for the horizontal axis). Ad views install one to open
// the debug options screen. Main thread, with the touch events.
#include "platform/ui/GestureRecognizer.h"

enum class DVAGestureAxis { Horizontal = 0, Vertical = 1 };

class DVAWiggleGestureRecognizer : public platform::GestureRecognizer {
public:
    static constexpr double kMinimumLegDistance = 15.0;
    static constexpr double kMaximumCrossAxisMovement = 5.0;

    // No target yet: the owner adds target, action and delegate.
    static std::shared_ptr<DVAWiggleGestureRecognizer> create(DVAGestureAxis axis);

    DVAGestureAxis gestureAxis() const { return axis_; }

    // The point's x for the horizontal axis, else its y.
    static double positionFromPointInAxis(platform::Point point, DVAGestureAxis axis);
    // Whether the two points differ by more than 5 points on the other axis.
    bool isMovementInOppositeAxisWithCurrentPointPreviousPoint(platform::Point current, platform::Point previous) const;

    void touchesBegan(const platform::TouchList& touches) override;
    void touchesMoved(const platform::TouchList& touches) override;
    void touchesEnded(const platform::TouchList& touches) override;
    void touchesCancelled(const platform::TouchList& touches) override;
    void reset() override;

    std::string className() const override { return "DVAWiggleGestureRecognizer"; }

private:
    explicit DVAWiggleGestureRecognizer(DVAGestureAxis axis) : axis_(axis) {}

    // Progress through the wiggle: no movement yet, then the four legs.
    enum class Progress { None = 0, FirstLeg = 1, SecondLeg = 2, ThirdLeg = 3, FourthLeg = 4 };

    void fail();

    double distanceMoved_ = 0;
    Progress progress_ = Progress::None;
    DVAGestureAxis axis_;
};
