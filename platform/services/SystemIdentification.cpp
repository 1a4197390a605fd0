/*
 * Reports the machine name, preferring a value given to setMachine over the one from uname. The
 * override is shared by the process and reached under one mutex.
 */
#include "platform/services/SystemIdentification.h"

#include <mutex>
#include <sys/utsname.h>

namespace platform {

namespace {

std::mutex& overrideMutex() {
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

std::optional<std::string>& machineOverride() {
    static auto* value = new std::optional<std::string>();
    return *value;
}

} // namespace

std::string SystemIdentification::machine() {
    {
        std::lock_guard lock(overrideMutex());
        // An override that holds an empty string still counts as set.
        if (machineOverride()) return *machineOverride();
    }
    struct utsname name {};
    // If the call fails, the caller gets an empty string.
    if (::uname(&name) != 0) return {};
    return name.machine;
}

void SystemIdentification::setMachine(std::optional<std::string> machine) {
    std::lock_guard lock(overrideMutex());
    machineOverride() = std::move(machine);
}

} // namespace platform
