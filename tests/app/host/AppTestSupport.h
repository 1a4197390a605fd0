#pragma once
// A launched app on a fresh simulated phone, with the built bundle as the main bundle.
#include "app/KestraneAppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/CaptureDevice.h"
#include "platform/media/SystemSound.h"
#include "platform/services/Log.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "sdk/request/DVASlot.h"

#include <gtest/gtest.h>

#include <cstdlib>

// A banner area's timers hold it (a timer keeps its target until it is
// invalidated), and its banner's load may still wait for the SDK core page,
// which asks the deployment's server (one address for the process's life)
// only when the page answers: an area of an earlier test would go on loading
// and refreshing into a later test's server in the same process. A test's
// areas end with it, their banners' slots as a banner that goes away ends its
// own (no pending or future load, no delegate called).
inline void endBannerArea(const std::shared_ptr<AdViewController>& area) {
    if (!area) return;
    if (area->autoslider()) area->autoslider()->invalidate();
    if (area->retryTimer()) area->retryTimer()->invalidate();
    if (const auto& banner = area->dovadeAd(); banner && banner->slot()) banner->slot()->cancelPendingAndFutureActions();
}

class AppTest : public ::testing::Test {
protected:
    // A fresh install on a fresh phone, whatever earlier tests of the process
    // left: no saved use count or views, no sound played, no alert up, the
    // phone's and the cameras' models as they start. (A child process a test
    // starts is the next launch of that test's install: it keeps the saved state.)
    void SetUp() override {
        platform::Bundle::setMainBundlePath(KESTRANE_APP_BUNDLE_DIR);
        platform::Log::setEchoToStandardError(false);
        if (std::getenv(platform::testing::kChildRoleVariable)) return;
        auto defaults = platform::UserDefaults::standard();
        for (const char* key : {kUseCountKey, kLastViewKey, kRememberLastViewKey, kStartViewKey})
            defaults->removeObjectForKey(key);
        for (const auto& alert : platform::AlertView::visibleAlertViews()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        platform::SystemSound::clearPlays();
        platform::Device::currentDevice()->resetToDefaults();
        platform::CaptureDevice::resetDeviceModel();
    }

    void TearDown() override { endBannerAreas(); }

    // Launches the app the way the platform does, with launch options.
    void launch(const platform::Dictionary& options = {}) {
        endBannerAreas();  // of an earlier launch in this test
        auto app = platform::Application::sharedApplication();
        app->resetForTesting();
        delegate = KestraneAppDelegate::create();
        app->setDelegate(delegate);
        app->launch(options);
        controller = delegate->mainViewController();
    }

    static platform::ApplicationShortcutItemPtr shortcut(std::initializer_list<const char*> keys) {
        platform::Dictionary info;
        for (const char* key : keys) info.set(key, platform::Value(true));
        return std::make_shared<platform::ApplicationShortcutItem>("test.shortcut", "Shortcut", info);
    }

    static std::int64_t useCount() { return platform::UserDefaults::standard()->integerForKey(kUseCountKey); }
    static std::size_t taps() { return platform::SystemSound::plays().size(); }
    static std::size_t visibleAlerts() { return platform::AlertView::visibleAlertViews().size(); }
    static void dismissAlerts() {
        for (const auto& alert : platform::AlertView::visibleAlertViews()) alert->tapButtonWithTitle(kRemoveAdsLater);
    }
    static platform::CaptureDevicePtr rear() {
        return platform::CaptureDevice::deviceAtPosition(platform::CaptureDevicePosition::Back);
    }
    platform::CaptureDevicePosition shownCamera() const {
        return controller->camera()->captureVideoPreviewLayer()->shownPosition();
    }
    // A user's tap on a control of the screen.
    static void tap(const platform::ViewPtr& view) {
        const platform::Rect frame = view->convertRectToView(view->bounds(), nullptr);
        view->window()->tap({frame.midX(), frame.midY()});
    }
    static void tapSegment(const std::shared_ptr<platform::SegmentedControl>& control, long index) {
        const platform::Rect b = control->bounds();
        const double w = b.width() / static_cast<double>(control->numberOfSegments());
        const platform::Point p = control->convertPointToView({b.minX() + w * (index + 0.5), b.midY()}, nullptr);
        control->window()->tap(p);
    }

    void endBannerAreas() {
        if (!controller) return;
        for (const auto& area : {controller->adMirrorController(), controller->adMagnifierController(),
                                 controller->adFlashController()})
            endBannerArea(area);
    }

    std::shared_ptr<KestraneAppDelegate> delegate;
    std::shared_ptr<MainViewController> controller;
};
