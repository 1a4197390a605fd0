/*
 * Shows an ad's controller modally, hides the status bar around it and brings the ad into an
 * orientation it supports. Presenting checks the presenting controller, hides the bar, starts
 * watching for the app's return to the foreground and only then hands over to the platform;
 * dismissal stops the watching first. Orientation updates work only on a controller that is
 * already presented, and take one of two routes chosen by a user default. The presented controller
 * is held weakly, so each entry point must cope with its being gone.
 */
#include "sdk/render/DVAModalOverlayPresenter.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVAViewController.h"

#include <numbers>

using platform::InterfaceOrientation;

DVAModalOverlayPresenter::~DVAModalOverlayPresenter() {
    // Covers a presenter destroyed without a dismissal, whose observer would otherwise stay
    // registered.
    if (foregroundObserver_) platform::NotificationCenter::defaultCenter()->removeObserver(foregroundObserver_.get());
}

void DVAModalOverlayPresenter::presentFromViewControllerCompletion(const platform::ViewControllerPtr& presenting,
                                                                   std::function<void()> completion) {
    platform::assertIsMainThread();
    auto presented = presented_.lock();
    if (!presented) return;
    // The platform refuses to present from a controller that is off screen or
    // already presenting, and would never answer: the controller gives the screen back instead.
    auto window = presenting && presenting->isViewLoaded() ? presenting->view()->window() : nullptr;
    // These refusals come before the status bar or the observer is touched, so there is nothing to
    // undo. The completion is not called from here in either case.
    if (!window) {
        presented->abandonPresentation("its view controller is not in a window");
        return;
    }
    if (presenting->presentedViewController() || presented->presentingViewController()) {
        presented->abandonPresentation("its view controller is already presenting");
        return;
    }
    hideStatusBar();
    if (!foregroundObserver_) {
        // The presenter owns the observer, so a strong pointer in its block could keep both alive;
        // hence the weak one. A second presentation reuses the existing observer.
        std::weak_ptr<DVAModalOverlayPresenter> weakSelf =
            std::static_pointer_cast<DVAModalOverlayPresenter>(shared_from_this());
        foregroundObserver_ = platform::NotificationCenter::defaultCenter()->addObserverForName(
            platform::kApplicationWillEnterForegroundNotification, nullptr, platform::OperationQueue::main(),
            [weakSelf](const platform::Notification& notification) {
            if (auto self = weakSelf.lock()) self->appDidEnterForeground(notification);
        });
    }
    presenting->presentViewControllerAnimatedCompletion(presented, true, std::move(completion));
}

platform::ViewControllerPtr DVAModalOverlayPresenter::presentationViewController() { return presented_.lock(); }

void DVAModalOverlayPresenter::dismissWithCompletionHandler(std::function<void()> completion) {
    platform::assertIsMainThread();
    // Removed before the dismissal starts, so that a return to the foreground during the animation
    // does not hide the status bar again.
    if (foregroundObserver_) {
        platform::NotificationCenter::defaultCenter()->removeObserver(foregroundObserver_.get());
        foregroundObserver_.reset();
    }
    auto presented = presented_.lock();
    auto presenting = presented ? presented->presentingViewController() : nullptr;
    if (presenting && presenting->presentedViewController() == presented) {
        presenting->dismissViewControllerAnimatedCompletion(true, std::move(completion));
    } else if (completion) {
        completion();
    }
}

void DVAModalOverlayPresenter::hideStatusBar() {
    auto presented = presented_.lock();
    if (!presented || presented->modalPresentationStyle() != platform::ModalPresentationStyle::FullScreen) return;
    // The intermission is told before the bar changes. Since this method also runs on each return
    // to the foreground, it can be told several times in one presentation.
    if (auto intermission = presented->intermission()) intermission->participantWillOverrideStatusBarVisibility(presented);
    platform::Application::sharedApplication()->setStatusBarHidden(true);
}

void DVAModalOverlayPresenter::appDidEnterForeground(const platform::Notification&) { hideStatusBar(); }

void DVAModalOverlayPresenter::setNeedsUpdateOrientation() {
    auto controller = std::dynamic_pointer_cast<DVAAdAppViewController>(presented_.lock());
    // Before presentation, or with an ad mask of 0, the call has no effect and is not remembered.
    if (!controller || !controller->presentingViewController() || controller->adOrientations() == 0) return;
    if (platform::UserDefaults::standard()->boolForKey(kDVAViewControllerOnlySupportsApplicationOrientationKey))
        updateViewControllerOrientation(controller);
    else
        forceUpdateViewControllerOrientation(controller);
}

void DVAModalOverlayPresenter::updateViewControllerOrientation(const std::shared_ptr<DVAAdAppViewController>& c) {
    const unsigned mask = c->adOrientations();
    c->setSupportedInterfaceOrientations(mask);
    const InterfaceOrientation current = platform::Application::sharedApplication()->statusBarOrientation();
    // The new mask already permits what is on screen, so no re-ask is needed. An ad limited to
    // landscape under a portrait status bar goes on.
    if (mask & platform::maskFor(current)) return;
    // The system asks again when a controller is presented and dismissed over it.
    std::weak_ptr<DVAAdAppViewController> weak = c;
    // An invisible controller is presented and, one main-queue turn after that completes,
    // dismissed again. Each stage locks the weak pointer anew, so the sequence ends quietly if the
    // ad's controller goes away in between.
    platform::DispatchQueue::main()->async([weak] {
        auto c = weak.lock();
        if (!c) return;
        auto blank = DVAViewController::create();
        blank->setSlot(c->slot());
        // The blank controller carries the same mask, so that while it is on top it does not
        // permit orientations the ad refuses.
        blank->setSupportedInterfaceOrientations(c->supportedInterfaceOrientations());
        blank->view()->setAlpha(0);
        c->presentViewControllerAnimatedCompletion(blank, false, [weak] {
            platform::DispatchQueue::main()->async([weak] {
                auto c = weak.lock();
                if (!c) return;
                c->dismissViewControllerAnimatedCompletion(false, [weak] {
                    if (auto c = weak.lock())
                        c->viewChangedToOrientation(platform::Application::sharedApplication()->statusBarOrientation());
                });
            });
        });
    });
}

// Works from its arguments alone. For a landscape-only ad under a portrait status bar it gives the
// landscape bounds, LandscapeRight and one quarter turn, while the supported mask stays portrait:
// the view turns, not the interface.
std::optional<DVAForcedOrientation> DVAModalOverlayPresenter::forcedOrientationForAdOrientations(
    unsigned adOrientations, InterfaceOrientation s, platform::Rect orientedBounds, platform::Rect portraitBounds,
    platform::Rect landscapeBounds, bool legacyTurns) {
    if (adOrientations == 0) return std::nullopt;
    const unsigned m = platform::maskFor(s);
    const bool hasPortrait = adOrientations & platform::InterfaceOrientationMaskPortrait ||
                             adOrientations & platform::InterfaceOrientationMaskPortraitUpsideDown;
    const bool hasLandscape = adOrientations & platform::InterfaceOrientationMaskLandscape;
    DVAForcedOrientation result;
    unsigned allowed = 0;
    // One orientation from each family is enough to count as all four, so portrait plus a single
    // landscape side is never turned for the other side.
    if (hasPortrait && hasLandscape) {
        result.supportedOrientations = platform::InterfaceOrientationMaskAll;
        allowed = platform::InterfaceOrientationMaskAll;
    } else {
        result.supportedOrientations = m;
        // The whole family is allowed, even if the ad names one member: a Portrait-only ad under
        // an upside-down status bar is not forced.
        allowed = hasLandscape ? unsigned(platform::InterfaceOrientationMaskLandscape)
                               : (platform::InterfaceOrientationMaskPortrait |
                                  platform::InterfaceOrientationMaskPortraitUpsideDown);
    }
    if (m & allowed) {
        result.bounds = orientedBounds;
    } else if (s == InterfaceOrientation::Portrait || s == InterfaceOrientation::PortraitUpsideDown) {
        result.bounds = landscapeBounds;
        result.forcedOrientation = InterfaceOrientation::LandscapeRight;
        result.quarterTurns = 1;
    } else if (s == InterfaceOrientation::LandscapeLeft) {
        result.bounds = portraitBounds;
        result.forcedOrientation = InterfaceOrientation::Portrait;
        result.quarterTurns = 1;
    } else if (s == InterfaceOrientation::LandscapeRight) {
        result.bounds = portraitBounds;
        result.forcedOrientation = InterfaceOrientation::Portrait;
        result.quarterTurns = 3;
    } else {
        return std::nullopt;
    }
    // The older table is indexed by the numeric orientation, the forced one if set, otherwise the
    // status bar's. It replaces the turn count even when nothing is forced: an allowed orientation
    // with value 2 gets two quarter turns.
    if (legacyTurns) {
        static constexpr int kLegacyTurns[] = {0, 0, 2, 1, 3};
        const int index = static_cast<int>(result.forcedOrientation != InterfaceOrientation::Unknown
                                               ? result.forcedOrientation
                                               : s);
        if (index >= 0 && index <= 4) result.quarterTurns = kLegacyTurns[index];
    }
    return result;
}

platform::AffineTransform DVAModalOverlayPresenter::transformForQuarterTurns(int quarterTurns, platform::Rect frame) {
    platform::AffineTransform transform;
    if (quarterTurns == 0) return transform;
    // An odd number of turns swaps width and height about the centre, so the shift puts the turned
    // box back at the frame's origin. A 568 by 320 frame at (0, 0) moves by (-124, 124), taking
    // its centre from (284, 160) to (160, 284), and then covers 320 by 568. Even turns keep the
    // footprint and need no shift.
    if (quarterTurns % 2 != 0) {
        const double w = frame.width(), h = frame.height();
        transform = transform.translatedBy((h - w) / 2, (w - h) / 2);
    }
    return transform.rotatedBy(quarterTurns * std::numbers::pi / 2);
}

void DVAModalOverlayPresenter::forceUpdateViewControllerOrientation(const std::shared_ptr<DVAAdAppViewController>& c) {
    if (!c || c->adOrientations() == 0) return;
    auto device = DVADevice::sharedInstance();
    const InterfaceOrientation s = platform::Application::sharedApplication()->statusBarOrientation();
    auto decision = forcedOrientationForAdOrientations(
        c->adOrientations(), s, device->standardizedOrientedScreenBounds(), device->standardizedPortraitScreenBounds(),
        device->standardizedLandscapeScreenBounds(), !device->isOSAtLeastMajorMinorPatch(8, 0, 0));
    // Without a decision the controller is held to the orientation shown now and its view is left
    // alone.
    c->setSupportedInterfaceOrientations(decision ? decision->supportedOrientations : platform::maskFor(s));
    if (!decision) return;
    // Unknown is stored too when nothing is forced, replacing the value of an earlier forced turn.
    c->setForcedAdOrientation(decision->forcedOrientation);
    auto view = c->view();
    platform::View::animateWithDuration(c->orientationUpdateAnimationDuration(), [view, decision] {
        // The order matters: a frame is only meaningful under the identity transform, so the old
        // turn is cleared before the frame is set, and the new turn is computed from that fresh
        // frame.
        view->setTransform(platform::AffineTransform::identity());
        view->setFrame(decision->bounds);
        if (decision->quarterTurns != 0)
            view->setTransform(transformForQuarterTurns(decision->quarterTurns, view->frame()));
        view->setNeedsLayout();
    });
    // Sent right after the animation is requested, not from a completion handler; the value is
    // Unknown when no turn was forced.
    c->viewChangedToOrientation(c->forcedAdOrientation());
}
