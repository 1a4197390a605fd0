#pragma once
// DVASlotStatistics: one slot's statistics and timings, chiefly how each
// mediation adapter fared (exit code, duration, fill status with its
// allocation id), kept in a persistent store bound to the slot's ad unit, and
// the compact strings that mediation reports and pings carry. Its statistics
// dictionary goes into every request as the quality signal "slots".
// Used on the main thread; its store and timing manager guard themselves.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/telemetry/DVAStatisticsCore.h"
#include "sdk/telemetry/DVATiming.h"
#include "sdk/telemetry/DVATimingManager.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kDVASlotStatisticsAdapterExitKey = "adapter_exit";
inline constexpr const char* kDVASlotStatisticsAdapterDurationKey = "adapter_duration";
inline constexpr const char* kDVASlotStatisticsAdapterFillStatusKey = "adapter_fill_status";
inline constexpr const char* kDVASlotStatisticsAdapterTimingName = "adapter";

class DVASlotStatistics : public platform::Object {
public:
    static std::shared_ptr<DVASlotStatistics> create();
    std::string className() const override { return "DVASlotStatistics"; }

    // Binds both stores to the ad unit; the same ad unit again changes nothing.
    void setIdentifier(const std::string& identifier);
    const std::optional<std::string>& identifier() const { return identifier_; }
    platform::Dictionary statistics() const { return statisticsCore_->statistics(); }

    std::shared_ptr<DVATiming> timingNamed(const std::string& name) const;
    void startTimingNamedWithExplicitEnd(const std::string& name, bool explicitEnd);
    void endTimingNamed(const std::string& name);

    void startTimingAdapter();
    // Records the adapter's duration, then its exit code.
    void endTimingAdapterWithExitCode(long exitCode);
    // Records {allocation id, status, duration} when all three are known.
    void endTimingAdapterWithFillStatusAllocationID(long fillStatus, const std::optional<std::string>& allocationID);
    void resetTimingAdapters();
    void resetFillStatus();

    // The recorded exit codes / durations joined with ",".
    std::string adapterExitCodesParameter() const;
    std::string adapterDurationsParameter() const;
    // "id.status.duration" entries joined with "_"; nullopt when none.
    std::optional<std::string> adapterFillStatusParameter() const;
    // The same for the given allocation ids in their order (a later entry of
    // an id replaces an earlier one; ids without an entry are skipped).
    std::optional<std::string> adapterFillStatusParameterOrderedByAllocationIDs(const std::vector<std::string>& ids) const;
    static std::optional<std::string> fillStatusStringFromArray(const platform::Array& entries);

    const std::shared_ptr<DVAStatisticsCore>& statisticsCore() const { return statisticsCore_; }
    const std::shared_ptr<DVATimingManager>& timingManager() const { return timingManager_; }

private:
    DVASlotStatistics();
    std::string joinedStrings(const std::string& key) const;

    std::shared_ptr<DVAStatisticsCore> statisticsCore_;
    std::shared_ptr<DVATimingManager> timingManager_;
    std::optional<std::string> identifier_;
};
