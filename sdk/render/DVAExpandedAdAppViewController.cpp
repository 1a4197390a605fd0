/*
 * Moves a banner's ad view out of its superview for expanded display and leaves a rendered
 * snapshot where it was. configureView saves the ad view's state before changing anything, and
 * relinquishScreenWithCompletion restores that state before handing over to the base class. The
 * snapshot exists only if the ad view had a superview, and the destructor removes one that is
 * still in place.
 */
#include "sdk/render/DVAExpandedAdAppViewController.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/render/DVAAdView.h"

std::shared_ptr<DVAExpandedAdAppViewController> DVAExpandedAdAppViewController::createWithAdView(
    const std::shared_ptr<DVAAdView>& adView) {
    if (!adView) return nullptr;
    std::shared_ptr<DVAExpandedAdAppViewController> controller(new DVAExpandedAdAppViewController());
    controller->initWithAdView(adView);
    return controller;
}

DVAExpandedAdAppViewController::~DVAExpandedAdAppViewController() {
    if (renderedBanner_) renderedBanner_->removeFromSuperview();
}

void DVAExpandedAdAppViewController::configureView() {
    // A second pass would save the already moved state over the banner's original one, and
    // restoreState could not bring the banner back.
    if (viewWasConfigured()) return;
    auto ad = adView();
    ad->saveState();
    ad->setViewController(selfController());
    // The snapshot is rendered and inserted while the ad view is still in the tree, because its
    // frame and position there decide where the snapshot goes.
    if (auto superview = ad->superview()) {
        renderedBanner_ = platform::ImageView::create(ad->frame());
        renderedBanner_->setImage(dva_render(*ad));
        superview->insertSubviewAboveSubview(renderedBanner_, ad);
        ad->removeFromSuperview();
    }
    ad->reset();
    DVAAdAppViewController::configureView();
}

void DVAExpandedAdAppViewController::relinquishScreenWithCompletion(std::function<void()> completion) {
    platform::assertIsMainThread();
    auto ad = adView();
    // The state is restored only while this controller still owns the ad view; if another
    // controller has taken it over, its placement is left alone.
    if (ad && ad->viewController().get() == this) ad->restoreState();
    // The snapshot goes after the ad view is back, so the banner's place is not left empty in
    // between.
    if (renderedBanner_) {
        renderedBanner_->removeFromSuperview();
        renderedBanner_.reset();
    }
    DVAAdAppViewController::relinquishScreenWithCompletion(std::move(completion));
}
