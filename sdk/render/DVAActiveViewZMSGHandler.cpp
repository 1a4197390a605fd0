/*
 * Routes three viewability messages of a page to methods of the handler. Tracking is settled on
 * the ad view's own reporter, while an untrack that finds no running reporter, and each visibility
 * change, goes to the delegate with the ID read from the message. A message for the delegate is
 * dropped silently when a field it needs is missing or no delegate is alive.
 */
#include "sdk/render/DVAActiveViewZMSGHandler.h"

#include "sdk/render/DVAAdView.h"

namespace {
// "hashCode" as an unsigned ID; text that is no number counts as 0.
std::uint64_t activeViewID(const platform::Value& hashCode) {
    // A negative number wraps in the cast: -1 becomes 18446744073709551615.
    return static_cast<std::uint64_t>(hashCode.integerValue());
}
} // namespace

const DVAZMSGActionTable* DVAActiveViewZMSGHandler::actionBlockDictionary() const {
    // Built on the first call and shared by all handlers, so an entry must hold nothing that
    // belongs to one instance.
    static const DVAZMSGActionTable table{
        {"trackActiveViewUnit", action(&DVAActiveViewZMSGHandler::adViewDidReceiveActiveViewTrackActiveViewNotification)},
        {"untrackActiveViewUnit",
         action(&DVAActiveViewZMSGHandler::adViewDidReceiveActiveViewUntrackActiveViewNotification)},
        {"visibilityChanged", action(&DVAActiveViewZMSGHandler::adViewDidReceiveActiveViewVisibilityChangedNotification)},
    };
    return &table;
}

void DVAActiveViewZMSGHandler::adViewDidReceiveActiveViewTrackActiveViewNotification(const DVAAdViewPtr& adView,
                                                                                     const platform::Dictionary&) {
    if (adView) adView->activeViewReporter()->start();
}

void DVAActiveViewZMSGHandler::adViewDidReceiveActiveViewUntrackActiveViewNotification(
    const DVAAdViewPtr& adView, const platform::Dictionary& parameters) {
    // The ad page's own measurement ends first; otherwise the untrack names a
    // measurement of the page that runs it (the SDK core page).
    if (adView && adView->activeViewReporter()->reporting()) {
        // This path needs no "hashCode", and the return keeps the delegate from hearing of the
        // same untrack.
        adView->activeViewReporter()->stop();
        return;
    }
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
    // Only a value whose text is "1" counts as visible; the text "true" or "0" reports hidden.
    if (auto delegate = this->delegate())
        delegate->activeViewZMSGHandlerDidReceiveVisibilityNotificationForActiveViewID(
            selfHandler(), isVisible->stringValue() == "1", activeViewID(*hashCode));
}
