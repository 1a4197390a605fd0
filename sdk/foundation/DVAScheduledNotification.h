#pragma once
// DVAScheduledNotification: shared repeating timers, one per interval in use
// (rounded to 0.01 s), each posting a notification named after its interval
// on the default notification centre on every tick, on the main thread.
// Users take a name with notificationNameForInterval, observe it themselves,
// and give it back with stopObservingNotificationWithName; the timer stops
// when its last user has given it back.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Timer.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVAScheduledNotificationQueueLabel = "com.dovade.zizad.scheduled_notification";
inline constexpr const char* kDVAScheduledNotificationNamePrefix = "DVAScheduledNotificationForInterval";

class DVAScheduledNotification : public platform::Object {
public:
    static std::shared_ptr<DVAScheduledNotification> sharedInstance();
    ~DVAScheduledNotification() override;

    // round(interval × 100) / 100, halves away from zero.
    static double normalizedInterval(double interval);
    static std::string notificationNameForIntervalString(const std::string& key);
    // The name with every occurrence of the prefix removed.
    static std::string intervalStringForNotificationName(const std::string& name);

    // The notification name for an interval, counting one more user of it;
    // nullopt for NaN, infinite or (once normalized) non-positive intervals.
    std::optional<std::string> notificationNameForInterval(double interval);
    // Gives one use of a name back; nullopt or an unknown name does nothing.
    void stopObservingNotificationWithName(const std::optional<std::string>& name);
    // On the main thread (at once when already there): a repeating timer
    // posting `name` every `interval` seconds, then `completion` with it.
    void startTimerForNotification(const std::string& name, double interval,
                                   std::function<void(const std::shared_ptr<platform::Timer>&)> completion);

private:
    DVAScheduledNotification();

    struct Entry {
        std::string name;
        std::shared_ptr<platform::Timer> timer;  // null until made on the main thread
        std::int64_t referenceCount = 1;
    };
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Interval key ("%.2f") → entry; used only on the lock queue.
    std::map<std::string, std::shared_ptr<Entry>> notificationNamesAndTimers_;
};
