// DVASlot: swipe to view controller. While the current ad has a swipe
// configuration, a scheduler samples the ad view's geometry and tells the
// page ("onAdVisible") when it changed; the page turns the pan on and off.
// A pan that begins in one of the ad's swipeable areas presents the ad's
// store page through an overlay proxy (so it joins the slot's intermission),
// interactively after the finger; the page hears once per swipe whether
// the presentation finished or was cancelled, and when the store page is
// closed again. The slot holds itself from the start of a swipe until the
// presentation is cancelled or the store page is dismissed.
#include "sdk/request/DVASlot.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAScheduler.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAOverlayProxy.h"
#include "sdk/render/DVASKStoreProductViewControllerDelegate.h"
#include "sdk/values/DVASwipeToViewControllerConfigurations.h"

namespace {

constexpr const char* kOnAdVisible = "onAdVisible";
constexpr const char* kPresentationFinished = "onSwipeableViewControllerPresentationFinished";
constexpr const char* kPresentationCanceled = "onSwipeableViewControllerPresentationCanceled";
constexpr const char* kDismissed = "onSwipeToViewControllerDismissed";
// The geometry check runs at most this often, also before the SDK core's
// sampling interval has arrived (it is 0 until then).
constexpr double kMinimumSwipeCheckInterval = 0.1;

std::function<void(const std::string&, const platform::Dictionary&)>& pageCommandObserver() {
    static std::function<void(const std::string&, const platform::Dictionary&)> observer;
    return observer;
}

platform::Value frameValue(const platform::Rect& r) {
    return platform::Dictionary{{"x", r.origin.x}, {"y", r.origin.y}, {"width", r.size.width}, {"height", r.size.height}};
}

// The parameters of every swipe event: the creative's own metadata, passed back unchanged.
platform::Dictionary swipeEventParameters(const std::shared_ptr<DVASwipeToViewControllerConfigurations>& configurations) {
    return configurations && configurations->swipeEventCreativeMetadata() ? *configurations->swipeEventCreativeMetadata()
                                                                          : platform::Dictionary{};
}

} // namespace

void DVASlot::setSwipePageCommandObserverForTesting(
    std::function<void(const std::string&, const platform::Dictionary&)> observer) {
    pageCommandObserver() = std::move(observer);
}

std::shared_ptr<DVASwipeToViewControllerConfigurations> DVASlot::swipeConfigurations() const {
    return ad_ ? ad_->swipeToViewControllerConfigurations() : nullptr;
}

void DVASlot::sendSwipePageCommand(const std::string& name, const platform::Dictionary& parameters) {
    if (pageCommandObserver()) pageCommandObserver()(name, parameters);
    if (adView_) adView_->postJSNotificationUserInfo(name, parameters);
}

void DVASlot::scheduleSwipeToViewControllerChecker() {
    platform::assertIsMainThread();
    if (swipeToViewControllerChecker_) return;
    const double interval =
        std::max(DVASDKCoreController::sharedInstance()->swipeToViewSamplingInterval(), kMinimumSwipeCheckInterval);
    swipeToViewControllerChecker_ = DVAScheduler::create(platform::Seconds(interval));
    std::weak_ptr<DVASlot> weakSelf = selfSlot();
    swipeToViewControllerCheckerTaskID_ =
        swipeToViewControllerChecker_->taskIDScheduledOnQueue(platform::DispatchQueue::main(), [weakSelf] {
        if (auto self = weakSelf.lock()) self->canEnableSwipeToViewController();
    });
    swipeToViewControllerChecker_->start();
}

void DVASlot::unscheduleSwipeToViewControllerChecker() {
    platform::assertIsMainThread();
    if (!swipeToViewControllerChecker_) return;
    swipeToViewControllerChecker_->unscheduleTaskWithID(swipeToViewControllerCheckerTaskID_);
    swipeToViewControllerChecker_->stop();
    swipeToViewControllerChecker_.reset();
}

platform::Dictionary DVASlot::swipeToViewControllerAdVisibleParameters() const {
    platform::Rect creative;
    bool scrollable = false;
    if (adView_) {
        creative = adView_->convertRectToView(adView_->bounds(), nullptr);
        for (auto v = adView_->superview(); v && !scrollable; v = v->superview())
            scrollable = std::dynamic_pointer_cast<platform::ScrollView>(v) != nullptr;
    }
    return {
        {"creativeFrame", frameValue(creative)},
        {"deviceFrame", frameValue(platform::Screen::mainScreen()->applicationFrame())},
        {"deviceOrientation", DVADevice::sharedInstance()->orientationLandscape() ? "landscape" : "portrait"},
        {"anySuperViewScrollable", scrollable ? "1" : "0"},
    };
}

void DVASlot::canEnableSwipeToViewController() {
    platform::assertIsMainThread();
    if (!swipeConfigurations() || strongSlotForSwipeToViewController_) return;
    platform::Dictionary parameters = swipeToViewControllerAdVisibleParameters();
    if (savedParamsForCheckingSwipeToViewController_ && *savedParamsForCheckingSwipeToViewController_ == parameters) return;
    savedParamsForCheckingSwipeToViewController_ = parameters;
    sendSwipePageCommand(kOnAdVisible, parameters);
}

void DVASlot::setUpAnimationController() {
    if (swipeToViewControllerAnimationControllerInitialized_) return;
    animation_ = DVAViewControllerFullScreenSwipeAnimation::create();
    auto configurations = swipeConfigurations();
    animation_->setTransitionDuration(configurations ? configurations->swipeAnimationTransitionDuration() : 0);
    animationController_ = DVAPercentDrivenUserInteractionAnimationController::createWithAnimation(animation_);
    swipeGestureRecognizer_ = std::make_shared<platform::PanGestureRecognizer>();
    swipeToViewControllerAnimationControllerInitialized_ = true;
}

void DVASlot::enableSwipeToViewController() {
    platform::assertIsMainThread();
    if (!adView_) return;
    setUpAnimationController();
    adView_->addGestureRecognizer(swipeGestureRecognizer_);
    swipeToViewControllerEnabled_ = true;
    animationController_->setDelegate(selfSlot());
    swipeGestureRecognizer_->removeTarget(this);
    std::weak_ptr<DVASlot> weakSelf = selfSlot();
    swipeGestureRecognizer_->addTarget([weakSelf](const platform::GestureRecognizerPtr& recognizer) {
        if (auto self = weakSelf.lock()) self->handlePanGesture(recognizer);
    }, this);
    auto configurations = swipeConfigurations();
    animation_->setDirection(configurations ? configurations->swipeDirection() : 0);
    animation_->setDraggableView(configurations && configurations->isAdDraggable() ? adView_ : nullptr);
}

void DVASlot::disableSwipeToViewController() {
    platform::assertIsMainThread();
    if (!swipeToViewControllerEnabled_) return;
    savedParamsForCheckingSwipeToViewController_.reset();
    swipeToViewControllerEnabled_ = false;
    swipeGestureRecognizer_->removeTarget(this);
    if (auto view = swipeGestureRecognizer_->view()) view->removeGestureRecognizer(swipeGestureRecognizer_);
}

bool DVASlot::shouldProcessTouchInView(platform::Point point, const platform::View* view) const {
    const platform::Point inAdView = adView_ ? adView_->convertPointFromView(point, view) : platform::Point{};
    auto configurations = swipeConfigurations();
    if (!configurations || !configurations->swipeableRectangles()) return false;
    for (const platform::Rect& r : *configurations->swipeableRectangles())
        if (r.contains(inAdView)) return true;
    return false;
}

void DVASlot::loadStoreProductViewController() {
    auto configurations = swipeConfigurations();
    auto page = platform::StoreProductViewController::create();
    platform::Dictionary parameters;
    if (configurations && configurations->swipeableInAppStoreProductID())
        parameters.set(platform::kStoreProductParameterITunesItemIdentifier,
                       *configurations->swipeableInAppStoreProductID());
    page->loadProductWithParametersCompletion(parameters, nullptr);
    swipeableStoreProductViewController_ = page;
    page->setDelegate(selfSlot());
    page->setTransitioningDelegate(animationController_);
    page->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
}

void DVASlot::handlePanGesture(const platform::GestureRecognizerPtr& recognizer) {
    auto pan = std::dynamic_pointer_cast<platform::PanGestureRecognizer>(recognizer);
    if (!pan || !animationController_) return;
    switch (pan->state()) {
    case platform::GestureRecognizerState::Began: {
        const platform::Point location = pan->locationOfTouch(0, nullptr);
        if (!shouldProcessTouchInView(location, nullptr)) {
            pan->setEnabled(false);  // cancels this pan; the cancelled state re-arms it
            return;
        }
        animation_->setStartY(location.y);
        auto delegate = slotDelegate();
        platform::ViewControllerPtr root = delegate ? delegate->rootViewController().value_or(nullptr) : nullptr;
        auto configurations = swipeConfigurations();
        if (root && configurations && configurations->swipeableInAppStoreProductID() &&
            !swipeableStoreProductViewController_) {
            strongSlotForSwipeToViewController_ = selfSlot();
            loadStoreProductViewController();
            if (auto proxy = DVAOverlayProxy::createWithViewController(swipeableStoreProductViewController_)) {
                proxy->setSlot(selfSlot());
                proxy->presentFromViewControllerCompletion(root, nullptr);
            }
        }
        // The began event itself is not passed on: the animation controller
        // takes every state but changed and ended as a cancel.
        return;
    }
    case platform::GestureRecognizerState::Cancelled:
        pan->setEnabled(true);
        // A pan cancelled by the system after it began ends its swipe too.
        if (swipeableStoreProductViewController_ && swipeableStoreProductViewController_->isBeingPresented())
            animationController_->handlePanGesture(pan);
        return;
    default:
        animationController_->handlePanGesture(pan);
        return;
    }
}

void DVASlot::animationControllerDidFinishAnimationTransition(
    const std::shared_ptr<DVAPercentDrivenUserInteractionAnimationController>&) {
    sendSwipePageCommand(kPresentationFinished, swipeEventParameters(swipeConfigurations()));
}

void DVASlot::animationControllerDidCancelAnimationTransition(
    const std::shared_ptr<DVAPercentDrivenUserInteractionAnimationController>&) {
    sendSwipePageCommand(kPresentationCanceled, swipeEventParameters(swipeConfigurations()));
    // The cancelled presentation unwinds on the main queue's next turn; then
    // the store page's proxy leaves the intermission and the slot lets go.
    auto page = std::move(swipeableStoreProductViewController_);
    swipeableStoreProductViewController_.reset();
    auto held = std::move(strongSlotForSwipeToViewController_);
    strongSlotForSwipeToViewController_.reset();
    platform::DispatchQueue::main()->async([page, held] {
        if (auto proxy = DVAOverlayProxy::overlayProxyForViewController(page)) proxy->relinquishScreenWithCompletion(nullptr);
    });
}

void DVASlot::productViewControllerDidFinish(const std::shared_ptr<platform::StoreProductViewController>& controller) {
    // Dismissed as every store page is: through its overlay proxy when it has one.
    DVASKStoreProductViewControllerDelegate::sharedInstance()->productViewControllerDidFinish(controller);
    sendSwipePageCommand(kDismissed, swipeEventParameters(swipeConfigurations()));
    swipeableStoreProductViewController_.reset();
    strongSlotForSwipeToViewController_.reset();
}
