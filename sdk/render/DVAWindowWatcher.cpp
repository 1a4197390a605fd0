/*
 * Finds or adds the hidden subview that carries an owner's block, and queues that block when the
 * subview is left without a window.
 */
#include "sdk/render/DVAWindowWatcher.h"

#include "platform/dispatch/DispatchQueue.h"

void DVAWindowWatcher::watch(const std::shared_ptr<platform::View>& view, const void* key,
                             std::function<void()> leftWindow) {
    if (!view) return;
    for (const auto& subview : view->subviews()) {
        auto watcher = std::dynamic_pointer_cast<DVAWindowWatcher>(subview);
        // Keys are compared by address, so an owner must pass the same pointer each time.
        if (watcher && watcher->key_ == key) {
            watcher->leftWindow_ = std::move(leftWindow);
            return;
        }
    }
    view->addSubview(std::make_shared<DVAWindowWatcher>(key, std::move(leftWindow)));
}

DVAWindowWatcher::DVAWindowWatcher(const void* key, std::function<void()> leftWindow)
    : key_(key), leftWindow_(std::move(leftWindow)) {
    setUserInteractionEnabled(false);
    setHidden(true);
}

void DVAWindowWatcher::didMoveToWindow() {
    // Moving into a window runs nothing. The block is kept, so a later departure queues it again.
    if (!window() && leftWindow_) platform::DispatchQueue::main()->async(leftWindow_);
}
