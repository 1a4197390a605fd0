#pragma once
// DVABufferedChronicleLogger: holds an object's events until its event
// logger can take them (before the logging script is ready, or before the
// object knows its logger). Events are kept as command parameters with the
// id "buffered" and the clocks of the moment they happened, in order, up to
// the settings' "max_buffer_size"; further events are dropped, so the
// beginning of the story survives.
// Any thread: the buffer lives on the serial queue
// "com.dovade.zizad.chronicle-buffered-logger"; appends are asynchronous and
// a hand-over reads synchronously, so it sees every earlier append of its thread.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <memory>

inline constexpr const char* kDVABufferedChronicleLoggerQueueLabel = "com.dovade.zizad.chronicle-buffered-logger";
inline constexpr const char* kDVAChronicleBufferedLoggerID = "buffered";

class DVAChronicleLogger;

class DVABufferedChronicleLogger : public platform::Object {
public:
    // nullptr unless the event log is enabled.
    static std::shared_ptr<DVABufferedChronicleLogger> create();

    // Empty events are ignored.
    void bufferEvent(const platform::Dictionary& event);
    void bufferParameters(const platform::Array& parameters);
    // Empties the buffer into the logger (nothing for nullptr or an empty buffer).
    void reportBufferedEventsToLogger(const std::shared_ptr<DVAChronicleLogger>& logger);

    std::int64_t maxBufferedCommandSize() const { return maxBufferedCommandSize_; }
    // The buffered commands now (tests and diagnostics).
    platform::Array bufferedParameters() const;
    std::string className() const override { return "DVABufferedChronicleLogger"; }

private:
    explicit DVABufferedChronicleLogger(std::int64_t maxBufferedCommandSize);

    const std::int64_t maxBufferedCommandSize_;
    const std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Guarded by lockQueue_; shared with its blocks.
    const std::shared_ptr<platform::Array> buffer_ = std::make_shared<platform::Array>();
};
