#pragma once
// Window: the root of a view tree on the screen. A window is hidden until
// made visible; the application knows its key window and its visible
// windows. The window also routes synthetic touches: a touch is hit-tested
// once, offered to the gesture recognizers of the hit view and its
// ancestors, then delivered to the view.
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Touch.h"
#include "platform/ui/View.h"

#include <memory>

namespace platform {

class ViewController;
class Screen;

class Window : public View {
public:
    explicit Window(const Rect& frame = {});
    // A window covering the main screen's bounds.
    static std::shared_ptr<Window> create();
    static std::shared_ptr<Window> create(const Rect& frame);

    std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
    // Installs the controller's view, sized to the window; the old root's view leaves.
    void setRootViewController(const std::shared_ptr<ViewController>& controller);
    // The root, then each presented controller in turn: the one on top.
    std::shared_ptr<ViewController> topViewController() const;

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    bool isVisible() const { return !isHidden(); }
    void setHidden(bool hidden) override;
    double windowLevel() const { return windowLevel_; }
    void setWindowLevel(double level) { windowLevel_ = level; }
    std::shared_ptr<Screen> screen() const;

    // Key-window hooks.
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}

    // ---- Synthetic touches, in window coordinates.
    TouchPtr touchDown(Point location);
    void touchMove(const TouchPtr& touch, Point location);
    void touchUp(const TouchPtr& touch, Point location);
    void touchCancel(const TouchPtr& touch);
    // A touch down and up at one point.
    void tap(Point location);
    // A straight stroke in `steps` moves over `duration` seconds of a manual
    // clock (when one is installed; the system clock is not moved).
    void swipe(Point from, Point to, int steps = 8, double duration = 0.1);

    // Runs the pending layout pass of this window's tree.
    void scheduleLayoutPass();

private:
    void deliver(const TouchPtr& touch, TouchPhase phase);
    void finishSessionIfDone();

    std::shared_ptr<ViewController> rootViewController_;
    double windowLevel_ = 0;
    bool layoutScheduled_ = false;
    std::shared_ptr<TouchSession> session_;
};

} // namespace platform
