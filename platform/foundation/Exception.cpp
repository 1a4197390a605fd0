#include "platform/foundation/Exception.h"

#include <atomic>
#include <execinfo.h>
#include <mutex>

namespace platform {

namespace {

std::atomic<UncaughtExceptionHandler> uncaughtHandler{nullptr};
std::terminate_handler previousTerminateHandler = nullptr;  // set once, before the hook is installed

// The terminate hook: hands an uncaught platform exception to the handler,
// then ends the process the way it would have ended without the hook.
[[noreturn]] void terminateHook() {
    // A handler that itself ends in terminate must not run again.
    static std::atomic<bool> handling{false};
    if (!handling.exchange(true)) {
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const Exception& exception) {
                if (UncaughtExceptionHandler handler = uncaughtHandler.load()) handler(exception);
            } catch (...) {
            }
        }
    }
    if (previousTerminateHandler) previousTerminateHandler();
    std::abort();
}

} // namespace

Exception::Exception(std::string name, std::optional<std::string> reason, Dictionary userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {
    what_ = name_ + ": " + reason_.value_or("");
}

namespace {

// Throws a copy of `exception` carrying the calling thread's stack from
// `caller` (the return address into the code that raised) outwards.
[[noreturn]] void throwWithCallStack(const Exception& exception, void* caller) {
    constexpr int kMaximumFrames = 128;
    void* frames[kMaximumFrames];
    const int count = backtrace(frames, kMaximumFrames);
    // The frames before the caller's are the raise itself (and, under a
    // sanitizer, its wrapper of the stack walk).
    int first = 0;
    while (first < count && frames[first] != caller) ++first;
    if (first == count) first = 0;
    std::vector<std::uintptr_t> addresses;
    for (int index = first; index < count; ++index) addresses.push_back(reinterpret_cast<std::uintptr_t>(frames[index]));
    Exception raised(exception);
    raised.setCallStackReturnAddresses(std::move(addresses));
    throw raised;
}

} // namespace

[[gnu::noinline]] void Exception::raise() const { throwWithCallStack(*this, __builtin_return_address(0)); }

[[gnu::noinline]] void Exception::raise(std::string name, std::optional<std::string> reason, Dictionary userInfo) {
    throwWithCallStack(Exception(std::move(name), std::move(reason), std::move(userInfo)), __builtin_return_address(0));
}

UncaughtExceptionHandler getUncaughtExceptionHandler() { return uncaughtHandler.load(); }

void setUncaughtExceptionHandler(UncaughtExceptionHandler handler) {
    static std::once_flag hookInstalled;
    std::call_once(hookInstalled, [] { previousTerminateHandler = std::set_terminate(terminateHook); });
    uncaughtHandler.store(handler);
}

} // namespace platform
