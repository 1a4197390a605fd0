#pragma once
// Thread confinement made checkable: state that belongs to one serial queue,
// to the main thread or to a run loop's thread says so with a check at the
// top of each method that touches it, in the manner of
//
//     void Store::flush() {
//         platform::assertIsCurrent(*lockQueue_);
//         ...
//     }
//
// In debug builds (NDEBUG not defined) a failed check prints which function
// broke the rule, the queue or thread it needs and the queue and thread it
// runs on, then aborts. In release builds the checks compile to nothing.
// Callable from any thread.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

namespace platform {

// Where a check was called from (std::source_location is not available to
// every compiler the project builds with).
struct CallSite {
    static constexpr CallSite current(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                                      unsigned line = __builtin_LINE()) {
        return {function, file, line};
    }
    const char* function;
    const char* file;
    unsigned line;
};

#if defined(NDEBUG)
inline constexpr bool kThreadAssertionsEnabled = false;
#else
inline constexpr bool kThreadAssertionsEnabled = true;
#endif

namespace detail {
[[noreturn]] void queueConfinementFailure(const DispatchQueue& queue, CallSite where);
[[noreturn]] void runLoopConfinementFailure(const RunLoop& loop, CallSite where);
[[noreturn]] void mainThreadConfinementFailure(CallSite where);
} // namespace detail

// The caller runs a block of `queue` (directly or through sync; for the main
// queue: runs on the main thread).
inline void assertIsCurrent(const DispatchQueue& queue, [[maybe_unused]] CallSite where = CallSite::current()) {
    if constexpr (kThreadAssertionsEnabled)
        if (!queue.isCurrent()) detail::queueConfinementFailure(queue, where);
}

// The caller runs on the thread of `loop`.
inline void assertIsCurrent(const RunLoop& loop, [[maybe_unused]] CallSite where = CallSite::current()) {
    if constexpr (kThreadAssertionsEnabled)
        if (!loop.isCurrent()) detail::runLoopConfinementFailure(loop, where);
}

// The caller runs on the main thread.
inline void assertIsMainThread([[maybe_unused]] CallSite where = CallSite::current()) {
    if constexpr (kThreadAssertionsEnabled)
        if (!RunLoop::isMainThread()) detail::mainThreadConfinementFailure(where);
}

} // namespace platform
