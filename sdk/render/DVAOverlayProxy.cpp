#include "sdk/render/DVAOverlayProxy.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/render/DVAComposerRelease.h"

namespace {
// The one key under which a controller carries its proxy.
const char kOverlayProxyKey = 0;
} // namespace

// Put into the controller's view: it takes no room and no touches, and tells
// the proxy, on the main queue's next turn, when that view has left its
// window (the dismissal that took it is over by then).
class DVAOverlayProxy::WindowWatcher : public platform::View {
public:
    explicit WindowWatcher(std::weak_ptr<DVAOverlayProxy> proxy) : proxy_(std::move(proxy)) {
        setUserInteractionEnabled(false);
        setHidden(true);
    }
    std::string className() const override { return "DVAOverlayProxyWindowWatcher"; }
    void didMoveToWindow() override {
        if (window()) return;
        platform::DispatchQueue::main()->async([proxy = proxy_] {
            if (auto self = proxy.lock()) self->controllerDidLeaveWindow();
        });
    }

private:
    std::weak_ptr<DVAOverlayProxy> proxy_;
};

std::shared_ptr<DVAOverlayProxy> DVAOverlayProxy::overlayProxyForViewController(
    const platform::ViewControllerPtr& controller) {
    return controller ? std::dynamic_pointer_cast<DVAOverlayProxy>(controller->associatedObject(&kOverlayProxyKey))
                      : nullptr;
}

std::shared_ptr<DVAOverlayProxy> DVAOverlayProxy::createWithViewController(
    const platform::ViewControllerPtr& controller) {
    if (!controller || overlayProxyForViewController(controller)) return nullptr;
    std::shared_ptr<DVAOverlayProxy> proxy(new DVAOverlayProxy());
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
    if (intermission_) intermission_->addParticipant(self);
    host->presentViewControllerAnimatedCompletion(controller, true, std::move(completion));
    // A presentation the host refused leaves the span it started at once.
    if (!controller->presentingViewController() && intermission_) {
        auto intermission = std::move(intermission_);
        intermission->participantWillRelinquishScreen(self);
        intermission->participantDidRelinquishScreen(self);
    }
}

void DVAOverlayProxy::relinquishScreenWithCompletion(std::function<void()> completion) {
    platform::assertIsMainThread();
    auto self = std::static_pointer_cast<DVAOverlayProxy>(shared_from_this());
    if (intermission_) intermission_->participantWillRelinquishScreen(self);
    auto finish = [self, completion = std::move(completion)] {
        if (completion) completion();
        if (self->intermission_) self->intermission_->participantDidRelinquishScreen(self);
        self->intermission_.reset();
    };
    auto controller = viewController_.lock();
    auto presenting = controller ? controller->presentingViewController() : nullptr;
    if (presenting) presenting->dismissViewControllerAnimatedCompletion(true, std::move(finish));
    else finish();
}

void DVAOverlayProxy::watchController(const platform::ViewControllerPtr& controller) {
    auto view = controller->view();
    if (auto watcher = watcher_.lock(); watcher && watcher->superview() == view) return;
    auto watcher = std::make_shared<WindowWatcher>(std::static_pointer_cast<DVAOverlayProxy>(shared_from_this()));
    view->addSubview(watcher);
    watcher_ = watcher;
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
    intermission_.reset();
    intermission->participantWillRelinquishScreen(self);
    intermission->participantDidRelinquishScreen(self);
    if (controller) DVAReleaseComposer(controller);
}
