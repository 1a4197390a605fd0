/*
 * Checks how the app's camera object drives a capture session, a preview layer and the torch,
 * against a device model the tests can alter. Each test starts from a fresh camera attached to a
 * phone-sized view, changes the devices if it needs to, then calls the setup, switch or torch
 * method. Results are read back from the session's inputs, the preview layer, the log and the rear
 * device's lock counter. Device changes come before the call under test, since they decide which
 * input it ends up with.
 */
#include "AppTestSupport.h"

#include "app/VideoCamera.h"

using namespace platform;

class VideoCameraTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        view = View::create({0, 0, 320, 568});
        camera = VideoCamera::create();
        camera->setView(view);
        // Cleared last, so that index 0 of the log is the first line written by the test body.
        Log::clearMessages();
    }
    ViewPtr view;
    std::shared_ptr<VideoCamera> camera;
};

TEST_F(VideoCameraTest, SetUpShowsTheChosenCameraInANewSessionOnTop) {
    camera->setupAVCapture(false);
    // Kept so that the first session can still be asked whether it runs after the second setup
    // replaces it.
    auto first = camera->session();
    ASSERT_TRUE(first && first->isRunning());
    EXPECT_EQ(first->sessionPreset(), kCaptureSessionPresetMedium);
    ASSERT_EQ(first->inputs().size(), 1u);
    EXPECT_EQ(first->inputs()[0]->device()->position(), CaptureDevicePosition::Back);
    ASSERT_EQ(first->outputs().size(), 1u);
    EXPECT_EQ(first->outputs()[0]->outputSettings().get(kVideoCodecKey).stringValue(), kVideoCodecJPEG);
    EXPECT_EQ(camera->captureVideoPreviewLayer()->frame(), view->bounds());

    camera->setupAVCapture(true);
    EXPECT_NE(camera->session(), first);
    EXPECT_FALSE(first->isRunning()) << "the old session stops";
    EXPECT_EQ(camera->session()->inputs()[0]->device()->position(), CaptureDevicePosition::Front);
    // Stops the test here if there are no sublayers, as back() on an empty vector is undefined.
    ASSERT_FALSE(view->layer()->sublayers().empty());
    EXPECT_EQ(view->layer()->sublayers().back(), camera->captureVideoPreviewLayer()) << "the new preview is on top";
    EXPECT_EQ(camera->captureVideoPreviewLayer()->shownPosition(), CaptureDevicePosition::Front);

    const auto log = Log::messages();
    // Two setups at three lines each. The exact count also guards the indexing below.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "setupAVCapture");
    // rfind with position 0 matches only at the start, so this is a prefix test that accepts
    // whatever follows the bracket.
    EXPECT_EQ(log[1].rfind("viewLayer = <", 0), 0u) << log[1];
    EXPECT_EQ(log[2], "AV running: Yes");
}

TEST_F(VideoCameraTest, WithoutAFrontCameraTheMirrorKeepsTheRearInput) {
    CaptureDevice::setCameraPresent(CaptureDevicePosition::Front, false);
    camera->setupAVCapture(true);
    ASSERT_EQ(camera->session()->inputs().size(), 1u);
    EXPECT_EQ(camera->session()->inputs()[0]->device()->position(), CaptureDevicePosition::Back);
    EXPECT_EQ(camera->captureVideoPreviewLayer()->shownPosition(), CaptureDevicePosition::Back);
}

TEST_F(VideoCameraTest, AFrontCameraThatCannotBeOpenedKeepsTheRearInput) {
    // Unlike the test above, the front camera is present here and only opening it fails.
    CaptureDevice::deviceAtPosition(CaptureDevicePosition::Front)->setCanOpen(false);
    camera->setupAVCapture(true);
    ASSERT_EQ(camera->session()->inputs().size(), 1u);
    EXPECT_EQ(camera->session()->inputs()[0]->device()->position(), CaptureDevicePosition::Back);
    EXPECT_TRUE(camera->session()->isRunning());
}

TEST_F(VideoCameraTest, ACameraThatCannotBeOpenedIsLoggedAndShowsNothing) {
    rear()->setCanOpen(false);
    camera->setupAVCapture(false);
    const auto log = Log::messages();
    ASSERT_EQ(log.size(), 3u);
    // The error is the third line, where a successful setup logs that AV is running.
    EXPECT_EQ(log[2].rfind("ERROR: trying to open camera: ", 0), 0u) << log[2];
    EXPECT_TRUE(camera->session()->inputs().empty());
    EXPECT_FALSE(camera->session()->isRunning());
    EXPECT_EQ(camera->captureVideoPreviewLayer()->superlayer(), view->layer()) << "the layer stays, empty";
    EXPECT_EQ(camera->captureVideoPreviewLayer()->shownPosition(), CaptureDevicePosition::Unspecified);
}

TEST_F(VideoCameraTest, TurningTheTorchToItsCurrentStateDoesNotLockTheDevice) {
    camera->turnFlash(true);
    ASSERT_TRUE(camera->isFlashOn());
    EXPECT_EQ(rear()->lockRequestCount(), 1);
    camera->turnFlash(true);
    // Still 1: the torch was already on, so no second lock was requested.
    EXPECT_EQ(rear()->lockRequestCount(), 1);
    EXPECT_FALSE(rear()->isLockedForConfiguration());
    camera->turnFlash(false);
    EXPECT_FALSE(camera->isFlashOn());
    EXPECT_EQ(rear()->lockRequestCount(), 2);
}

TEST_F(VideoCameraTest, TorchRequestsAreIgnoredWithoutAUsableTorchOrLock) {
    struct Case {
        const char* name;
        std::function<void(CaptureDevice&)> setUp;
        // Lock requests expected on the rear device. A refused lock still counts as one, while a
        // missing or unavailable torch ends the call before any request.
        int locks;
    } cases[] = {
        {"no torch", [](CaptureDevice& d) { d.setTorchPresent(false); }, 0},
        {"torch unavailable", [](CaptureDevice& d) { d.setTorchAvailable(false); }, 0},
        {"lock refused", [](CaptureDevice& d) { d.setLockFails(true); }, 1},
    };
    for (const auto& c : cases) {
        // One camera object serves all rows, so the devices are reset first. A torch removed by
        // the first row would otherwise keep the third from reaching its lock request.
        CaptureDevice::resetDeviceModel();
        c.setUp(*rear());
        camera->turnFlash(true);
        EXPECT_FALSE(camera->isFlashOn()) << c.name;
        EXPECT_EQ(rear()->lockRequestCount(), c.locks) << c.name;
    }
}

TEST_F(VideoCameraTest, SwitchingCamerasMovesTheTorchToo) {
    camera->setupAVCapture(false);
    camera->switchToFrontCamera();
    EXPECT_EQ(camera->captureVideoPreviewLayer()->shownPosition(), CaptureDevicePosition::Front);
    // The torch is on after the move to the front and off after the move back, with no turnFlash
    // call from the test.
    EXPECT_TRUE(camera->isFlashOn());
    camera->switchToBackCamera();
    EXPECT_EQ(camera->captureVideoPreviewLayer()->shownPosition(), CaptureDevicePosition::Back);
    EXPECT_FALSE(camera->isFlashOn());
}
