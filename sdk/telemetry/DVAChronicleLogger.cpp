/*
 * Sends one logger's events to the shared hub, each stamped with the logger's id. While the hub is
 * not loaded, events go to a buffer. The first event that finds it loaded sends the environment,
 * the experiment ids and the buffered events ahead of itself. Two flags on a serial queue record
 * which of the opening reports have gone out, and an atomic exchange hands the buffer to a single
 * caller.
 */
#include "sdk/telemetry/DVAChronicleLogger.h"

#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVANetwork.h"
#include "sdk/foundation/DVASDKVersion.h"
#include "sdk/telemetry/DVAChronicle.h"
#include "sdk/telemetry/DVAChronicleConfig.h"
#include "sdk/telemetry/DVAChronicleParameters.h"
#include "sdk/telemetry/DVAExperimentIDs.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"

std::shared_ptr<DVAChronicleLogger> DVAChronicleLogger::create() {
    auto config = DVAChronicleConfig::create();
    if (!config || !config->enabled()) return nullptr;
    // Asking for an id makes the hub if there is none yet, which also starts loading the script.
    std::shared_ptr<DVAChronicleLogger> logger(new DVAChronicleLogger(DVAChronicle::sharedInstance()->nextUniqueID()));
    if (!logger->bufferedLogger_) return nullptr;  // the settings changed meanwhile
    // The "created" event is buffered even when the hub is already loaded, so it leaves with the
    // first reportEvent that finds the hub loaded.
    logger->bufferedLogger_->bufferEvent(
        {{"chronicle", platform::Dictionary{{"created", platform::Dictionary{{"js_config", config->JSConfig()}}}}}});
    return logger;
}

DVAChronicleLogger::DVAChronicleLogger(std::string loggerID)
    : loggerID_(std::move(loggerID)),
      bufferedLogger_(DVABufferedChronicleLogger::create()),
      lockQueue_(platform::DispatchQueue::createSerial(kDVAChronicleLoggerQueueLabel)) {}

DVAChronicleLogger::~DVAChronicleLogger() {
    // reportEvent is no option here, as it may call shared_from_this, which no longer works during
    // destruction. The event is therefore built and sent directly, and events still in the buffer
    // are not replayed.
    if (reportOnRelease_) {
        // Straight to the hub: before the script is ready it is dropped.
        if (auto parameters = DVAChronicleEventDictionary(
                loggerID_, {{"chronicle", platform::Dictionary{{"finish", 1}}}}))
            DVAChronicle::sharedInstance()->asynchronouslyExecuteCommands({platform::Value(std::move(*parameters))});
    }
    // A raw pointer is passed because no shared_ptr to this object can be made any more.
    DVALoggingHierarchy::sharedInstance()->removeLogger(this);
}

void DVAChronicleLogger::reportEvent(const platform::Dictionary& event) {
    auto hub = DVAChronicle::sharedInstance();
    if (!hub->isLoaded()) {
        // Once the buffer has been taken out below there may be none, and the event is then
        // dropped.
        if (auto buffered = bufferedLogger()) buffered->bufferEvent(event);
        return;
    }
    // The order counts: environment and experiment ids go first, then the buffered events, then
    // the current one, so older events are handed over before newer ones.
    if (!environmentReported()) reportEnvironment();
    if (!experimentIDsReported()) reportExperimentIDs();
    // The exchange leaves nullptr behind, so of two threads arriving together one replays the
    // buffer and the other skips it.
    if (auto buffered = std::atomic_exchange(&bufferedLogger_, std::shared_ptr<DVABufferedChronicleLogger>()))
        buffered->reportBufferedEventsToLogger(std::static_pointer_cast<DVAChronicleLogger>(shared_from_this()));
    if (auto parameters = chronicleParametersFromEvent(event)) executeChronicleCommandWithParameter(*parameters);
}

void DVAChronicleLogger::reportEnvironment() {
    auto device = DVADevice::sharedInstance();
    // The device may have no network object; an empty dictionary is sent in its place.
    const auto& network = device->network();
    platform::Dictionary environment{
        {"device", device->parameters()},
        {"network", network ? network->requestDictionary() : platform::Dictionary{}},
        {"sdk_version", DVASDKVersion()},
    };
    if (auto parameters = chronicleParametersFromEvent({{"env", std::move(environment)}})) {
        executeChronicleCommandWithParameter(*parameters);
        // Set only once the command was handed over. If no parameters could be made, the flag
        // stays false and the next event tries again.
        setEnvironmentReported(true);
    }
}

void DVAChronicleLogger::reportExperimentIDs() {
    platform::Value experiments = platform::UserDefaults::standard()->objectForKey(kDVAExperimentIDStringKey);
    if (experiments.isNull()) return;  // tried again at the next event
    if (auto parameters = chronicleParametersFromEvent({{"experiments", std::move(experiments)}})) {
        executeChronicleCommandWithParameter(*parameters);
        setExperimentIDsReported(true);
    }
}

void DVAChronicleLogger::executeChronicleCommandWithParameter(const platform::Dictionary& parameters) {
    DVAChronicle::sharedInstance()->asynchronouslyExecuteCommands({platform::Value(parameters)});
}

std::optional<platform::Dictionary> DVAChronicleLogger::chronicleParametersFromEvent(const platform::Dictionary& event) const {
    return DVAChronicleEventDictionary(loggerID_, event);
}

void DVAChronicleLogger::reportBufferedParameters(const platform::Array& parameters) {
    // The hub is asked again at this point; if it is not loaded, the whole batch goes back to the
    // buffer, if there is one.
    if (!DVAChronicle::sharedInstance()->isLoaded()) {
        if (auto buffered = bufferedLogger()) buffered->bufferParameters(parameters);
        return;
    }
    platform::Array stamped;
    stamped.reserve(parameters.size());
    for (const auto& element : parameters) {
        platform::Value copy = element;
        // Works on a copy, as the input is const. The id is set on each dictionary, replacing one
        // already there; elements of other types pass through unchanged.
        if (platform::Dictionary* dictionary = copy.asDictionary()) dictionary->set("id", loggerID_);
        stamped.push_back(std::move(copy));
    }
    DVAChronicle::sharedInstance()->asynchronouslyExecuteCommands(stamped);
}

bool DVAChronicleLogger::environmentReported() const {
    bool reported = false;
    // The sync waits behind writes already queued, so a thread that has just set the flag reads
    // its new value.
    lockQueue_->sync([&] { reported = flags_->environmentReported; });
    return reported;
}

void DVAChronicleLogger::setEnvironmentReported(bool reported) {
    // The block holds the flags and not the logger, so it may still run after the logger is
    // destroyed.
    lockQueue_->async([flags = flags_, reported] { flags->environmentReported = reported; });
}

bool DVAChronicleLogger::experimentIDsReported() const {
    bool reported = false;
    lockQueue_->sync([&] { reported = flags_->experimentIDsReported; });
    return reported;
}

void DVAChronicleLogger::setExperimentIDsReported(bool reported) {
    // Like the environment flag, this is written without waiting, so the reporting thread is not
    // held up by the queue.
    lockQueue_->async([flags = flags_, reported] { flags->experimentIDsReported = reported; });
}
