#include "sdk/render/DVASupplementalAdAppViewController.h"

#include "platform/foundation/Value.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewSlot.h"

std::shared_ptr<DVASupplementalAdAppViewController> DVASupplementalAdAppViewController::create() {
    std::shared_ptr<DVASupplementalAdAppViewController> controller(new DVASupplementalAdAppViewController());
    controller->initWithAdView(nullptr);
    return controller;
}

void DVASupplementalAdAppViewController::sendStateToSlotAdView(const char* state) {
    auto slot = this->slot();
    auto slotAdView = slot ? slot->adView() : nullptr;
    if (slotAdView) slotAdView->dispatchSDKEventParameters("onStateChanged", platform::Dictionary{{"state", state}});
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
