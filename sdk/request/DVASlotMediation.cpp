/*
 * Keeps one process-wide maker function and calls it to build a slot's waterfall.
 */
#include "sdk/request/DVASlotMediation.h"

#include "sdk/foundation/DVAHook.h"

namespace {
DVAHook<std::shared_ptr<DVASlotMediation>(const std::shared_ptr<DVASlot>&)>& registeredMaker() {
    // Allocated once and never deleted, so the hook stays usable even during static destruction.
    static auto* maker = new DVAHook<std::shared_ptr<DVASlotMediation>(const std::shared_ptr<DVASlot>&)>();
    return *maker;
}
} // namespace

void DVASlotMediation::setMaker(Maker maker) { registeredMaker().set(std::move(maker)); }

std::shared_ptr<DVASlotMediation> DVASlotMediation::makeForSlot(const std::shared_ptr<DVASlot>& slot) {
    auto maker = registeredMaker().get();
    return maker ? maker(slot) : nullptr;
}
