#pragma once
// DVAApplicationActiveWaiter: runs one block on the main thread the next time
// the application becomes active. Slots load nothing while the application is
// in the background (they drop such a load quietly); what must still load
// waits with one of these. A second wait replaces the block still waiting;
// cancelling, or the waiter's end, drops it. Waits and cancels on the main
// thread; the end may come on any thread.
#include "platform/runtime/Object.h"

#include <functional>
#include <memory>

class DVAApplicationActiveWaiter {
public:
    DVAApplicationActiveWaiter();
    ~DVAApplicationActiveWaiter();
    DVAApplicationActiveWaiter(const DVAApplicationActiveWaiter&) = delete;
    DVAApplicationActiveWaiter& operator=(const DVAApplicationActiveWaiter&) = delete;

    void waitThen(std::function<void()> block);
    void cancel();
    // For a load on a slot: while slots load nothing
    // (DVAApplication::slotsLoadNow), waits with `block` (the load asked
    // again) and answers true: the caller loads nothing now. Otherwise drops
    // any block still waiting and answers false: the caller loads.
    bool waitWhileSlotsLoadNothing(std::function<void()> block);

private:
    struct State;
    static void stop(State& state);

    std::shared_ptr<State> state_;
};
