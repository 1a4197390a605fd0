/*
 * Builds block timers by pairing each timer with a target that holds the block; the action hands
 * the firing timer to that target.
 */
#include "sdk/foundation/DVABlockTimerTarget.h"

#include "platform/dispatch/RunLoop.h"

void DVABlockTimerTarget::timerFired(const std::shared_ptr<platform::Timer>& timer) const {
    if (block_) block_(timer);
}

std::shared_ptr<platform::Timer> DVATimerWithBlock(platform::Seconds interval, bool repeats, platform::Seconds tolerance,
                                                   DVATimerBlock block) {
    auto target = std::make_shared<DVABlockTimerTarget>();
    target->setBlock(std::move(block));
    auto timer = platform::Timer::create(
        interval, target,
        [](const platform::ObjectPtr& held, const std::shared_ptr<platform::Timer>& firing) {
            // The cast relies on the held object being the target passed to create above.
            static_cast<const DVABlockTimerTarget&>(*held).timerFired(firing);
        },
        platform::Value(), repeats);
    // Set before scheduling, so the first firing already has the tolerance.
    if (tolerance.count() > 0) timer->setTolerance(tolerance);
    platform::RunLoop::main().addTimer(timer, platform::kRunLoopCommonModes);
    return timer;
}
