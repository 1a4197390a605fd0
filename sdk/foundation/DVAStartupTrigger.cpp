#include "sdk/foundation/DVAStartupTrigger.h"

#include <mutex>
#include <utility>

namespace {

std::mutex triggerMutex;

std::function<void()>& startupTrigger() {
    static std::function<void()> trigger;
    return trigger;
}

} // namespace

void DVASetStartupTrigger(std::function<void()> trigger) {
    std::lock_guard lock(triggerMutex);
    startupTrigger() = std::move(trigger);
}

void DVAStartEarlyActivities() {
    std::function<void()> trigger;
    {
        std::lock_guard lock(triggerMutex);
        trigger = startupTrigger();
    }
    // Outside the lock: the activities start slots and requests, which pull it again.
    if (trigger) trigger();
}
