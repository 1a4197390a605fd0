// DVAOpener: the MRAID actions. Expand and resize show the banner's own ad
// view over the app in an expanded ad-app view controller (resize through
// the MRAID resize presenter); saving pictures and calendar events are
// always refused. Refusals reach the page as MRAID errors through the
// slot's current ad's MRAID event handler.
#include "sdk/render/DVAOpener.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAExpandedAdAppViewController.h"
#include "sdk/render/DVAMRAIDResizeOverlayPresenter.h"
#include "sdk/render/DVAMRAIDResizeProperties.h"

namespace {

// The resize presenter of a resized ad on screen: the ad view's own
// controller (a resized ad lies over the app without a modal presentation)
// or the top controller.
std::shared_ptr<DVAMRAIDResizeOverlayPresenter> resizePresenterOf(const platform::ViewControllerPtr& controller) {
    auto full = std::dynamic_pointer_cast<DVAViewController>(controller);
    return full ? std::dynamic_pointer_cast<DVAMRAIDResizeOverlayPresenter>(full->presenter()) : nullptr;
}

} // namespace

void DVAOpener::reportMRAIDErrorAction(const std::string& message, const std::string& action) {
    auto slot = this->slot();
    auto ad = slot ? slot->ad() : nullptr;
    if (auto handler = ad ? ad->MRAIDEventHandler() : nullptr) {
        handler->handleErrorAction(message, action);
    } else if (auto adView = this->adView()) {
        // An ad view outside a slot's MRAID ad still hears the refusal.
        adView->dispatchSDKEventParameters("onError", platform::Dictionary{{"message", message}, {"action", action}});
    }
}

void DVAOpener::disableAutoCollapseForResize() {
    if (auto resize = resizePresenterOf(topViewController())) resize->setDismissToDefaultState(false);
}

void DVAOpener::expandToWebAppWithSupportedOrientationsUsingCustomClose(unsigned orientations, bool useCustomClose) {
    platform::assertIsMainThread();
    auto adView = this->adView();
    if (!adView || !dva_supportsOrientations(*adView, orientations) || !shouldPerformOpenAction()) {
        reportMRAIDErrorAction(kDVAExpandNotAllowedMessage, "expand");
        return;
    }
    auto top = topViewController();
    auto resizedController = std::dynamic_pointer_cast<DVAViewController>(adView->viewController());
    auto resize = resizePresenterOf(resizedController);
    if (resize) {
        resize->setDismissToDefaultState(false);
    } else if (std::dynamic_pointer_cast<DVAViewController>(top)) {
        if (auto topResize = resizePresenterOf(top)) topResize->setDismissToDefaultState(false);
        else return; // another full-screen ad is on top
    }
    auto controller = DVAExpandedAdAppViewController::createWithAdView(adView);
    controller->setSupportedInterfaceOrientations(orientations);
    controller->setSlot(slot());
    controller->setUseCustomClose(useCustomClose);
    std::weak_ptr<DVAAdView> weakAdView = adView;
    controller->setDismissalCompletion([weakAdView] {
        auto view = weakAdView.lock();
        if (!view) return;
        view->dispatchSDKEventParameters("collapsed", std::nullopt);
        view->dispatchSDKEventParameters("onStateChanged", platform::Dictionary{{"state", "default"}});
    });
    controller->presentFromViewControllerCompletion(topViewController(), [weakAdView] {
        if (auto view = weakAdView.lock())
            view->dispatchSDKEventParameters("onStateChanged", platform::Dictionary{{"state", "expanded"}});
    });
    adView->dispatchSDKEventParameters("expanding", std::nullopt);
    // The resized ad grows into the expanded one: its overlay, left empty,
    // gives the screen back quietly now. Kept, it would stay over the app
    // after the expanded ad closes (the ad view goes back to its banner),
    // and the slot's full-screen span would never end.
    if (resize) resizedController->relinquishScreenWithCompletion(nullptr);
    didOpenURL(nullptr);
}

void DVAOpener::openWebAppWithResizeProperties(const std::shared_ptr<DVAMRAIDResizeProperties>& properties) {
    platform::assertIsMainThread();
    if (!shouldPerformOpenAction()) {
        reportMRAIDErrorAction(kDVAResizeNotAllowedMessage, "resize");
        return;
    }
    const platform::Size size = properties ? properties->size() : platform::Size{};
    auto notify = [size](const std::shared_ptr<DVAAdView>& view) {
        if (!view) return;
        view->dispatchSDKEventParameters("onStateChanged", platform::Dictionary{{"state", "resized"}});
        view->dispatchSDKEventParameters("onSizeChanged",
                                         platform::Dictionary{{"width", size.width}, {"height", size.height}});
    };
    auto adView = this->adView();
    if (!adView) return;
    // Already resized: the new properties move the ad (refused ones leave it as it is).
    auto resizedController = std::dynamic_pointer_cast<DVAViewController>(adView->viewController());
    auto resize = resizePresenterOf(resizedController);
    if (!resize) {
        auto top = std::dynamic_pointer_cast<DVAViewController>(topViewController());
        if (top) {
            resize = resizePresenterOf(top);
            if (!resize) return; // another full-screen ad is on top
            resizedController = top;
        }
    }
    if (resize) {
        resize->setResizeProperties(properties);
        if (resize->resizeProperties() != properties) return;
        resize->repositionContentIfNeeded();
        if (auto app = std::dynamic_pointer_cast<DVAAdAppViewController>(resizedController))
            app->setCustomClosePosition(properties->customClosePosition());
        notify(adView);
        return;
    }
    auto presenter = DVAMRAIDResizeOverlayPresenter::createWithReferenceView(adView->superview());
    auto slot = this->slot();
    auto ad = slot ? slot->ad() : nullptr;
    presenter->setMRAIDEventHandler(ad ? ad->MRAIDEventHandler() : nullptr);
    presenter->setResizeProperties(properties);
    if (!presenter->resizeProperties()) return;
    auto controller = DVAExpandedAdAppViewController::createWithAdView(adView);
    controller->setSupportedInterfaceOrientations(platform::InterfaceOrientationMaskAll);
    controller->setSlot(slot);
    controller->setUseCustomClose(true);
    controller->setPresenter(presenter);
    controller->setCustomClosePosition(properties->customClosePosition());
    std::weak_ptr<DVAMRAIDResizeOverlayPresenter> weakPresenter = presenter;
    std::weak_ptr<DVAAdView> weakAdView = adView;
    controller->setDismissalCompletion([weakPresenter, weakAdView] {
        auto presenter = weakPresenter.lock();
        auto view = weakAdView.lock();
        if (presenter && view && presenter->dismissToDefaultState())
            view->dispatchSDKEventParameters("onStateChanged", platform::Dictionary{{"state", "default"}});
    });
    std::weak_ptr<DVAExpandedAdAppViewController> weakController = controller;
    controller->presentFromViewControllerCompletion(topViewController(), [notify, weakAdView, weakController] {
        // Expanded while it slid in: the page is told of the expansion, not of this resize.
        auto view = weakAdView.lock();
        auto now = view ? std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(view->viewController()) : nullptr;
        if (now && now != weakController.lock()) return;
        notify(view);
    });
    didOpenURL(nullptr);
}

void DVAOpener::openPromptToStorePictureAtURL(const platform::URLPtr&) {
    reportMRAIDErrorAction(kDVAStorePictureRefusedMessage, "storePicture");
}

void DVAOpener::openCalendarWithDictionary(const platform::Dictionary&) {
    reportMRAIDErrorAction(kDVACalendarRefusedMessage, "createCalendarEvent");
}
