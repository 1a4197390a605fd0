/*
 * Forwards the page's app events to a slot that is held weakly and looked up again on each call,
 * after a separate check has decided whether the event must wait.
 */
#include "sdk/render/DVAAppEventZMSGHandler.h"

#include "sdk/render/DVAAdViewSlot.h"

std::shared_ptr<DVAAppEventZMSGHandler> DVAAppEventZMSGHandler::createWithSlot(
    const std::shared_ptr<DVAAdViewSlot>& slot) {
    if (!slot) return nullptr;
    auto handler = std::shared_ptr<DVAAppEventZMSGHandler>(new DVAAppEventZMSGHandler());
    handler->slot_ = slot;
    return handler;
}

const DVAZMSGActionTable* DVAAppEventZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{
        {"appEvent", action(&DVAAppEventZMSGHandler::adViewDidReceiveAppEventNotification)}};
    return &table;
}

bool DVAAppEventZMSGHandler::shouldBufferNotificationAdView(const std::shared_ptr<DVANotification>&, const DVAAdViewPtr&) {
    auto slot = this->slot();
    // Only a living slot without a placement makes an event wait. Once the slot is gone nothing is
    // held back, and the action below drops the event.
    return slot && !slot->placement();
}

void DVAAppEventZMSGHandler::adViewDidReceiveAppEventNotification(const DVAAdViewPtr&,
                                                                  const platform::Dictionary& parameters) {
    auto slot = this->slot();
    const platform::Value* name = parameters.find("name");
    if (!slot || !name) return;
    const platform::Value* info = parameters.find("info");
    // An absent "info" reaches the slot as nullopt, so it stays distinct from an empty string.
    slot->didReceiveAppEventWithInfo(name->stringValue(),
                                     info ? std::optional<std::string>(info->stringValue()) : std::nullopt);
}
