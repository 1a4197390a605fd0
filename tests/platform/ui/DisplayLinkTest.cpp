// DisplayLink under a manual clock: it ticks as time moves, not while paused
// and never after invalidation; its timestamp is the tick's clock time.
#include "platform/dispatch/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/DisplayLink.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class Target : public platform::Object {};

TEST(DisplayLinkTest, TicksFollowTheClockAndStopWhenPausedOrInvalidated) {
    // Time moves only through advance(), which makes the tick counts below exact.
    platform::testing::ManualClockScope clock;
    auto target = std::make_shared<Target>();
    std::weak_ptr<Target> weakTarget = target;
    int ticks = 0;
    std::vector<double> stamps;
    auto link = platform::DisplayLink::create(
        target, [&](const platform::ObjectPtr& t, const std::shared_ptr<platform::DisplayLink>& l) {
            // The strong pointer is reset before the first tick, so identity is checked through
            // the weak one, which does not keep the target alive.
            EXPECT_EQ(t.get(), weakTarget.lock().get());
            ++ticks;
            stamps.push_back(l->timestamp());
        });
    target.reset();  // the link holds its target
    link->addToRunLoop(platform::RunLoop::main(), platform::kRunLoopCommonModes);
    platform::testing::spinMain();
    EXPECT_EQ(ticks, 0) << "no time has passed";

    clock.advance(platform::DisplayLink::kRefreshInterval);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return ticks == 1; }, 60));
    EXPECT_DOUBLE_EQ(stamps.back(), clock.clock().monotonic());
    EXPECT_DOUBLE_EQ(link->duration(), 1.0 / 60);

    link->setPaused(true);
    // One second spans about 60 refresh intervals of 1/60 s, yet no tick fires. After resuming, a
    // single interval gives a single tick: the paused time is not made up.
    clock.advance(1s);
    platform::testing::spinMain();
    EXPECT_EQ(ticks, 1);
    link->setPaused(false);
    clock.advance(platform::DisplayLink::kRefreshInterval);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return ticks == 2; }, 60));

    link->invalidate();
    EXPECT_TRUE(weakTarget.expired()) << "invalidation lets go of the target";
    // Clearing the pause must not revive an invalidated link, even when a full second passes
    // afterwards.
    link->setPaused(false);
    clock.advance(1s);
    platform::testing::spinMain();
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(link->isValid());
}

} // namespace
