#pragma once
// DVATimingManager: the timings of one slot, by category, persisted in the
// standard user defaults under "dovade_timing_<identifier>" as
// {category: dictionary form of the timing}.
//
// The timings themselves are used from the owner's thread, the main thread
// (checked).
// Saving takes a copy of the timings and writes their dictionary forms on a
// serial queue, so the stored state is the timings' state when the write
// runs; a save with a later one queued behind it leaves the writing to that
// one. `start`, `end` and removals are saved by the next addTiming. When
// the application is about to terminate, the posting thread waits until
// pending saves are written; so does the thread that lets the manager go.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Object.h"
#include "sdk/telemetry/DVATiming.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kDVATimingUserDefaultsKeyPrefix = "dovade_timing_";

class DVATimingManager : public platform::Object {
public:
    // Empty, observing the application's will-terminate notification.
    static std::shared_ptr<DVATimingManager> create();
    ~DVATimingManager() override;

    std::vector<std::shared_ptr<DVATiming>> timings() const;
    std::vector<std::string> categories() const;

    // Waits until every queued save has been written.
    void applicationWillTerminate(const platform::Notification& notification);

    // Replaces the timings of every category stored under the identifier's key.
    void loadPersistentTimings();
    // Queues a write of all timings under the identifier's key; nothing without an identifier.
    void savePersistentTimings();

    const std::optional<std::string>& identifier() const { return identifier_; }
    // Sets the key "dovade_timing_<identifier>" and loads what is stored there.
    void setIdentifier(const std::string& identifier);

    // Stores a timing under its category (replacing one), then saves; a null timing only saves.
    void addTiming(const std::shared_ptr<DVATiming>& timing);
    std::shared_ptr<DVATiming> addTimingWithCategory(const std::string& category);
    std::shared_ptr<DVATiming> timingForCategory(const std::string& category) const;
    // Removes without saving.
    void removeTimingForCategory(const std::string& category);

    std::string className() const override { return "DVATimingManager"; }

private:
    DVATimingManager();

    std::optional<std::string> identifier_;
    std::optional<std::string> userDefaultsKey_;
    std::map<std::string, std::shared_ptr<DVATiming>> timings_;
    std::shared_ptr<platform::DispatchQueue> savingQueue_;
    // Saves queued under the current key and not yet run; counted from any thread.
    std::shared_ptr<std::atomic<std::int64_t>> queuedSaves_ = std::make_shared<std::atomic<std::int64_t>>(0);
};
