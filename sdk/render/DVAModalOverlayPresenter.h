#pragma once
// DVAModalOverlayPresenter: the default presenter of a full-screen ad view
// controller. It presents the controller modally from the app's controller,
// keeps the status bar hidden while it is up (also after the app returns to
// the foreground), and enforces the ad's orientations, either by having the
// system re-ask the controller (when the app allows only its own
// orientations) or by turning the controller's view with a transform.
//
// Threads: main thread only; the orientation re-ask takes two further turns
// of the main queue.
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Orientation.h"
#include "sdk/foundation/DVAGeometryFunctions.h"
#include "sdk/render/DVAOverlayPresenting.h"

#include <memory>
#include <optional>

class DVAAdAppViewController;

// What forcing an ad's orientations does to its controller.
struct DVAForcedOrientation {
    unsigned supportedOrientations = 0;  // the controller's supported orientations
    platform::Rect bounds;               // the view's frame
    platform::InterfaceOrientation forcedOrientation = platform::InterfaceOrientation::Unknown;
    int quarterTurns = 0;
};

class DVAModalOverlayPresenter : public platform::Object, public DVAOverlayPresenting {
public:
    static std::shared_ptr<DVAModalOverlayPresenter> create() {
        return std::shared_ptr<DVAModalOverlayPresenter>(new DVAModalOverlayPresenter());
    }
    ~DVAModalOverlayPresenter() override;
    std::string className() const override { return "DVAModalOverlayPresenter"; }

    void presentFromViewControllerCompletion(const platform::ViewControllerPtr& presenting,
                                             std::function<void()> completion) override;
    // The presented controller itself.
    platform::ViewControllerPtr presentationViewController() override;
    // Calls the handler at once when the presented controller is no longer
    // its presenting controller's presented one.
    void dismissWithCompletionHandler(std::function<void()> completion) override;
    void setNeedsUpdateOrientation() override;
    std::shared_ptr<DVAViewController> presentedViewController() const override { return presented_.lock(); }
    void setPresentedViewController(const std::shared_ptr<DVAViewController>& controller) override {
        presented_ = controller;
    }
    bool isReadyToPresent() const override { return !presented_.expired(); }

    // The system re-asks the controller for its orientations.
    void updateViewControllerOrientation(const std::shared_ptr<DVAAdAppViewController>& controller);
    // The controller's view is turned into the ad's orientation.
    void forceUpdateViewControllerOrientation(const std::shared_ptr<DVAAdAppViewController>& controller);
    void hideStatusBar();
    void appDidEnterForeground(const platform::Notification& notification);
    bool isObservingForeground() const { return foregroundObserver_ != nullptr; }

    // The decision of forceUpdateViewControllerOrientation for an ad's mask
    // and the status-bar orientation; nullopt when nothing is to happen.
    // `legacyTurns`: the quarter-turn table of systems before 8.0.
    static std::optional<DVAForcedOrientation> forcedOrientationForAdOrientations(
        unsigned adOrientations, platform::InterfaceOrientation statusBarOrientation, platform::Rect orientedBounds,
        platform::Rect portraitBounds, platform::Rect landscapeBounds, bool legacyTurns);
    // The transform turning a view of `frame` by the quarter turns.
    static platform::AffineTransform transformForQuarterTurns(int quarterTurns, platform::Rect frame);

private:
    DVAModalOverlayPresenter() = default;

    std::weak_ptr<DVAViewController> presented_;
    platform::ObjectPtr foregroundObserver_;
};
