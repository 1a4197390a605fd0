// The slot's part of the in-app purchase flow: an ad's purchase offer goes to
// the in-app purchase delegate of the slot's owner.
#include "sdk/formats/DVAInAppPurchase.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/request/DVASlot.h"

void DVASlot::didReceiveInAppPurchase(const std::shared_ptr<DVAInAppPurchase>& purchase) {
    auto owner = slotDelegate();
    auto object = owner ? owner->inAppPurchaseDelegate() : std::nullopt;
    auto delegate = object ? std::dynamic_pointer_cast<DVAInAppPurchaseDelegate>(*object) : nullptr;
    if (!delegate) {
        DVALogWithLevel(kDVALogLevelPublic, "%@",
                        std::string("You must set the in-app purchase delegate. Transaction cannot be completed."));
        return;
    }
    DVARunOnMainThread([delegate, purchase] { delegate->didReceiveInAppPurchase(purchase); });
}
