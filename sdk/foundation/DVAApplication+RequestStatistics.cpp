// DVAApplication's request statistics and lifecycle handlers (see the section
// in DVAApplication.h).
#include "sdk/foundation/DVAApplication.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVASession.h"

namespace {

// Posts from a global queue because the callers are inside a lock queue block: an observer may
// then wait on the lock queue without deadlocking.
void postCurrentAdRequestCountChanged() {
    platform::DispatchQueue::global()->async([] {
        platform::NotificationCenter::defaultCenter()->post(
            DVAApplicationStatisticsCurrentAdRequestCountChangedNotification);
    });
}

} // namespace

// ---- Lifecycle handlers ----

void DVAApplication::didBecomeActive() {
    platform::assertIsMainThread();
    std::shared_ptr<DVAAdStatisticsProviding> ad;
    // Takes the ad and clears it in one step, so one click is paired with one return. Being queued
    // behind willLeaveApplicationDueToClickOnAd's block, it sees an ad set just before.
    statisticsSerialQueue()->sync([&] { ad = std::exchange(backgroundingAd_, nullptr); });
    if (!ad || !ad->statistics()) return;
    const std::uint64_t now = DVAAbsoluteAwakeTimeInMilliseconds();
    platform::Value clickTime = ad->statistics()->objectForKeyedSubscript("tclickcurr");
    if (clickTime.isNull()) return;
    // Appends a pair of click time and return time: a click at 5000 and a return at 8200 add
    // [5000, 8200] to "tclick".
    ad->statistics()->addObjectToArrayWithKeyShouldNotifyDelegate(
        platform::Array{clickTime, static_cast<std::int64_t>(now)}, "tclick", true);
}

void DVAApplication::willEnterForeground() {
    platform::assertIsMainThread();
    // The timeout is checked before this return is itself recorded as engagement.
    if (DVAAppSessionTimedOut()) resetPreqsInSession();
    DVARecordUserEngagementBootTime();
    if (auto ping = foregroundPingSender()) ping();
}

void DVAApplication::willResignActive() {
    platform::assertIsMainThread();
    DVARecordUserEngagementBootTime();
}

void DVAApplication::willLeaveApplicationDueToClickOnAd(const std::shared_ptr<DVAAdStatisticsProviding>& ad) {
    auto self = std::static_pointer_cast<DVAApplication>(shared_from_this());
    // One ad is kept at a time, so a second click before the application becomes active again
    // replaces the first. The block holds the application object until it has run.
    statisticsSerialQueue()->async([self, ad] { self->backgroundingAd_ = ad; });
}

// ---- Counters ----

void DVAApplication::resetPreqsInSession() {
    auto self = std::static_pointer_cast<DVAApplication>(shared_from_this());
    statisticsSerialQueue()->async([self] {
        // Starts at -1 so that the next counted request brings the number to 0. The saved copy
        // goes too, and comes back with that request.
        self->statistics_->setObjectForKeyShouldNotifyDelegate(-1, "preqs_in_session", false);
        platform::UserDefaults::standard()->removeObjectForKey(kDVAPreqsInSessionKey);
    });
}

void DVAApplication::requesterWillBeginRequest(const void* requester) {
    lockQueue_->sync([&] {
        // A requester that is already registered is not counted again: beginning A, A and B raises
        // "crqc" by 2. Being synchronous, the count is up to date when the call returns.
        if (!adRequesters_.insert(requester).second) return;
        statistics_->incrementNumberForKeyShouldNotifyDelegate("crqc", false);
        postCurrentAdRequestCountChanged();
    });
}

void DVAApplication::requesterDidEndRequest(const void* requester) {
    auto self = std::static_pointer_cast<DVAApplication>(shared_from_this());
    lockQueue_->async([self, requester] {
        // An end without a matching begin, or a second end, changes nothing, so the count cannot
        // drift below the registered requesters. The pointer is just a key here and is not
        // dereferenced, so the requester may already be gone.
        if (self->adRequesters_.erase(requester) == 0) return;
        self->statistics_->decrementNumberForKeyShouldNotifyDelegate("crqc", false);
        postCurrentAdRequestCountChanged();
    });
}

std::int64_t DVAApplication::currentAdRequestCount() const {
    return statistics_->objectForKeyedSubscript("crqc").integerValue();
}

void DVAApplication::incrementTotalAdRequestCount() {
    // Must run on the statistics queue, as nextRequestStatisticsDictionaryForSlot does, so that
    // the counters of one request change together.
    platform::assertIsCurrent(*statisticsSerialQueue());
    statistics_->incrementNumberForKeyShouldNotifyDelegate("preqs", false);
}

void DVAApplication::decrementTotalAdRequestCount() {
    platform::assertIsCurrent(*statisticsSerialQueue());
    statistics_->decrementNumberForKeyShouldNotifyDelegate("preqs", false);
}

void DVAApplication::incrementTotalAdRequestCountInCurrentSession() {
    platform::assertIsCurrent(*statisticsSerialQueue());
    statistics_->incrementNumberForKeyShouldNotifyDelegate("preqs_in_session", false);
    platform::Value count = statistics_->objectForKeyedSubscript("preqs_in_session");
    // Saves the new count under the key that resetPreqsInSession removes.
    if (!count.isNull()) platform::UserDefaults::standard()->setObjectForKey(count, kDVAPreqsInSessionKey);
}

void DVAApplication::incrementTotalAdClickCount() { statistics_->incrementNumberForKeyShouldNotifyDelegate("pclick", false); }

void DVAApplication::incrementSequenceNumber() {
    platform::assertIsCurrent(*statisticsSerialQueue());
    statistics_->incrementNumberForKeyShouldNotifyDelegate("seq_num", false);
}

std::string DVAApplication::nextSequenceNumberAsString() {
    // Each call hands out a new number: the sequence number just counted.
    std::string number;
    // Counting and reading share one block, so two callers cannot get the same number. Calling
    // this from the statistics queue itself would deadlock.
    statisticsSerialQueue()->sync([&] {
        incrementSequenceNumber();
        number = statistics_->objectForKeyedSubscript("seq_num").stringValue();
    });
    return number;
}

std::uint64_t DVAApplication::timeSinceFirstAdRequestInMilliseconds() const {
    platform::Value first = statistics_->objectForKeyedSubscript("basets");
    // "basets" is set by the first statistics snapshot; before that the answer is 0. With a first
    // request at 1000 and a clock at 4500 the result is 3500.
    if (first.isNull()) return 0;
    return DVAAbsoluteAwakeTimeInMilliseconds() - static_cast<std::uint64_t>(first.integerValue());
}

platform::Dictionary DVAApplication::nextRequestStatisticsDictionaryForSlot(const DVAMediationStateProviding* slot) {
    platform::Dictionary snapshot;
    // The whole snapshot is built in one block, so no other request's counts mix into it. Must not
    // be called from the statistics queue, which would wait for itself.
    statisticsSerialQueue()->sync([&] {
        const auto now = static_cast<std::int64_t>(DVAAbsoluteAwakeTimeInMilliseconds());
        statistics_->setObjectForKeyShouldNotifyDelegate(now, "currts", false);
        // Set once, so in the first request "basets" equals "currts" and later ones keep the first
        // time.
        if (statistics_->objectForKeyedSubscript("basets").isNull())
            statistics_->setObjectForKeyShouldNotifyDelegate(now, "basets", false);
        incrementSequenceNumber();

        auto defaults = platform::UserDefaults::standard();
        const bool check = platform::Value(defaults->stringForKey(kDVAMediatingSlotCheckEnabledKey).value_or("")).boolValue();
        const bool mediated = slot && slot->isBeingMediated();
        // With the setting off, a mediating slot takes one off "preqs" (5 becomes 4) and anything
        // else, a null slot included, adds one (5 becomes 6). With it on, a slot being mediated
        // leaves the number alone and others add one.
        if (!check) {
            if (slot && slot->isMediating()) decrementTotalAdRequestCount();
            else incrementTotalAdRequestCount();
        } else if (!mediated) {
            incrementTotalAdRequestCount();
        }
        if (!mediated) incrementTotalAdRequestCountInCurrentSession();
        // An ad request counts as user engagement.
        DVARecordUserEngagementBootTime();
        // Read last, so that the request carries its own sequence number and counts.
        snapshot = statistics_->dictionary();
    });
    return snapshot;
}

void DVAApplication::didNotSendAdStatistics(const StatisticDictionarySet& statistics) {
    if (statistics.empty()) return;
    // Waits until the set has taken them in, so this must not be called from the notification
    // queue. Entries already in the set are not added twice.
    notificationQueue()->sync([&] { adStatistics_.insert(statistics.begin(), statistics.end()); });
}
