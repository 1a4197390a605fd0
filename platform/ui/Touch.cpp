/*
 * Tracks a finger's current and previous position in window coordinates, and converts either to a
 * view's coordinates when asked. Window and view are held weakly, so a touch does not keep them
 * alive.
 */
#include "platform/ui/Touch.h"

#include "platform/ui/Window.h"

namespace platform {

// Both positions start out equal, so a new touch shows no movement.
Touch::Touch(const std::shared_ptr<Window>& window, const std::shared_ptr<View>& view, Point locationInWindow,
             double timestamp, int tapCount)
    : window_(window), view_(view), location_(locationInWindow), previous_(locationInWindow), timestamp_(timestamp),
      tapCount_(tapCount) {}

Point Touch::convert(Point inWindow, const View* view) const {
    auto w = window_.lock();
    // Once the window is gone, the window coordinates come back unconverted.
    if (!view || !w) return inWindow;
    return view->convertPointFromView(inWindow, w.get());
}

Point Touch::locationInView(const View* view) const { return convert(location_, view); }
Point Touch::previousLocationInView(const View* view) const { return convert(previous_, view); }

void Touch::update(TouchPhase phase, Point locationInWindow, double timestamp) {
    // Must run before location_ is overwritten, or the movement would be lost.
    previous_ = location_;
    location_ = locationInWindow;
    phase_ = phase;
    timestamp_ = timestamp;
}

} // namespace platform
