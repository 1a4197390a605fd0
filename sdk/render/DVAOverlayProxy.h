#pragma once
// DVAOverlayProxy: lets a view controller that is not one of the SDK's own
// (a store page, a composer, the debug options) take part in its slot's
// intermission. The proxy is attached to its controller (the controller
// owns it; at most one per controller) and refers back to it weakly; it
// presents the controller from a host as a participant and dismisses it on
// request. Idle (no intermission) → presented → idle again after the
// dismissal, so one proxy can present its controller again.
//
// A controller taken off the screen without a relinquish (the app dismissed
// it, or the controller beneath it, from its own root) ends the proxy's part
// in the span all the same, once its view has left the window: the span is
// told as at a relinquish, and a composer is let go of, since its user can no
// longer finish it. A relinquish that comes later only runs its completion.
//
// Threads: main thread only.
#include "platform/ui/ViewController.h"
#include "sdk/render/DVAIntermission.h"

#include <functional>
#include <memory>

class DVAAdViewSlot;

class DVAOverlayProxy : public platform::Object, public DVAIntermitting {
public:
    // The proxy attached to the controller, or nullptr.
    static std::shared_ptr<DVAOverlayProxy> overlayProxyForViewController(const platform::ViewControllerPtr& controller);
    // nullptr (and nothing attached) when the controller is null or already has a proxy.
    static std::shared_ptr<DVAOverlayProxy> createWithViewController(const platform::ViewControllerPtr& controller);
    std::string className() const override { return "DVAOverlayProxy"; }

    std::shared_ptr<DVAIntermission> intermission() const override { return intermission_; }
    platform::ViewControllerPtr viewController() const { return viewController_.lock(); }
    std::shared_ptr<DVAAdViewSlot> slot() const { return slot_.lock(); }
    void setSlot(const std::shared_ptr<DVAAdViewSlot>& slot) { slot_ = slot; }
    // An object kept alive while the controller is up (a composer's opener).
    const platform::ObjectPtr& opener() const { return opener_; }
    void setOpener(platform::ObjectPtr opener) { opener_ = std::move(opener); }

    // Ignored while presented, and without a host or a controller (no span
    // starts). A presentation the host refuses leaves the intermission at once.
    void presentFromViewControllerCompletion(const platform::ViewControllerPtr& host,
                                             std::function<void()> completion) override;
    void relinquishScreenWithCompletion(std::function<void()> completion) override;
    // A store page or composer stays when the app returns to the foreground.
    bool shouldDismissOnApplicationEnteringForeground() override { return false; }

private:
    DVAOverlayProxy() = default;
    // The watcher (DVAWindowWatcher) in the controller's view, put there once.
    void watchController(const platform::ViewControllerPtr& controller);
    // From the watcher, a main-queue turn after the controller's view left its window.
    void controllerDidLeaveWindow();

    std::shared_ptr<DVAIntermission> intermission_;
    std::weak_ptr<platform::ViewController> viewController_;
    std::weak_ptr<DVAAdViewSlot> slot_;
    platform::ObjectPtr opener_;
};
