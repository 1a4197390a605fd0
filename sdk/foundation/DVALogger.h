#pragma once
// SDK logging. DVALogWithLevel formats a message on the caller's thread with
// the platform's format conversions ("%@" for objects) and writes it later,
// in call order, on the serial logging queue, so the caller never waits for
// the log (once the process is ending, every queued line is written before
// the exit goes on, and a later line is written on the caller's thread). A
// message above the process-wide threshold costs one comparison: nothing is
// formatted or allocated.
#include "platform/foundation/Text.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using DVALogLevel = std::int64_t;
// The level of public messages; every message the SDK writes uses it.
inline constexpr DVALogLevel kDVALogLevelPublic = 1;
inline constexpr const char* kDVALoggingQueueLabel = "com.dovade.zizad.logging";

// The process-wide threshold: a message of level L is written when threshold >= L.
inline std::atomic<DVALogLevel> gDVALogLevelThreshold{1};

// Queues an already formatted message for the log.
void DVAWriteLogMessage(std::string message);

template <typename... Args>
void DVALogWithLevel(DVALogLevel level, std::string_view format, const Args&... arguments) {
    if (gDVALogLevelThreshold.load(std::memory_order_relaxed) < level) return;
    DVAWriteLogMessage(platform::format(format, {platform::FormatArg(arguments)...}));
}

// The front for messages meant for the app's developer.
class DVALogger : public platform::Object {
public:
    static std::shared_ptr<DVALogger> sharedInstance();

    // Writes "<Dovade> " and the message at the public level.
    void logPublicMessage(std::string_view message);
    // Sets the process-wide threshold (0 silences the public level).
    void setLogLevelThreshold(DVALogLevel threshold);
    // Waits until everything queued before the call has been written; returns
    // at once when nothing was ever logged. Not to be called on the logging queue.
    void waitForLogging();

    // Whether the logging queue has been made (it is made by the first message that passes the threshold).
    static bool loggingQueueExists();

private:
    DVALogger() = default;
};
