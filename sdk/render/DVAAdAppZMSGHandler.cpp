/*
 * Maps two messages of an ad page to handlers that change the DVAAdAppViewController showing its
 * ad view. Each handler finds the controller from the ad view on every call and does nothing when
 * there is none.
 */
#include "sdk/render/DVAAdAppZMSGHandler.h"

#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVATransparentOverlayPresenter.h"

namespace {

// Null for a missing ad view, an ad view without a controller and a controller of another type, so
// callers need one check.
std::shared_ptr<DVAAdAppViewController> adAppController(const DVAAdViewPtr& adView) {
    return std::dynamic_pointer_cast<DVAAdAppViewController>(adView ? adView->viewController() : nullptr);
}

bool isOne(const platform::Value* value) { return value && value->stringValue() == "1"; }

} // namespace

const DVAZMSGActionTable* DVAAdAppZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{
        {"customClose", action(&DVAAdAppZMSGHandler::adViewConfigureCustomCloseButtonWithArguments)},
        {"setInterstitialProperties", action(&DVAAdAppZMSGHandler::adViewUpdateInterstitialPropertiesWithArguments)}};
    return &table;
}

bool DVAAdAppZMSGHandler::shouldBufferNotificationAdView(const std::shared_ptr<DVANotification>&,
                                                         const DVAAdViewPtr& adView) {
    // A null ad view is not held back; the handlers then find no controller.
    return adView && !adView->viewController();
}

void DVAAdAppZMSGHandler::adViewConfigureCustomCloseButtonWithArguments(const DVAAdViewPtr& adView,
                                                                        const platform::Dictionary& parameters) {
    // A missing "custom_close" counts as not "1", so it turns custom close off.
    if (auto controller = adAppController(adView)) controller->setUseCustomClose(isOne(parameters.find("custom_close")));
}

void DVAAdAppZMSGHandler::adViewUpdateInterstitialPropertiesWithArguments(const DVAAdViewPtr& adView,
                                                                          const platform::Dictionary& parameters) {
    auto controller = adAppController(adView);
    const platform::Value* transparent = parameters.find("transparentBackground");
    // A missing key leaves the presenter alone, while a value other than "1" clears it below.
    if (!controller || !transparent) return;
    // Once on screen the presentation stays as it is.
    if (controller->view()->superview()) return;
    if (isOne(transparent)) controller->setPresenter(DVATransparentOverlayPresenter::create());
    else controller->setPresenter(nullptr);
}
