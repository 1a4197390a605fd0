/*
 * Keeps the app-wide state behind one shared object: lifecycle, windows, URL records, background
 * tasks and the status bar. applicationMain installs the delegate, calls launch, then runs the
 * main loop until terminate stops it. The active and background steps check state_ first and
 * return quietly when they do not apply, so launch, enterBackground and enterForeground can chain
 * them. Rotation works on the key window's controller chain and on the list that
 * windowVisibilityChanged maintains. Nothing here takes a lock, so calls must not overlap between
 * threads.
 */
#include "platform/ui/Application.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace platform {

namespace {
ClassRegistration shortcutItemClass{{"UIApplicationShortcutItem", "Object", nullptr, {}, {}}};

} // namespace

std::shared_ptr<Application> Application::sharedApplication() {
    // Never destroyed, as on the phone, where the system ends the process: the
    // delegate, the windows and what they hold (banners with their slots) are
    // not torn down by static destruction after the services they use are gone.
    static const auto* application = new std::shared_ptr<Application>(new Application());
    return *application;
}

void Application::post(const char* name, Dictionary userInfo) {
    // shared_from_this needs an owning shared_ptr, which sharedApplication creates together with
    // the object.
    NotificationCenter::defaultCenter()->post(name, shared_from_this(), std::move(userInfo));
}

// ---- Lifecycle

bool Application::launch(const Dictionary& options) {
    if (launched_) return false;
    launched_ = true;
    // becomeActive below acts only from Inactive, so this must be set before it.
    state_ = ApplicationState::Inactive;
    bool result = true;
    // The local copy keeps the delegate alive even if its own method replaces it through
    // setDelegate. Without a delegate the result stays true; a false result does not prevent
    // activation.
    if (auto d = delegate_) result = d->applicationDidFinishLaunchingWithOptions(*this, options);
    post(kApplicationDidFinishLaunchingNotification, options);
    becomeActive();
    return result;
}

void Application::resignActive() {
    if (state_ != ApplicationState::Active) return;
    // The delegate still sees Active here, while the state is already Inactive when the
    // notification is posted. becomeActive differs: it changes the state before both.
    if (auto d = delegate_) d->applicationWillResignActive(*this);
    state_ = ApplicationState::Inactive;
    post(kApplicationWillResignActiveNotification);
}

void Application::becomeActive() {
    if (state_ != ApplicationState::Inactive) return;
    state_ = ApplicationState::Active;
    if (auto d = delegate_) d->applicationDidBecomeActive(*this);
    post(kApplicationDidBecomeActiveNotification);
}

void Application::enterBackground() {
    if (state_ == ApplicationState::Background) return;
    // From Active this sends the resign steps first; from Inactive it returns at once, so they are
    // not sent twice.
    resignActive();
    state_ = ApplicationState::Background;
    if (auto d = delegate_) d->applicationDidEnterBackground(*this);
    post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (state_ != ApplicationState::Background) return;
    // Passing through Inactive is required, because becomeActive would ignore a call made from
    // Background.
    state_ = ApplicationState::Inactive;
    if (auto d = delegate_) d->applicationWillEnterForeground(*this);
    post(kApplicationWillEnterForegroundNotification);
    becomeActive();
}

void Application::terminate() {
    if (auto d = delegate_) d->applicationWillTerminate(*this);
    post(kApplicationWillTerminateNotification);
    // Stopped last, after the delegate's method has returned; this lets run() in applicationMain
    // return.
    RunLoop::main().stop();
}

void Application::receiveMemoryWarning() {
    if (auto d = delegate_) d->applicationDidReceiveMemoryWarning(*this);
    post(kApplicationDidReceiveMemoryWarningNotification);
}

void Application::performShortcutItem(const ApplicationShortcutItemPtr& item) {
    // The completion is an empty function, so whatever the delegate reports through it is dropped,
    // as is the method's return value.
    if (auto d = delegate_) d->applicationPerformActionForShortcutItemCompletionHandler(*this, item, [](bool) {});
}

// ---- Windows

std::vector<std::shared_ptr<Window>> Application::windows() const { return windows_; }

void Application::setKeyWindow(const std::shared_ptr<Window>& window) {
    auto old = keyWindow_.lock();
    if (old == window) return;
    // The old window resigns while keyWindow() still returns it; the new one is stored before
    // becomeKeyWindow, so that call already sees itself as key. A null window just clears the key
    // window.
    if (old) old->resignKeyWindow();
    keyWindow_ = window;
    if (window) window->becomeKeyWindow();
}

void Application::windowVisibilityChanged(const std::shared_ptr<Window>& window, bool visible) {
    // Repeated calls are harmless: a window already listed keeps its place, and hiding an unlisted
    // one changes nothing. The list owns its windows, while keyWindow_ is only a weak reference.
    auto it = std::find(windows_.begin(), windows_.end(), window);
    if (visible && it == windows_.end()) windows_.push_back(window);
    if (!visible && it != windows_.end()) {
        windows_.erase(it);
        if (keyWindow_.lock() == window) keyWindow_.reset();
    }
}

// ---- URLs

bool Application::openURL(const URLPtr& url) {
    if (!url) return false;
    // Recorded before the scheme is examined, so URLs that end in false are listed too.
    opened_.push_back(url->absoluteString());
    const auto scheme = url->scheme();
    // Only the URL's scheme is lowercased, so entries in openable_ must be lowercase to match:
    // "MAILTO" finds "mailto".
    return scheme && openable_.count(asciiLowercased(*scheme)) > 0;
}

void Application::openURLOptionsCompletionHandler(const URLPtr& url, const Dictionary&,
                                                  std::function<void(bool)> completion) {
    // The URL is recorded and judged before this method returns; only the completion waits for the
    // main queue. A null URL completes with false.
    const bool result = openURL(url);
    if (completion) DispatchQueue::main()->async([completion = std::move(completion), result] { completion(result); });
}

std::vector<std::string> Application::querySchemes() const {
    // A list that was set wins even when it is empty; only an unset one falls through to the
    // bundle.
    if (querySchemes_) return *querySchemes_;
    std::vector<std::string> schemes;
    const Value& listed = Bundle::mainBundle()->objectForInfoDictionaryKey(kApplicationQueriesSchemesKey);
    if (const auto* array = listed.asArray()) {
        for (const auto& v : *array) {
            // Entries that are not strings are skipped, and a value that is not an array yields an
            // empty list.
            if (v.isString()) schemes.push_back(*v.asString());
        }
    }
    return schemes;
}

bool Application::canOpenURL(const URLPtr& url) {
    if (!url) return false;
    queried_.push_back(url->absoluteString());
    const auto scheme = url->scheme();
    if (!scheme) return false;
    const std::string s = asciiLowercased(*scheme);
    // Being listed is necessary but not sufficient. With "tel" openable but unlisted, major
    // version 9 answers false and 8 answers true; a listed scheme missing from openable_ is still
    // false.
    if (Device::currentDevice()->majorVersion() >= 9 && s != "http" && s != "https") {
        const auto listed = querySchemes();
        const bool allowed = std::any_of(listed.begin(), listed.end(),
                                         [&](const std::string& q) { return asciiLowercased(q) == s; });
        if (!allowed) return false;
    }
    return openable_.count(s) > 0;
}

void Application::clearURLRecords() {
    opened_.clear();
    queried_.clear();
}

// ---- Background tasks

BackgroundTaskIdentifier Application::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler) {
    // Identifiers count up from 1, keeping clear of kBackgroundTaskInvalid, which is 0. An empty
    // handler is stored as well, so the task still counts as active.
    const BackgroundTaskIdentifier id = nextTask_++;
    tasks_[id] = std::move(handler);
    return id;
}

BackgroundTaskIdentifier Application::beginBackgroundTaskWithNameExpirationHandler(const std::string&,
                                                                                   std::function<void()> handler) {
    return beginBackgroundTaskWithExpirationHandler(std::move(handler));
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) { tasks_.erase(identifier); }

void Application::expireBackgroundTasks() {
    // Handlers usually end their task; take a copy so that is safe.
    const auto tasks = tasks_;
    for (const auto& [id, handler] : tasks) {
        // Checked against the live map, so if task 1's handler ends task 2, the handler of task 2
        // is skipped. Tasks begun by a handler are not in the copy and do not run in this pass.
        if (tasks_.count(id) && handler) handler();
    }
}

double Application::backgroundTimeRemaining() const {
    // The background figure is fixed and does not count down.
    return state_ == ApplicationState::Background ? 180.0 : 1.7976931348623157e308;
}

// ---- Status bar

Rect Application::statusBarFrame() const {
    if (statusBarHidden_) return Rect::zero();
    return {0, 0, Screen::mainScreen()->bounds().width(), 20};
}

bool Application::rotateToInterfaceOrientation(InterfaceOrientation orientation, bool respectControllers) {
    if (orientation == InterfaceOrientation::Unknown || orientation == statusBarOrientation_) return false;
    auto key = keyWindow();
    std::vector<ViewControllerPtr> controllers;
    // Collects the chain from the root controller to the last presented one. Without a key window
    // it is empty, and the rotation cannot be refused below.
    for (auto c = key ? key->rootViewController() : nullptr; c; c = c->presentedViewController()) controllers.push_back(c);
    if (respectControllers && !controllers.empty()) {
        // Only the topmost presented controller is asked; those beneath it have no say but still
        // receive the rotation calls.
        const auto& top = controllers.back();
        if (!top->shouldAutorotate() || !(top->supportedInterfaceOrientations() & maskFor(orientation))) return false;
    }
    const InterfaceOrientation old = statusBarOrientation_;
    post(kApplicationWillChangeStatusBarOrientationNotification,
         {{kApplicationStatusBarOrientationUserInfoKey, static_cast<int>(orientation)}});
    const Rect oldBounds = Screen::mainScreen()->bounds();
    // Must sit between the two reads of the screen bounds, which are compared to detect a size
    // change.
    statusBarOrientation_ = orientation;
    const Rect newBounds = Screen::mainScreen()->bounds();
    for (const auto& c : controllers) {
        c->willRotateToInterfaceOrientationDuration(orientation, statusBarOrientationAnimationDuration());
        // A rotation that leaves the size alone, such as a half turn, sends no size transition.
        if (newBounds.size != oldBounds.size) c->viewWillTransitionToSize(newBounds.size);
    }
    for (const auto& w : windows_) {
        // Only windows that filled the old screen follow the new bounds; others keep their frame.
        if (nearlyEqual(w->frame(), oldBounds)) w->setFrame(newBounds);
    }
    for (const auto& c : controllers) c->didRotateFromInterfaceOrientation(old);
    // Converted by number, so this relies on how the two enums number their values.
    Device::currentDevice()->setOrientation(static_cast<DeviceOrientation>(static_cast<int>(orientation)));
    post(kApplicationDidChangeStatusBarOrientationNotification,
         {{kApplicationStatusBarOrientationUserInfoKey, static_cast<int>(old)}});
    return true;
}

// Drops state directly: no delegate method, notification or resignKeyWindow call is made. Clearing
// launched_ lets launch run again, and resetting querySchemes_ brings back the bundle's list.
void Application::resetForTesting() {
    delegate_.reset();
    state_ = ApplicationState::Inactive;
    launched_ = false;
    keyWindow_.reset();
    windows_.clear();
    clearURLRecords();
    querySchemes_.reset();
    tasks_.clear();
    statusBarOrientation_ = InterfaceOrientation::Portrait;
    statusBarHidden_ = false;
    idleTimerDisabled_ = false;
    shortcutItems_.clear();
}

int applicationMain(int argc, char** argv, const std::function<ApplicationDelegatePtr()>& delegateFactory,
                    const Dictionary& launchOptions) {
    auto app = Application::sharedApplication();
    // The delegate must be in place before launch, or it would miss the launch callbacks.
    if (delegateFactory) app->setDelegate(delegateFactory());
    RunLoop::main().attachGLibMainContext();
    app->launch(launchOptions);
    RunLoop::main().run();
    return 0;
}

} // namespace platform
