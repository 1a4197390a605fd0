/*
 * Keeps a list of actions with event masks and drives it from touches. A touch that begins while
 * the control is enabled starts tracking; moves, the end and cancellation count only while
 * tracking lasts. Each step updates the highlight first and then sends its event, so actions see
 * the new state.
 */
#include "platform/ui/Control.h"

#include "platform/ui/Touch.h"

#include <algorithm>

namespace platform {

void Control::addAction(Action action, unsigned events, const void* owner) {
    // Rejecting an empty action or a zero mask means that sending never calls an empty function.
    if (action && events) actions_.push_back({std::move(action), events, owner});
}

void Control::removeTargetActionForControlEvents(const void* owner, unsigned events) {
    for (auto& e : actions_) {
        // Clears only the given bits: a mask of 65 (down and up inside) less 64 stays registered
        // with 1.
        if (!owner || e.owner == owner) e.events &= ~events;
    }
    actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [](const Entry& e) { return e.events == 0; }),
                   actions_.end());
}

void Control::sendActionsForControlEvents(unsigned events) {
    auto sender = std::static_pointer_cast<Control>(self());
    // Iterates over a copy because an action may add or remove entries; such changes take effect
    // from the next send.
    const auto entries = actions_;
    for (const auto& e : entries) {
        if (e.events & events) e.action(sender);
    }
}

unsigned Control::state() const {
    unsigned s = ControlStateNormal;
    if (highlighted_) s |= ControlStateHighlighted;
    if (!enabled_) s |= ControlStateDisabled;
    if (selected_) s |= ControlStateSelected;
    return s;
}

void Control::touchesBegan(const TouchList& touches) {
    if (!enabled_) return;
    tracking_ = true;
    setHighlighted(true);
    sendActionsForControlEvents(ControlEventTouchDown);
}

void Control::touchesMoved(const TouchList& touches) {
    if (!tracking_ || touches.empty()) return;
    const bool inside = pointInside(touches.front()->locationInView(this));
    setHighlighted(inside);
    sendActionsForControlEvents(inside ? ControlEventTouchDragInside : ControlEventTouchDragOutside);
}

void Control::touchesEnded(const TouchList& touches) {
    if (!tracking_ || touches.empty()) return;
    tracking_ = false;
    setHighlighted(false);
    const Point location = touches.front()->locationInView(this);
    // Checks enabled_ again, since an action may have disabled the control during the touch; the
    // touch then ends as up outside.
    if (enabled_ && pointInside(location)) {
        tappedAt(location);
        sendActionsForControlEvents(ControlEventTouchUpInside);
    } else {
        sendActionsForControlEvents(ControlEventTouchUpOutside);
    }
}

void Control::touchesCancelled(const TouchList&) {
    if (!tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(ControlEventTouchCancel);
}

} // namespace platform
