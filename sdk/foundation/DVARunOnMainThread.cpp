/*
 * Chooses between a direct call and the main queue by the calling thread; an empty block is
 * ignored.
 */
#include "sdk/foundation/DVARunOnMainThread.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

void DVARunOnMainThread(std::function<void()> block) {
    if (!block) return;
    if (platform::RunLoop::isMainThread()) {
        block();
    } else {
        platform::DispatchQueue::main()->async(std::move(block));
    }
}
