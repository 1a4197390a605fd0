#pragma once
// Timers whose action is a block. DVATimerWithBlock makes a timer on the main
// run loop in the common modes; the timer keeps its block target, and so the
// block, alive until it is invalidated. Every timer action runs on the main
// thread.
#include "platform/dispatch/Seconds.h"
#include "platform/dispatch/Timer.h"

#include <functional>
#include <memory>

using DVATimerBlock = std::function<void(const std::shared_ptr<platform::Timer>&)>;

class DVABlockTimerTarget : public platform::Object {
public:
    const DVATimerBlock& block() const { return block_; }
    void setBlock(DVATimerBlock block) { block_ = std::move(block); }
    // Runs the block with the timer; nothing when there is no block.
    void timerFired(const std::shared_ptr<platform::Timer>& timer) const;

private:
    DVATimerBlock block_;
};

// A timer of `interval`, repeating or not, with `tolerance` applied when
// greater than 0, already scheduled on the main run loop in the common modes.
// Callable from any thread.
std::shared_ptr<platform::Timer> DVATimerWithBlock(platform::Seconds interval, bool repeats, platform::Seconds tolerance,
                                                   DVATimerBlock block);
