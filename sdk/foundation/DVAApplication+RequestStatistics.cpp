// DVAApplication: the counters of ad requests that every request carries
// ("crqc", "preqs", "preqs_in_session", "seq_num", "basets", "currts").
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVASession.h"
#include "sdk/request/DVASlot.h"

namespace {

void postRequestCountChanged() {
    platform::DispatchQueue::global()->async(
        [] { platform::NotificationCenter::defaultCenter()->post(kDVAApplicationRequestCountChangedNotification); });
}

} // namespace

void DVAApplication::requesterWillBeginRequest(const void* requester) {
    if (!requester) return;
    lockQueue_->sync([&] {
        if (!adRequesters_.insert(requester).second) return;
        statistics_->incrementNumberForKeyShouldNotifyDelegate("crqc", false);
        postRequestCountChanged();
    });
}

void DVAApplication::requesterDidEndRequest(const void* requester) {
    if (!requester) return;
    auto statistics = statistics_;
    // The application object lives as long as the process.
    lockQueue_->async([this, requester, statistics] {
        if (adRequesters_.erase(requester) == 0) return;
        statistics->decrementNumberForKeyShouldNotifyDelegate("crqc", false);
        postRequestCountChanged();
    });
}

std::int64_t DVAApplication::currentAdRequestCount() const {
    return statistics_->objectForKeyedSubscript("crqc").integerValue();
}

platform::Dictionary DVAApplication::nextRequestStatisticsDictionaryForSlot(const DVASlot& slot) {
    platform::Dictionary snapshot;
    bool mediating = slot.isMediating();
    bool beingMediated = slot.isBeingMediated();
    statisticsSerialQueue()->sync([&] {
        platform::Value now = DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds();
        statistics_->setObjectForKeyShouldNotifyDelegate(now, "currts", false);
        if (statistics_->objectForKeyedSubscript("basets").isNull())
            statistics_->setObjectForKeyShouldNotifyDelegate(now, "basets", false);
        statistics_->incrementNumberForKeyShouldNotifyDelegate("seq_num", false);
        auto defaults = platform::UserDefaults::standard();
        bool check = platform::Value(defaults->stringForKey(kDVAMediatingSlotCheckEnabledKey).value_or("")).boolValue();
        if (!check) {
            if (mediating) statistics_->decrementNumberForKeyShouldNotifyDelegate("preqs", false);
            else statistics_->incrementNumberForKeyShouldNotifyDelegate("preqs", false);
        } else if (!beingMediated) {
            statistics_->incrementNumberForKeyShouldNotifyDelegate("preqs", false);
        }
        if (!beingMediated) {
            statistics_->incrementNumberForKeyShouldNotifyDelegate("preqs_in_session", false);
            defaults->setObjectForKey(statistics_->objectForKeyedSubscript("preqs_in_session"), kDVAPreqsInSessionKey);
        }
        DVARecordUserEngagementBootTime();
        snapshot = statistics_->dictionary();
    });
    return snapshot;
}
