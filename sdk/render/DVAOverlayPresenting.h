#pragma once
// DVAOverlayPresenting: how a full-screen ad view controller gets on and off
// the screen. DVAModalOverlayPresenter presents it modally (the default);
// DVATransparentOverlayPresenter lays its view over the app's window. The
// controller holds its presenter strongly, the presenter the controller
// weakly. Main thread.
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>

class DVAViewController;

class DVAOverlayPresenting {
public:
    virtual ~DVAOverlayPresenting() = default;
    virtual void presentFromViewControllerCompletion(const platform::ViewControllerPtr& presenting,
                                                     std::function<void()> completion) = 0;
    // The controller from which the presented controller presents (and dismisses) further controllers.
    virtual platform::ViewControllerPtr presentationViewController() = 0;
    virtual void dismissWithCompletionHandler(std::function<void()> completion) = 0;
    virtual void setNeedsUpdateOrientation() = 0;
    virtual std::shared_ptr<DVAViewController> presentedViewController() const = 0;
    virtual void setPresentedViewController(const std::shared_ptr<DVAViewController>& controller) = 0;
    virtual bool isReadyToPresent() const = 0;
};
