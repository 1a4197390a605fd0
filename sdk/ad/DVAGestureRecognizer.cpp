/*
 * Feeds touch events into the slots that the signals library shares. Each handler checks the
 * thread, lets the base class act first and then updates the slots; the library is called when a
 * sequence begins and when it ends or is cancelled, while moves are only accumulated here.
 */
#include "sdk/ad/DVAGestureRecognizer.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Touch.h"

namespace {

enum Slot : int {
    kSlotEnded = 0,
    kSlotMoves = 1,
    kSlotCancelled = 3,
    kSlotFirstPropertySum = 6,
    kSlotFirstPropertyLast = 7,
    kSlotSecondPropertySum = 8,
    kSlotSecondPropertyLast = 9,
};

platform::TouchPtr anyTouch(const platform::TouchList& touches) { return touches.empty() ? nullptr : touches.front(); }

// Adds to the running sum and overwrites the last value: from zero, positions 10 and 14 leave a
// sum of 24 and a last value of 14.
void sample(std::int32_t* info, int sumSlot, int lastSlot, double value) {
    const float sampled = static_cast<float>(value);
    DVAGestureInfoSetFloat(info, sumSlot, DVAGestureInfoFloat(info, sumSlot) + sampled);
    DVAGestureInfoSetFloat(info, lastSlot, sampled);
}

} // namespace

void DVAGestureRecognizer::touchesBegan(const platform::TouchList& touches) {
    platform::assertIsMainThread();
    GestureRecognizer::touchesBegan(touches);
    DVASignalsTouchesBegan(gestureInfo(), anyTouch(touches));
}

void DVAGestureRecognizer::touchesMoved(const platform::TouchList& touches) {
    platform::assertIsMainThread();
    GestureRecognizer::touchesMoved(touches);
    if (auto touch = anyTouch(touches)) {
        const platform::Point at = touch->locationInWindow();
        sample(gestureInfo(), kSlotFirstPropertySum, kSlotFirstPropertyLast, at.x);
        sample(gestureInfo(), kSlotSecondPropertySum, kSlotSecondPropertyLast, at.y);
    }
    // Counts calls, not touches: several touches moving in one event add 1, and only the first of
    // them is sampled.
    ++gestureInfo_[kSlotMoves];
}

void DVAGestureRecognizer::touchesEnded(const platform::TouchList& touches) {
    platform::assertIsMainThread();
    GestureRecognizer::touchesEnded(touches);
    finishSequence(touches, kSlotEnded);
    // Cancellation leaves this time alone, since no finger was lifted to end a tap.
    lastTouchUpTime_ = platform::Clock::current()->monotonic();
}

void DVAGestureRecognizer::touchesCancelled(const platform::TouchList& touches) {
    platform::assertIsMainThread();
    GestureRecognizer::touchesCancelled(touches);
    finishSequence(touches, kSlotCancelled);
}

void DVAGestureRecognizer::finishSequence(const platform::TouchList& touches, int countSlot) {
    setState(platform::GestureRecognizerState::Failed);
    // Raised before the library call, so the library sees the finished sequence already counted.
    ++gestureInfo_[countSlot];
    DVASignalsTouchEnded(gestureInfo(), view(), anyTouch(touches));
}
