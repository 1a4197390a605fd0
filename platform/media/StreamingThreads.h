#pragma once
// What the thread sanitizer is told of GStreamer's streaming threads. No-ops
// in other builds.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace platform {

// A pipeline runs our callbacks (and an element's methods) on GStreamer's
// streaming threads, which it takes from GLib's thread pools and wakes
// through GLib's locks; the thread sanitizer does not see those
// (tests/tsan.supp), so it is told that what the main thread set up before
// starting the pipeline comes before what a callback does with it.
inline void publishToStreamingThreads([[maybe_unused]] void* state) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(state);
#endif
}
inline void enterFromStreamingThread([[maybe_unused]] void* state) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(state);
#endif
}
// The other way: the main thread frees the state only after stopping the
// pipeline, which waits for its streaming threads to leave the callbacks, so
// what a callback did comes before the teardown that follows.
inline void joinStreamingThreads([[maybe_unused]] void* state) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(state);
#endif
}
// A callback's stay on a streaming thread, as the sanitizer is told of it.
class StreamingThreadVisit {
public:
    explicit StreamingThreadVisit(void* state) : state_(state) { enterFromStreamingThread(state); }
    ~StreamingThreadVisit() { publishToStreamingThreads(state_); }
    StreamingThreadVisit(const StreamingThreadVisit&) = delete;
    StreamingThreadVisit& operator=(const StreamingThreadVisit&) = delete;

private:
    void* state_;
};

} // namespace platform
