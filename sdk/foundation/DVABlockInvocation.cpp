/*
 * Passes an object to the stored block, if there is one, and can end a secondary thread's run
 * loop.
 */
#include "sdk/foundation/DVABlockInvocation.h"

#include "platform/dispatch/RunLoop.h"

void DVABlockInvocation::invokeBlockWithObject(const platform::Value& object) const {
    if (block_) block_(object);
}

void DVABlockInvocation::stopCurrentRunLoop() const {
    if (platform::RunLoop::isMainThread()) return;
    platform::RunLoop::current().stop();
}
