#include "sdk/render/DVAViewController.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Color.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAComposerRelease.h"
#include "sdk/render/DVAModalOverlayPresenter.h"
#include "sdk/render/DVAOverlayProxy.h"
#include "sdk/render/DVAWindowWatcher.h"

namespace {

// The landing page was dismissed now: "tlanding_page_load_dismiss", and the
// click-to-dismiss pair appended to "tclick" when a click time exists.
void recordDismissal(const std::weak_ptr<DVAAdViewSlot>& weakSlot) {
    auto slot = weakSlot.lock();
    auto ad = slot ? slot->ad() : nullptr;
    auto statistics = ad ? ad->statistics() : nullptr;
    if (!statistics) return;
    platform::Value now = DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds();
    statistics->setObjectForKeyShouldNotifyDelegate(now, "tlanding_page_load_dismiss", true);
    platform::Value click = statistics->objectForKeyedSubscript("tclickcurr");
    if (!now.isNull() && !click.isNull())
        statistics->addObjectToArrayWithKeyShouldNotifyDelegate(platform::Value(platform::Array{click, now}), "tclick",
                                                                true);
}

// The key of the watcher (DVAWindowWatcher) a controller puts into a screen
// that is not the SDK's own (a store page, a composer) shown over it. A
// dismissal the app makes from its root takes both off the screen, and the
// controller beneath, out of sight, hears of it only this way.
const char kScreenAboveWatcherKey = 0;

} // namespace

DVAViewController::DVAViewController() { setModalTransitionStyle(platform::ModalTransitionStyle::CoverVertical); }

DVAViewController::~DVAViewController() {
    // A destructor calls nobody back: the still-pending dismissal completion
    // and the dismissal record run on the main queue's next turn.
    auto completion = std::move(dismissalCompletion_);
    if (!completion && slot_.expired()) return;
    platform::DispatchQueue::main()->async([completion = std::move(completion), slot = slot_] {
        if (completion) completion();
        recordDismissal(slot);
    });
}

void DVAViewController::setPresenter(const std::shared_ptr<DVAOverlayPresenting>& presenter) {
    presenter_ = presenter;
    if (presenter_) presenter_->setPresentedViewController(selfController());
}

void DVAViewController::presentFromViewControllerCompletion(const platform::ViewControllerPtr& viewController,
                                                            std::function<void()> completion) {
    platform::assertIsMainThread();
    if (!viewController) {
        DVALogger::sharedInstance()->logPublicMessage(kDVAViewControllerNoViewControllerMessage);
        return;
    }
    if (!presenter_) setPresenter(DVAModalOverlayPresenter::create());
    if (!presenter_->isReadyToPresent()) return;
    view()->setUserInteractionEnabled(false);
    retainCycle_ = selfController();
    presentedFrom_ = std::dynamic_pointer_cast<DVAViewController>(viewController);
    addToCurrentIntermission();
    std::weak_ptr<DVAViewController> weakSelf = selfController();
    comingOnScreen_ = true;
    presenter_->presentFromViewControllerCompletion(viewController, [weakSelf, completion = std::move(completion)] {
        auto self = weakSelf.lock();
        if (self) self->comingOnScreen_ = false;
        // Closed while it came on screen: it goes at once, without telling
        // its page (or the analytics) that it is shown after it was hidden.
        if (self && !self->relinquishAfterAppearing_) self->finishAppearing();
        if (completion) completion();
        if (self && self->relinquishAfterAppearing_) {
            self->relinquishAfterAppearing_ = false;
            self->DVAViewController::relinquishScreenWithCompletion(std::move(self->relinquishAfterAppearingCompletion_));
            self->relinquishAfterAppearingCompletion_ = nullptr;
        }
    });
    // A presentation the platform refused without a word never completes: nothing is coming on screen.
    if (comingOnScreen_ && !isBeingPresented() && !(isViewLoaded() && view()->window())) comingOnScreen_ = false;
}

void DVAViewController::abandonPresentation(std::string_view reason) {
    comingOnScreen_ = false;
    DVALogger::sharedInstance()->logPublicMessage(std::string("Cannot show the ad full screen: ") + std::string(reason) +
                                                  ".");
    std::weak_ptr<DVAViewController> weakSelf = selfController();
    platform::DispatchQueue::main()->async([weakSelf] {
        if (auto self = weakSelf.lock()) self->relinquishScreenWithCompletion(nullptr);
    });
}

bool DVAViewController::isOnOrComingOnScreen() {
    return comingOnScreen_ || isBeingPresented() || (isViewLoaded() && view()->window());
}

void DVAViewController::relinquishScreenWithCompletion(std::function<void()> completion) {
    platform::assertIsMainThread();
    if (relinquishing_) {
        // A second close while the first is under way: its completion runs when the first ends.
        if (completion) pendingRelinquishCompletions_.push_back(std::move(completion));
        return;
    }
    if ((isBeingPresented() || comingOnScreen_) && presenter_) {
        // Still coming on screen: the close waits for the presentation to end.
        if (relinquishAfterAppearing_) {
            if (completion) pendingRelinquishCompletions_.push_back(std::move(completion));
            return;
        }
        view()->setUserInteractionEnabled(false);
        relinquishAfterAppearing_ = true;
        relinquishAfterAppearingCompletion_ = std::move(completion);
        return;
    }
    relinquishing_ = true;
    // Held until the dismissal has finished, whoever else lets go meanwhile.
    auto self = selfController();
    view()->setUserInteractionEnabled(false);
    retainCycle_.reset();
    if (intermission_) intermission_->participantWillRelinquishScreen(self);
    // What this controller presented (a store page, a composer) goes with it.
    std::vector<platform::ViewControllerPtr> above;
    for (auto c = presentedViewController(); c; c = c->presentedViewController()) above.push_back(c);
    auto finish = [self, above = std::move(above), completion = std::move(completion)] {
        self->relinquishing_ = false;
        letGoOfControllersTakenAway(above);
        self->finishDismissal();
        if (completion) completion();
        auto pending = std::move(self->pendingRelinquishCompletions_);
        self->pendingRelinquishCompletions_.clear();
        for (auto& block : pending) block();
    };
    if (presenter_) presenter_->dismissWithCompletionHandler(std::move(finish));
    else finish();
}

void DVAViewController::letGoOfControllersTakenAway(const std::vector<platform::ViewControllerPtr>& controllers) {
    for (const auto& c : controllers) {
        if (c->presentingViewController()) continue;  // still on screen
        // A composer that went unsent: its delegate proxy lets go of it.
        DVAReleaseComposer(c);
        // Its overlay proxy leaves the slot's span (the controller is off the screen already).
        if (auto proxy = DVAOverlayProxy::overlayProxyForViewController(c))
            proxy->relinquishScreenWithCompletion(nullptr);
    }
}

void DVAViewController::addToCurrentIntermission() {
    intermission_ = DVAIntermission::currentIntermissionForSlot(slot_.lock());
    if (intermission_) intermission_->addParticipant(selfController());
}

void DVAViewController::presentViewControllerAnimatedCompletion(const platform::ViewControllerPtr& controller,
                                                                 bool animated, std::function<void()> completion) {
    auto presentation = presenter_ ? presenter_->presentationViewController() : nullptr;
    if (presentation && presentation.get() != this) {
        presentation->presentViewControllerAnimatedCompletion(controller, animated, std::move(completion));
        return;
    }
    ViewController::presentViewControllerAnimatedCompletion(controller, animated, std::move(completion));
    watchScreenAbove(controller);
}

void DVAViewController::watchScreenAbove(const platform::ViewControllerPtr& controller) {
    // The SDK's own controllers hear their own disappearance.
    if (!controller || controller->presentingViewController().get() != this ||
        std::dynamic_pointer_cast<DVAViewController>(controller))
        return;
    std::weak_ptr<DVAViewController> weakSelf = selfController();
    std::weak_ptr<platform::ViewController> weakScreen = controller;
    auto leftWindow = [weakSelf, weakScreen] {
        auto self = weakSelf.lock();
        // Its own close, or the screen's, leaves this controller presented or giving the screen back.
        if (!self || !self->wasTakenOffScreen()) return;
        if (auto screen = weakScreen.lock()) letGoOfControllersTakenAway({screen});
        self->giveBackScreenTakenAway();
    };
    DVAWindowWatcher::watch(controller->view(), &kScreenAboveWatcherKey, std::move(leftWindow));
}

void DVAViewController::dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion) {
    if (!presenter_) return;
    auto presentation = presenter_->presentationViewController();
    if (presentation.get() == this)
        ViewController::dismissViewControllerAnimatedCompletion(animated, std::move(completion));
    else if (presentation)
        presentation->dismissViewControllerAnimatedCompletion(animated, std::move(completion));
}

void DVAViewController::finishAppearing() {
    if (isViewLoaded() && !view()->isUserInteractionEnabled()) view()->setUserInteractionEnabled(true);
}

void DVAViewController::finishDismissal() {
    auto self = selfController();
    if (intermission_) intermission_->participantDidRelinquishScreen(self);
    intermission_.reset();
    if (auto completion = std::move(dismissalCompletion_)) {
        dismissalCompletion_ = nullptr;
        completion();
    }
}

void DVAViewController::viewDidLoad() {
    auto v = view();
    v->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    v->setOpaque(true);
    v->setBackgroundColor(platform::Color::blackColor());
    v->setClipsToBounds(true);
}

void DVAViewController::viewWillAppear(bool) {
    if (isBeingPresented() && !intermission_) addToCurrentIntermission();
}

void DVAViewController::viewWillDisappear(bool) {
    if (isBeingDismissed() && intermission_) intermission_->participantWillRelinquishScreen(selfController());
}

bool DVAViewController::wasTakenOffScreen() const {
    return retainCycle_ && !relinquishing_ && !presentingViewController() &&
           std::dynamic_pointer_cast<DVAModalOverlayPresenter>(presenter_);
}

void DVAViewController::viewDidDisappear(bool) {
    if (isBeingDismissed()) {
        finishDismissal();
        return;
    }
    // Taken off the screen by a dismissal that was not its own (the
    // controller beneath it, or the app's, was dismissed, and every
    // controller above went with it): this one, and the SDK controllers it
    // was shown over that went too (those out of sight hear nothing), give
    // the screen back as if closed once the dismissal is over, so that their
    // span ends and they let go of themselves.
    if (!wasTakenOffScreen()) return;
    std::weak_ptr<DVAViewController> weakSelf = selfController();
    platform::DispatchQueue::main()->async([weakSelf] {
        if (auto self = weakSelf.lock()) self->giveBackScreenTakenAway();
    });
}

void DVAViewController::giveBackScreenTakenAway() {
    std::vector<std::shared_ptr<DVAViewController>> gone;
    for (auto c = selfController(); c && c->wasTakenOffScreen(); c = c->presentedFrom_.lock()) gone.push_back(c);
    for (const auto& c : gone) c->relinquishScreenWithCompletion(nullptr);
}
