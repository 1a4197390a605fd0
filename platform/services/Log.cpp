/*
 * Keeps one process-wide record of messages together with an echo flag and an observer, all behind
 * one mutex. A write stores the message and copies the flag and the observer under the lock, then
 * prints and calls the observer after releasing it, so an observer may itself write to or read the
 * log without deadlocking. The kept and observed messages are bare; the time, name and pid go only
 * into the printed line.
 */
#include "platform/services/Log.h"

#include "platform/dispatch/Clock.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>

namespace platform {

namespace {

struct State {
    std::mutex mutex;
    bool echo = true;
    std::vector<std::string> messages;
    std::function<void(const std::string&)> observer;
};

State& state() {
    static State* s = new State();  // used until the very end of the process
    return *s;
}

std::string programName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "kestrane" : name;
}

std::string prefix() {
    const double now = Clock::current()->wall();
    const std::time_t seconds = static_cast<std::time_t>(std::floor(now));
    // Flooring keeps the fraction non-negative even before the epoch: -0.25 floors to -1, which
    // leaves 0.75 and gives 750.
    const int millis = static_cast<int>((now - std::floor(now)) * 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    static const std::string name = programName();
    char out[160];
    std::snprintf(out, sizeof out, "%s.%03d %s[%d] ", stamp, millis, name.c_str(), static_cast<int>(getpid()));
    return out;
}

} // namespace

void Log::write(const std::string& message) {
    auto& s = state();
    std::function<void(const std::string&)> observer;
    bool echo;
    {
        std::lock_guard lock(s.mutex);
        s.messages.push_back(message);
        observer = s.observer;
        echo = s.echo;
    }
    if (echo) {
        const std::string line = prefix() + message + "\n";
        // One call for the whole line, because stdio locks the stream per call and lines from
        // several threads then do not mix.
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    if (observer) observer(message);
}

void Log::setEchoToStandardError(bool echo) {
    std::lock_guard lock(state().mutex);
    state().echo = echo;
}

std::vector<std::string> Log::messages() {
    std::lock_guard lock(state().mutex);
    return state().messages;
}

void Log::clearMessages() {
    std::lock_guard lock(state().mutex);
    state().messages.clear();
}

void Log::setObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(state().mutex);
    state().observer = std::move(observer);
}

} // namespace platform
