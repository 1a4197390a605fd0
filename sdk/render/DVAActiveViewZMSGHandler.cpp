#include "sdk/render/DVAActiveViewZMSGHandler.h"

namespace {
// "hashCode" as an unsigned ID; text that is no number counts as 0.
std::uint64_t activeViewID(const platform::Value& hashCode) {
    return static_cast<std::uint64_t>(hashCode.integerValue());
}
} // namespace

const DVAZMSGActionTable* DVAActiveViewZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{
        {"trackActiveViewUnit", action(&DVAActiveViewZMSGHandler::adViewDidReceiveActiveViewTrackActiveViewNotification)},
        {"untrackActiveViewUnit",
         action(&DVAActiveViewZMSGHandler::adViewDidReceiveActiveViewUntrackActiveViewNotification)},
        {"visibilityChanged", action(&DVAActiveViewZMSGHandler::adViewDidReceiveActiveViewVisibilityChangedNotification)},
    };
    return &table;
}

void DVAActiveViewZMSGHandler::adViewDidReceiveActiveViewTrackActiveViewNotification(const DVAAdViewPtr&,
                                                                                     const platform::Dictionary&) {
    // Starting the ad view's own viewability reporter belongs to the ad
    // pages' viewability support; the SDK core page never sends it.
}

void DVAActiveViewZMSGHandler::adViewDidReceiveActiveViewUntrackActiveViewNotification(
    const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    const platform::Value* hashCode = parameters.find("hashCode");
    if (!hashCode) return;
    if (auto delegate = this->delegate())
        delegate->activeViewZMSGHandlerDidReceiveUntrackNotificationForActiveViewID(selfHandler(), activeViewID(*hashCode));
}

void DVAActiveViewZMSGHandler::adViewDidReceiveActiveViewVisibilityChangedNotification(
    const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    const platform::Value* hashCode = parameters.find("hashCode");
    const platform::Value* isVisible = parameters.find("isVisible");
    if (!hashCode || !isVisible) return;
    if (auto delegate = this->delegate())
        delegate->activeViewZMSGHandlerDidReceiveVisibilityNotificationForActiveViewID(
            selfHandler(), isVisible->stringValue() == "1", activeViewID(*hashCode));
}
