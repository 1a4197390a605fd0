#pragma once
// DVACSIVariableTiming: one measured variable of a CSI action, in seconds of
// the monotonic media clock. It is running while its length is negative.
// From creation until it is released it watches for the application to
// resign active: a variable still running then is invalidated (start −1), so
// it can still end but is never reported.
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Object.h"

#include <atomic>
#include <memory>
#include <string>

class DVACSIVariableTiming : public platform::Object {
public:
    // Running (length −1), observing the will-resign-active notification.
    static std::shared_ptr<DVACSIVariableTiming> createWithNameStartTime(std::string name, double startTime);

    const std::string& name() const { return name_; }
    double start() const { return start_.load(); }
    void setStart(double start) { start_.store(start); }
    double length() const { return length_.load(); }
    void setLength(double length) { length_.store(length); }
    // A positive start and a positive length.
    bool isValid() const { return start() > 0 && length() > 0; }

    // Invalidates the variable when it is still running.
    void resigningActive(const platform::Notification& notification);

    std::string className() const override { return "DVACSIVariableTiming"; }

private:
    DVACSIVariableTiming(std::string name, double startTime) : name_(std::move(name)), start_(startTime) {}

    const std::string name_;
    // Set on the recorder's queue and by the notification on the main thread.
    std::atomic<double> start_;
    std::atomic<double> length_{-1.0};
};
