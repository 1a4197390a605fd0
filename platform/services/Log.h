#pragma once
// Log: the platform's console log. Each line goes to standard error as
// "<date> <time> <program>[<pid>] <message>"; the messages are also kept
// (and passed to an observer) so tests and the `kestrane` program can show
// them. Safe from any thread.
#include <functional>
#include <string>
#include <vector>

namespace platform {

class Log {
public:
    static void write(const std::string& message);

    // Whether lines reach standard error (on by default).
    static void setEchoToStandardError(bool echo);
    static std::vector<std::string> messages();
    static void clearMessages();
    // The observer runs on the writing thread, after the line is kept.
    static void setObserver(std::function<void(const std::string&)> observer);
};

} // namespace platform
