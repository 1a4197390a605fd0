#pragma once
// DVATime: the time since the device booted, the SDK's awake time in seconds,
// and an estimate of the ad server's clock learnt from the first HTTP "date"
// response header of the process.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <mutex>

inline constexpr const char* kDVATimeQueueLabel = "com.dovade.zizad.boottime";

class DVATime : public platform::Object {
public:
    static std::shared_ptr<DVATime> sharedInstance();
    // A clock of its own, as at a launch; the SDK uses sharedInstance.
    static std::shared_ptr<DVATime> create();

    // Wall-clock seconds since the kernel's boot time: it moves when the
    // device's clock is changed. 0 when the clocks cannot be read.
    double timeIntervalSinceBoot() const;
    // DVAAbsoluteAwakeTimeInMilliseconds in seconds.
    double cumulativeAwakeTimeInterval() const;

    // Learns the server time from a response's "date" header (lower-case
    // header names), read as an HTTP date whatever the device's locale; a
    // missing or unparsable date, or one not after 1970, changes nothing.
    void setServerTimeFromResponseHeaders(const platform::Dictionary& headers);
    // Only the first call has an effect; later calls are ignored.
    void setServerTimeIntervalSince1970(double serverTime);
    // The server's clock now, estimated from the stored server time and the
    // time since boot that has passed since; false (out untouched) when
    // unknown or when out is null.
    bool getServerTimeIntervalSince1970(double* out) const;

private:
    DVATime();

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::once_flag serverTimeOnce_;
    struct Stored {
        double serverTimeIntervalSince1970 = 0;
        double timeIntervalSinceBootAtSetServerTime = 0;
    };
    // Written and read only on the lock queue; shared with its blocks.
    std::shared_ptr<Stored> stored_ = std::make_shared<Stored>();
};
