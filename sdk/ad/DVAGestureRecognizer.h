#pragma once
// DVAGestureRecognizer: a recognizer that never recognizes a gesture; it only
// watches the touches on the view it is added to and keeps touch statistics
// for the signals library in 11 consecutive 32-bit slots:
//   0 touch sequences ended, 1 touch moves, 3 touch sequences cancelled,
//   6 sum and 7 last value of the touch's horizontal position in its window,
//   8 sum and 9 last value of its vertical position (32-bit floats);
//   2, 4, 5 and 10 are kept by the library (see DVASignals.h).
// Owners make themselves its delegate and let it recognize together with
// their other recognizers. It also remembers when the last touch sequence
// ended, so an owner can tell a tap from a navigation nobody touched for.
// Main thread only (the touch methods check it).
#include "platform/ui/GestureRecognizer.h"
#include "sdk/ad/DVASignals.h"

#include <array>
#include <cstdint>
#include <optional>

class DVAGestureRecognizer : public platform::GestureRecognizer {
public:
    DVAGestureRecognizer() = default;

    std::string className() const override { return "DVAGestureRecognizer"; }

    // The address of the 11 slots.
    std::int32_t* gestureInfo() { return gestureInfo_.data(); }
    const std::int32_t* gestureInfo() const { return gestureInfo_.data(); }

    // The monotonic time (platform::Clock) at which the last touch sequence
    // ended with a touch-up; nullopt before the first one.
    std::optional<double> lastTouchUpTime() const { return lastTouchUpTime_; }

    void touchesBegan(const platform::TouchList& touches) override;
    void touchesMoved(const platform::TouchList& touches) override;
    void touchesEnded(const platform::TouchList& touches) override;
    void touchesCancelled(const platform::TouchList& touches) override;

private:
    void finishSequence(const platform::TouchList& touches, int countSlot);

    std::array<std::int32_t, kDVAGestureInfoSlotCount> gestureInfo_{};
    std::optional<double> lastTouchUpTime_;
};
