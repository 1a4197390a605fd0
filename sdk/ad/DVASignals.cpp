/*
 * Collects touch data and packs it, with the version and device details, into the request and
 * click signals. The touch handlers fill a slot array owned by the caller; when a touch ends, that
 * array is copied into the shared state and the position joins the ring buffer. Both signal
 * writers read this state through appendTouchFields() and encode the result with signalText(). The
 * signals need DVASignalsStart() first, while touches are recorded without it.
 */
#include "sdk/ad/DVASignals.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Touch.h"
#include "platform/ui/View.h"
#include "sdk/ad/DVAGestureIdUtil.h"
#include "sdk/ad/DVAGestureUtil.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// Library state; main thread only (checked on every access).
struct SignalsState {
    // Doubles as the started flag: no value means DVASignalsStart() has not run.
    std::optional<std::string> version;
    DVATouchPointBuffer points;
    // Stays all zeros until a gesture ends, so an earlier signal carries eleven zeros here.
    std::array<std::int32_t, kDVAGestureInfoSlotCount> lastGesture{};
    std::function<int(std::string&, bool)> requestSignalWriterForTesting;
};

SignalsState& state(platform::CallSite caller = platform::CallSite::current()) {
    platform::assertIsMainThread(caller);
    static SignalsState* instance = new SignalsState();  // lives to the end of the process
    return *instance;
}

// The touch handlers write these four slots only; the rest of the caller's eleven are copied as
// they stand.
enum GestureSlot : int {
    kSlotTouchesBegan = 2,
    kSlotLastDuration = 4,
    kSlotTapCount = 5,
    kSlotBeganAt = 10,
};

std::uint32_t milliseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return 0;
    // The step through 64 bits makes the narrowing wrap modulo 2^32, where a direct conversion of
    // an oversized double would be undefined: 4294968 seconds are 4294968000 ms and give 704.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds * 1000.0));
}

std::int32_t clampedInt32(double value) {
    // NaN would pass both limit tests below and reach the cast, whose result is undefined for it
    // and for out-of-range values.
    if (std::isnan(value)) return 0;
    if (value <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (value >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

void appendTouchFields(std::string& payload) {
    const SignalsState& s = state();
    payload += '|';
    for (int slot = 0; slot < kDVAGestureInfoSlotCount; ++slot) {
        if (slot) payload += ',';
        payload += std::to_string(s.lastGesture[slot]);
    }
    payload += '|' + std::to_string(s.points.count) + '|';
    // The count goes on past the capacity, so it is capped for reading. After eight points the
    // count is 8 and the write index 2, and the loop reads positions 2, 3, 4, 5, 0, 1.
    const int held = s.points.count < kDVATouchPointCapacity ? s.points.count : kDVATouchPointCapacity;
    if (held == 0) payload += '-';
    // The oldest point is at the write index once the buffer is full, else at 0.
    const int first = s.points.count < kDVATouchPointCapacity ? 0 : s.points.index;
    for (int i = 0; i < held; ++i) {
        const int at = (first + i) % kDVATouchPointCapacity;
        if (i) payload += ',';
        payload += std::to_string(s.points.x[at]) + ':' + std::to_string(s.points.y[at]);
    }
    payload += '|' + std::to_string(s.points.lastDuration);
}

std::string signalText(const char* key, const std::string& payload) {
    return std::string(key) + "=" + platform::base64Encode(payload, platform::Base64Alphabet::WebSafe, false);
}

} // namespace

void DVARecordTouchPoint(std::int32_t x, std::int32_t y, std::int32_t duration) {
    DVATouchPointBuffer& points = state().points;
    // Only the pair (-1, -1) means no point; (-1, 5) is recorded like others.
    if (!(x == -1 && y == -1)) {
        // The count stops at the largest value instead of overflowing; the buffer itself keeps
        // taking points.
        if (points.count < std::numeric_limits<std::int32_t>::max()) ++points.count;
        points.x[points.index] = x;
        points.y[points.index] = y;
        if (++points.index > kDVATouchPointCapacity - 1) points.index = 0;
    }
    if (duration != -1) points.lastDuration = duration;
}

DVATouchPointBuffer DVATouchPointBufferSnapshot() { return state().points; }

void DVASignalsStart(std::string_view sdkVersion) {
    if (!state().version) state().version = std::string(sdkVersion);
}

bool DVASignalsStarted() { return state().version.has_value(); }

void DVASignalsSetRequestSignalWriterForTesting(std::function<int(std::string&, bool)> writer) {
    state().requestSignalWriterForTesting = std::move(writer);
}

int DVASignalsWriteRequestSignal(std::string& signal, bool includeDeviceIdentifier) {
    // Comes before the started check, so a test's writer answers even when the library has not
    // been started.
    if (state().requestSignalWriterForTesting) return state().requestSignalWriterForTesting(signal, includeDeviceIdentifier);
    if (!state().version) return 0;
    std::uint32_t flags = 0;
    DVAGestureGetReachabilityFlags(&flags);
    auto identity = DVAGestureIdUtil::sharedInstance();
    const bool optedOut = identity->deviceOptedOut();
    std::string payload = "r|" + *state().version + "|" + platform::format("%x", {flags}) + "|" +
                          identity->deviceIdentifierType().stringValue() + "|" + (optedOut ? "1" : "0") + "|";
    // The opt-out outranks the caller's flag, and in both cases the identifier is not even asked
    // for.
    const std::string identifier = includeDeviceIdentifier && !optedOut ? identity->deviceIdentifier() : "";
    // An empty identifier gives "-", not the MD5 of empty text, which would look like a real
    // device.
    payload += identifier.empty() ? "-" : platform::md5Hex(identifier);
    appendTouchFields(payload);
    signal = signalText(kDVARequestSignalKey, payload);
    return 1;
}

int DVAClickSignalStringForAI(std::string_view ai, std::string& signal) {
    if (!state().version || ai.empty()) return 0;
    std::string payload = "c|" + *state().version + "|" + platform::md5Hex(ai).substr(0, 16);
    appendTouchFields(payload);
    signal = signalText(kDVAClickSignalKey, payload);
    return 1;
}

void DVASignalsTouchesBegan(std::int32_t* gestureInfo, const platform::TouchPtr& touch) {
    if (!gestureInfo) return;
    // Counts the sequence even without a touch object; the tap count and start time need one.
    ++gestureInfo[kSlotTouchesBegan];
    if (!touch) return;
    gestureInfo[kSlotTapCount] = touch->tapCount();
    // The cast stores the unsigned milliseconds as signed bits, and DVASignalsTouchEnded() casts
    // them back before subtracting.
    gestureInfo[kSlotBeganAt] = static_cast<std::int32_t>(milliseconds(touch->timestamp()));
}

void DVASignalsTouchEnded(std::int32_t* gestureInfo, const std::shared_ptr<platform::View>& view,
                          const platform::TouchPtr& touch) {
    if (!gestureInfo) return;
    std::int32_t duration = -1;
    if (touch) {
        // Unsigned arithmetic keeps the difference right across the modulo.
        const std::uint32_t began = static_cast<std::uint32_t>(gestureInfo[kSlotBeganAt]);
        // A start at 4294967290 and an end at 10 give 16. The mask drops the top bit, so the
        // duration is never negative and cannot be taken for the -1 that means none.
        duration = static_cast<std::int32_t>((milliseconds(touch->timestamp()) - began) & 0x7fffffffu);
        gestureInfo[kSlotLastDuration] = duration;
        gestureInfo[kSlotTapCount] = touch->tapCount();
    }
    // Runs after the slots are updated, so the copy holds the new duration. It reads all eleven
    // slots, so the caller's array must be that long, and it happens without a touch too.
    std::memcpy(state().lastGesture.data(), gestureInfo, sizeof(std::int32_t) * kDVAGestureInfoSlotCount);
    if (touch) {
        const platform::Point at = touch->locationInView(view.get());
        DVARecordTouchPoint(clampedInt32(at.x), clampedInt32(at.y), duration);
    }
}

float DVAGestureInfoFloat(const std::int32_t* gestureInfo, int slot) {
    float value;
    // Copies the bits without converting the number: 1.0f is kept as 1065353216, which is also how
    // the slot appears in a signal. The slot is not checked and must be 0 to 10.
    std::memcpy(&value, gestureInfo + slot, sizeof value);
    return value;
}

// Slots 2, 4, 5 and 10 are overwritten by the touch handlers, so a float put there does not last.
void DVAGestureInfoSetFloat(std::int32_t* gestureInfo, int slot, float value) {
    std::memcpy(gestureInfo + slot, &value, sizeof value);
}
