#pragma once
// MotionManager: the device-motion service. An app starts device-motion
// updates and reads the latest sample on demand (no handler): the attitude
// of the device as a rotation matrix. The sensors themselves are a model,
// MotionModel, that tests (and a device without sensors, the default) set.
//
// Threading: both classes may be used from any thread; the model's state is
// guarded by a mutex, and a manager reads it when asked.
#include "platform/runtime/Object.h"

#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// Rows (m11, m12, m13), (m21, m22, m23), (m31, m32, m33).
struct RotationMatrix {
    double m11 = 1, m12 = 0, m13 = 0;
    double m21 = 0, m22 = 1, m23 = 0;
    double m31 = 0, m32 = 0, m33 = 1;
};

struct Attitude {
    RotationMatrix rotationMatrix;
};

struct DeviceMotion {
    Attitude attitude;
};

// The device's motion sensors.
class MotionModel {
public:
    static MotionModel& shared();

    // A device without motion sensors (the default here) has no device motion.
    bool isDeviceMotionAvailable() const;
    void setDeviceMotionAvailable(bool available);
    // The attitude the sensors report; none until set.
    std::optional<Attitude> attitude() const;
    void setAttitude(const RotationMatrix& matrix);
    void clearAttitude();
    // Back to a device without sensors (tests).
    void reset();

private:
    MotionModel() = default;
    mutable std::mutex mutex_;
    bool available_ = false;
    std::optional<Attitude> attitude_;
};

class MotionManager : public Object {
public:
    static std::shared_ptr<MotionManager> create();

    bool isDeviceMotionAvailable() const;
    // Starting without device motion does nothing.
    void startDeviceMotionUpdates();
    void stopDeviceMotionUpdates();
    bool isDeviceMotionActive() const;
    // The latest sample while updates run and the sensors have one.
    std::optional<DeviceMotion> deviceMotion() const;

    std::string className() const override { return "CMMotionManager"; }

private:
    MotionManager() = default;
    mutable std::mutex mutex_;
    bool active_ = false;
};

} // namespace platform
