#pragma once
// KestraneAppDelegate: installs the main view controller in the window at
// launch and turns home-screen quick actions into mode changes.
#include "app/MainViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

#include <memory>

// Quick-action user-info keys.
inline constexpr const char* kShortcutFlashlightKey = "flashlight";
inline constexpr const char* kShortcutMagnifierKey = "magnifier";
inline constexpr const char* kShortcutMirrorKey = "mirror";
// The class whose presence tells that the OS has quick actions.
inline constexpr const char* kShortcutItemClassName = "UIApplicationShortcutItem";

class KestraneAppDelegate : public platform::ApplicationDelegate {
public:
    // The window and the main view controller, as the main interface makes them.
    KestraneAppDelegate();
    KestraneAppDelegate(std::shared_ptr<platform::Window> window,
                        std::shared_ptr<MainViewController> mainViewController);
    static std::shared_ptr<KestraneAppDelegate> create() { return std::make_shared<KestraneAppDelegate>(); }
    std::string className() const override { return "KestraneAppDelegate"; }

    bool applicationDidFinishLaunchingWithOptions(platform::Application& application,
                                                  const platform::Dictionary& options) override;
    bool applicationPerformActionForShortcutItemCompletionHandler(
        platform::Application& application, const platform::ApplicationShortcutItemPtr& item,
        std::function<void(bool)> completion) override;
    void handleShortCut(const platform::ApplicationShortcutItemPtr& item);

    void applicationWillResignActive(platform::Application&) override {}
    void applicationDidEnterBackground(platform::Application&) override {}
    void applicationWillEnterForeground(platform::Application&) override {}
    void applicationDidBecomeActive(platform::Application&) override {}
    void applicationWillTerminate(platform::Application&) override {}
    void applicationDidReceiveMemoryWarning(platform::Application&) override {}

    std::shared_ptr<platform::Window> window() const override { return window_; }
    void setWindow(std::shared_ptr<platform::Window> window) { window_ = std::move(window); }
    const std::shared_ptr<MainViewController>& mainViewController() const { return mainViewController_; }
    void setMainViewController(std::shared_ptr<MainViewController> controller) {
        mainViewController_ = std::move(controller);
    }

    // Quick actions exist on OS 8.9 and later, when the shortcut item class does.
    static bool supportsQuickActions();

private:
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<MainViewController> mainViewController_;
    platform::ViewPtr blackoutView_;
};
