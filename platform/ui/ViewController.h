#pragma once
// ViewController: manages one view (loaded lazily), its appearance
// callbacks, modal presentation and child controllers.
//
// Appearance: a controller gets viewWillAppear/viewDidAppear when its view
// enters a visible window (or the window becomes visible) and the disappear
// pair when it leaves. Presenting full screen sends, in order: the
// presenter's viewWillDisappear, the presented controller's viewWillAppear,
// then — after the transition (0.3 s on the clock when animated, the next
// run-loop pass otherwise) — the presented controller's viewDidAppear, the
// presenter's viewDidDisappear and the completion. Dismissal mirrors it.
// A controller that is already presenting, or in a transition, refuses to
// present again; dismissing with nothing presented does nothing.
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Orientation.h"
#include "platform/ui/TransitionContext.h"
#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class ViewController;
using ViewControllerPtr = std::shared_ptr<ViewController>;

enum class ModalPresentationStyle {
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
    Custom = 4,
    OverFullScreen = 5,
    OverCurrentContext = 6,
};

enum class ModalTransitionStyle { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2, PartialCurl = 3 };

enum class StatusBarStyle { Default = 0, LightContent = 1 };

class ViewController : public Object {
public:
    enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };
    static constexpr Seconds kTransitionDuration{0.3};

    ViewController() = default;
    ~ViewController() override;
    static ViewControllerPtr create() { return std::make_shared<ViewController>(); }
    ViewControllerPtr self() { return std::static_pointer_cast<ViewController>(shared_from_this()); }

    // ---- The view.
    // Loads the view on first use (loadView, then viewDidLoad).
    ViewPtr view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(const ViewPtr& view);
    void loadViewIfNeeded() { view(); }
    // Makes the view; the default is a plain view the size of the main screen.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }

    AppearanceState appearanceState() const { return appearance_; }
    // Explicit appearance transitions (for containers); each is sent once per state change.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

    // ---- Modal presentation.
    virtual void presentViewControllerAnimatedCompletion(const ViewControllerPtr& controller, bool animated,
                                                         std::function<void()> completion = {});
    virtual void dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion = {});
    ViewControllerPtr presentedViewController() const { return presented_; }
    ViewControllerPtr presentingViewController() const { return presenting_.lock(); }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { presentationStyle_ = style; }
    // Supplies a custom animator (and interaction controller); held weakly.
    std::shared_ptr<ViewControllerTransitioningDelegate> transitioningDelegate() const {
        return transitioningDelegate_.lock();
    }
    void setTransitioningDelegate(const std::shared_ptr<ViewControllerTransitioningDelegate>& delegate) {
        transitioningDelegate_ = delegate;
    }
    ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle style) { transitionStyle_ = style; }

    // ---- Children.
    void addChildViewController(const ViewControllerPtr& child);
    void removeFromParentViewController();
    const std::vector<ViewControllerPtr>& childViewControllers() const { return children_; }
    ViewControllerPtr parentViewController() const { return parent_.lock(); }
    virtual void willMoveToParentViewController(const ViewControllerPtr& parent) {}
    virtual void didMoveToParentViewController(const ViewControllerPtr& parent) {}

    // ---- Orientation and size.
    virtual unsigned supportedInterfaceOrientations() const;
    virtual bool shouldAutorotate() const { return true; }
    virtual InterfaceOrientation preferredInterfaceOrientationForPresentation() const;
    virtual void willRotateToInterfaceOrientationDuration(InterfaceOrientation orientation, double duration) {}
    virtual void didRotateFromInterfaceOrientation(InterfaceOrientation fromOrientation) {}
    virtual void viewWillTransitionToSize(Size size) {}

    // ---- Status bar.
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
    void setNeedsStatusBarAppearanceUpdate() { ++statusBarUpdates_; }
    int statusBarAppearanceUpdates() const { return statusBarUpdates_; }

    // ---- First responder: the one controller of the process that receives
    // the user's key and motion events. A controller takes that place only
    // when it says it can (none does by default).
    virtual bool canBecomeFirstResponder() const { return false; }
    // Takes the place when the controller can; whether it holds it now.
    bool becomeFirstResponder();
    bool isFirstResponder() const;

    // ---- Associated objects: values attached to the controller under a key
    // (any address), held strongly for the controller's life; null removes.
    void setAssociatedObject(const void* key, ObjectPtr value);
    ObjectPtr associatedObject(const void* key) const;

    // Used by views and windows when a controller's view moves in or out of a visible window.
    void beginAppearanceTransitionFromViewMove(bool appearing);
    void endAppearanceTransitionFromViewMove();

private:
    bool coversPresenter() const;
    static void forwardBegin(ViewController& controller, bool appearing, bool animated);
    static void forwardEnd(ViewController& controller);
    static void afterTransition(bool animated, std::function<void()> block);
    // Runs a transition with the custom animator, or the standard one; `finish` gets whether it completed.
    static void runTransition(const std::shared_ptr<ViewControllerAnimatedTransitioning>& animator,
                              const std::shared_ptr<ViewControllerInteractiveTransitioning>& interaction,
                              const ViewPtr& container, const ViewControllerPtr& from, const ViewControllerPtr& to,
                              bool animated, std::function<void(bool)> finish);
    void hidePresenterView();
    void restorePresenterView();

    ViewPtr view_;
    std::string title_;
    AppearanceState appearance_ = AppearanceState::Disappeared;
    bool lastAnimated_ = false;
    ViewControllerPtr presented_;
    std::weak_ptr<ViewController> presenting_;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    bool transitioning_ = false;
    // Where the presenter's view was before a full-screen presentation took it out.
    std::weak_ptr<View> hiddenViewSuperview_;
    std::size_t hiddenViewIndex_ = 0;
    ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
    ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
    std::weak_ptr<ViewControllerTransitioningDelegate> transitioningDelegate_;
    ViewPtr transitionContainer_;  // the container of a custom presentation, until dismissed
    std::vector<ViewControllerPtr> children_;
    std::weak_ptr<ViewController> parent_;
    int statusBarUpdates_ = 0;
    std::map<const void*, ObjectPtr> associatedObjects_;
};

} // namespace platform
