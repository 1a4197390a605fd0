/*
 * Measures named steps by moving each timing from a map of running variables to a map of completed
 * ones. Changes are queued on a serial queue and readers wait on that queue, so a snapshot
 * includes the changes queued before it. The ways of ending a variable all lead to endStep, which
 * does the move, while cancelling drops the timing without a result. Experiment ids and customised
 * parameters bypass the queue.
 */
#include "sdk/telemetry/DVACSITimeRecorder.h"

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Random.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<DVACSITimeRecorder> DVACSITimeRecorder::createWithAction(std::string action) {
    return std::shared_ptr<DVACSITimeRecorder>(new DVACSITimeRecorder(std::move(action)));
}

DVACSITimeRecorder::DVACSITimeRecorder(std::string action)
    : action_(std::move(action)), lockQueue_(platform::DispatchQueue::createSerial(kDVACSITimeRecorderQueueLabel)) {}

double DVACSITimeRecorder::currentTime() { return platform::Clock::current()->monotonic(); }

void DVACSITimeRecorder::change(std::function<void(Locked&)> block) {
    // The block holds the state by shared pointer, not the recorder, so a change already queued
    // does not depend on the recorder staying alive.
    lockQueue_->async([locked = locked_, block = std::move(block)] { block(*locked); });
}

DVACSITimeRecorder::Variables DVACSITimeRecorder::snapshot(Variables Locked::*variables) const {
    Variables copy;
    // Only the map is copied; its pointers still lead to the recorder's own timing objects, whose
    // start and length can change afterwards.
    lockQueue_->sync([&] { copy = (*locked_).*variables; });
    return copy;
}

void DVACSITimeRecorder::startTimingVariableWithName(const std::string& name) {
    startTimingVariableWithNameKey(name, name);
}

void DVACSITimeRecorder::startTimingVariableWithNameKey(const std::string& name, const std::string& key) {
    if (name.empty()) return;
    // The start is read on the calling thread, before queueing, so a wait in the queue does not
    // make the measurement begin late.
    auto timing = DVACSIVariableTiming::createWithNameStartTime(name, currentTime());
    change([timing, key](Locked& locked) { locked.ongoing[key] = timing; });
}

void DVACSITimeRecorder::endTimingVariableWithName(const std::string& name) { endTimingVariableWithNameKey(name, name); }

void DVACSITimeRecorder::endTimingVariableWithNameKey(const std::string&, const std::string& key) {
    change([key](Locked& locked) { endStep(locked, key); });
}

std::int32_t DVACSITimeRecorder::durationAfterEndTimingVariableWithName(const std::string& name) {
    double length = 0;
    lockQueue_->sync([&] { length = endStep(*locked_, name); });
    // Rounded to the nearest millisecond: 1.2346 seconds gives 1235.
    return static_cast<std::int32_t>(std::lround(length * 1000.0));
}

double DVACSITimeRecorder::durationAfterCommonEndTimingVariableWithNameKey(const std::string&, const std::string& key) {
    // A block already on this serial queue would wait for itself in sync, so the step runs
    // directly.
    if (lockQueue_->isCurrent()) return endStep(*locked_, key);
    double length = 0;
    lockQueue_->sync([&] { length = endStep(*locked_, key); });
    return length;
}

double DVACSITimeRecorder::endStep(Locked& locked, const std::string& key) {
    auto running = locked.ongoing.find(key);
    if (running == locked.ongoing.end()) return 0.0;
    auto timing = running->second;
    // A variable invalidated while running has no start to measure from.
    const double start = timing->start();
    // A start of 100.0 ended at 100.25 gives 0.25. An invalidated start of -1 gives 0, which ends
    // the running state but fails isValid, so the reporter skips it.
    timing->setLength(start < 0 ? 0.0 : currentTime() - start);
    std::string completionKey = key;
    // Only the map key gets the suffix; the timing keeps its name, so both measurements can appear
    // under the same name in a report.
    if (locked.completed.contains(key)) {
        // The random value printed as a signed 32-bit number, so it may carry a minus sign.
        completionKey += std::to_string(static_cast<long>(static_cast<std::int32_t>(platform::Random::next32())));
    }
    locked.completed[completionKey] = timing;
    locked.ongoing.erase(running);
    return timing->length();
}

void DVACSITimeRecorder::cancelTimingVariableWithName(const std::string& name) {
    cancelTimingVariableWithNameKey(name, name);
}

void DVACSITimeRecorder::cancelTimingVariableWithNameKey(const std::string&, const std::string& key) {
    change([key](Locked& locked) { locked.ongoing.erase(key); });
}

DVACSITimeRecorder::Variables DVACSITimeRecorder::ongoingVariables() const { return snapshot(&Locked::ongoing); }

DVACSITimeRecorder::Variables DVACSITimeRecorder::completedVariables() const { return snapshot(&Locked::completed); }

void DVACSITimeRecorder::addCompletedVariable(const std::shared_ptr<DVACSIVariableTiming>& timing) {
    if (timing && !timing->name().empty()) addCompletedVariableForKey(timing, timing->name());
}

void DVACSITimeRecorder::addCompletedVariableForKey(const std::shared_ptr<DVACSIVariableTiming>& timing,
                                                    const std::string& key) {
    if (!timing) return;
    // Unlike endStep, this replaces a timing already completed under the key.
    change([timing, key](Locked& locked) { locked.completed[key] = timing; });
}

void DVACSITimeRecorder::removeCompletedVariableForKey(const std::string& key) {
    change([key](Locked& locked) { locked.completed.erase(key); });
}

void DVACSITimeRecorder::addExperimentID(const std::string& experimentID) {
    // A recorder lives as long as its hub: a slot's adds the request's ids at
    // every load, and its page may send any number of its own. Past the limit
    // new ones are left out.
    if (experimentIDs_.size() >= kDVACSIMaximumExperimentIDCount) return;
    // Duplicates count towards the limit, as does the SDK version that the hub adds first to a new
    // recorder.
    experimentIDs_.push_back(experimentID);
}

void DVACSITimeRecorder::removeExperimentID(const std::string& experimentID) {
    std::erase(experimentIDs_, experimentID);
}

void DVACSITimeRecorder::setCustomizedParameterValueForKey(platform::Value value, const std::string& key) {
    if (value.isNull() || key.empty()) return;
    customizedParameters_.set(key, std::move(value));
}
