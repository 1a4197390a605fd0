/*
 * Gives out one shared process object and turns the device's version text into three numbers.
 * Nothing is cached: the text is asked of the current device on each call.
 */
#include "platform/services/ProcessInfo.h"

#include "platform/runtime/ClassRegistry.h"
#include "platform/ui/Device.h"

#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

ClassRegistration processInfoRegistration{{kProcessInfoClassName, "NSObject", {}, {}, {}}};

} // namespace

std::shared_ptr<ProcessInfo> ProcessInfo::processInfo() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance = new std::shared_ptr<ProcessInfo>(std::make_shared<ProcessInfo>());
    return *instance;
}

bool ProcessInfo::respondsToOperatingSystemVersion() const {
    return Device::currentDevice()->isSystemVersionAtLeast(8, 0, 0);
}

OperatingSystemVersion ProcessInfo::operatingSystemVersion() const {
    const std::string text = Device::currentDevice()->systemVersion();
    long parts[3] = {0, 0, 0};
    std::string_view rest = text;
    // Takes one component per round, up to the next dot: "8.1" gives 8, then 1, and the empty rest
    // ends the loop with the patch left at 0. A fourth component is ignored.
    for (long& part : parts) {
        if (rest.empty()) break;
        const auto dot = rest.find('.');
        // The copy supplies the terminating null that atol needs and a string_view lacks; text
        // without leading digits gives 0.
        part = std::atol(std::string(rest.substr(0, dot)).c_str());
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

} // namespace platform
