#pragma once
// DVAAtomicMutableArray: an array guarded by a serial queue, usable from any
// thread. Writes are asynchronous and reads synchronous, so a read after a
// write from the same thread sees the write. With a maximum size set, the
// oldest elements are dropped.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>

inline constexpr const char* kDVAAtomicMutableArrayQueueLabel = "com.dovade.zizad.atomic-mutable-array";

class DVAAtomicMutableArray : public platform::Object {
public:
    DVAAtomicMutableArray();

    // Appends; with a maximum set, then drops the oldest element when over it.
    // A null value is ignored.
    void addObject(platform::Value object);
    void removeAllObjects();
    // A copy of the elements, oldest first.
    platform::Array allObjects() const;
    // A negative maximum means none; a maximum of 0 or more trims at once.
    void setMaxSize(std::int32_t maxSize);
    std::int32_t maxSize() const;

private:
    struct State {
        platform::Array internalArray;
        std::int32_t maxSize = -1;
    };
    // Shared with the queued blocks, so a block that runs after the array is
    // gone still has its state.
    std::shared_ptr<State> state_;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
};
