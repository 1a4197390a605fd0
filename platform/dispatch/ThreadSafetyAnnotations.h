#pragma once
// Clang's thread-safety annotations, so that which mutex guards which member
// is written in the code and checked by `-Wthread-safety`:
//
//     mutable platform::Mutex mutex_;
//     std::string server_ GUARDED_BY(mutex_);
//     void flushLocked() REQUIRES(mutex_);
//
// The guarded members are read and written under a platform::MutexLocker
// (platform/dispatch/Mutex.h). With other compilers the macros expand to
// nothing.
#if defined(__clang__)
#define PLATFORM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PLATFORM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) PLATFORM_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY PLATFORM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) PLATFORM_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) PLATFORM_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) PLATFORM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) PLATFORM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PLATFORM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PLATFORM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) PLATFORM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS PLATFORM_THREAD_ANNOTATION(no_thread_safety_analysis)
