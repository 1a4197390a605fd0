// MotionManager over the motion model: no device motion without sensors; a
// sample only while updates run and the sensors have one.
#include "platform/services/MotionManager.h"

#include <gtest/gtest.h>

namespace {

TEST(MotionManagerTest, SamplesOnlyWhileUpdatesRunOnADeviceWithSensors) {
    auto& model = platform::MotionModel::shared();
    // The model is shared by the process, so it is reset here and again at the end.
    model.reset();
    auto manager = platform::MotionManager::create();
    EXPECT_FALSE(manager->isDeviceMotionAvailable());
    manager->startDeviceMotionUpdates();
    EXPECT_FALSE(manager->isDeviceMotionActive()) << "no sensors, no updates";

    model.setDeviceMotionAvailable(true);
    // The nine numbers go row by row: the second is read back as m12 (-1), the fourth as m21 (1).
    model.setAttitude({0, -1, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_FALSE(manager->deviceMotion()) << "updates not started";
    // The earlier start had no sensors and did not take, so updates must be started again.
    manager->startDeviceMotionUpdates();
    ASSERT_TRUE(manager->isDeviceMotionActive());
    auto motion = manager->deviceMotion();
    ASSERT_TRUE(motion);
    EXPECT_EQ(motion->attitude.rotationMatrix.m12, -1);
    EXPECT_EQ(motion->attitude.rotationMatrix.m21, 1);

    model.clearAttitude();
    EXPECT_FALSE(manager->deviceMotion()) << "no sample yet";
    // With a sample back in place, the empty answer below can only come from stopping.
    model.setAttitude({});
    manager->stopDeviceMotionUpdates();
    EXPECT_FALSE(manager->isDeviceMotionActive());
    EXPECT_FALSE(manager->deviceMotion());
    model.reset();
}

} // namespace
