/*
 * Creates a timing that listens for the application becoming inactive, and marks it invalid if
 * that happens while it is still running.
 */
#include "sdk/telemetry/DVACSIVariableTiming.h"

#include "platform/ui/Application.h"

std::shared_ptr<DVACSIVariableTiming> DVACSIVariableTiming::createWithNameStartTime(std::string name,
                                                                                    double startTime) {
    // The observer needs a weak pointer, which exists only once a shared pointer owns the object,
    // so registration happens here and not in the constructor.
    std::shared_ptr<DVACSIVariableTiming> timing(new DVACSIVariableTiming(std::move(name), startTime));
    // Held weakly by the centre: the registration ends with the variable.
    std::weak_ptr<DVACSIVariableTiming> weak = timing;
    platform::NotificationCenter::defaultCenter()->addObserver(
        timing,
        [weak](const platform::Notification& notification) {
            if (auto timing = weak.lock()) timing->resigningActive(notification);
        },
        platform::kApplicationWillResignActiveNotification);
    return timing;
}

void DVACSIVariableTiming::resigningActive(const platform::Notification&) {
    // An ended timing has a length of 0 or more, so its start and result are left alone.
    if (length() < 0) setStart(-1.0);
}
