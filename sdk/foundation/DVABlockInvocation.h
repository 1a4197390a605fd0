#pragma once
// DVABlockInvocation: holds a block taking one object, for use as the body of
// a thread or the action of a display link.
#include "platform/foundation/Value.h"

#include <functional>

class DVABlockInvocation : public platform::Object {
public:
    using Block = std::function<void(const platform::Value&)>;
    explicit DVABlockInvocation(Block block) : block_(std::move(block)) {}

    void invokeBlockWithObject(const platform::Value& object) const;
    // Stops the calling thread's run loop; on the main thread it does nothing.
    void stopCurrentRunLoop() const;

private:
    const Block block_;
};
