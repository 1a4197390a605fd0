// The slot's part of the in-app purchase flow: an ad's purchase offer goes to
// whoever completes purchases — the default purchase flow while the publisher
// has it on, else the in-app purchase delegate of the slot's owner.
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/render/DVADefaultInAppPurchaseFlow.h"
#include "sdk/render/DVAInAppPurchase.h"
#include "sdk/request/DVASlot.h"

void DVALinkSlotInAppPurchaseCategory() {}

std::shared_ptr<DVAInAppPurchaseDelegate> DVASlot::inAppPurchaseDelegate() const {
    auto flow = DVADefaultInAppPurchaseFlow::sharedInstance();
    if (flow->isDefaultPurchaseFlowEnabled()) return flow;
    auto owner = slotDelegate();
    auto object = owner ? owner->inAppPurchaseDelegate() : std::nullopt;
    return object ? std::dynamic_pointer_cast<DVAInAppPurchaseDelegate>(*object) : nullptr;
}

void DVASlot::didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) {
    auto delegate = inAppPurchaseDelegate();
    if (!delegate) {
        DVALogWithLevel(kDVALogLevelPublic, "%@",
                        std::string("You must set the in-app purchase delegate. Transaction cannot be completed."));
        return;
    }
    DVARunOnMainThread([delegate, purchase] { delegate->didReceiveInAppPurchase(purchase); });
}
