/*
 * Holds one process-wide agent string behind a mutex, builds it from the main bundle and uname
 * when none has been chosen, and hands out copies.
 */
#include "platform/net/UserAgent.h"

#include "platform/foundation/Bundle.h"

#include <mutex>
#include <sys/utsname.h>

namespace platform {

namespace {

std::mutex agentMutex;
std::string chosenAgent;  // guarded by agentMutex; empty: not made yet

std::string bundleAgent() {
    auto bundle = Bundle::mainBundle();
    auto info = [&](const char* key) {
        // With no main bundle each look-up is empty, and the fallbacks below give "App/1".
        if (!bundle) return std::string();
        const Value& value = bundle->objectForInfoDictionaryKey(key);
        // A value of another type, such as a number, counts as missing.
        return value.isString() ? value.stringValue() : std::string();
    };
    std::string name = info("CFBundleName");
    if (name.empty()) name = info("CFBundleExecutable");
    if (name.empty()) name = "App";
    std::string version = info("CFBundleVersion");
    if (version.empty()) version = "1";
    std::string agent = name + "/" + version;
    utsname system{};
    // If uname fails, the agent goes without the part in parentheses.
    if (uname(&system) == 0) agent += std::string(" (") + system.sysname + " " + system.release + ")";
    return agent;
}

} // namespace

std::string defaultUserAgent() {
    std::lock_guard lock(agentMutex);
    if (chosenAgent.empty()) chosenAgent = bundleAgent();  // made once, at the first request
    return chosenAgent;
}

void setDefaultUserAgent(std::string agent) {
    std::lock_guard lock(agentMutex);
    // bundleAgent runs with agentMutex held, so it must not call either public function: the mutex
    // is not recursive.
    chosenAgent = agent.empty() ? bundleAgent() : std::move(agent);
}

} // namespace platform
