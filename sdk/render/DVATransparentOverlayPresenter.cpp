/*
 * Shows a presented controller's view as an overlay inside an existing window by nesting it in two
 * carrier views: the window holds the pivot view, the pivot holds the crop view, and the crop
 * holds the ad's view. Presenting picks a window, composes this nesting, starts two notification
 * observers and slides the pivot in. A status-bar rotation re-crops, re-centres and turns the
 * carriers in one animation, then informs the controller. Dismissing first ends the observation,
 * then fades and removes the views. The controller is held weakly, so each step copes with it
 * being gone.
 */
#include "sdk/render/DVATransparentOverlayPresenter.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Color.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAUnclickableView.h"
#include "sdk/render/DVAViewController.h"

#include <algorithm>
#include <numbers>

using platform::InterfaceOrientation;

namespace {
constexpr double kSlideInDuration = 0.4;
constexpr double kFadeOutDuration = 0.2;

// Splits two coordinate models: from 8.0 on the window's own coordinates follow the interface
// orientation, before that they stay portrait and the overlay must turn itself.
bool isOS8OrLater() { return DVADevice::sharedInstance()->isOSAtLeastMajorMinorPatch(8, 0, 0); }

platform::Rect applicationFrame() { return platform::Screen::mainScreen()->applicationFrame(); }
} // namespace

std::shared_ptr<DVATransparentOverlayPresenter> DVATransparentOverlayPresenter::create() {
    return std::shared_ptr<DVATransparentOverlayPresenter>(new DVATransparentOverlayPresenter());
}

// The pivot is a square of the longer side so that a quarter turn leaves its outline unchanged: a
// 320 by 568 screen gives 568 by 568, which holds the ad upright or sideways. The crop view starts
// empty and gets its size when the views are composed.
DVATransparentOverlayPresenter::DVATransparentOverlayPresenter() {
    const platform::Rect portrait = DVADevice::sharedInstance()->standardizedPortraitScreenBounds();
    const double side = std::max(portrait.width(), portrait.height());
    pivotView_ = DVAUnclickableView::create({0, 0, side, side});
    cropView_ = DVAUnclickableView::create({});
}

DVATransparentOverlayPresenter::~DVATransparentOverlayPresenter() { stopObserving(); }

// Safe to call again, since a token that is already reset is skipped; both the dismissal and the
// destructor rely on that. Resetting the orientation token also makes isShown() false, so it turns
// false before the fade-out has finished.
void DVATransparentOverlayPresenter::stopObserving() {
    auto center = platform::NotificationCenter::defaultCenter();
    if (orientationChangeListener_) center->removeObserver(orientationChangeListener_.get());
    if (placementDisappearanceObserver_) center->removeObserver(placementDisappearanceObserver_.get());
    orientationChangeListener_.reset();
    placementDisappearanceObserver_.reset();
}

// Works for a size larger than the frame too, where the insets become negative. A 568 by 568 size
// in a frame at (0, 20) of 320 by 460 gives dx = -124 and dy = -54, so the result is (-124, -34,
// 568, 568), with the same centre as the frame.
platform::Rect DVATransparentOverlayPresenter::frameWithSizeCenteredInFrame(platform::Size size, platform::Rect frame) {
    const double dx = (frame.width() - size.width) / 2, dy = (frame.height() - size.height) / 2;
    return {frame.origin.x + dx, frame.origin.y + dy, frame.width() - 2 * dx, frame.height() - 2 * dy};
}

// The turns apply only before 8.0, where the window stays in portrait coordinates; on later
// systems a turn here would come on top of the window's own.
platform::AffineTransform DVATransparentOverlayPresenter::transformForOrientation(InterfaceOrientation orientation) {
    if (isOS8OrLater()) return platform::AffineTransform::identity();
    switch (orientation) {
    case InterfaceOrientation::PortraitUpsideDown: return platform::AffineTransform::makeRotation(std::numbers::pi);
    case InterfaceOrientation::LandscapeRight: return platform::AffineTransform::makeRotation(std::numbers::pi / 2);
    case InterfaceOrientation::LandscapeLeft: return platform::AffineTransform::makeRotation(-std::numbers::pi / 2);
    default: return platform::AffineTransform::identity();
    }
}

// The result is in the pivot view's coordinates, not the window's. The size comes from the
// device's current oriented frame, so the argument has no influence: 320 by 460 in a 568 square
// gives (124, 54, 320, 460).
platform::Rect DVATransparentOverlayPresenter::pivotedApplicationFrameForOrientation(InterfaceOrientation) const {
    return frameWithSizeCenteredInFrame(DVADevice::sharedInstance()->standardizedOrientedApplicationFrame().size,
                                        pivotView_->bounds());
}

platform::ViewControllerPtr DVATransparentOverlayPresenter::presentationViewController() {
    auto presented = presented_.lock();
    // isViewLoaded() is asked first so that looking for a window does not itself cause the
    // controller's view to be loaded.
    std::shared_ptr<platform::Window> window =
        presented && presented->isViewLoaded() ? presented->view()->window() : nullptr;
    if (!window) window = DVAApplication::sharedInstance()->mainWindow();
    return window ? window->topViewController() : nullptr;
}

// The controller must have been set with setPresentedViewController and still be alive, otherwise
// nothing happens. With no window to use, the controller is told through abandonPresentation;
// completion runs only after the slide-in.
void DVATransparentOverlayPresenter::presentFromViewControllerCompletion(const platform::ViewControllerPtr& presenting,
                                                                         std::function<void()> completion) {
    platform::assertIsMainThread();
    auto presented = presented_.lock();
    if (!presented) return;
    std::shared_ptr<platform::Window> window =
        presenting && presenting->isViewLoaded() ? presenting->view()->window() : nullptr;
    if (!window) window = DVAApplication::sharedInstance()->mainWindow();
    if (!window) {
        presented->abandonPresentation("there is no window to show it in");
        return;
    }
    // The pivot joins the window before composing, and the animation comes last because it takes
    // the composed centre as its end point.
    window->addSubview(pivotView_);
    composeTransparentInterstitialViewsForPresentation();
    animateTransparentInterstitialPresentationWithCompletionHandler(std::move(completion));
}

// Builds the nesting from the outside in and starts the observers. Frames are set before the pivot
// is turned, so they are worked out in unturned coordinates, and the controller hears of the
// orientation once its view is in its final place.
void DVATransparentOverlayPresenter::composeTransparentInterstitialViewsForPresentation() {
    auto presented = presented_.lock();
    if (!presented) return;
    const InterfaceOrientation s = platform::Application::sharedApplication()->statusBarOrientation();
    auto view = presented->view();
    view->setBackgroundColor(platform::Color::clearColor());
    pivotView_->setFrame(frameWithSizeCenteredInFrame(pivotView_->bounds().size, applicationFrame()));
    pivotView_->setOpaque(false);
    pivotView_->setBackgroundColor(platform::Color::clearColor());
    cropView_->setFrame(pivotedApplicationFrameForOrientation(s));
    // The ad's view fills the crop view from the latter's own origin; the flexible width and
    // height then let it follow when a rotation changes the crop frame.
    view->setFrame(cropView_->bounds());
    view->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    pivotView_->addSubview(cropView_);
    cropView_->addSubview(view);
    pivotView_->setTransform(transformForOrientation(s));
    presented->viewChangedToOrientation(s);

    auto center = platform::NotificationCenter::defaultCenter();
    // The observer holds the presenter weakly, so being registered does not keep it alive and the
    // destructor can still remove the token. shared_from_this() needs a shared owner, which
    // create() provides.
    std::weak_ptr<DVATransparentOverlayPresenter> weakSelf =
        std::static_pointer_cast<DVATransparentOverlayPresenter>(shared_from_this());
    // Both registrations are guarded by their token, so composing again does not add a second
    // observer.
    if (!orientationChangeListener_)
        orientationChangeListener_ = center->addObserverForName(
            platform::kApplicationDidChangeStatusBarOrientationNotification, nullptr, platform::OperationQueue::current(),
            [weakSelf](const platform::Notification&) {
            if (auto self = weakSelf.lock()) self->updateTransparentInterstitialOrientation();
        });
    auto slot = presented->slot();
    if (slot && !placementDisappearanceObserver_) {
        std::weak_ptr<DVAViewController> weakController = presented;
        // Passing the slot's notification object limits this to the one slot; another slot leaving
        // its window does not close this ad.
        placementDisappearanceObserver_ = center->addObserverForName(
            kDVASlotDidLeaveWindowNotification, slot->notificationObject(), platform::OperationQueue::main(),
            [weakController](const platform::Notification&) {
            auto controller = weakController.lock();
            // Only a controller whose view is still in a window is asked to give up the screen, so
            // a late notification after removal does nothing.
            if (controller && controller->isViewLoaded() && controller->view()->window())
                controller->relinquishScreenWithCompletion(nullptr);
        });
    }
}

// Moves the pivot one application-frame length away, then animates it back to the centre it had.
// The offset points to the bottom edge as the user sees it, so the ad rises from below in each
// orientation.
void DVATransparentOverlayPresenter::animateTransparentInterstitialPresentationWithCompletionHandler(
    std::function<void()> completion) {
    const platform::Rect frame = applicationFrame();
    const double w = frame.width(), h = frame.height();
    platform::Point offset{0, h};
    if (!isOS8OrLater()) {
        // In fixed portrait coordinates the user's bottom edge lies elsewhere. For LandscapeRight
        // the quarter turn maps "down" (0, 1) to (-1, 0), so with a 320 wide frame the pivot
        // starts 320 to the left. These signs must agree with transformForOrientation.
        switch (platform::Application::sharedApplication()->statusBarOrientation()) {
        case InterfaceOrientation::PortraitUpsideDown: offset = {0, -h}; break;
        case InterfaceOrientation::LandscapeRight: offset = {-w, 0}; break;
        case InterfaceOrientation::LandscapeLeft: offset = {w, 0}; break;
        default: break;
        }
    }
    auto pivot = pivotView_;
    const platform::Point center = pivot->center();
    pivot->setCenter({center.x + offset.x, center.y + offset.y});
    platform::View::animateWithDuration(kSlideInDuration, [pivot, center] { pivot->setCenter(center); },
                                        [completion = std::move(completion)](bool) {
        if (completion) completion();
    });
}

// Runs crop, centre and turn in one animation lasting as long as the status bar's own, so that
// they move together with it.
void DVATransparentOverlayPresenter::updateTransparentInterstitialOrientation() {
    const InterfaceOrientation s = platform::Application::sharedApplication()->statusBarOrientation();
    auto self = std::static_pointer_cast<DVATransparentOverlayPresenter>(shared_from_this());
    const platform::Rect frame = applicationFrame();
    platform::View::animateWithDuration(
        platform::Application::sharedApplication()->statusBarOrientationAnimationDuration(), [self, s, frame] {
        self->cropView_->setFrame(self->pivotedApplicationFrameForOrientation(s));
        // The pivot is moved by its centre and not by its frame, because it may already be turned;
        // its square bounds stay as they are.
        self->pivotView_->setCenter({frame.midX(), frame.midY()});
        self->pivotView_->setTransform(transformForOrientation(s));
    }, [weak = std::weak_ptr<DVATransparentOverlayPresenter>(self), s](bool) {
        auto self = weak.lock();
        if (auto presented = self ? self->presented_.lock() : nullptr) presented->viewChangedToOrientation(s);
    });
}

void DVATransparentOverlayPresenter::dismissWithCompletionHandler(std::function<void()> completion) {
    platform::assertIsMainThread();
    // Observation ends before the fade starts, so neither a rotation nor the slot leaving its
    // window can act on an overlay that is closing.
    stopObserving();
    auto presented = presented_.lock();
    platform::ViewPtr view = presented && presented->isViewLoaded() ? presented->view() : nullptr;
    auto pivot = pivotView_;
    platform::View::animateWithDuration(kFadeOutDuration, [view] {
        if (view) view->setAlpha(0);
    }, [pivot, view, completion = std::move(completion)](bool) {
        pivot->removeFromSuperview();
        if (view) view->removeFromSuperview();
        if (completion) completion();
    });
}
