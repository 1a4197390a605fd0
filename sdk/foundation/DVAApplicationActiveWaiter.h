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

private:
    struct State;
    static void stop(State& state);

    std::shared_ptr<State> state_;
};
