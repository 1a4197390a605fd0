#pragma once
// Control: a view that turns touches into actions for control events
// (target-action), with enabled, selected and highlighted states.
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {

enum ControlState : unsigned {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1 << 0,
    ControlStateDisabled = 1 << 1,
    ControlStateSelected = 1 << 2,
};

enum ControlEvents : unsigned {
    ControlEventTouchDown = 1 << 0,
    ControlEventTouchDownRepeat = 1 << 1,
    ControlEventTouchDragInside = 1 << 2,
    ControlEventTouchDragOutside = 1 << 3,
    ControlEventTouchUpInside = 1 << 6,
    ControlEventTouchUpOutside = 1 << 7,
    ControlEventTouchCancel = 1 << 8,
    ControlEventValueChanged = 1 << 12,
    ControlEventAllTouchEvents = 0x0FFF,
    ControlEventAllEvents = 0xFFFFFFFF,
};

class Control;
using ControlPtr = std::shared_ptr<Control>;

class Control : public View {
public:
    using Action = std::function<void(const ControlPtr& sender)>;
    using View::View;

    // Actions run in the order added; `owner` identifies them for removal.
    void addAction(Action action, unsigned events, const void* owner = nullptr);
    // The target form: the target is held weakly; its method gets the sender.
    template <typename T>
    void addTargetActionForControlEvents(const std::shared_ptr<T>& target, void (T::*method)(const ObjectPtr&),
                                         unsigned events) {
        std::weak_ptr<T> weak = target;
        addAction([weak, method](const ControlPtr& sender) {
            if (auto t = weak.lock()) ((*t).*method)(sender);
        }, events, target.get());
    }
    // Removes the owner's actions for the events (all of them with a null owner).
    void removeTargetActionForControlEvents(const void* owner, unsigned events);
    void sendActionsForControlEvents(unsigned events);
    std::size_t actionCount() const { return actions_.size(); }

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted) { highlighted_ = highlighted; }
    // The combination of the flags above.
    unsigned state() const;

    void touchesBegan(const TouchList& touches) override;
    void touchesMoved(const TouchList& touches) override;
    void touchesEnded(const TouchList& touches) override;
    void touchesCancelled(const TouchList& touches) override;

protected:
    // A finished tap inside the control, before the touch-up-inside actions.
    virtual void tappedAt(Point location) {}

private:
    struct Entry {
        Action action;
        unsigned events;
        const void* owner;
    };
    std::vector<Entry> actions_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
};

} // namespace platform
