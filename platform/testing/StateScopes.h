#pragma once
// Scopes that put process-wide state back as they end: a test that changes
// the standard user defaults or the phone's models leaves them to the next
// test of the process as it found them.
#include "platform/foundation/Value.h"

#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

// The standard user defaults' values of `keys` as the scope found them,
// again as it ends (a key that had none is removed).
class UserDefaultsScope {
public:
    explicit UserDefaultsScope(std::vector<std::string> keys);
    ~UserDefaultsScope();
    UserDefaultsScope(const UserDefaultsScope&) = delete;
    UserDefaultsScope& operator=(const UserDefaultsScope&) = delete;

private:
    std::vector<std::pair<std::string, Value>> saved_;
};

// The phone's models as a new process has them, again as the scope ends: the
// device (its system version, idiom, orientation …) and the cameras (present,
// connected, their torches and locks).
class DeviceModelScope {
public:
    DeviceModelScope() = default;
    ~DeviceModelScope();
    DeviceModelScope(const DeviceModelScope&) = delete;
    DeviceModelScope& operator=(const DeviceModelScope&) = delete;
};

} // namespace platform::testing
