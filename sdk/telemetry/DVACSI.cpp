/*
 * Hands out time recorders by action, keeps the label timestamps and passes the recorders to the
 * reporter. Calls that change the two tables are queued and return at once, while look-ups wait
 * for the queue and so see what the same thread stored before. The query id sits apart under its
 * own mutex and is copied onto a stored recorder at look-up.
 */
#include "sdk/telemetry/DVACSI.h"

#include "platform/dispatch/Clock.h"
#include "sdk/foundation/DVASDKVersion.h"
#include "sdk/telemetry/DVACSIReporter.h"

std::shared_ptr<DVACSI> DVACSI::create() { return std::shared_ptr<DVACSI>(new DVACSI()); }

std::shared_ptr<DVACSI> DVACSI::sharedInstance() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance = new std::shared_ptr<DVACSI>(create());
    return *instance;
}

DVACSI::DVACSI()
    : configuration_(DVACSIConfiguration::defaultConfiguration()),
      lockQueue_(platform::DispatchQueue::createSerial(kDVACSIQueueLabel)) {}

std::shared_ptr<DVACSITimeRecorder> DVACSI::timeRecorderForAction(const std::string& action) {
    if (!configuration_->reportingEnabled()) return nullptr;
    std::shared_ptr<DVACSITimeRecorder> recorder;
    // Read before entering the queue, so the mutex is neither held while waiting for it nor taken
    // inside the block.
    const auto queryID = GWSQueryID();
    lockQueue_->sync([&] {
        auto found = locked_->timeRecorders.find(action);
        if (found == locked_->timeRecorders.end()) return;
        recorder = found->second;
        if (queryID) recorder->setCustomizedParameterValueForKey(*queryID, "gqi");
    });
    if (recorder) return recorder;

    recorder = DVACSITimeRecorder::createWithAction(action);
    recorder->setCustomizedParameterValueForKey(DVASDKVersion(), "sdkVersion");
    recorder->addExperimentID(DVASDKVersion());
    // Stored only after the version fields are set, so a look-up that finds the recorder finds
    // them too. The block captures the table instead of the hub, so it does not need the hub to be
    // alive when it runs.
    lockQueue_->async([locked = locked_, action, recorder] { locked->timeRecorders[action] = recorder; });
    return recorder;
}

void DVACSI::recordTimestampForLabel(const std::string& label) {
    // The clock is read here, before queueing, so a busy queue does not shift the time. The
    // fraction of a millisecond is cut off: 12.3456 seconds gives 12345.
    setTimestampForLabel(static_cast<std::int64_t>(platform::Clock::current()->wall() * 1000.0), label);
}

void DVACSI::setTimestampForLabel(std::int64_t timestamp, const std::string& label) {
    lockQueue_->async([locked = locked_, timestamp, label] { locked->timestamps[label] = timestamp; });
}

std::int64_t DVACSI::timestampForLabel(const std::string& label) const {
    std::int64_t timestamp = 0;
    lockQueue_->sync([&] {
        auto found = locked_->timestamps.find(label);
        if (found != locked_->timestamps.end()) timestamp = found->second;
    });
    return timestamp;
}

std::size_t DVACSI::timestampCount() const {
    std::size_t count = 0;
    lockQueue_->sync([&] { count = locked_->timestamps.size(); });
    return count;
}

void DVACSI::sendReport() {
    lockQueue_->async([locked = locked_, configuration = configuration_] {
        for (const auto& [action, recorder] : locked->timeRecorders) {
            DVACSIReporter::createWithConfiguration(configuration)->reportTimeRecorderCompletionBlock(recorder, {});
        }
        locked->timestamps.clear();
    });
}

std::optional<std::string> DVACSI::GWSQueryID() const {
    platform::MutexLocker lock(queryIDMutex_);
    return GWSQueryID_;
}

void DVACSI::setGWSQueryID(std::optional<std::string> queryID) {
    platform::MutexLocker lock(queryIDMutex_);
    GWSQueryID_ = std::move(queryID);
}
