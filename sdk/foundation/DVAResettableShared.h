#pragma once
// DVAResettableShared: the slot of a process-wide object (a `sharedInstance`)
// that tests can empty, so that the next caller gets a new object as a new
// process would; holders of the old one keep it.
//
// Threading: every method may be called on any thread. Make one with `new`
// and never destroy it: queues may still ask for the object while the
// process exits.
#include <memory>
#include <mutex>
#include <utility>

template <typename T>
class DVAResettableShared {
public:
    // The object, made by `make()` under the slot's lock when the slot is
    // empty; `made` (when given) says whether this call made it.
    template <typename Make>
    std::shared_ptr<T> get(Make&& make, bool* made = nullptr) {
        std::lock_guard lock(mutex_);
        if (made) *made = !instance_;
        if (!instance_) instance_ = std::forward<Make>(make)();
        return instance_;
    }

    // Empties the slot. The object goes (when no one else holds it) outside the lock.
    void reset() {
        std::shared_ptr<T> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::move(instance_);
        }
    }

private:
    std::mutex mutex_;
    std::shared_ptr<T> instance_;
};
