#pragma once
// Exception: the platform's one exception object (a name, a reason and a
// user-info dictionary), raised for programming errors that end the process.
// Failures that callers handle travel as Error values, never as exceptions.
//
// Raising captures the return addresses of the raising thread's stack. An
// exception that nothing catches reaches the uncaught-exception handler (one
// plain function per process) from the C++ terminate hook, on the thread that
// raised it; the process then ends as any uncaught C++ exception ends it.
// Serial queues and the main run loop let an Exception escape their blocks
// into that path. The handler may be read and replaced from any thread.
#include "platform/foundation/Value.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The names of the platform's common exceptions.
inline constexpr const char* kGenericException = "NSGenericException";
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kRangeException = "NSRangeException";

class Exception : public std::exception {
public:
    Exception(std::string name, std::optional<std::string> reason, Dictionary userInfo = {});

    const std::string& name() const { return name_; }
    const std::optional<std::string>& reason() const { return reason_; }
    const Dictionary& userInfo() const { return userInfo_; }
    // The return addresses of the stack that raised it, innermost first;
    // empty until raised.
    const std::vector<std::uintptr_t>& callStackReturnAddresses() const { return callStackReturnAddresses_; }
    // Replaces the captured stack (a raise captures it again).
    void setCallStackReturnAddresses(std::vector<std::uintptr_t> addresses) {
        callStackReturnAddresses_ = std::move(addresses);
    }

    // Captures the calling thread's stack and throws a copy of this exception.
    [[noreturn]] void raise() const;
    [[noreturn]] static void raise(std::string name, std::optional<std::string> reason, Dictionary userInfo = {});

    // "<name>: <reason>".
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string name_;
    std::optional<std::string> reason_;
    Dictionary userInfo_;
    std::vector<std::uintptr_t> callStackReturnAddresses_;
    std::string what_;
};

// The uncaught-exception handler: a plain function, or nullptr for none.
using UncaughtExceptionHandler = void (*)(const Exception& exception);
UncaughtExceptionHandler getUncaughtExceptionHandler();
// Installs the handler (nullptr removes it). The first call also installs the
// terminate hook that calls it; the terminate handler in place before then
// still ends the process afterwards.
void setUncaughtExceptionHandler(UncaughtExceptionHandler handler);

} // namespace platform
