/*
 * Restores shared state from destructors, so it also happens when a test returns early. The
 * defaults scope replays saved values, while the device scope saves nothing and resets the models.
 */
#include "platform/testing/StateScopes.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/media/CaptureDevice.h"
#include "platform/ui/Device.h"

namespace platform::testing {

UserDefaultsScope::UserDefaultsScope(std::vector<std::string> keys) {
    auto defaults = UserDefaults::standard();
    for (auto& key : keys) {
        // Looked up first, because the next line moves the key away.
        Value value = defaults->objectForKey(key);
        saved_.emplace_back(std::move(key), std::move(value));
    }
}

UserDefaultsScope::~UserDefaultsScope() {
    auto defaults = UserDefaults::standard();
    for (const auto& [key, value] : saved_) {
        if (value.isNull()) defaults->removeObjectForKey(key);
        else defaults->setObjectForKey(value, key);
    }
}

DeviceModelScope::~DeviceModelScope() {
    Device::currentDevice()->resetToDefaults();
    CaptureDevice::resetDeviceModel();
}

} // namespace platform::testing
