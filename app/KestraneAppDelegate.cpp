/*
 * Connects app launch and home-screen quick actions to the main view controller. At launch the
 * controller's view goes into the window, the window is shown, and a quick action carried in the
 * launch options is applied; one chosen later arrives through its own callback. Both paths ask
 * supportsQuickActions first and end in handleShortCut, which picks the mode.
 */
#include "app/KestraneAppDelegate.h"

#include "platform/runtime/ClassRegistry.h"
#include "platform/ui/Device.h"

using namespace platform;

KestraneAppDelegate::KestraneAppDelegate() : KestraneAppDelegate(Window::create(), MainViewController::create()) {}

KestraneAppDelegate::KestraneAppDelegate(std::shared_ptr<Window> window,
                                         std::shared_ptr<MainViewController> mainViewController)
    : window_(std::move(window)), mainViewController_(std::move(mainViewController)) {}

bool KestraneAppDelegate::supportsQuickActions() {
    // The version is compared as the platform's single-precision 8.9 widened to double.
    const double version = Value(Device::currentDevice()->systemVersion()).doubleValue();
    // The float 8.9 widens to about 8.8999996, so a reported 8.9 passes and 8.8 does not. The
    // class lookup runs only once the version has passed.
    return version >= static_cast<double>(8.9f) && ClassRegistry::shared().hasClass(kShortcutItemClassName);
}

bool KestraneAppDelegate::applicationDidFinishLaunchingWithOptions(Application&, const Dictionary& options) {
    if (window_ && mainViewController_) window_->addSubview(mainViewController_->view());
    if (window_) {
        window_->makeKeyAndVisible();
        window_->setRootViewController(mainViewController_);
    }
    if (supportsQuickActions()) {
        // Without a shortcut item in the options, the mode the controller set up for itself stays.
        const Value& item = options.get(kApplicationLaunchOptionsShortcutItemKey);
        if (!item.isNull()) handleShortCut(item.asObjectOf<ApplicationShortcutItem>());
    }
    return true;
}

bool KestraneAppDelegate::applicationPerformActionForShortcutItemCompletionHandler(Application&,
                                                                                   const ApplicationShortcutItemPtr& item,
                                                                                   std::function<void(bool)>) {
    if (supportsQuickActions()) handleShortCut(item);
    return true;
}

void KestraneAppDelegate::handleShortCut(const ApplicationShortcutItemPtr& item) {
    if (!item || !mainViewController_) return;
    const Dictionary& info = item->userInfo();
    const bool flashlight = info.contains(kShortcutFlashlightKey);
    const bool magnifier = info.contains(kShortcutMagnifierKey);
    const bool mirror = info.contains(kShortcutMirrorKey);
    // Only the presence of a key counts; its value is not read. The first match wins, so
    // flashlight and mirror together open the flashlight, and with no match the current mode
    // stays.
    if (flashlight)
        mainViewController_->showFlash();
    else if (magnifier)
        mainViewController_->showMagnifier();
    else if (mirror)
        mainViewController_->showMirror();
}
