#pragma once
// The signals library: a compact, deterministic description of how the user
// touched ads and of the device's network and identity, written as one
// "key=value" text for an ad request (key "sgn") or for a click (key "csg").
// Everything here runs on the main thread (each use of the library's state
// checks it); nothing is locked.
//
// What a signal encodes. The value is the unpadded URL-safe Base64 text of
// a payload made of "|"-separated fields (so the text holds exactly one "="
// and needs no escaping in a URL query). The payload, in order:
//   request signal: "r", the version given at start, the network
//     reachability flags (hexadecimal), the device identifier type (4 or 1),
//     whether the user opted out of tracking ("1"/"0"), the MD5 text of the
//     device identifier (only when the caller's flag allows it and the user
//     did not opt out, else "-"), then the touch fields below;
//   click signal: "c", the version, the first 16 hexadecimal digits of the
//     MD5 of the click's "ai" value, then the touch fields.
//   Touch fields: the 11 statistics slots of the last ad gesture that ended
//     (","-separated, each the slot's 32 bits as a signed decimal), the
//     number of touch points recorded, the points held in the ring buffer
//     from oldest to newest ("x:y", ","-separated, "-" when none) and the
//     last recorded duration.
// No clock reading or random value enters a signal: the same inputs always
// give the same text.
//
// The touch-point ring buffer keeps the last 6 points (x, y) recorded by the
// "touch" script message and by the gesture recognizers, their total count,
// the write index and the last duration (-1 until one is recorded).
#include "platform/ui/GestureRecognizer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

inline constexpr const char* kDVARequestSignalKey = "sgn";
inline constexpr const char* kDVAClickSignalKey = "csg";
inline constexpr int kDVAGestureInfoSlotCount = 11;
inline constexpr int kDVATouchPointCapacity = 6;

// ---- Touch points ----
// Records one point (x and y both -1: only the duration); a duration of -1
// leaves the last duration as it was.
void DVARecordTouchPoint(std::int32_t x, std::int32_t y, std::int32_t duration);

struct DVATouchPointBuffer {
    std::int32_t count = 0;
    std::int32_t index = 0;
    std::array<std::int32_t, kDVATouchPointCapacity> x{};
    std::array<std::int32_t, kDVATouchPointCapacity> y{};
    std::int32_t lastDuration = -1;
};
// A copy of the ring buffer.
DVATouchPointBuffer DVATouchPointBufferSnapshot();

// ---- The library's operations ----
// Starts the library with the SDK version; later calls change nothing.
void DVASignalsStart(std::string_view sdkVersion);
bool DVASignalsStarted();
// Writes the request signal into `signal` (which the caller gives empty) and
// answers 1; answers 0 and writes nothing before the library is started.
// `includeDeviceIdentifier` allows the hashed device identifier.
int DVASignalsWriteRequestSignal(std::string& signal, bool includeDeviceIdentifier);
// Writes the click signal for a click URL's "ai" value and answers 1;
// answers 0 and writes nothing for an empty value or before the start.
int DVAClickSignalStringForAI(std::string_view ai, std::string& signal);

// Test support: replaces the request signal writer (an empty function
// restores the library's own).
void DVASignalsSetRequestSignalWriterForTesting(std::function<int(std::string&, bool)> writer);

// ---- Touch handling of the gesture recognizers ----
// Slots the library keeps: 2 touch sequences begun, 4 duration of the last
// sequence (milliseconds), 5 tap count of the last touch, 10 the moment the
// last sequence began (milliseconds of the monotonic clock, modulo 2^32).
void DVASignalsTouchesBegan(std::int32_t* gestureInfo, const platform::TouchPtr& touch);
// Completes the slots, keeps them as the last ad gesture and records the
// touch's position in its view with the sequence's duration.
void DVASignalsTouchEnded(std::int32_t* gestureInfo, const std::shared_ptr<platform::View>& view,
                          const platform::TouchPtr& touch);

// The 32-bit float kept in a gesture slot, and the reverse.
float DVAGestureInfoFloat(const std::int32_t* gestureInfo, int slot);
void DVAGestureInfoSetFloat(std::int32_t* gestureInfo, int slot, float value);
