#pragma once
// DVACSITimeRecorder: the measurements of one CSI action: timing variables
// started and ended by the code that owns the action, the experiment ids
// that apply and extra report parameters.
//
// The running and completed variables change only on the recorder's serial
// queue: start, end, cancel and the completed-variable changes are queued
// asynchronously and so apply in call order; the snapshots and
// durationAfterEndTimingVariableWithName wait for the queue. Experiment ids
// and customised parameters are not guarded: their owner changes them from
// one thread (the main thread) before the report is sent.
//
// A variable is filed under a key, its name unless a caller gives another.
// A variable that ends while one is already completed under its key is filed
// under the key followed by a random number, so both are reported.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/telemetry/DVACSIVariableTiming.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* kDVACSITimeRecorderQueueLabel = "com.dovade.zizad.csi-time-recorder";
// The most experiment ids one recorder keeps.
inline constexpr std::size_t kDVACSIMaximumExperimentIDCount = 100;

class DVACSITimeRecorder : public platform::Object {
public:
    using Variables = std::map<std::string, std::shared_ptr<DVACSIVariableTiming>>;

    static std::shared_ptr<DVACSITimeRecorder> createWithAction(std::string action);

    // Seconds of the monotonic media clock.
    static double currentTime();

    // Starts a variable now (an empty name starts nothing); replaces one running under the key.
    void startTimingVariableWithName(const std::string& name);
    void startTimingVariableWithNameKey(const std::string& name, const std::string& key);
    // Ends the variable running under the key, timed when the queued step runs.
    void endTimingVariableWithName(const std::string& name);
    void endTimingVariableWithNameKey(const std::string& name, const std::string& key);
    // Ends the variable now and returns its length in whole milliseconds
    // (rounded); 0 when nothing was running under the name.
    std::int32_t durationAfterEndTimingVariableWithName(const std::string& name);
    // The end step; runs on the recorder's queue. Seconds, 0 when nothing was
    // running. The time is read when the step runs; an invalidated variable gets length 0.
    double durationAfterCommonEndTimingVariableWithNameKey(const std::string& name, const std::string& key);
    // Drops the variable running under the key.
    void cancelTimingVariableWithName(const std::string& name);
    void cancelTimingVariableWithNameKey(const std::string& name, const std::string& key);

    Variables ongoingVariables() const;
    Variables completedVariables() const;
    // Files a completed variable under its name (a variable without a name is ignored) or a key.
    void addCompletedVariable(const std::shared_ptr<DVACSIVariableTiming>& timing);
    void addCompletedVariableForKey(const std::shared_ptr<DVACSIVariableTiming>& timing, const std::string& key);
    void removeCompletedVariableForKey(const std::string& key);

    // Appends (duplicates kept; at most kDVACSIMaximumExperimentIDCount, the
    // first ones) / removes every equal entry.
    void addExperimentID(const std::string& experimentID);
    void removeExperimentID(const std::string& experimentID);
    // A null value or an empty key sets nothing.
    void setCustomizedParameterValueForKey(platform::Value value, const std::string& key);

    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    // The live containers.
    std::vector<std::string>& experimentIDs() { return experimentIDs_; }
    platform::Dictionary& customizedParameters() { return customizedParameters_; }

    std::string className() const override { return "DVACSITimeRecorder"; }

private:
    explicit DVACSITimeRecorder(std::string action);

    struct Locked {
        Variables ongoing;
        Variables completed;
    };
    // The end step on the locked state.
    static double endStep(Locked& locked, const std::string& key);
    // Queues a change of the locked state.
    void change(std::function<void(Locked&)> block);
    Variables snapshot(Variables Locked::*variables) const;

    std::string action_;
    std::vector<std::string> experimentIDs_;
    platform::Dictionary customizedParameters_;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Shared with the queued blocks; touched only on the lock queue.
    std::shared_ptr<Locked> locked_ = std::make_shared<Locked>();
};
