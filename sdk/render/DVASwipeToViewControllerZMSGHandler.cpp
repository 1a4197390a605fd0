/*
 * Lets an ad's page switch its slot's swipe gesture on and off. Both actions work on the slot
 * given at creation and ignore the ad view they are passed; they write the direction and draggable
 * settings into the configurations of the slot's ad, and tell the slot itself to enable or
 * disable.
 */
#include "sdk/render/DVASwipeToViewControllerZMSGHandler.h"

#include "sdk/ad/DVAAd.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/values/DVASwipeToViewControllerConfigurations.h"

namespace {

// Gives null when there is no slot, no ad or no configurations, so callers need a single check.
std::shared_ptr<DVASwipeToViewControllerConfigurations> configurationsOf(const std::shared_ptr<DVAAdViewSlot>& slot) {
    const auto& ad = slot ? slot->ad() : nullptr;
    return ad ? ad->swipeToViewControllerConfigurations() : nullptr;
}

} // namespace

std::shared_ptr<DVASwipeToViewControllerZMSGHandler> DVASwipeToViewControllerZMSGHandler::createWithSlot(
    const std::shared_ptr<DVAAdViewSlot>& slot) {
    auto handler = std::shared_ptr<DVASwipeToViewControllerZMSGHandler>(new DVASwipeToViewControllerZMSGHandler());
    handler->slot_ = slot;
    return handler;
}

const DVAZMSGActionTable* DVASwipeToViewControllerZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{
        {"enableSwipeToViewController", action(&DVASwipeToViewControllerZMSGHandler::adViewEnableSwipeToViewController)},
        {"disableSwipeToViewController",
         action(&DVASwipeToViewControllerZMSGHandler::adViewDisableSwipeToViewController)}};
    return &table;
}

void DVASwipeToViewControllerZMSGHandler::adViewEnableSwipeToViewController(const DVAAdViewPtr&,
                                                                            const platform::Dictionary& parameters) {
    auto slot = this->slot();
    if (!slot) return;
    if (auto configurations = configurationsOf(slot)) {
        const platform::Value* direction = parameters.find("swipe_direction");
        const std::string word = direction ? direction->stringValue() : std::string();
        // "top_to_bottom" gives 1 and "bottom_to_top" gives 2; a missing or unknown word gives 0,
        // the value that disabling also sets.
        configurations->setSwipeDirection(word == "top_to_bottom" ? 1 : word == "bottom_to_top" ? 2 : 0);
        const platform::Value* draggable = parameters.find("ad_draggable");
        // Only the text "1" turns dragging on. A missing key turns it off, so an earlier message's
        // setting does not carry over.
        configurations->setAdDraggable(draggable && draggable->stringValue() == "1");
    }
    // Called even when the ad has no configurations; when it has, they are already updated by now.
    slot->enableSwipeToViewController();
}

void DVASwipeToViewControllerZMSGHandler::adViewDisableSwipeToViewController(const DVAAdViewPtr&,
                                                                             const platform::Dictionary&) {
    auto slot = this->slot();
    if (!slot) return;
    slot->disableSwipeToViewController();
    if (auto configurations = configurationsOf(slot)) {
        configurations->setSwipeDirection(0);
        configurations->setAdDraggable(false);
    }
}
