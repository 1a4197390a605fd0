#pragma once
// DVAHook: one function that a higher part of the SDK sets and a lower part
// calls, so that the lower part reaches the higher one without knowing it
// (the zcache loader reaching the SDK core, say). A hook that was never set
// is empty: callers treat that as "nobody to ask".
//
// Threading: set and get may be called on any thread; a caller gets a copy
// and calls it outside the lock. Make one with `new` and never destroy it:
// queues may still call through it while the process exits.
#include "platform/dispatch/Mutex.h"

#include <functional>
#include <utility>

template <typename Signature>
class DVAHook {
public:
    using Function = std::function<Signature>;

    void set(Function function) {
        Function previous;
        platform::MutexLocker lock(mutex_);
        previous = std::exchange(function_, std::move(function));
    }
    Function get() const {
        platform::MutexLocker lock(mutex_);
        return function_;
    }

private:
    mutable platform::Mutex mutex_;
    Function function_ GUARDED_BY(mutex_);
};
