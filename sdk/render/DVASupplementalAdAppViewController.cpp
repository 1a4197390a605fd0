#include "sdk/render/DVASupplementalAdAppViewController.h"

#include "platform/foundation/Value.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAExpandedAdAppViewController.h"
#include "sdk/render/DVAMRAIDResizeOverlayPresenter.h"

std::shared_ptr<DVASupplementalAdAppViewController> DVASupplementalAdAppViewController::create() {
    std::shared_ptr<DVASupplementalAdAppViewController> controller(new DVASupplementalAdAppViewController());
    controller->initWithAdView(nullptr);
    return controller;
}

void DVASupplementalAdAppViewController::sendStateToSlotAdView(const char* state) {
    auto slot = this->slot();
    auto slotAdView = slot ? slot->adView() : nullptr;
    if (!slotAdView) return;
    // A banner that opened the web app while expanded or resized is still
    // shown so under it and when it goes: its page keeps that state rather
    // than hear "default" while the ad is still over the app. Uncovered, a
    // resized ad tells its page "default" again when it closes.
    if (auto shown = std::dynamic_pointer_cast<DVAExpandedAdAppViewController>(slotAdView->viewController())) {
        auto resize = std::dynamic_pointer_cast<DVAMRAIDResizeOverlayPresenter>(shown->presenter());
        if (resize && std::string_view(state) == "default") resize->setDismissToDefaultState(true);
        return;
    }
    slotAdView->dispatchSDKEventParameters("onStateChanged", platform::Dictionary{{"state", state}});
}

void DVASupplementalAdAppViewController::finishAppearing() {
    DVAAdAppViewController::finishAppearing();
    if (auto own = adView()) {
        own->dispatchSDKEventParameters("onReadyEventReceived", platform::Dictionary{{"js", DVARequest::sdkVersion()}});
        own->dispatchSDKEventParameters("onStateChanged", platform::Dictionary{{"state", "expanded"}});
    }
    sendStateToSlotAdView("expanded");
}

void DVASupplementalAdAppViewController::finishDismissal() {
    DVAAdAppViewController::finishDismissal();
    sendStateToSlotAdView("default");
}

void DVASupplementalAdAppViewController::viewDidAppear(bool animated) {
    DVAAdAppViewController::viewDidAppear(animated);
    if (auto own = adView()) own->dispatchSDKEventParameters("onAdVisibilityChanged", platform::Dictionary{{"visible", "1"}});
}

void DVASupplementalAdAppViewController::viewDidDisappear(bool animated) {
    DVAAdAppViewController::viewDidDisappear(animated);
    if (auto own = adView()) own->dispatchSDKEventParameters("onAdVisibilityChanged", platform::Dictionary{{"visible", "0"}});
}
