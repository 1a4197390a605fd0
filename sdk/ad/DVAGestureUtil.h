#pragma once
// DVAGestureUtil: the network reachability the signals library reads, taken
// from a reachability target for the zero address (any network).
#include "platform/runtime/Object.h"

#include <cstdint>

class DVAGestureUtil : public platform::Object {
public:
    std::string className() const override { return "DVAGestureUtil"; }
    // Reads the current flags into *flags; nothing is written when the target
    // cannot be made or the pointer is null.
    static void reachability(std::uint32_t* flags);
};

// Calls DVAGestureUtil::reachability and answers whether the pointer was non-null.
bool DVAGestureGetReachabilityFlags(std::uint32_t* flags);
