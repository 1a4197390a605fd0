#pragma once
// Application: the shared application object. It owns the app delegate,
// moves through the lifecycle states (posting the platform's notifications
// in the platform's order, each right after the delegate's method), knows
// its windows and the key window, records the URLs it was asked to open or
// query, runs background tasks and carries the status bar's state.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Orientation.h"

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform {

class Window;

inline constexpr const char* kApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* kApplicationWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
inline constexpr const char* kApplicationStatusBarOrientationUserInfoKey = "UIApplicationStatusBarOrientationUserInfoKey";
// The launch-options key of the quick action the app was launched with.
inline constexpr const char* kApplicationLaunchOptionsShortcutItemKey = "shortcutItem";
// The Info.plist key listing the URL schemes the app may query.
inline constexpr const char* kApplicationQueriesSchemesKey = "LSApplicationQueriesSchemes";

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

using BackgroundTaskIdentifier = unsigned long;
inline constexpr BackgroundTaskIdentifier kBackgroundTaskInvalid = 0;

// A home-screen quick action. Registered with the class registry as
// "UIApplicationShortcutItem" (tests remove it to model an older OS).
class ApplicationShortcutItem : public Object {
public:
    ApplicationShortcutItem(std::string type, std::string localizedTitle, Dictionary userInfo = {})
        : type_(std::move(type)), title_(std::move(localizedTitle)), userInfo_(std::move(userInfo)) {}
    const std::string& type() const { return type_; }
    const std::string& localizedTitle() const { return title_; }
    const Dictionary& userInfo() const { return userInfo_; }

private:
    std::string type_;
    std::string title_;
    Dictionary userInfo_;
};
using ApplicationShortcutItemPtr = std::shared_ptr<ApplicationShortcutItem>;

class Application;

class ApplicationDelegate : public Object {
public:
    virtual bool applicationDidFinishLaunchingWithOptions(Application& application, const Dictionary& options) {
        return true;
    }
    virtual void applicationWillResignActive(Application& application) {}
    virtual void applicationDidEnterBackground(Application& application) {}
    virtual void applicationWillEnterForeground(Application& application) {}
    virtual void applicationDidBecomeActive(Application& application) {}
    virtual void applicationWillTerminate(Application& application) {}
    virtual void applicationDidReceiveMemoryWarning(Application& application) {}
    // Returns true when implemented.
    virtual bool applicationPerformActionForShortcutItemCompletionHandler(Application& application,
                                                                          const ApplicationShortcutItemPtr& item,
                                                                          std::function<void(bool)> completion) {
        return false;
    }
    // The delegate's window, when it has one.
    virtual std::shared_ptr<Window> window() const { return nullptr; }
    // The interface orientations the delegate allows for a window; 0 when it does not say.
    virtual unsigned applicationSupportedInterfaceOrientationsForWindow(Application& application,
                                                                       const std::shared_ptr<Window>& window) {
        return 0;
    }
};
using ApplicationDelegatePtr = std::shared_ptr<ApplicationDelegate>;

class Application : public Object {
public:
    static std::shared_ptr<Application> sharedApplication();

    // The delegate is held strongly: the application keeps it for the process's life.
    ApplicationDelegatePtr delegate() const { return delegate_; }
    void setDelegate(ApplicationDelegatePtr delegate) { delegate_ = std::move(delegate); }
    ApplicationState applicationState() const { return state_; }

    // ---- Lifecycle. Each step calls the delegate, then posts the notification.
    // Launch: did finish launching (state inactive), then did become active.
    bool launch(const Dictionary& options = {});
    void resignActive();       // active → inactive
    void becomeActive();       // inactive → active
    void enterBackground();    // (resign active), → background
    void enterForeground();    // background → inactive, will enter foreground, then become active
    void terminate();          // will terminate; stops the main run loop started by applicationMain
    void receiveMemoryWarning();
    // A quick action chosen while running.
    void performShortcutItem(const ApplicationShortcutItemPtr& item);
    bool hasLaunched() const { return launched_; }

    // ---- Windows.
    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
    // Visible windows, in the order they became visible.
    std::vector<std::shared_ptr<Window>> windows() const;
    void setKeyWindow(const std::shared_ptr<Window>& window);
    void windowVisibilityChanged(const std::shared_ptr<Window>& window, bool visible);

    // ---- URLs.
    bool openURL(const URLPtr& url);
    // The options form: the completion runs on the main queue with the result.
    void openURLOptionsCompletionHandler(const URLPtr& url, const Dictionary& options,
                                         std::function<void(bool)> completion);
    // On OS 9 and later a scheme must be listed in the query schemes (http
    // and https always may be queried).
    bool canOpenURL(const URLPtr& url);
    const std::vector<std::string>& openedURLs() const { return opened_; }
    const std::vector<std::string>& queriedURLs() const { return queried_; }
    void clearURLRecords();
    // Schemes some installed app handles (test control).
    void setOpenableSchemes(std::set<std::string> schemes) { openable_ = std::move(schemes); }
    const std::set<std::string>& openableSchemes() const { return openable_; }
    // The main bundle's "LSApplicationQueriesSchemes" list, unless a test set one.
    void setQuerySchemes(std::vector<std::string> schemes) { querySchemes_ = std::move(schemes); }
    std::vector<std::string> querySchemes() const;

    // ---- Background tasks.
    BackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    BackgroundTaskIdentifier beginBackgroundTaskWithNameExpirationHandler(const std::string& name,
                                                                          std::function<void()> handler);
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    std::size_t activeBackgroundTaskCount() const { return tasks_.size(); }
    bool isBackgroundTaskActive(BackgroundTaskIdentifier identifier) const { return tasks_.count(identifier) > 0; }
    // Test control: runs the expiration handler of every task still running.
    void expireBackgroundTasks();
    double backgroundTimeRemaining() const;

    // ---- Status bar, idle timer, quick actions.
    InterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
    void setStatusBarOrientation(InterfaceOrientation orientation) { rotateToInterfaceOrientation(orientation, false); }
    double statusBarOrientationAnimationDuration() const { return 0.3; }
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    // Zero when hidden; otherwise the 20-point strip at the top of the screen.
    Rect statusBarFrame() const;
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }
    const std::vector<ApplicationShortcutItemPtr>& shortcutItems() const { return shortcutItems_; }
    void setShortcutItems(std::vector<ApplicationShortcutItemPtr> items) { shortcutItems_ = std::move(items); }

    // Test control: rotates the interface as when the device turns. Refused
    // (false) when the top controller does not support the orientation,
    // unless `force`. Sends will-change, the controllers' rotation calls,
    // resizes full-screen windows, then did-change (whose user info holds
    // the previous orientation).
    bool rotateToInterfaceOrientation(InterfaceOrientation orientation, bool respectControllers = true);

    // Puts everything back as at process start (tests).
    void resetForTesting();

private:
    Application() = default;
    void post(const char* name, Dictionary userInfo = {});

    ApplicationDelegatePtr delegate_;
    ApplicationState state_ = ApplicationState::Inactive;
    bool launched_ = false;
    std::weak_ptr<Window> keyWindow_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::vector<std::string> opened_;
    std::vector<std::string> queried_;
    std::set<std::string> openable_{"http", "https", "mailto", "tel", "sms", "itms", "itms-apps", "itms-appss", "maps"};
    std::optional<std::vector<std::string>> querySchemes_;
    std::map<BackgroundTaskIdentifier, std::function<void()>> tasks_;
    BackgroundTaskIdentifier nextTask_ = 1;
    InterfaceOrientation statusBarOrientation_ = InterfaceOrientation::Portrait;
    bool statusBarHidden_ = false;
    bool idleTimerDisabled_ = false;
    std::vector<ApplicationShortcutItemPtr> shortcutItems_;
};

// Runs the app: makes the delegate, launches, and runs the main run loop
// (with the GLib main context attached) until the application terminates.
int applicationMain(int argc, char** argv, const std::function<ApplicationDelegatePtr()>& delegateFactory,
                    const Dictionary& launchOptions = {});

} // namespace platform
