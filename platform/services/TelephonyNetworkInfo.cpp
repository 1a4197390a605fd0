/*
 * Keeps the modelled radio technology and carrier in one process-wide record, so all
 * TelephonyNetworkInfo objects report the same values. The getters return copies taken under the
 * record's mutex. Of the changes, only a new radio technology is announced, through the default
 * notification centre.
 */
#include "platform/services/TelephonyNetworkInfo.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/ClassRegistry.h"

#include <mutex>

namespace platform {

namespace {

// The mutex guards both values; device() does not lock, so its callers do.
struct DeviceModel {
    std::mutex mutex;
    std::optional<std::string> technology;
    std::shared_ptr<Carrier> carrier;
};

DeviceModel& device() {
    static DeviceModel* model = new DeviceModel();  // outlives every static user
    return *model;
}

ClassRegistration telephonyNetworkInfoRegistration{{kTelephonyNetworkInfoClassName, "NSObject",
                                [] { return std::static_pointer_cast<Object>(std::make_shared<TelephonyNetworkInfo>()); },
                                {},
                                {"currentRadioAccessTechnology", "subscriberCellularProvider"}}};

} // namespace

std::optional<std::string> TelephonyNetworkInfo::currentRadioAccessTechnology() const {
    auto& model = device();
    std::lock_guard lock(model.mutex);
    return model.technology;
}

std::shared_ptr<Carrier> TelephonyNetworkInfo::subscriberCellularProvider() const {
    auto& model = device();
    std::lock_guard lock(model.mutex);
    return model.carrier;
}

void TelephonyNetworkInfo::setRadioAccessTechnology(std::optional<std::string> technology) {
    {
        auto& model = device();
        std::lock_guard lock(model.mutex);
        // Setting the same technology again posts nothing: LTE set twice in a row gives one
        // notification.
        if (model.technology == technology) return;
        model.technology = std::move(technology);
    }
    // Posted after the lock is released: an observer called on this thread may read
    // currentRadioAccessTechnology, which takes the same mutex and would otherwise deadlock.
    NotificationCenter::defaultCenter()->post(kRadioAccessTechnologyDidChangeNotification);
}

void TelephonyNetworkInfo::setSubscriberCellularProvider(std::shared_ptr<Carrier> carrier) {
    auto& model = device();
    std::lock_guard lock(model.mutex);
    model.carrier = std::move(carrier);
}

// Posts no notification, even when a technology was set before.
void TelephonyNetworkInfo::resetDeviceModel() {
    auto& model = device();
    std::lock_guard lock(model.mutex);
    model.technology.reset();
    model.carrier.reset();
}

} // namespace platform
