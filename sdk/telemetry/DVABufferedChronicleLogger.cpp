/*
 * Collects event parameters in a bounded array on a serial queue and later hands them to a logger
 * in one batch. Appends are queued without waiting, while hand-over and inspection wait for their
 * turn on that queue.
 */
#include "sdk/telemetry/DVABufferedChronicleLogger.h"

#include "sdk/telemetry/DVAChronicleConfig.h"
#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVAChronicleParameters.h"

std::shared_ptr<DVABufferedChronicleLogger> DVABufferedChronicleLogger::create() {
    auto config = DVAChronicleConfig::create();
    if (!config || !config->enabled()) return nullptr;
    return std::shared_ptr<DVABufferedChronicleLogger>(new DVABufferedChronicleLogger(config->maxBufferedCommandSize()));
}

DVABufferedChronicleLogger::DVABufferedChronicleLogger(std::int64_t maxBufferedCommandSize)
    : maxBufferedCommandSize_(maxBufferedCommandSize),
      lockQueue_(platform::DispatchQueue::createSerial(kDVABufferedChronicleLoggerQueueLabel)) {}

void DVABufferedChronicleLogger::bufferEvent(const platform::Dictionary& event) {
    if (auto parameters = DVAChronicleEventDictionary(kDVAChronicleBufferedLoggerID, event))
        bufferParameters({platform::Value(std::move(*parameters))});
}

void DVABufferedChronicleLogger::bufferParameters(const platform::Array& parameters) {
    // The block captures the shared buffer instead of this, so an append still queued stays valid
    // after the logger object is gone.
    lockQueue_->async([buffer = buffer_, parameters, limit = maxBufferedCommandSize_] {
        for (const auto& element : parameters) {
            // The limit is tested per element, so a batch may be kept in part: with a limit of 3
            // and 2 held, a batch of 2 keeps its first element.
            if (static_cast<std::int64_t>(buffer->size()) >= limit) return;
            buffer->push_back(element);
        }
    });
}

void DVABufferedChronicleLogger::reportBufferedEventsToLogger(const std::shared_ptr<DVAChronicleLogger>& logger) {
    if (!logger) return;
    platform::Array taken;
    // Swapping on the queue takes and empties the buffer in one step, so no append falls between.
    // The logger is called after the queue is released.
    lockQueue_->sync([&] { taken.swap(*buffer_); });
    if (!taken.empty()) logger->reportBufferedParameters(taken);
}

platform::Array DVABufferedChronicleLogger::bufferedParameters() const {
    platform::Array copy;
    lockQueue_->sync([&] { copy = *buffer_; });
    return copy;
}
