#include "sdk/request/DVASlotMediation.h"

namespace {
DVASlotMediation::Maker& registeredMaker() {
    static DVASlotMediation::Maker maker;
    return maker;
}
} // namespace

void DVASlotMediation::setMaker(Maker maker) { registeredMaker() = std::move(maker); }

std::shared_ptr<DVASlotMediation> DVASlotMediation::makeForSlot(const std::shared_ptr<DVASlot>& slot) {
    const Maker& maker = registeredMaker();
    return maker ? maker(slot) : nullptr;
}
