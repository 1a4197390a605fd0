/*
 * Checks the media models that stand apart from playback: system sounds, the capture session with
 * its preview layer, the cameras behind the image picker's queries, and the log. Much of this
 * state belongs to the process and not to one object, so the tests clear recorded plays, hold a
 * scope over the camera model and take their observers off again. Steps within a test build on one
 * another: a session's changes are opened before they are committed, and a camera is locked before
 * its torch is lit.
 */
#include "platform/media/CaptureSession.h"
#include "platform/media/CaptureVideoPreviewLayer.h"
#include "platform/media/SystemSound.h"
#include "platform/services/ImagePickerController.h"
#include "platform/services/Log.h"
#include "platform/testing/StateScopes.h"
#include "platform/testing/TestEnvironment.h"
#include "tests/platform/media/MediaTestSupport.h"

#include <gtest/gtest.h>


using namespace platform;

using mediatest::writeFile;

TEST(SystemSound, MadeFromSoundFilesOnlyAndEveryPlayRecorded) {
    // The length is given because a string made from the literal alone would stop at the first
    // zero byte, after "FORM". The literal is in two pieces because the A of "AIFF" is a hex digit
    // and would be read into the \x04 escape. The bytes are 4 + 4 + 4 = 12.
    const std::string aiff = std::string("FORM\0\0\0\x04" "AIFF", 12);
    struct Case {
        URLPtr url;
        OSStatus status;
    } cases[] = {
        {URL::fileURL(writeFile("click.aif", aiff)), kAudioServicesNoError},
        {URL::fileURL(writeFile("click.wav", std::string("RIFF\0\0\0\0WAVE", 12))), kAudioServicesNoError},
        {URL::fileURL(writeFile("text.aif", "hello, not a sound")), kAudioFileUnsupportedFileTypeError},
        {URL::fileURL(writeFile("short.aif", "FORM")), kAudioFileUnsupportedFileTypeError},
        {URL::fileURL(platform::testing::containerDirectory() + "/missing.aif"), kAudioServicesFileNotFoundError},
        {URL::create("http://example.com/click.aif"), kAudioServicesBadSpecifierError},
        {nullptr, kAudioServicesBadSpecifierError},
    };
    for (const auto& c : cases) {
        // A fresh zero for each row, so an id made for an earlier row cannot pass for one made
        // here: a refused URL has to leave it at 0.
        SystemSoundID id = 0;
        EXPECT_EQ(SystemSound::createSystemSoundID(c.url, &id), c.status) << (c.url ? c.url->absoluteString() : "nil");
        EXPECT_EQ(id != 0, c.status == kAudioServicesNoError);
    }

    SystemSoundID id = 0;
    ASSERT_EQ(SystemSound::createSystemSoundID(cases[0].url, &id), kAudioServicesNoError);
    std::vector<std::string> observed;
    SystemSound::clearPlays();  // earlier tests of the process may have played sounds
    // The observer holds `observed` by reference, so it has to come off before the test returns;
    // the last line does that.
    SystemSound::setPlayObserver([&](const SystemSound::Play& p) { observed.push_back(p.name); });
    SystemSound::playSystemSound(id);
    SystemSound::playSystemSound(id);
    // Zero is the id that a failed creation leaves, so it names no sound: this play must reach
    // neither the observer nor the recorded plays, and two names are seen after three calls.
    SystemSound::playSystemSound(0);
    EXPECT_EQ(observed, (std::vector<std::string>{"click.aif", "click.aif"}));
    EXPECT_EQ(SystemSound::disposeSystemSoundID(id), kAudioServicesNoError);
    // The first call ended the id, so a second one finds nothing to dispose of and reports a bad
    // specifier.
    EXPECT_EQ(SystemSound::disposeSystemSoundID(id), kAudioServicesBadSpecifierError);
    SystemSound::playSystemSound(id);
    EXPECT_EQ(SystemSound::plays().size(), 2u) << "a disposed sound no longer plays";
    SystemSound::setPlayObserver({});
}

TEST(CaptureSession, ConfigurationAppliesAtCommitAndPreviewShowsTheRunningCamera) {
    platform::testing::DeviceModelScope cameras;  // one is disconnected below
    auto session = CaptureSession::create();
    auto layer = CaptureVideoPreviewLayer::layerWithSession(session);
    layer->setFrame({0, 0, 32, 56});
    auto rear = CaptureDeviceInput::deviceInputWithDevice(CaptureDevice::deviceAtPosition(CaptureDevicePosition::Back));
    auto front = CaptureDeviceInput::deviceInputWithDevice(CaptureDevice::deviceAtPosition(CaptureDevicePosition::Front));
    ASSERT_TRUE(rear && front);
    session->addInput(rear);
    session->addInput(rear);
    EXPECT_EQ(session->inputs().size(), 1u) << "an input is added once";
    EXPECT_FALSE(layer->contents()) << "nothing shows before the session runs";
    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    EXPECT_EQ(layer->shownPosition(), CaptureDevicePosition::Back);
    // Kept so that it can be compared with the front camera's picture after the switch.
    auto rearPicture = layer->contents();
    ASSERT_TRUE(rearPicture);

    // Removing one camera and adding the other form one change: between begin and commit the
    // running session goes on showing the old camera.
    session->beginConfiguration();
    session->removeInput(rear);
    session->addInput(front);
    EXPECT_EQ(layer->shownPosition(), CaptureDevicePosition::Back) << "changes wait for the commit";
    session->commitConfiguration();
    EXPECT_EQ(layer->shownPosition(), CaptureDevicePosition::Front);
    auto frontPicture = layer->contents();
    ASSERT_TRUE(frontPicture);
    EXPECT_FALSE(colorsEqual(rearPicture->pixelColor(2, 2), frontPicture->pixelColor(2, 2)))
        << "each camera has its own picture";

    session->stopRunning();
    EXPECT_FALSE(session->isRunning());
    EXPECT_FALSE(layer->contents());
    session->startRunning();
    CaptureDevice::deviceAtPosition(CaptureDevicePosition::Front)->setConnected(false);
    // The session was started while the camera was still connected, so it is stopped and started
    // afresh: what is checked is that a start with the disconnected camera as input does not run.
    session->stopRunning();
    session->startRunning();
    EXPECT_FALSE(session->isRunning()) << "a disconnected camera does not run";
}

TEST(CaptureDevice, CameraModelAndImagePickerQueries) {
    platform::testing::DeviceModelScope cameras;  // taken away, then locked and lit below
    EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
    EXPECT_TRUE(ImagePickerController::isCameraDeviceAvailable(ImagePickerCameraDevice::Front));
    EXPECT_TRUE(ImagePickerController::isFlashAvailableForCameraDevice(ImagePickerCameraDevice::Rear));
    EXPECT_FALSE(ImagePickerController::isFlashAvailableForCameraDevice(ImagePickerCameraDevice::Front));

    // With the rear camera gone the default video device falls back to the front one, and once
    // both are gone there is no default at all. The photo library does not depend on a camera and
    // stays available.
    CaptureDevice::setCameraPresent(CaptureDevicePosition::Back, false);
    EXPECT_EQ(CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo)->position(), CaptureDevicePosition::Front);
    EXPECT_FALSE(ImagePickerController::isCameraDeviceAvailable(ImagePickerCameraDevice::Rear));
    CaptureDevice::setCameraPresent(CaptureDevicePosition::Front, false);
    EXPECT_FALSE(CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo));
    EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera));
    EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary));
    Error error;
    EXPECT_FALSE(CaptureDeviceInput::deviceInputWithDevice(nullptr, &error));
    EXPECT_EQ(error.domain, kCaptureErrorDomain);

    // Brings the cameras back before the torch checks; without it the default device would still
    // be null and the next calls would go through a null pointer.
    CaptureDevice::resetDeviceModel();
    auto rear = CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo);
    EXPECT_FALSE(rear->setTorchMode(CaptureTorchMode::On)) << "only while locked";
    ASSERT_TRUE(rear->lockForConfiguration());
    EXPECT_TRUE(rear->setTorchMode(CaptureTorchMode::On));
    rear->unlockForConfiguration();
    // Unlocking ends the right to change the torch but does not put it out.
    EXPECT_TRUE(rear->isTorchActive());
    rear->setLockFails(true);
    EXPECT_FALSE(rear->lockForConfiguration(&error));
    EXPECT_EQ(error.code, kCaptureErrorDeviceLockedForConfigurationByAnotherProcess);
}

TEST(Log, KeepsMessagesAndTellsTheObserver) {
    Log::setEchoToStandardError(false);
    std::vector<std::string> seen;
    Log::setObserver([&](const std::string& m) { seen.push_back(m); });
    Log::write("AV running: Yes");
    // An empty message counts as a message: it is kept and reported like the one before it.
    Log::write("");
    // The observer writes into the local `seen`, so it is removed before that goes away and before
    // the two lists are compared.
    Log::setObserver({});
    EXPECT_EQ(seen, (std::vector<std::string>{"AV running: Yes", ""}));
    EXPECT_EQ(Log::messages(), seen);
    Log::clearMessages();
    EXPECT_TRUE(Log::messages().empty());
}
