/*
 * Lets an ad page fix the orientations of the full-screen controller that shows it. The action
 * table routes the page's message to one method, which turns the orientation word into a mask,
 * finds the controller through the ad view and weighs the request against the mask already there.
 * Each check returns before the first setter, so a refused request leaves the controller as it
 * was.
 */
#include "sdk/render/DVAOrientationZMSGHandler.h"

#include "platform/ui/Orientation.h"
#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVAAdView.h"

#include <cmath>

// The match is exact and case-sensitive: "Portrait" gives 0, which the caller takes as no request.
unsigned DVAOrientationZMSGHandler::orientationMaskForString(std::string_view orientation) {
    if (orientation == "any") return platform::InterfaceOrientationMaskAll;
    if (orientation == "portrait")
        return platform::InterfaceOrientationMaskPortrait | platform::InterfaceOrientationMaskPortraitUpsideDown;
    if (orientation == "landscape") return platform::InterfaceOrientationMaskLandscape;
    return 0;
}

const DVAZMSGActionTable* DVAOrientationZMSGHandler::actionBlockDictionary() const {
    // Built on the first call and shared by all handlers, so the returned pointer stays valid
    // after this handler is gone.
    static const DVAZMSGActionTable table{
        {"forceOrientation", action(&DVAOrientationZMSGHandler::adViewDidReceiveForcedOrientationAction)}};
    return &table;
}

void DVAOrientationZMSGHandler::adViewDidReceiveForcedOrientationAction(const DVAAdViewPtr& adView,
                                                                        const platform::Dictionary& parameters) {
    const platform::Value* orientation = parameters.find("orientation");
    const unsigned mask = orientation ? orientationMaskForString(orientation->stringValue()) : 0;
    if (mask == 0) return;
    const platform::Value* overrideValue = parameters.find("override");
    // Only the string "1" overrides; a number 1 or a boolean true does not.
    const bool overrides = overrideValue && overrideValue->isString() && overrideValue->stringValue() == "1";
    // Only a full-screen ad has orientations of its own; a banner follows the app.
    auto controller = std::dynamic_pointer_cast<DVAAdAppViewController>(adView ? adView->viewController() : nullptr);
    if (!controller) return;
    const unsigned current = controller->adOrientations();
    constexpr unsigned portrait =
        platform::InterfaceOrientationMaskPortrait | platform::InterfaceOrientationMaskPortraitUpsideDown;
    constexpr unsigned landscape = platform::InterfaceOrientationMaskLandscape;
    // Free means no mask yet, or one that reaches both groups: 30 shares bits with 6 and with 24,
    // while 6 shares none with 24 and so counts as fixed.
    const bool free = current == 0 || ((current & portrait) != 0 && (current & landscape) != 0);
    // An ad already fixed to one orientation keeps it unless the page overrides.
    if (!overrides && !free) return;
    const platform::Value* durationValue = parameters.find("animationDuration");
    double duration = durationValue ? durationValue->floatValue() : 0;
    if (!std::isfinite(duration) || duration < 0) duration = 0;
    // The flag and the duration go in first, so both are in place when the mask changes.
    controller->setAdOrientationsOverridesLockedOrientation(overrides);
    controller->setOrientationUpdateAnimationDuration(duration);
    controller->setAdOrientations(mask);
}
