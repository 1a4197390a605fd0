#include "sdk/render/DVAOrientationZMSGHandler.h"

#include "platform/ui/Orientation.h"

unsigned DVAOrientationZMSGHandler::orientationMaskForString(std::string_view orientation) {
    if (orientation == "any") return platform::InterfaceOrientationMaskAll;
    if (orientation == "portrait")
        return platform::InterfaceOrientationMaskPortrait | platform::InterfaceOrientationMaskPortraitUpsideDown;
    if (orientation == "landscape") return platform::InterfaceOrientationMaskLandscape;
    return 0;
}

const DVAZMSGActionTable* DVAOrientationZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{
        {"forceOrientation", action(&DVAOrientationZMSGHandler::adViewDidReceiveForcedOrientationAction)}};
    return &table;
}

void DVAOrientationZMSGHandler::adViewDidReceiveForcedOrientationAction(const DVAAdViewPtr&,
                                                                        const platform::Dictionary& parameters) {
    const platform::Value* orientation = parameters.find("orientation");
    if (!orientation || orientationMaskForString(orientation->stringValue()) == 0) return;
    // PLACEHOLDER: the mask, the override and the animation duration go to the ad view's full-screen
    // ad-app view controller (setAdOrientations) once the full-screen controllers exist; a banner has none.
}
