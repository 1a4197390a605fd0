/*
 * Drives a wiggle recognizer with synthetic touches sent through a window, and counts how often
 * its handler sees the Ended state. A stroke is given as relative moves, which become one touch
 * down, a series of moves and one touch up. Tables of strokes run against a single recognizer, so
 * they also check that an attempt leaves nothing behind for the next one. The count lives in the
 * fixture and is raised by the handler, so a test with several strokes must reset it or allow for
 * earlier ones.
 */
#include "sdk/foundation/DVAWiggleGestureRecognizer.h"

#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::Point;
using platform::View;
using platform::Window;

namespace {

// Members are built in this order and destroyed in reverse, so the manual clock is in place before
// the window exists and outlasts it.
struct WiggleTest : ::testing::Test {
    platform::testing::ManualClockScope clock;
    std::shared_ptr<Window> window = Window::create({0, 0, 320, 480});
    // Covers y from 100 to 300 across the full window width, so strokes that start at (150, 200)
    // land on this view.
    std::shared_ptr<View> target = View::create({0, 100, 320, 200});
    int recognitions = 0;

    void SetUp() override {
        window->addSubview(target);
        window->makeKeyAndVisible();
    }

    std::shared_ptr<DVAWiggleGestureRecognizer> install(DVAGestureAxis axis) {
        auto wiggle = DVAWiggleGestureRecognizer::create(axis);
        // The handler keeps a bare `this`, so the recognizer must not fire after the fixture is
        // gone. Other states may reach the handler too, but only Ended counts.
        wiggle->addTarget([this](const platform::GestureRecognizerPtr& r) {
            if (r->state() == platform::GestureRecognizerState::Ended) ++recognitions;
        });
        target->addGestureRecognizer(wiggle);
        return wiggle;
    }

    // One finger down at `start`, moved by each step in turn, then lifted.
    void stroke(Point start, const std::vector<Point>& steps) {
        Point at = start;
        auto touch = window->touchDown(at);
        for (const Point& step : steps) {
            // Each move gets its own time, 10 ms after the last, without real waiting.
            clock.advance(0.01s);
            // Steps are relative and add up: {20, -20, 20, -1} from x = 150 visits 170, 150, 170
            // and 169. With no steps the finger lifts where it went down.
            at = {at.x + step.x, at.y + step.y};
            window->touchMove(touch, at);
        }
        window->touchUp(touch, at);
    }

    struct Case {
        std::string name;
        std::vector<Point> steps;  // finger movements, in points
        bool recognized;
    };
    // One recognizer for every attempt: each starts afresh after the last.
    void expectRecognitions(DVAGestureAxis axis, const std::vector<Case>& cases) {
        install(axis);
        for (const auto& c : cases) {
            recognitions = 0;
            stroke({150, 200}, c.steps);
            EXPECT_EQ(recognitions, c.recognized ? 1 : 0) << c.name;
        }
    }
};

// Moves along x of the given lengths (positive: right).
std::vector<Point> alongX(std::initializer_list<double> lengths) {
    std::vector<Point> steps;
    for (double length : lengths) steps.push_back({length, 0});
    return steps;
}

} // namespace

// The rows sit close to the limits: a leg of 15 passes and one of 14.5 fails, while four moves of
// 5 add up to a leg of 20. Across the axis, a single move of 5 passes and one of 6 fails, yet four
// moves of 4, 16 in total, pass, so the limit is not on the sum over the stroke.
TEST_F(WiggleTest, HorizontalPathsAreRecognizedOnlyAsFourLegsOfAtLeastFifteenPoints) {
    expectRecognitions(DVAGestureAxis::Horizontal, {
        {"right 20, left 20, right 20, left 1", alongX({20, -20, 20, -1}), true},
        {"legs of exactly 15", alongX({15, -15, 15, -1}), true},
        {"legs made of small moves", alongX({5, 5, 5, 5, -5, -5, -5, -5, 5, 5, 5, 5, -1}), true},
        {"moves without progress continue the leg", {{20, 0}, {0, 0}, {-20, 0}, {0, 0}, {20, 0}, {0, 0}, {-1, 0}}, true},
        {"the last leg of any length", alongX({20, -20, 20, -200}), true},
        {"no turn back after the third leg", alongX({20, -20, 20}), false},
        {"first leg shorter than 15", alongX({10, -20, 20, -1}), false},
        {"second leg shorter than 15", alongX({20, -14, 20, -1}), false},
        {"third leg shorter than 15", alongX({20, -20, 14.5, -1}), false},
        {"left first", alongX({-20, 20, -20, 20}), false},
        {"a fifth leg", alongX({20, -20, 20, -5, 1}), false},
        {"no movement at all", {}, false},
        {"six points across the axis", {{20, 0}, {-20, 6}, {20, 0}, {-1, 0}}, false},
        {"five points across the axis", {{20, 0}, {-20, 5}, {20, 0}, {-1, 0}}, true},
        {"a slow drift across the axis", {{20, 4}, {-20, 4}, {20, 4}, {-1, 4}}, true},
    });
}

// Positive y points down, so the first leg must go down just as the horizontal one must go right.
TEST_F(WiggleTest, VerticalRecognizerWigglesDownFirst) {
    expectRecognitions(DVAGestureAxis::Vertical, {
        {"down, up, down, up", {{0, 20}, {0, -20}, {0, 20}, {0, -1}}, true},
        {"up first", {{0, -20}, {0, 20}, {0, -20}, {0, 1}}, false},
        {"a horizontal wiggle", alongX({20, -20, 20, -1}), false},
    });
}

TEST_F(WiggleTest, SecondFingerAndCancelledTouchFailTheWiggleUntilTheNextAttempt) {
    auto wiggle = install(DVAGestureAxis::Horizontal);
    auto first = window->touchDown({150, 200});
    window->touchMove(first, {170, 200});
    auto second = window->touchDown({100, 200});
    EXPECT_EQ(wiggle->state(), platform::GestureRecognizerState::Failed);
    // The first finger now completes a path that would count on its own (170, 150, 170, 169). It
    // must not, because the failure lasts while this attempt's touches are still down.
    window->touchMove(first, {150, 200});
    window->touchMove(first, {170, 200});
    window->touchMove(first, {169, 200});
    window->touchUp(second, {100, 200});
    window->touchUp(first, {169, 200});
    EXPECT_EQ(recognitions, 0);

    auto touch = window->touchDown({150, 200});
    window->touchMove(touch, {170, 200});
    window->touchMove(touch, {150, 200});
    window->touchCancel(touch);
    EXPECT_EQ(recognitions, 0);
    EXPECT_EQ(wiggle->state(), platform::GestureRecognizerState::Possible);

    // The count was never reset in this test, so 1 here also proves that the two earlier attempts
    // added nothing.
    stroke({150, 200}, alongX({20, -20, 20, -1}));
    EXPECT_EQ(recognitions, 1);
}
