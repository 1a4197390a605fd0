/*
 * Reads reachability flags into a caller's word; a true answer tells only that the pointer was
 * non-null, and the word keeps its earlier value when no target can be made.
 */
#include "sdk/ad/DVAGestureUtil.h"

#include "platform/net/Reachability.h"

void DVAGestureUtil::reachability(std::uint32_t* flags) {
    if (!flags) return;
    auto target = platform::Reachability::createForZeroAddress();
    if (!target) return;
    *flags = target->flags();
}

bool DVAGestureGetReachabilityFlags(std::uint32_t* flags) {
    DVAGestureUtil::reachability(flags);
    return flags != nullptr;
}
