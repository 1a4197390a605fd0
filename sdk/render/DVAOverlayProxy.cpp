/*
 * Brings a foreign view controller's time on screen into its slot's intermission. Presenting joins
 * the intermission; a refused presentation, a relinquish or the view leaving its window leaves it
 * again. These paths share intermission_: while it is set a new presentation is ignored, and once
 * it is empty the window watcher has nothing left to end. On the way out, participants announce
 * that they will leave before they report that they did.
 */
#include "sdk/render/DVAOverlayProxy.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/render/DVAComposerRelease.h"
#include "sdk/render/DVAWindowWatcher.h"

namespace {
// The one key under which a controller carries its proxy.
const char kOverlayProxyKey = 0;
} // namespace

std::shared_ptr<DVAOverlayProxy> DVAOverlayProxy::overlayProxyForViewController(
    const platform::ViewControllerPtr& controller) {
    // The key's address identifies the association, not its value; with nothing attached the cast
    // gives nullptr.
    return controller ? std::dynamic_pointer_cast<DVAOverlayProxy>(controller->associatedObject(&kOverlayProxyKey))
                      : nullptr;
}

std::shared_ptr<DVAOverlayProxy> DVAOverlayProxy::createWithViewController(
    const platform::ViewControllerPtr& controller) {
    // There is one key per controller, so a second proxy is refused rather than put in the place
    // of one that may be on screen.
    if (!controller || overlayProxyForViewController(controller)) return nullptr;
    std::shared_ptr<DVAOverlayProxy> proxy(new DVAOverlayProxy());
    // Weak, because the controller owns the proxy; a strong reference back would keep both alive
    // for good.
    proxy->viewController_ = controller;
    controller->setAssociatedObject(&kOverlayProxyKey, proxy);
    return proxy;
}

void DVAOverlayProxy::presentFromViewControllerCompletion(const platform::ViewControllerPtr& host,
                                                          std::function<void()> completion) {
    platform::assertIsMainThread();
    if (intermission_) return;
    auto controller = viewController_.lock();
    // Nothing goes on screen without a host: no full-screen span starts.
    if (!host || !controller) return;
    auto self = shared_from_this();
    watchController(controller);
    intermission_ = DVAIntermission::currentIntermissionForSlot(slot_.lock());
    // The proxy joins before the controller goes up, so the intermission already counts it during
    // the presentation.
    if (intermission_) intermission_->addParticipant(self);
    host->presentViewControllerAnimatedCompletion(controller, true, std::move(completion));
    // A presentation the host refused leaves the span it started at once.
    if (!controller->presentingViewController() && intermission_) {
        // Moving the pointer out empties intermission_ first, so the proxy is idle already while
        // the two calls run.
        auto intermission = std::move(intermission_);
        intermission->participantWillRelinquishScreen(self);
        intermission->participantDidRelinquishScreen(self);
    }
}

void DVAOverlayProxy::relinquishScreenWithCompletion(std::function<void()> completion) {
    platform::assertIsMainThread();
    auto self = std::static_pointer_cast<DVAOverlayProxy>(shared_from_this());
    if (intermission_) intermission_->participantWillRelinquishScreen(self);
    // The lambda holds the proxy strongly until the dismissal ends. The completion runs before the
    // span is closed, so presenting again from inside it is ignored while intermission_ is still
    // set.
    auto finish = [self, completion = std::move(completion)] {
        if (completion) completion();
        // Read when the lambda runs, not when it was made: if the watcher has ended the span
        // meanwhile, only the completion runs.
        if (self->intermission_) self->intermission_->participantDidRelinquishScreen(self);
        self->intermission_.reset();
    };
    auto controller = viewController_.lock();
    auto presenting = controller ? controller->presentingViewController() : nullptr;
    // With nothing to dismiss, finish runs at once, so the caller's completion is not lost.
    if (presenting) presenting->dismissViewControllerAnimatedCompletion(true, std::move(finish));
    else finish();
}

void DVAOverlayProxy::watchController(const platform::ViewControllerPtr& controller) {
    // The watcher does not keep the proxy alive; a call that comes after the proxy is gone does
    // nothing.
    std::weak_ptr<DVAOverlayProxy> weakSelf = std::static_pointer_cast<DVAOverlayProxy>(shared_from_this());
    DVAWindowWatcher::watch(controller->view(), &kOverlayProxyKey, [weakSelf] {
        if (auto self = weakSelf.lock()) self->controllerDidLeaveWindow();
    });
}

void DVAOverlayProxy::controllerDidLeaveWindow() {
    platform::assertIsMainThread();
    // Idle already: a relinquish ended the span (its dismissal took the view out).
    if (!intermission_) return;
    auto controller = viewController_.lock();
    // Still presented (only covered by a screen over it), or back on screen.
    if (controller &&
        (controller->presentingViewController() || (controller->isViewLoaded() && controller->view()->window())))
        return;
    auto self = std::static_pointer_cast<DVAOverlayProxy>(shared_from_this());
    auto intermission = std::move(intermission_);
    intermission->participantWillRelinquishScreen(self);
    intermission->participantDidRelinquishScreen(self);
    // The span above ends even if the controller is gone; only this step needs it.
    if (controller) DVAReleaseComposer(controller);
}
