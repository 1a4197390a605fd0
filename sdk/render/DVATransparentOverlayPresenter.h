#pragma once
// DVATransparentOverlayPresenter: shows a full-screen ad view controller
// without a modal presentation: its view, on a clear background, is laid
// over the app inside the app's window, so the app stays visible behind the
// ad's transparent parts and touches on empty areas reach the app. The view
// sits in a crop view the size of the application frame inside a square
// pivot view (the longer screen side) that is centred on the application
// frame and turned with the interface orientation. While shown it follows
// the status-bar orientation and closes the controller, through the
// controller's own relinquish path, when the slot's placement leaves its
// window. Made → shown (pivot view in the window, two observers) →
// dismissed (views removed, observers gone).
//
// Threads: main thread only.
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Orientation.h"
#include "platform/ui/View.h"
#include "sdk/render/DVAOverlayPresenting.h"

#include <memory>

class DVATransparentOverlayPresenter : public platform::Object, public DVAOverlayPresenting {
public:
    static std::shared_ptr<DVATransparentOverlayPresenter> create();
    ~DVATransparentOverlayPresenter() override;
    std::string className() const override { return "DVATransparentOverlayPresenter"; }

    const platform::ViewPtr& pivotView() const { return pivotView_; }
    const platform::ViewPtr& cropView() const { return cropView_; }
    bool isShown() const { return orientationChangeListener_ != nullptr; }

    void presentFromViewControllerCompletion(const platform::ViewControllerPtr& presenting,
                                             std::function<void()> completion) override;
    // The topmost controller of the window of the presented view (else the app's main window).
    platform::ViewControllerPtr presentationViewController() override;
    void dismissWithCompletionHandler(std::function<void()> completion) override;
    void setNeedsUpdateOrientation() override {}
    std::shared_ptr<DVAViewController> presentedViewController() const override { return presented_.lock(); }
    void setPresentedViewController(const std::shared_ptr<DVAViewController>& controller) override {
        presented_ = controller;
    }
    bool isReadyToPresent() const override { return !presented_.expired(); }

    static platform::Rect frameWithSizeCenteredInFrame(platform::Size size, platform::Rect frame);
    static platform::AffineTransform transformForOrientation(platform::InterfaceOrientation orientation);
    platform::Rect pivotedApplicationFrameForOrientation(platform::InterfaceOrientation orientation) const;

protected:
    DVATransparentOverlayPresenter();
    virtual void composeTransparentInterstitialViewsForPresentation();
    virtual void updateTransparentInterstitialOrientation();
    virtual void animateTransparentInterstitialPresentationWithCompletionHandler(std::function<void()> completion);

private:
    void stopObserving();
    std::weak_ptr<DVAViewController> presented_;
    platform::ViewPtr pivotView_;
    platform::ViewPtr cropView_;
    platform::ObjectPtr orientationChangeListener_;
    platform::ObjectPtr placementDisappearanceObserver_;
};
