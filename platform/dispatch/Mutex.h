#pragma once
// Mutex: a std::mutex that clang's thread-safety analysis knows as a
// capability, and MutexLocker, the scope that holds it. Members a Mutex
// guards are marked GUARDED_BY(mutex) (platform/dispatch/ThreadSafetyAnnotations.h);
// with `-Wthread-safety` clang then reports every access made without the
// lock. Callable from any thread; not recursive.
#include "platform/dispatch/ThreadSafetyAnnotations.h"

#include <mutex>

namespace platform {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

// Holds a Mutex for the rest of the scope.
class SCOPED_CAPABILITY MutexLocker {
public:
    explicit MutexLocker(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLocker() RELEASE() { mutex_.unlock(); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex& mutex_;
};

} // namespace platform
