#pragma once
// DVAStatisticsCore: the persistent store of one slot's statistics, arrays of
// strings and of dictionaries per key. With an identifier (the slot's ad unit)
// the statistics live in the standard user defaults under
// "dovade_stats_<identifier>", are loaded when the identifier is set and are
// written back after every change; changes queued one after another are
// written once, by the last of them. Without an identifier they stay in memory.
//
// Changes run asynchronously on a serial queue and return at once; reads are
// synchronous copies, so they see every change the same thread queued before.
// The statistics and the key belong to that queue (platform::assertIsCurrent
// checks it where they are saved).
// When the application is about to terminate, the queue is drained so the
// pending saves complete; a unit's changes are saved before another unit is
// chosen.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVAStatisticsCoreUserDefaultsKeyPrefix = "dovade_stats_";

class DVAStatisticsCore : public platform::Object {
public:
    static std::shared_ptr<DVAStatisticsCore> create();
    ~DVAStatisticsCore() override;

    std::string className() const override { return "DVAStatisticsCore"; }

    // A copy of all statistics.
    platform::Dictionary statistics() const;
    // Blocks until every change already queued (and its save) has run.
    void applicationWillTerminate(const platform::Notification& notification);

    // Selects the statistics of an ad unit (nullopt or "": none, memory only).
    // Choosing another ad unit loads that unit's stored statistics in place of
    // the current ones; when no unit was chosen before, the stored values are
    // merged over what was gathered so far. The same unit again does nothing.
    void setIdentifier(const std::optional<std::string>& identifier);

    // A copy of the array under the key; nullopt when there is none.
    std::optional<platform::Array> arrayForKey(const std::string& key) const;
    // Appends the item to the array under the key (a value that is not an
    // array is replaced by a one-item array), then saves. Absent items are ignored.
    void appendStringToArrayForKey(const std::optional<std::string>& string, const std::string& key);
    void appendDictionaryToArrayForKey(const std::optional<platform::Dictionary>& dictionary, const std::string& key);
    // Removes the key, then saves.
    void removeObjectForKey(const std::string& key);

private:
    DVAStatisticsCore();
    std::shared_ptr<DVAStatisticsCore> self();
    void appendValueToArrayForKey(platform::Value item, const std::string& key);
    // On the lock queue (checked): stores the statistics under the current key, when there is one.
    void savePersistentStatistics();
    // On the lock queue (checked): after a queued change; saves unless more changes are queued.
    void statisticsChanged();
    // On the lock queue (checked): saves the changes no save has written yet.
    void savePendingStatistics();

    platform::Dictionary statistics_;              // lock queue only
    std::optional<std::string> userDefaultsKey_;   // lock queue only
    bool unsavedChanges_ = false;                  // lock queue only
    std::atomic<std::int64_t> queuedChanges_{0};   // changes queued and not yet run; any thread
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
};
