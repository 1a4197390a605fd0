#include "sdk/foundation/DVAStartupTrigger.h"

#include "sdk/foundation/DVAHook.h"

namespace {

DVAHook<void()>& startupTrigger() {
    static auto* trigger = new DVAHook<void()>();
    return *trigger;
}

} // namespace

void DVASetStartupTrigger(std::function<void()> trigger) { startupTrigger().set(std::move(trigger)); }

void DVAStartEarlyActivities() {
    // Called outside the hook's lock: the activities start slots and requests, which pull it again.
    if (auto trigger = startupTrigger().get()) trigger();
}
