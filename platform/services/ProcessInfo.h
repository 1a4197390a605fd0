#pragma once
// ProcessInfo: facts about the running process. The operating-system version
// as numbers follows the device's version text; the query exists only on
// OS 8 and later, as on the platform (respondsToOperatingSystemVersion).
#include "platform/runtime/Object.h"

#include <memory>
#include <string>

namespace platform {

inline constexpr const char* kProcessInfoClassName = "NSProcessInfo";

struct OperatingSystemVersion {
    long majorVersion = 0;
    long minorVersion = 0;
    long patchVersion = 0;
};

class ProcessInfo : public Object {
public:
    static std::shared_ptr<ProcessInfo> processInfo();

    std::string className() const override { return kProcessInfoClassName; }

    // Whether this OS answers operatingSystemVersion (8.0 and later).
    bool respondsToOperatingSystemVersion() const;
    // The device's version text as numbers; missing components are 0.
    OperatingSystemVersion operatingSystemVersion() const;
};

} // namespace platform
