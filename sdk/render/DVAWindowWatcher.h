#pragma once
// DVAWindowWatcher: put into a view the SDK does not own (a store page's, a
// composer's), it takes no room and no touches, and runs its block on the
// main queue's next turn after that view has left its window: the dismissal
// that took it, the app's own included, is over by then. Each watcher has a
// key, so that several owners can watch the same view, each once.
//
// Threads: main thread.
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>

class DVAWindowWatcher : public platform::View {
public:
    // Makes `view`'s watcher under `key` run `leftWindow` (the block it ran
    // before, if any, no longer runs), putting one there first when needed.
    static void watch(const std::shared_ptr<platform::View>& view, const void* key, std::function<void()> leftWindow);

    DVAWindowWatcher(const void* key, std::function<void()> leftWindow);
    std::string className() const override { return "DVAWindowWatcher"; }
    void didMoveToWindow() override;

private:
    const void* key_;
    std::function<void()> leftWindow_;
};
