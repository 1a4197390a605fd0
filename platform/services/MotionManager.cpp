/*
 * Splits motion state in two: the process-wide model holds availability and the attitude, while
 * each manager holds only its own active flag. A sample is built on request from the manager's
 * flag and then the model's attitude, and each mutex is released before the other is taken.
 */
#include "platform/services/MotionManager.h"

namespace platform {

MotionModel& MotionModel::shared() {
    static MotionModel* model = new MotionModel();  // lives as long as the process
    return *model;
}

bool MotionModel::isDeviceMotionAvailable() const {
    std::lock_guard lock(mutex_);
    return available_;
}

void MotionModel::setDeviceMotionAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

std::optional<Attitude> MotionModel::attitude() const {
    std::lock_guard lock(mutex_);
    return attitude_;
}

void MotionModel::setAttitude(const RotationMatrix& matrix) {
    std::lock_guard lock(mutex_);
    attitude_ = Attitude{matrix};
}

void MotionModel::clearAttitude() {
    std::lock_guard lock(mutex_);
    attitude_.reset();
}

void MotionModel::reset() {
    std::lock_guard lock(mutex_);
    available_ = false;
    attitude_.reset();
}

std::shared_ptr<MotionManager> MotionManager::create() { return std::shared_ptr<MotionManager>(new MotionManager()); }

bool MotionManager::isDeviceMotionAvailable() const { return MotionModel::shared().isDeviceMotionAvailable(); }

void MotionManager::startDeviceMotionUpdates() {
    // Availability is checked only at the start, so a manager that is already active stays active
    // when the model later loses its sensors.
    if (!isDeviceMotionAvailable()) return;
    std::lock_guard lock(mutex_);
    active_ = true;
}

void MotionManager::stopDeviceMotionUpdates() {
    std::lock_guard lock(mutex_);
    active_ = false;
}

bool MotionManager::isDeviceMotionActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

std::optional<DeviceMotion> MotionManager::deviceMotion() const {
    if (!isDeviceMotionActive()) return std::nullopt;
    // A single copy is tested and used, so another thread clearing the attitude in between cannot
    // matter.
    auto attitude = MotionModel::shared().attitude();
    if (!attitude) return std::nullopt;
    return DeviceMotion{*attitude};
}

} // namespace platform
