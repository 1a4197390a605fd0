/*
 * Wraps a publisher's content view in a container that also holds a banner at its top or bottom
 * edge. The setters and view loading all lead to one setup step, which makes the banner once the
 * view is loaded and an ad unit ID is set. The banner waits outside the container until an ad
 * arrives; then paired constraint constants slide it in and shrink the content by its height.
 * Hiding, swiping and turning between portrait and landscape move it out again, and the next
 * received ad brings it back. Work happens on the main thread.
 */
#include "sdk/formats/DVAAdViewController.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "sdk/ad/ZAZRequest.h"
#include "sdk/formats/ZAZBannerView.h"

using platform::LayoutAttribute;
using platform::LayoutConstraint;
using platform::LayoutRelation;

namespace {

// Decided by the request's runtime type; a null request counts as an ordinary one.
bool isAdManagerRequest(const DVARequestPtr& request) {
    return std::dynamic_pointer_cast<ZAZRequest>(request) != nullptr;
}

// Gives a = b × 1 + 0. Later code moves views by changing only that constant, so the constraint
// itself can stay installed.
platform::LayoutConstraintPtr equal(const platform::ViewPtr& a, LayoutAttribute aAttribute, const platform::ViewPtr& b,
                                    LayoutAttribute bAttribute) {
    return LayoutConstraint::constraintWithItemAttributeRelatedByToItemAttributeMultiplierConstant(
        a, aAttribute, LayoutRelation::Equal, b, bAttribute, 1, 0);
}

// Runs the block with view animations off, then restores the setting.
void withoutAnimations(const std::function<void()>& block) {
    const bool enabled = platform::View::areAnimationsEnabled();
    platform::View::setAnimationsEnabled(false);
    block();
    platform::View::setAnimationsEnabled(enabled);
}

} // namespace

std::shared_ptr<DVAAdViewController> DVAAdViewController::create() {
    platform::assertIsMainThread();
    std::shared_ptr<DVAAdViewController> controller(new DVAAdViewController());
    // The container starts as a controller's own view does: the screen's size, following its superview.
    controller->contentView_ = platform::View::create(platform::Screen::mainScreen()->bounds());
    controller->contentView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
    controller->topLayoutGuide_ = platform::View::create();
    // The guide is an empty spacer and must not take touches.
    controller->topLayoutGuide_->setUserInteractionEnabled(false);
    // The first rotation is compared with this orientation.
    controller->interfaceOrientation_ = platform::Application::sharedApplication()->statusBarOrientation();
    return controller;
}

// ---- The content view

void DVAAdViewController::setView(const platform::ViewPtr& contentView) {
    platform::assertIsMainThread();
    // Setting the same view again changes nothing. A null view only takes the old content out; the
    // container stays.
    if (contentView == originalContentView_) return;
    if (originalContentView_) originalContentView_->removeFromSuperview();
    originalContentView_ = contentView;
    if (!contentView) return;
    contentView->setTranslatesAutoresizingMaskIntoConstraints(false);
    contentView_->setBackgroundColor(contentView->backgroundColor());
    if (!topLayoutGuide_->superview()) {
        // The guide sits at the container's top edge with a fixed height, and content and top
        // banners hang from its lower edge. It is added once and kept when the content changes.
        topLayoutGuide_->setFrame({{0, 0}, {contentView_->bounds().size.width, kDVAAdViewControllerTopLayoutGuideLength}});
        topLayoutGuide_->setAutoresizingMask(platform::AutoresizingFlexibleWidth);
        contentView_->addSubview(topLayoutGuide_);
    }
    // Index 0 keeps the content beneath the guide and any banner. It has to be in the container
    // before constraints between the two are added.
    contentView_->insertSubviewAtIndex(contentView, 0);
    // The base class gets the container as its view, not the publisher's view, so the banner can
    // sit beside the content.
    ViewController::setView(contentView_);
    bottomConstraint_ = equal(contentView, LayoutAttribute::Bottom, contentView_, LayoutAttribute::Bottom);
    topConstraint_ = equal(contentView, LayoutAttribute::Top, topLayoutGuide_, LayoutAttribute::Bottom);
    leadingConstraint_ = equal(contentView, LayoutAttribute::Leading, contentView_, LayoutAttribute::Leading);
    trailingConstraint_ = equal(contentView, LayoutAttribute::Trailing, contentView_, LayoutAttribute::Trailing);
    contentView_->addConstraints({bottomConstraint_, topConstraint_, leadingConstraint_, trailingConstraint_});
    // The view is loaded now: a banner waiting only for it is made here.
    setUpBannerViewIfNeededWithOldBannerView(nullptr);
}

void DVAAdViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    setUpBannerViewIfNeededWithOldBannerView(nullptr);
}

// ---- Settings

void DVAAdViewController::setAdViewAdUnitID(std::optional<std::string> adUnitID) {
    adViewAdUnitID_ = std::move(adUnitID);
    setUpBannerViewIfNeededWithOldBannerView(nullptr);
}

void DVAAdViewController::setRequest(const DVARequestPtr& request) {
    if (request == request_) return;
    const bool wasAdManager = isAdManagerRequest(request_);
    request_ = request;
    // Only a change from an ordinary request to a ZAZRequest replaces the banner, because that
    // needs the other banner class. In other cases the banner stays, and the new request is used
    // at its next load.
    if (isAdManagerRequest(request) && !wasAdManager) {
        auto old = bannerView_;
        if (old) old->removeFromSuperview();
        // Setup returns early while a banner is set, so the old one is cleared first and passed
        // along for its in-app purchase delegate.
        bannerView_ = nullptr;
        setUpBannerViewIfNeededWithOldBannerView(old);
    }
}

void DVAAdViewController::setAdViewPositionVertical(DVAAdViewPositionVertical position) {
    if (position == positionVertical_) return;
    positionVertical_ = position;
    bannerPositionUpdated();
}

void DVAAdViewController::setAdViewPositionHorizontal(DVAAdViewPositionHorizontal position) {
    if (position == positionHorizontal_) return;
    positionHorizontal_ = position;
    bannerPositionUpdated();
}

// ---- The banner

void DVAAdViewController::setUpBannerViewIfNeededWithOldBannerView(const std::shared_ptr<DVABannerView>& oldBanner) {
    platform::assertIsMainThread();
    // Callers may come in any order: whichever supplies the last missing condition makes the
    // banner, and later calls do nothing.
    if (!isViewLoaded() || !adViewAdUnitID_ || adViewAdUnitID_->empty() || bannerView_) return;
    bannerView_ = isAdManagerRequest(request_) ? std::shared_ptr<DVABannerView>(ZAZBannerView::createWithAdSize(adSize_))
                                               : DVABannerView::createWithAdSize(adSize_);
    bannerView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    bannerView_->setRootViewController(self());
    bannerView_->setAdUnitID(adViewAdUnitID_);
    bannerView_->setDelegate(selfController());
    bannerView_->setInAppPurchaseDelegate(oldBanner ? oldBanner->inAppPurchaseDelegate() : nullptr);
    // Loading comes after the ad unit ID, root controller and delegate are set, so the request
    // starts on a configured banner.
    bannerView_->loadRequest(request_);
    if (swipeRecognizer_) bannerView_->addGestureRecognizer(swipeRecognizer_);
    contentView_->addSubview(bannerView_);
    setUpPositionConstraints();
}

void DVAAdViewController::setUpPositionConstraints() {
    if (!contentView_ || !bannerView_) return;
    // The constraints of the previous position, or of a replaced banner, must go first, or they
    // would compete with the new ones.
    if (bannerVertical_) contentView_->removeConstraint(bannerVertical_);
    if (bannerHorizontal_) contentView_->removeConstraint(bannerHorizontal_);
    switch (positionVertical_) {
    case DVAAdViewPositionVertical::Bottom:
        bannerVertical_ = equal(bannerView_, LayoutAttribute::Bottom, contentView_, LayoutAttribute::Bottom);
        break;
    case DVAAdViewPositionVertical::Top:
        bannerVertical_ = equal(bannerView_, LayoutAttribute::Top, topLayoutGuide_, LayoutAttribute::Bottom);
        break;
    }
    switch (positionHorizontal_) {
    case DVAAdViewPositionHorizontal::Leading:
        bannerHorizontal_ = equal(bannerView_, LayoutAttribute::Leading, contentView_, LayoutAttribute::Leading);
        break;
    case DVAAdViewPositionHorizontal::Center:
        bannerHorizontal_ = equal(bannerView_, LayoutAttribute::CenterX, contentView_, LayoutAttribute::CenterX);
        break;
    case DVAAdViewPositionHorizontal::Trailing:
        bannerHorizontal_ = equal(bannerView_, LayoutAttribute::Trailing, contentView_, LayoutAttribute::Trailing);
        break;
    }
    contentView_->addConstraints({bannerVertical_, bannerHorizontal_});
    // New constraints start at constant 0, which is the visible position; this moves the banner
    // out again if no ad has been received yet.
    updateAdViewHidden(!hasReceivedValidAd_);
}

void DVAAdViewController::bannerPositionUpdated() {
    withoutAnimations([this] {
        // updateAdViewHidden adjusts only the current edge. Without this reset, moving a 50-point
        // banner from bottom to top would leave the content 50 points short at the bottom.
        if (topConstraint_) topConstraint_->setConstant(0);
        if (bottomConstraint_) bottomConstraint_->setConstant(0);
        contentView_->layoutIfNeeded();
        setUpPositionConstraints();
        updateAdViewHidden(!hasReceivedValidAd_);
    });
}

// Sets constants only; the caller triggers the layout. For a 50-point banner at the bottom,
// showing gives content -50 and banner 0, while hiding gives content 0 and banner 50, just below
// the container.
void DVAAdViewController::updateAdViewHidden(bool hidden) {
    const double h = bannerView_ ? bannerView_->frame().size.height : 0;
    switch (positionVertical_) {
    case DVAAdViewPositionVertical::Bottom:
        if (bottomConstraint_) bottomConstraint_->setConstant(hidden ? 0 : -h);
        if (bannerVertical_) bannerVertical_->setConstant(hidden ? h : 0);
        break;
    case DVAAdViewPositionVertical::Top:
        if (topConstraint_) topConstraint_->setConstant(hidden ? 0 : h);
        // The banner's top is measured from the guide's lower edge, so hiding must cover the guide
        // as well. With a guide of 20 and a banner of 50 the constant is -70, which puts the
        // banner's top at -50 and its bottom at the container's edge.
        if (bannerVertical_) bannerVertical_->setConstant(hidden ? -kDVAAdViewControllerTopLayoutGuideLength - h : 0);
        break;
    }
}

void DVAAdViewController::updateLayout() {
    if (!isViewLoaded()) return;
    auto view = this->view();
    if (animatesVisibility_) {
        // Laying out inside the animation block makes the changed constants slide the views;
        // otherwise they take effect at the next layout pass.
        platform::View::animateWithDuration(kDVAAdViewControllerVisibilityAnimationDuration, [view] { view->layoutIfNeeded(); });
    } else {
        view->setNeedsLayout();
    }
}

bool DVAAdViewController::adViewDidReceiveAd(const std::shared_ptr<DVABannerView>&) {
    platform::assertIsMainThread();
    // Recorded even while ads are hidden, as later position changes use it to choose between the
    // shown and hidden place.
    hasReceivedValidAd_ = true;
    if (!adViewHidden_) {
        updateAdViewHidden(false);
        updateLayout();
    }
    return true;
}

// ---- Hiding

void DVAAdViewController::setAdViewHidden(bool hidden) {
    if (hidden == adViewHidden_) return;
    adViewHidden_ = hidden;
    // The banner moves out in both cases. When ads are allowed again, it stays out until the load
    // started below delivers an ad to adViewDidReceiveAd.
    updateAdViewHidden(true);
    updateLayout();
    if (!hidden && bannerView_) bannerView_->loadRequest(request_);
    if (bannerView_) bannerView_->setHidden(hidden);
}

void DVAAdViewController::setAllowsHidingAds(bool allows) {
    if (allows && !swipeRecognizer_) {
        swipeRecognizer_ = std::make_shared<platform::SwipeGestureRecognizer>();
        swipeRecognizer_->setDirection(platform::SwipeDirectionRight);
        // The controller owns the recognizer, so a strong capture would form a cycle and keep both
        // alive.
        std::weak_ptr<DVAAdViewController> weakSelf = selfController();
        swipeRecognizer_->addTarget([weakSelf](const platform::GestureRecognizerPtr& recognizer) {
            auto controller = weakSelf.lock();
            if (controller && recognizer->state() == platform::GestureRecognizerState::Ended) controller->bannerSwiped();
        });
        // A banner made later gets the recognizer during its setup.
        if (bannerView_) bannerView_->addGestureRecognizer(swipeRecognizer_);
    } else if (!allows && swipeRecognizer_) {
        if (auto view = swipeRecognizer_->view()) view->removeGestureRecognizer(swipeRecognizer_);
        swipeRecognizer_ = nullptr;
    }
    allowsHidingAds_ = allows;
}

void DVAAdViewController::bannerSwiped() {
    platform::assertIsMainThread();
    // Further swipes are ignored until the delayed reload has been issued, so one dismissal leads
    // to one reload.
    if (handlingSwipe_) return;
    handlingSwipe_ = true;
    updateAdViewHidden(true);
    updateLayout();
    std::weak_ptr<DVAAdViewController> weakSelf = selfController();
    // The weak reference lets the controller go away during the delay; the reload is then skipped.
    platform::DispatchQueue::main()->after(kDVAAdViewControllerSwipeReloadDelay, [weakSelf] {
        auto controller = weakSelf.lock();
        if (!controller) return;
        if (controller->bannerView_) controller->bannerView_->loadRequest(controller->request_);
        controller->handlingSwipe_ = false;
    });
}

// ---- Rotation

void DVAAdViewController::willRotateToInterfaceOrientationDuration(platform::InterfaceOrientation orientation,
                                                                   double duration) {
    ViewController::willRotateToInterfaceOrientationDuration(orientation, duration);
    // A turn within the same class, such as one landscape side to the other, keeps the banner in
    // place. interfaceOrientation_ still holds the orientation before the turn.
    if (isLandscape(orientation) == isLandscape(interfaceOrientation_)) return;
    withoutAnimations([this] {
        updateAdViewHidden(true);
        updateLayout();
    });
}

void DVAAdViewController::didRotateFromInterfaceOrientation(platform::InterfaceOrientation fromOrientation) {
    ViewController::didRotateFromInterfaceOrientation(fromOrientation);
    interfaceOrientation_ = platform::Application::sharedApplication()->statusBarOrientation();
    // The banner was moved out before the turn; it takes the smart size for the new orientation
    // and reappears with the next received ad.
    if (bannerView_)
        bannerView_->setAdSize(isLandscape(interfaceOrientation_) ? kDVAAdSizeSmartBannerLandscape
                                                                  : kDVAAdSizeSmartBannerPortrait);
}
