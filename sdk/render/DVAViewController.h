#pragma once
// DVAViewController: the base of every screen an ad shows over the whole
// app. A presenter (DVAOverlayPresenting; a new DVAModalOverlayPresenter
// unless one was set) puts it on and off the screen; while on screen it is
// a participant of its slot's intermission and keeps itself alive (its
// presenter refers to it weakly). Further controllers it presents go
// through its presenter's presentation controller.
//
// Life: created → presented (interaction off, self-retained, in the
// intermission) → appeared (finishAppearing: interaction on) → relinquishing
// (interaction off, no self-retain) → dismissed (finishDismissal: out of the
// intermission, the dismissal completion run once).
//
// Threads: main thread only (checked where the screen changes hands).
#include "platform/ui/ViewController.h"
#include "sdk/render/DVAIntermission.h"
#include "sdk/render/DVAOverlayPresenting.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class DVAAdViewSlot;

inline constexpr const char* kDVAViewControllerNoViewControllerMessage =
    "No UIViewController supplied to the ad. Cannot continue.";

class DVAViewController : public platform::ViewController, public DVAIntermitting {
public:
    ~DVAViewController() override;
    static std::shared_ptr<DVAViewController> create() {
        return std::shared_ptr<DVAViewController>(new DVAViewController());
    }
    std::string className() const override { return "DVAViewController"; }
    std::shared_ptr<DVAViewController> selfController() {
        return std::static_pointer_cast<DVAViewController>(shared_from_this());
    }

    std::shared_ptr<DVAAdViewSlot> slot() const { return slot_.lock(); }
    void setSlot(const std::shared_ptr<DVAAdViewSlot>& slot) { slot_ = slot; }
    const std::shared_ptr<DVAOverlayPresenting>& presenter() const { return presenter_; }
    // Also makes this controller the presenter's presented controller.
    void setPresenter(const std::shared_ptr<DVAOverlayPresenting>& presenter);
    std::shared_ptr<DVAIntermission> intermission() const override { return intermission_; }
    bool isRetainingItself() const { return retainCycle_ != nullptr; }
    const std::function<void()>& dismissalCompletion() const { return dismissalCompletion_; }
    void setDismissalCompletion(std::function<void()> completion) { dismissalCompletion_ = std::move(completion); }

    unsigned supportedInterfaceOrientations() const override { return supportedInterfaceOrientations_; }
    // Ignored when 0.
    void setSupportedOrientations(unsigned mask) {
        if (mask != 0) supportedInterfaceOrientations_ = mask;
    }
    void setSupportedInterfaceOrientations(unsigned mask) { supportedInterfaceOrientations_ = mask; }

    // ---- Taking and leaving the screen.
    // A null controller is logged and nothing happens; neither then nor with a
    // presenter that is not ready does the completion run.
    void presentFromViewControllerCompletion(const platform::ViewControllerPtr& viewController,
                                             std::function<void()> completion) override;
    void relinquishScreenWithCompletion(std::function<void()> completion) override;
    bool shouldDismissOnApplicationEnteringForeground() override { return true; }
    void addToCurrentIntermission();
    // For presenters that cannot put the controller on screen: logs why and
    // gives the screen back on the main queue's next turn, so that the
    // intermission it joined ends and the controller lets go of itself.
    void abandonPresentation(std::string_view reason);
    // Whether the controller is on the screen or on its way there: false
    // after a presentation that was refused (no view controller, a presenter
    // not ready, or abandonPresentation), which leaves nothing to show.
    bool isOnOrComingOnScreen();

    // Through the presenter's presentation controller when that is another controller.
    void presentViewControllerAnimatedCompletion(const platform::ViewControllerPtr& controller, bool animated,
                                                 std::function<void()> completion = {}) override;
    // Without a presenter nothing happens (the completion does not run).
    void dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion = {}) override;

    // ---- Hooks.
    virtual void finishAppearing();
    virtual void finishDismissal();
    virtual void viewChangedToOrientation(platform::InterfaceOrientation orientation) {}
    bool prefersStatusBarHidden() const override { return true; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

protected:
    DVAViewController();

private:
    unsigned supportedInterfaceOrientations_ = platform::InterfaceOrientationMaskAll;
    std::weak_ptr<DVAAdViewSlot> slot_;
    std::shared_ptr<DVAIntermission> intermission_;
    std::shared_ptr<DVAOverlayPresenting> presenter_;
    std::shared_ptr<DVAViewController> retainCycle_;
    std::function<void()> dismissalCompletion_;
    // Completions of relinquish calls made while the screen was already being given back.
    std::vector<std::function<void()>> pendingRelinquishCompletions_;
    bool relinquishing_ = false;
    // A close that came while the controller was still being presented; it
    // runs once the presentation has finished (the platform drops a dismissal
    // made during a transition, which would leave the ad on screen for good).
    bool relinquishAfterAppearing_ = false;
    std::function<void()> relinquishAfterAppearingCompletion_;
    // From the presenter's start until its completion has run: also a
    // presenter that shows the controller without a modal presentation (a
    // transparent overlay sliding in) is still bringing it on screen.
    bool comingOnScreen_ = false;
    // The SDK controller this one was last shown over, if it was one.
    std::weak_ptr<DVAViewController> presentedFrom_;

    // Shown modally and no longer presented by anyone, without having given the screen back.
    bool wasTakenOffScreen() const;
    // This controller and the SDK controllers it was shown over, as far as
    // each was taken off the screen too, give the screen back as if closed.
    void giveBackScreenTakenAway();
    // A screen not the SDK's own that this controller presented: once its
    // view leaves the window while this controller was taken off the screen
    // with it, that screen leaves the slot's span and this controller gives
    // the screen back.
    void watchScreenAbove(const platform::ViewControllerPtr& controller);
    // Of the controllers that were shown over this one, those now off the
    // screen leave the slot's span, and composers their delegate proxies.
    static void letGoOfControllersTakenAway(const std::vector<platform::ViewControllerPtr>& controllers);
};
