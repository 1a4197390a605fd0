#pragma once
// Touch: one finger on the screen, from touch-down to lift-off. Locations
// are kept in window coordinates and converted on request.
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"

#include <memory>
#include <vector>

namespace platform {

class GestureRecognizer;
class View;
class Window;

enum class TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

class Touch : public Object {
public:
    Touch(const std::shared_ptr<Window>& window, const std::shared_ptr<View>& view, Point locationInWindow,
          double timestamp, int tapCount = 1);

    TouchPhase phase() const { return phase_; }
    // Seconds on the clock's monotonic scale of the last change.
    double timestamp() const { return timestamp_; }
    int tapCount() const { return tapCount_; }
    std::shared_ptr<Window> window() const { return window_.lock(); }
    // The view hit when the touch began.
    std::shared_ptr<View> view() const { return view_.lock(); }
    // The location in a view's coordinates (null: the window's).
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;
    Point locationInWindow() const { return location_; }

    // Moves the touch (used by the window's synthetic touch API).
    void update(TouchPhase phase, Point locationInWindow, double timestamp);

private:
    Point convert(Point inWindow, const View* view) const;
    std::weak_ptr<Window> window_;
    std::weak_ptr<View> view_;
    Point location_;
    Point previous_;
    double timestamp_;
    int tapCount_;
    TouchPhase phase_ = TouchPhase::Began;
};

} // namespace platform
