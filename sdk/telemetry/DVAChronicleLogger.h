#pragma once
// DVAChronicleLogger: the object through which one ad load reports its
// events to the event log. Each event is stamped with the logger's id and
// the device clocks and handed to DVAChronicle as a command. Until the
// logging script is ready, events wait in the logger's buffer (the first is
// {"chronicle": {"created": {"js_config": …}}}); the first report that finds
// the script ready sends, in order, the device environment ("env", once),
// the experiment ids ("experiments", once they are known), the buffer (now
// under the logger's id, with the clocks of the moment each event
// happened), then the event. Releasing the logger sends
// {"chronicle": {"finish": 1}} straight to the hub, never buffered.
// Any thread may report: the two "reported" flags live on the serial queue
// "com.dovade.zizad.croniclelogger"; commands run on the caller's thread.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/telemetry/DVABufferedChronicleLogger.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVAChronicleLoggerQueueLabel = "com.dovade.zizad.croniclelogger";

class DVAChronicleLogger : public platform::Object {
public:
    // nullptr unless the event log is enabled. Makes the hub on first use.
    static std::shared_ptr<DVAChronicleLogger> create();
    ~DVAChronicleLogger() override;

    const std::string& loggerID() const { return loggerID_; }

    void reportEvent(const platform::Dictionary& event);
    void reportEnvironment();
    void reportExperimentIDs();
    void executeChronicleCommandWithParameter(const platform::Dictionary& parameters);
    std::optional<platform::Dictionary> chronicleParametersFromEvent(const platform::Dictionary& event) const;
    // Buffered commands of this logger or of a reporter: sent under this
    // logger's id when the script is ready, else kept in this logger's buffer.
    void reportBufferedParameters(const platform::Array& parameters);

    bool environmentReported() const;
    void setEnvironmentReported(bool reported);
    bool experimentIDsReported() const;
    void setExperimentIDsReported(bool reported);

    // The logger's own buffer; nullptr once it reports directly.
    std::shared_ptr<DVABufferedChronicleLogger> bufferedLogger() const { return std::atomic_load(&bufferedLogger_); }
    std::string className() const override { return "DVAChronicleLogger"; }

private:
    explicit DVAChronicleLogger(std::string loggerID);

    const std::string loggerID_;
    const bool reportOnRelease_ = true;
    // Swapped to nullptr (atomically) at the first direct report.
    std::shared_ptr<DVABufferedChronicleLogger> bufferedLogger_;
    const std::shared_ptr<platform::DispatchQueue> lockQueue_;
    struct Flags {
        bool environmentReported = false;
        bool experimentIDsReported = false;
    };
    // Guarded by lockQueue_; shared with its blocks.
    const std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
};
