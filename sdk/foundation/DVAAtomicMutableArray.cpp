/*
 * Confines the array and its limit to blocks on one serial queue, so changes take effect in the
 * order they were queued.
 */
#include "sdk/foundation/DVAAtomicMutableArray.h"

DVAAtomicMutableArray::DVAAtomicMutableArray()
    : state_(std::make_shared<State>()), lockQueue_(platform::DispatchQueue::createSerial(kDVAAtomicMutableArrayQueueLabel)) {}

void DVAAtomicMutableArray::addObject(platform::Value object) {
    if (object.isNull()) return;
    lockQueue_->async([state = state_, object = std::move(object)]() mutable {
        state->internalArray.push_back(std::move(object));
        // Every add passes through this check, so removing one suffices.
        if (state->maxSize >= 0 && state->internalArray.size() > static_cast<std::size_t>(state->maxSize)) {
            // With a maximum of 0 this is the element just added, so the array stays empty.
            state->internalArray.erase(state->internalArray.begin());
        }
    });
}

void DVAAtomicMutableArray::removeAllObjects() {
    lockQueue_->async([state = state_] { state->internalArray.clear(); });
}

platform::Array DVAAtomicMutableArray::allObjects() const {
    platform::Array copy;
    // Waits for the blocks queued earlier, which makes capturing the local by reference sound;
    // called from a block on this same queue, it would deadlock.
    lockQueue_->sync([&] { copy = state_->internalArray; });
    return copy;
}

void DVAAtomicMutableArray::setMaxSize(std::int32_t maxSize) {
    lockQueue_->async([state = state_, maxSize] {
        state->maxSize = maxSize;
        auto& array = state->internalArray;
        if (maxSize >= 0 && array.size() > static_cast<std::size_t>(maxSize)) {
            // Drops the excess from the front, where the oldest are: 5 elements with a maximum of
            // 3 lose the first 2.
            array.erase(array.begin(), array.begin() + static_cast<std::ptrdiff_t>(array.size() - maxSize));
        }
    });
}

std::int32_t DVAAtomicMutableArray::maxSize() const {
    std::int32_t result = -1;
    lockQueue_->sync([&] { result = state_->maxSize; });
    return result;
}
