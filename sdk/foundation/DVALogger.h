#pragma once
// SDK logging. DVALogWithLevel formats a message on the caller's thread
// ("%@" takes strings, values, objects and errors; the other conversions are
// printf's) and writes it later, in call order, on the serial logging queue,
// so the caller never waits for the log. A message above the process-wide
// threshold costs one comparison: nothing is formatted or allocated.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

using DVALogLevel = std::int64_t;
// The level of public messages; every message the SDK writes uses it.
inline constexpr DVALogLevel kDVALogLevelPublic = 1;
inline constexpr const char* kDVALoggingQueueLabel = "com.dovade.zizad.logging";

// The process-wide threshold: a message of level L is written when threshold >= L.
inline std::atomic<DVALogLevel> gDVALogLevelThreshold{1};

// One formatting argument, borrowed for the duration of the call.
class DVALogArgument {
public:
    template <std::signed_integral T> DVALogArgument(T n) : value_(static_cast<long long>(n)) {}
    template <std::unsigned_integral T> DVALogArgument(T n) : value_(static_cast<unsigned long long>(n)) {}
    DVALogArgument(bool b) : value_(static_cast<long long>(b)) {}
    DVALogArgument(double d) : value_(d) {}
    DVALogArgument(float f) : value_(static_cast<double>(f)) {}
    DVALogArgument(const char* s) : value_(s ? Text::borrowed(s) : Text()) {}
    DVALogArgument(const std::string& s) : value_(Text::borrowed(s)) {}
    DVALogArgument(std::string_view s) : value_(Text::borrowed(s)) {}
    DVALogArgument(const platform::Value& v) : value_(Text::owning(v.description())) {}
    DVALogArgument(const platform::Error& e) : value_(Text::owning(e.description())) {}
    DVALogArgument(const platform::Object* o) : value_(o ? Text::owning(o->description()) : Text()) {}
    template <typename T>
        requires std::derived_from<T, platform::Object>
    DVALogArgument(const std::shared_ptr<T>& o) : DVALogArgument(static_cast<const platform::Object*>(o.get())) {}
    DVALogArgument(const void* p) : value_(p) {}

    // Text of a string or object argument; a missing one reads "(null)".
    struct Text {
        static Text borrowed(std::string_view view) {
            Text t;
            t.view = view;
            t.present = true;
            return t;
        }
        static Text owning(std::string text) {
            Text t;
            t.owned = std::move(text);
            t.present = t.isOwned = true;
            return t;
        }
        std::string_view text() const { return isOwned ? std::string_view(owned) : view; }
        std::string_view view;
        std::string owned;
        bool present = false;
        bool isOwned = false;
    };
    using Storage = std::variant<long long, unsigned long long, double, Text, const void*>;
    const Storage& value() const { return value_; }

private:
    Storage value_;
};

// Formats like the platform's format strings; a conversion without an argument writes nothing.
std::string DVAFormatLogMessage(std::string_view format, std::initializer_list<DVALogArgument> arguments);
// Queues an already formatted message for the log.
void DVAWriteLogMessage(std::string message);

template <typename... Args>
void DVALogWithLevel(DVALogLevel level, std::string_view format, const Args&... arguments) {
    if (gDVALogLevelThreshold.load(std::memory_order_relaxed) < level) return;
    DVAWriteLogMessage(DVAFormatLogMessage(format, {DVALogArgument(arguments)...}));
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
};
