/*
 * Times adapters and turns the results into compact report strings. Starting the adapter timing
 * opens a named entry in the timing manager; either ending method closes it and appends the
 * outcome to arrays in the statistics core, which the parameter methods later read back. All
 * adapters share one timing name, so they are timed one after another, and a new start discards
 * the previous timing.
 */
#include "sdk/request/DVASlotStatistics.h"

#include "platform/foundation/Text.h"

std::shared_ptr<DVASlotStatistics> DVASlotStatistics::create() {
    // The constructor is private, so std::make_shared could not reach it; hence the plain new.
    return std::shared_ptr<DVASlotStatistics>(new DVASlotStatistics());
}

DVASlotStatistics::DVASlotStatistics()
    : statisticsCore_(DVAStatisticsCore::create()), timingManager_(DVATimingManager::create()) {}

void DVASlotStatistics::setIdentifier(const std::string& identifier) {
    // identifier_ starts as nullopt, so the first call always gets past this check, even with an
    // empty string.
    if (identifier_ == identifier) return;
    identifier_ = identifier;
    statisticsCore_->setIdentifier(identifier);
    timingManager_->setIdentifier(identifier);
}

std::shared_ptr<DVATiming> DVASlotStatistics::timingNamed(const std::string& name) const {
    return timingManager_->timingForCategory(name);
}

void DVASlotStatistics::startTimingNamedWithExplicitEnd(const std::string& name, bool explicitEnd) {
    // Dropping the old entry first lets a name be started again with a fresh timing.
    timingManager_->removeTimingForCategory(name);
    auto timing = timingManager_->addTimingWithCategory(name);
    if (!timing) return;
    timing->setExplicitEnd(explicitEnd);
    timing->start();
}

void DVASlotStatistics::endTimingNamed(const std::string& name) {
    if (auto timing = timingNamed(name)) timing->end();
}

void DVASlotStatistics::startTimingAdapter() { startTimingNamedWithExplicitEnd(kDVASlotStatisticsAdapterTimingName, true); }

void DVASlotStatistics::endTimingAdapterWithExitCode(long exitCode) {
    endTimingNamed(kDVASlotStatisticsAdapterTimingName);
    // Fetched after ending, so the elapsed time read below is that of the finished timing.
    auto timing = timingNamed(kDVASlotStatisticsAdapterTimingName);
    // With no timing the duration goes in as nullopt, yet the exit code is still appended.
    statisticsCore_->appendStringToArrayForKey(timing ? std::optional<std::string>(timing->elapsedMillisecondsString())
                                                      : std::nullopt,
                                               kDVASlotStatisticsAdapterDurationKey);
    statisticsCore_->appendStringToArrayForKey(std::to_string(exitCode), kDVASlotStatisticsAdapterExitKey);
}

void DVASlotStatistics::endTimingAdapterWithFillStatusAllocationID(long fillStatus,
                                                                   const std::optional<std::string>& allocationID) {
    endTimingNamed(kDVASlotStatisticsAdapterTimingName);
    auto timing = timingNamed(kDVASlotStatisticsAdapterTimingName);
    // The timing has already been ended here, even when a missing allocation ID means nothing gets
    // recorded.
    if (!timing || !allocationID) return;
    statisticsCore_->appendDictionaryToArrayForKey(
        platform::Dictionary{{"fill_status_allocation_id", *allocationID},
                             {"fill_status_exit", std::to_string(fillStatus)},
                             {"fill_status_duration", timing->elapsedMillisecondsString()}},
        kDVASlotStatisticsAdapterFillStatusKey);
}

// Clears exit codes and durations together, but leaves the fill statuses to resetFillStatus.
void DVASlotStatistics::resetTimingAdapters() {
    statisticsCore_->removeObjectForKey(kDVASlotStatisticsAdapterExitKey);
    statisticsCore_->removeObjectForKey(kDVASlotStatisticsAdapterDurationKey);
}

void DVASlotStatistics::resetFillStatus() { statisticsCore_->removeObjectForKey(kDVASlotStatisticsAdapterFillStatusKey); }

std::string DVASlotStatistics::joinedStrings(const std::string& key) const {
    std::string joined;
    // A missing key counts as an empty array and gives "". Recorded exit codes 1, then 0, give
    // "1,0".
    for (const platform::Value& item : statisticsCore_->arrayForKey(key).value_or(platform::Array())) {
        if (!joined.empty()) joined += ",";
        joined += item.stringValue();
    }
    return joined;
}

std::string DVASlotStatistics::adapterExitCodesParameter() const { return joinedStrings(kDVASlotStatisticsAdapterExitKey); }

std::string DVASlotStatistics::adapterDurationsParameter() const {
    return joinedStrings(kDVASlotStatisticsAdapterDurationKey);
}

std::optional<std::string> DVASlotStatistics::adapterFillStatusParameter() const {
    return fillStatusStringFromArray(statisticsCore_->arrayForKey(kDVASlotStatisticsAdapterFillStatusKey).value_or(platform::Array()));
}

std::optional<std::string> DVASlotStatistics::adapterFillStatusParameterOrderedByAllocationIDs(
    const std::vector<std::string>& ids) const {
    platform::Dictionary byID;
    for (const platform::Value& entry :
         statisticsCore_->arrayForKey(kDVASlotStatisticsAdapterFillStatusKey).value_or(platform::Array())) {
        // Entries that are not dictionaries are skipped.
        if (const platform::Dictionary* dictionary = entry.asDictionary())
            byID.set(dictionary->get("fill_status_allocation_id").stringValue(), entry);
    }
    platform::Array ordered;
    // The result follows ids, not recording order: entries a, b with ids {b, x, a} give b, then a.
    // An id listed twice is output twice.
    for (const std::string& id : ids) {
        if (const platform::Value* entry = byID.find(id)) ordered.push_back(*entry);
    }
    return fillStatusStringFromArray(ordered);
}

std::optional<std::string> DVASlotStatistics::fillStatusStringFromArray(const platform::Array& entries) {
    // Also reached when none of the requested ids had an entry, so callers get nullopt rather than
    // an empty string.
    if (entries.empty()) return std::nullopt;
    std::string text;
    for (const platform::Value& entry : entries) {
        if (!text.empty()) text += "_";
        // Entries (a, 1, 250) and (b, 0, 90) become "a.1.250_b.0.90".
        text += entry["fill_status_allocation_id"].stringValue() + "." + entry["fill_status_exit"].stringValue() + "." +
                entry["fill_status_duration"].stringValue();
    }
    return text;
}
