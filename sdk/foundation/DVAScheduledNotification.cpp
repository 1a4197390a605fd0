/*
 * Shares one main-thread timer among everyone who asks for the same interval, and posts a
 * notification named after that interval on each tick. A request registers or joins a counted
 * entry on the lock queue; a new entry then gets its timer on the main thread, where a completion
 * attaches it or stops it. Each name obtained is to be given back once, since the last return
 * removes the entry and stops the timer.
 */
#include "sdk/foundation/DVAScheduledNotification.h"

#include "platform/dispatch/Seconds.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "sdk/foundation/DVABlockTimerTarget.h"
#include "sdk/foundation/DVARunOnMainThread.h"

#include <cmath>

namespace {

constexpr platform::Seconds kNotificationTimerTolerance{0.03};

// Holding the timer by value keeps it alive until a queued block has run. A null timer, from an
// entry whose timer is not attached yet, is ignored.
void invalidateOnMainThread(std::shared_ptr<platform::Timer> timer) {
    if (timer) DVARunOnMainThread([timer = std::move(timer)] { timer->invalidate(); });
}

} // namespace

std::shared_ptr<DVAScheduledNotification> DVAScheduledNotification::sharedInstance() {
    // Never destroyed: its timers live on the main run loop until the process ends.
    static auto* instance = new std::shared_ptr<DVAScheduledNotification>(new DVAScheduledNotification());
    return *instance;
}

DVAScheduledNotification::DVAScheduledNotification()
    : lockQueue_(platform::DispatchQueue::createSerial(kDVAScheduledNotificationQueueLabel)) {}

// A timer still being made has no entry to be found through here; its completion then fails to
// lock the weak reference and stops it.
DVAScheduledNotification::~DVAScheduledNotification() {
    for (auto& [key, entry] : notificationNamesAndTimers_) invalidateOnMainThread(entry->timer);
}

// Rounds to hundredths: 1.006 becomes 1.01, and 0.004 becomes 0, which notificationNameForInterval
// refuses.
double DVAScheduledNotification::normalizedInterval(double interval) { return std::round(interval * 100.0) / 100.0; }

std::string DVAScheduledNotification::notificationNameForIntervalString(const std::string& key) {
    return kDVAScheduledNotificationNamePrefix + key;
}

std::string DVAScheduledNotification::intervalStringForNotificationName(const std::string& name) {
    const std::string prefix = kDVAScheduledNotificationNamePrefix;
    std::string result = name;
    // The search resumes at the same position because the erase moved the rest of the text there.
    // A bare key without the prefix comes back unchanged.
    for (auto at = result.find(prefix); at != std::string::npos; at = result.find(prefix, at)) result.erase(at, prefix.size());
    return result;
}

std::optional<std::string> DVAScheduledNotification::notificationNameForInterval(double interval) {
    // NaN must be stopped here, as it would pass the <= 0 test below.
    if (!std::isfinite(interval)) return std::nullopt;
    double normalized = normalizedInterval(interval);
    if (normalized <= 0) return std::nullopt;
    // The key decides who shares a timer: 0.5 and 0.501 both give "0.50".
    const std::string key = platform::format("%.2f", {normalized});

    std::optional<std::string> name;
    std::shared_ptr<Entry> created;
    lockQueue_->sync([&] {
        auto found = notificationNamesAndTimers_.find(key);
        if (found != notificationNamesAndTimers_.end()) {
            found->second->referenceCount += 1;
            name = found->second->name;
            return;
        }
        // The entry is registered at once, so that a second request made before
        // the timer exists shares it; the timer is attached when made.
        created = std::make_shared<Entry>();
        created->name = notificationNameForIntervalString(key);
        notificationNamesAndTimers_[key] = created;
        name = created->name;
    });
    // Only the request that registered the entry goes on to start a timer.
    if (!created) return name;

    // Started outside the lock queue: on the main thread the completion runs at
    // once and takes the lock queue itself.
    std::weak_ptr<DVAScheduledNotification> weakSelf =
        std::static_pointer_cast<DVAScheduledNotification>(shared_from_this());
    startTimerForNotification(created->name, normalized,
                              [weakSelf, entry = created, key = std::string(key)](const std::shared_ptr<platform::Timer>& timer) {
        // On the main thread, in the turn that made the timer: a timer whose
        // users have all given it back meanwhile is stopped before it can tick.
        auto self = weakSelf.lock();
        bool wanted = false;
        if (self) {
            self->lockQueue_->sync([&] {
                auto current = self->notificationNamesAndTimers_.find(key);
                // Compares the entry itself, not just the key: if this one was given back and the
                // same interval requested again before the main thread got here, the key belongs
                // to a newer entry that gets its own timer. Capturing the entry also keeps its
                // address from being reused.
                wanted = current != self->notificationNamesAndTimers_.end() && current->second == entry;
                if (wanted) entry->timer = timer;
            });
        }
        if (!wanted) timer->invalidate();
    });
    return name;
}

void DVAScheduledNotification::stopObservingNotificationWithName(const std::optional<std::string>& name) {
    if (!name) return;
    std::string key = intervalStringForNotificationName(*name);
    lockQueue_->sync([&] {
        auto found = notificationNamesAndTimers_.find(key);
        if (found == notificationNamesAndTimers_.end()) return;
        if (found->second->referenceCount > 1) {
            found->second->referenceCount -= 1;
            return;
        }
        // If the timer is not made yet there is nothing to stop here; erasing the entry makes the
        // completion stop it instead.
        invalidateOnMainThread(found->second->timer);
        notificationNamesAndTimers_.erase(found);
    });
}

void DVAScheduledNotification::startTimerForNotification(
    const std::string& name, double interval, std::function<void(const std::shared_ptr<platform::Timer>&)> completion) {
    std::weak_ptr<DVAScheduledNotification> weakSelf =
        std::static_pointer_cast<DVAScheduledNotification>(shared_from_this());
    // Holds the object weakly and copies the name, so neither the queued block nor the timer keeps
    // the object alive.
    DVARunOnMainThread([weakSelf, name, interval, completion = std::move(completion)] {
        auto timer = DVATimerWithBlock(platform::Seconds(interval), true, kNotificationTimerTolerance,
                                       [weakSelf, name](const std::shared_ptr<platform::Timer>&) {
            platform::NotificationCenter::defaultCenter()->post(name, weakSelf.lock());
        });
        if (completion) completion(timer);
    });
}
