/*
 * Builds the web view of the in-app browser and ties it to that browser's controller. The
 * configuration is filled in before the init call takes it, and the landing page limits go on the
 * initialised view.
 */
#include "sdk/render/DVABrowserAdView.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/render/DVABrowserViewController.h"

std::shared_ptr<DVABrowserAdView> DVABrowserAdView::create(const platform::Rect& frame) {
    platform::assertIsMainThread();
    auto configuration = DVAWebViewConfiguration::create();
    configuration->setDataDetectorType(~0u);
    configuration->setScalesPageToFit(true);
    auto adView = std::shared_ptr<DVABrowserAdView>(new DVABrowserAdView(frame));
    adView->initWithFrameConfiguration(frame, configuration);
    adView->setPageLimits(kDVALandingPageLimits);
    return adView;
}

void DVABrowserAdView::setViewController(const std::shared_ptr<platform::ViewController>& controller) {
    // A null controller fails the cast too, so it leaves the stored one in place.
    if (std::dynamic_pointer_cast<DVABrowserViewController>(controller)) DVAAdView::setViewController(controller);
}

std::shared_ptr<DVABrowserViewController> DVABrowserAdView::browserViewController() const {
    return std::dynamic_pointer_cast<DVABrowserViewController>(viewController());
}
