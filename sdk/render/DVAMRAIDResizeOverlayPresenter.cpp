/*
 * Turns a page's resize request into a frame on screen, working the geometry out afresh at each
 * step because the views involved can move. setResizeProperties and isReadyToPresent test the
 * request against the application frame, contentFrame maps it into the crop view, and composition
 * applies it. After a rotation repositionContentAttempt repeats that mapping until the frame holds
 * still, then tests it once more. The event handler is held weakly, so errors go nowhere once it
 * is gone.
 */
#include "sdk/render/DVAMRAIDResizeOverlayPresenter.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Screen.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/render/DVAViewController.h"

namespace {

std::string withProperties(const char* format, const std::shared_ptr<DVAMRAIDResizeProperties>& properties) {
    return platform::replacingOccurrences(format, "%@", properties ? properties->description() : "(null)");
}

} // namespace

std::shared_ptr<DVAMRAIDResizeOverlayPresenter> DVAMRAIDResizeOverlayPresenter::createWithReferenceView(
    const std::shared_ptr<platform::View>& referenceView) {
    return std::shared_ptr<DVAMRAIDResizeOverlayPresenter>(new DVAMRAIDResizeOverlayPresenter(referenceView));
}

DVAMRAIDResizeOverlayPresenter::DVAMRAIDResizeOverlayPresenter(std::shared_ptr<platform::View> referenceView)
    : referenceView_(std::move(referenceView)) {}

void DVAMRAIDResizeOverlayPresenter::reportError(const std::string& message, const std::string& action) const {
    if (auto handler = MRAIDEventHandler_.lock()) handler->handleErrorAction(message, action);
}

platform::Rect DVAMRAIDResizeOverlayPresenter::adjustedContentFrameInBounds(const platform::Rect& frame,
                                                                           const platform::Rect& bounds) {
    // Each axis corrects one edge, trying the minimum edge first: x 300 to 420 in bounds 0 to 320
    // moves by -100, to 200 to 320. A frame wider than the bounds still sticks out (0 to 400
    // becomes -80 to 320) and fails a full-frame validity test afterwards.
    platform::Rect f = frame;
    if (f.minX() < bounds.minX()) f = f.offsetBy(bounds.minX() - f.minX(), 0);
    else if (f.maxX() > bounds.maxX()) f = f.offsetBy(bounds.maxX() - f.maxX(), 0);
    if (f.minY() < bounds.minY()) f = f.offsetBy(0, bounds.minY() - f.minY());
    else if (f.maxY() > bounds.maxY()) f = f.offsetBy(0, bounds.maxY() - f.maxY());
    return f;
}

bool DVAMRAIDResizeOverlayPresenter::resizePropertiesAreValidRelativeToView(
    const std::shared_ptr<DVAMRAIDResizeProperties>& properties, const std::shared_ptr<platform::View>& view) const {
    if (!properties || !view || !properties->hasUsableValues()) return false;
    const platform::Rect frame = properties->requestedFrame();
    // The request is relative to the view, so the application frame is brought into the view's
    // coordinates before the two are compared.
    const platform::Rect bounds = view->convertRectFromView(platform::Screen::mainScreen()->applicationFrame(), nullptr);
    const bool offscreen = properties->allowOffscreen();
    const int position = properties->customClosePosition();
    using P = DVAMRAIDResizeProperties;
    if (P::isContentFrameValidForBoundsAllowOffscreenCloseButtonPosition(frame, bounds, offscreen, position)) return true;
    // With offscreen allowed contentFrame never moves the frame, so a moved one must not count as
    // valid here.
    if (offscreen) return false;
    return P::isContentFrameValidForBoundsAllowOffscreenCloseButtonPosition(adjustedContentFrameInBounds(frame, bounds),
                                                                           bounds, offscreen, position);
}

void DVAMRAIDResizeOverlayPresenter::setResizeProperties(const std::shared_ptr<DVAMRAIDResizeProperties>& properties) {
    platform::assertIsMainThread();
    if (resizePropertiesAreValidRelativeToView(properties, referenceView_)) {
        resizeProperties_ = properties;
        return;
    }
    // A refused request leaves the previously stored properties in place.
    reportError(withProperties(kDVAMRAIDResizeInvalidPropertiesMessage, properties), "setResizeProperties");
}

bool DVAMRAIDResizeOverlayPresenter::isReadyToPresent() const {
    if (!resizeProperties_) return false;
    // Tested again because the view may have moved or the screen turned since the properties were
    // stored.
    if (!resizePropertiesAreValidRelativeToView(resizeProperties_, referenceView_)) {
        reportError(withProperties(kDVAMRAIDResizeTriedInvalidPropertiesMessage, resizeProperties_), "resize");
        return false;
    }
    return DVATransparentOverlayPresenter::isReadyToPresent();
}

platform::Rect DVAMRAIDResizeOverlayPresenter::contentFrame() const {
    if (!resizeProperties_ || !referenceView_) return platform::Rect::zero();
    const platform::Rect frame = referenceView_->convertRectToView(resizeProperties_->requestedFrame(), cropView().get());
    const platform::Rect bounds = cropView()->bounds();
    // The bounds here are the crop view's, not the application frame; a frame too large for them
    // is returned still sticking out, and repositionContentAttempt judges it.
    if (!resizeProperties_->allowOffscreen() &&
        !DVAMRAIDResizeProperties::isContentFrameValidForBoundsAllowOffscreenCloseButtonPosition(
            frame, bounds, false, resizeProperties_->customClosePosition()))
        return adjustedContentFrameInBounds(frame, bounds);
    return frame;
}

void DVAMRAIDResizeOverlayPresenter::composeTransparentInterstitialViewsForPresentation() {
    DVATransparentOverlayPresenter::composeTransparentInterstitialViewsForPresentation();
    auto presented = presentedViewController();
    if (!presented) return;
    auto view = presented->view();
    // The frame is worked out here, so automatic resizing with the parent must not stretch it.
    view->setAutoresizingMask(platform::AutoresizingNone);
    view->setFrame(contentFrame());
}

void DVAMRAIDResizeOverlayPresenter::updateTransparentInterstitialOrientation() {
    DVATransparentOverlayPresenter::updateTransparentInterstitialOrientation();
    repositionContentIfNeeded();
}

// Each call moves the view at most once and books the next check with the count raised. Counts 0
// to 19 may move it; a call with 20 that still finds a different frame, after about 2 s, logs and
// stops with no error to the ad and no close.
void DVAMRAIDResizeOverlayPresenter::repositionContentAttempt(int moves) {
    platform::assertIsMainThread();
    auto presented = presentedViewController();
    if (!presented || !presented->isViewLoaded() || !resizeProperties_) return;
    auto view = presented->view();
    const platform::Rect frame = contentFrame();
    std::weak_ptr<DVAMRAIDResizeOverlayPresenter> weakSelf =
        std::static_pointer_cast<DVAMRAIDResizeOverlayPresenter>(shared_from_this());
    if (view->frame() != frame) {
        if (moves >= kDVAMRAIDResizeMaxRepositions) {
            DVALogger::sharedInstance()->logPublicMessage("The resized ad's frame does not settle; it is left as it is.");
            return;
        }
        view->setFrame(frame);
        platform::DispatchQueue::main()->after(kDVAMRAIDResizeRepositionInterval, [weakSelf, moves] {
            if (auto self = weakSelf.lock()) self->repositionContentAttempt(moves + 1);
        });
        return;
    }
    // Reached only when the view already sits at its computed frame, so a frame still changing
    // during the turn closes nothing.
    if (DVAMRAIDResizeProperties::isContentFrameValidForBoundsAllowOffscreenCloseButtonPosition(
            frame, cropView()->bounds(), resizeProperties_->allowOffscreen(), resizeProperties_->customClosePosition()))
        return;
    std::weak_ptr<DVAViewController> weakController = presented;
    // Queued rather than called directly, since this can run inside the orientation update. The
    // controller is referenced apart from the presenter, so it is still asked to leave when the
    // presenter is gone.
    platform::OperationQueue::main()->addOperation([weakSelf, weakController] {
        if (auto self = weakSelf.lock()) self->reportError(kDVAMRAIDResizeInvalidAfterRotationMessage, "resize");
        if (auto controller = weakController.lock()) controller->relinquishScreenWithCompletion(nullptr);
    });
}
