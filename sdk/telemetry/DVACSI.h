#pragma once
// DVACSI: the CSI hub of one owner (a slot, an SDK core web view). It keeps
// one time recorder per action, a table of label timestamps and the query id
// of the served ad, and reports every recorder at sendReport.
//
// The hub's configuration makes one sampling draw: an unsampled hub hands
// out no recorders, so its owner's timing calls do nothing and nothing is
// reported. The two tables change only on the hub's serial queue (reads
// synchronous, writes asynchronous), so a recorder made by
// timeRecorderForAction is visible to a later look-up once its queued store
// has run.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Mutex.h"
#include "platform/runtime/Object.h"
#include "sdk/telemetry/DVACSIConfiguration.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

inline constexpr const char* kDVACSIQueueLabel = "com.dovade.zizad.csi-lock";

class DVACSI : public platform::Object {
public:
    // A hub with its own default configuration.
    static std::shared_ptr<DVACSI> create();
    static std::shared_ptr<DVACSI> sharedInstance();

    const std::shared_ptr<DVACSIConfiguration>& configuration() const { return configuration_; }

    // The action's recorder, made on first use with the SDK version as
    // "sdkVersion" and as first experiment id; carries the query id as "gqi"
    // once one is set. nullptr when the hub was not sampled.
    std::shared_ptr<DVACSITimeRecorder> timeRecorderForAction(const std::string& action);

    // Files the wall-clock time in milliseconds since 1970 under the label.
    void recordTimestampForLabel(const std::string& label);
    void setTimestampForLabel(std::int64_t timestamp, const std::string& label);
    // 0 when the label has none.
    std::int64_t timestampForLabel(const std::string& label) const;
    // How many labels have a timestamp.
    std::size_t timestampCount() const;

    // Reports every recorder, then forgets the label timestamps. Recorders stay.
    void sendReport();

    std::optional<std::string> GWSQueryID() const;
    void setGWSQueryID(std::optional<std::string> queryID);

    std::string className() const override { return "DVACSI"; }

private:
    DVACSI();

    struct Locked {
        std::map<std::string, std::shared_ptr<DVACSITimeRecorder>> timeRecorders;
        std::map<std::string, std::int64_t> timestamps;
    };

    std::shared_ptr<DVACSIConfiguration> configuration_;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Shared with the queued blocks; touched only on the lock queue.
    std::shared_ptr<Locked> locked_ = std::make_shared<Locked>();
    mutable platform::Mutex queryIDMutex_;
    std::optional<std::string> GWSQueryID_ GUARDED_BY(queryIDMutex_);
};
