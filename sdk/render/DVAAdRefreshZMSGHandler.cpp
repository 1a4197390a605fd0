/*
 * Ties one message name to one method, which turns the message's "action" text into two calls on
 * the opener's slot: its reloadable flag first, then its reload timer.
 */
#include "sdk/render/DVAAdRefreshZMSGHandler.h"

#include "platform/foundation/UserDefaults.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAOpener.h"

namespace {
constexpr const char* kRefreshProtectionKey = "/dovade/ads/enable_refresh_zmsg_protection";
} // namespace

const DVAZMSGActionTable* DVAAdRefreshZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{{"refresh", action(&DVAAdRefreshZMSGHandler::adViewDidReceiveRefreshAction)}};
    return &table;
}

void DVAAdRefreshZMSGHandler::adViewDidReceiveRefreshAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    // Read on each message, so a changed setting counts from the next message on, with the same
    // handler.
    if (platform::UserDefaults::standard()->objectForKey(kRefreshProtectionKey).boolValue()) return;
    auto slot = opener_ ? opener_->slot() : nullptr;
    const platform::Value* action = parameters.find("action");
    if (!slot || !action) return;
    // Other values, such as "stop", match neither branch and leave the slot as it was.
    if (action->stringValue() == "pause") {
        slot->setReloadable(false);
        slot->deactivateReloadTimer();
    } else if (action->stringValue() == "resume") {
        slot->setReloadable(true);
        slot->scheduleAdReloadTimer();
    }
}
