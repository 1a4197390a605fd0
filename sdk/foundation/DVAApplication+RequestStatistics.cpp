// DVAApplication's request statistics and lifecycle handlers (see the section
// in DVAApplication.h).
#include "sdk/foundation/DVAApplication.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAReplaceContentAdditions.h"
#include "sdk/foundation/DVASession.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVAPinger.h"
#include "sdk/request/DVAAd.h"
#include "sdk/request/DVARequest.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr double kDefaultForegroundPingDelay = 10.0;

void postCurrentAdRequestCountChanged() {
    platform::DispatchQueue::global()->async([] {
        platform::NotificationCenter::defaultCenter()->post(
            DVAApplicationStatisticsCurrentAdRequestCountChangedNotification);
    });
}

// The stored delay in seconds; the default when absent, negative or no number.
double foregroundPingDelay() {
    std::optional<std::string> text = platform::UserDefaults::standard()->stringForKey(kDVAForegroundPingDelayKey);
    if (!text) return kDefaultForegroundPingDelay;
    const double seconds = platform::stringDoubleValue(*text);
    return seconds >= 0 ? seconds : kDefaultForegroundPingDelay;
}

} // namespace

// ---- Lifecycle handlers ----

void DVAApplication::didBecomeActive() {
    platform::assertIsMainThread();
    std::shared_ptr<DVAAd> ad;
    statisticsSerialQueue()->sync([&] { ad = std::exchange(backgroundingAd_, nullptr); });
    if (!ad || !ad->statistics()) return;
    const std::uint64_t now = DVAAbsoluteAwakeTimeInMilliseconds();
    platform::Value clickTime = ad->statistics()->objectForKeyedSubscript("tclickcurr");
    if (clickTime.isNull()) return;
    ad->statistics()->addObjectToArrayWithKeyShouldNotifyDelegate(
        platform::Array{clickTime, static_cast<std::int64_t>(now)}, "tclick", true);
}

void DVAApplication::willEnterForeground() {
    platform::assertIsMainThread();
    if (DVAAppSessionTimedOut()) resetPreqsInSession();
    DVARecordUserEngagementBootTime();
    sendForegroundPing();
}

void DVAApplication::willResignActive() {
    platform::assertIsMainThread();
    DVARecordUserEngagementBootTime();
}

void DVAApplication::willLeaveApplicationDueToClickOnAd(const std::shared_ptr<DVAAd>& ad) {
    auto self = std::static_pointer_cast<DVAApplication>(shared_from_this());
    statisticsSerialQueue()->async([self, ad] { self->backgroundingAd_ = ad; });
}

// ---- Foreground ping ----

void DVAApplication::sendForegroundPing() {
    platform::assertIsMainThread();
    if (!platform::UserDefaults::standard()->boolForKey(kDVAForegroundPingEnabledKey)) return;
    const std::uint64_t foregroundTime = DVAAbsoluteAwakeTimeInMilliseconds();
    auto self = std::static_pointer_cast<DVAApplication>(shared_from_this());
    platform::DispatchQueue::main()->after(foregroundPingDelay(), [self, foregroundTime] {
        std::optional<std::string> text = platform::UserDefaults::standard()->stringForKey(kDVAForegroundPingURLKey);
        if (!text) return;
        // The wall-clock time of the foreground, in whole seconds.
        const double elapsed = static_cast<double>(DVAAbsoluteAwakeTimeInMilliseconds() - foregroundTime) / 1000.0;
        const auto timestamp = static_cast<long>(platform::Clock::current()->wall() - elapsed);
        char timestampText[32];
        std::snprintf(timestampText, sizeof timestampText, "%ld", timestamp);

        auto device = DVADevice::sharedInstance();
        platform::Dictionary expansions{
            {"ts", std::string(timestampText)},
            {"lat", device->limitAdTrackingString()},
            {"id", "wfocus"},
            {"app", "1"},
        };
        if (const auto& bundleIdentifier = self->mainBundleIdentifier())
            expansions.set("package_name", dva_stringByEscapingAsURLParameter(*bundleIdentifier));
        if (auto identifier = device->rawDeviceIdentifier()) expansions.set("rdid", *identifier);
        if (auto signal = DVARequestSignalDictionary())
            for (const auto& [key, value] : *signal) expansions.set(key, value);

        dva_substituteAtQuotedKeywordsWithExpansionDictionary(*text, expansions);
        platform::URLPtr url = platform::URL::create(*text);
        if (!url) return;
        platform::URLPtr retryURL = dva_URLByAppendingQueryParameters(url, {{"retry", "1"}});
        DVAPinger::sharedInstance()->pingWithRetryGroupKeyURLRetryURLString(
            kDVAForegroundPingRetryGroupKey, url, retryURL ? retryURL->absoluteString() : url->absoluteString());
    });
}

// ---- Counters ----

void DVAApplication::resetPreqsInSession() {
    auto self = std::static_pointer_cast<DVAApplication>(shared_from_this());
    statisticsSerialQueue()->async([self] {
        self->statistics_->setObjectForKeyShouldNotifyDelegate(-1, "preqs_in_session", false);
        platform::UserDefaults::standard()->removeObjectForKey(kDVAPreqsInSessionKey);
    });
}

void DVAApplication::requesterWillBeginRequest(const void* requester) {
    lockQueue_->sync([&] {
        if (!adRequesters_.insert(requester).second) return;
        statistics_->incrementNumberForKeyShouldNotifyDelegate("crqc", false);
        postCurrentAdRequestCountChanged();
    });
}

void DVAApplication::requesterDidEndRequest(const void* requester) {
    auto self = std::static_pointer_cast<DVAApplication>(shared_from_this());
    lockQueue_->async([self, requester] {
        if (self->adRequesters_.erase(requester) == 0) return;
        self->statistics_->decrementNumberForKeyShouldNotifyDelegate("crqc", false);
        postCurrentAdRequestCountChanged();
    });
}

std::int64_t DVAApplication::currentAdRequestCount() const {
    return statistics_->objectForKeyedSubscript("crqc").integerValue();
}

void DVAApplication::incrementTotalAdRequestCount() {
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
    statisticsSerialQueue()->sync([&] {
        incrementSequenceNumber();
        number = statistics_->objectForKeyedSubscript("seq_num").stringValue();
    });
    return number;
}

std::uint64_t DVAApplication::timeSinceFirstAdRequestInMilliseconds() const {
    platform::Value first = statistics_->objectForKeyedSubscript("basets");
    if (first.isNull()) return 0;
    return DVAAbsoluteAwakeTimeInMilliseconds() - static_cast<std::uint64_t>(first.integerValue());
}

platform::Dictionary DVAApplication::nextRequestStatisticsDictionaryForSlot(const DVAMediationStateProviding* slot) {
    platform::Dictionary snapshot;
    statisticsSerialQueue()->sync([&] {
        const auto now = static_cast<std::int64_t>(DVAAbsoluteAwakeTimeInMilliseconds());
        statistics_->setObjectForKeyShouldNotifyDelegate(now, "currts", false);
        if (statistics_->objectForKeyedSubscript("basets").isNull())
            statistics_->setObjectForKeyShouldNotifyDelegate(now, "basets", false);
        incrementSequenceNumber();

        auto defaults = platform::UserDefaults::standard();
        const bool check = platform::Value(defaults->stringForKey(kDVAMediatingSlotCheckEnabledKey).value_or("")).boolValue();
        const bool mediated = slot && slot->isBeingMediated();
        if (!check) {
            if (slot && slot->isMediating()) decrementTotalAdRequestCount();
            else incrementTotalAdRequestCount();
        } else if (!mediated) {
            incrementTotalAdRequestCount();
        }
        if (!mediated) incrementTotalAdRequestCountInCurrentSession();
        // An ad request counts as user engagement.
        DVARecordUserEngagementBootTime();
        snapshot = statistics_->dictionary();
    });
    return snapshot;
}

void DVAApplication::didNotSendAdStatistics(const StatisticDictionarySet& statistics) {
    if (statistics.empty()) return;
    notificationQueue()->sync([&] { adStatistics_.insert(statistics.begin(), statistics.end()); });
}
