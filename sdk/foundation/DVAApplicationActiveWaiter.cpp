/*
 * Keeps one block and one notification observer in a shared state; when the application becomes
 * active, the handler moves to the main thread, takes the block out, unregisters through stop and
 * then runs it.
 */
#include "sdk/foundation/DVAApplicationActiveWaiter.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVARunOnMainThread.h"

struct DVAApplicationActiveWaiter::State {
    platform::ObjectPtr observer;
    std::function<void()> block;
};

DVAApplicationActiveWaiter::DVAApplicationActiveWaiter() : state_(std::make_shared<State>()) {}

DVAApplicationActiveWaiter::~DVAApplicationActiveWaiter() { stop(*state_); }

void DVAApplicationActiveWaiter::waitThen(std::function<void()> block) {
    state_->block = std::move(block);
    // The observer already registered serves the new block too, because its handler reads the
    // stored block only when it runs.
    if (state_->observer) return;
    std::weak_ptr<State> weakState = state_;
    state_->observer = platform::NotificationCenter::defaultCenter()->addObserverForName(
        platform::kApplicationDidBecomeActiveNotification, nullptr, nullptr, [weakState](const platform::Notification&) {
            DVARunOnMainThread([weakState] {
                auto state = weakState.lock();
                // A cancel made before this hop runs, or an earlier hop that took the block,
                // leaves nothing to do here.
                if (!state || !state->block) return;
                // The block is moved out first because stop clears it; stopping before the call
                // lets the block wait again with a fresh observer.
                std::function<void()> block = std::move(state->block);
                stop(*state);
                block();
            });
        });
}

void DVAApplicationActiveWaiter::cancel() { stop(*state_); }

bool DVAApplicationActiveWaiter::waitWhileSlotsLoadNothing(std::function<void()> block) {
    if (DVAApplication::sharedInstance()->slotsLoadNow()) {
        cancel();
        return false;
    }
    waitThen(std::move(block));
    return true;
}

void DVAApplicationActiveWaiter::stop(State& state) {
    state.block = nullptr;
    if (!state.observer) return;
    platform::NotificationCenter::defaultCenter()->removeObserver(state.observer.get());
    state.observer = nullptr;
}
