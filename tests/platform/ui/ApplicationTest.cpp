/*
 * Drives the shared application through launch, background, foreground and termination, and checks
 * the exact order of what its delegate and the notification observers hear. Both write to one log,
 * which makes the interleaving visible. Further tests cover URL opening, background tasks, screen
 * geometry and the device model. Application, device and notification centre are shared by the
 * process, so the fixture resets or restores them around each test.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/testing/StateScopes.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {
// Writes a line for each life-cycle call to a log it does not own. The log belongs to the fixture
// and must outlive each call made through this delegate.
struct RecordingDelegate : ApplicationDelegate {
    std::vector<std::string>* log;
    explicit RecordingDelegate(std::vector<std::string>* l) : log(l) {}
    bool applicationDidFinishLaunchingWithOptions(Application& app, const Dictionary& options) override {
        log->push_back("delegate didFinishLaunching " + options.get("shortcutItem").stringValue());
        return true;
    }
    void applicationWillResignActive(Application&) override { log->push_back("delegate willResignActive"); }
    void applicationDidEnterBackground(Application&) override { log->push_back("delegate didEnterBackground"); }
    void applicationWillEnterForeground(Application&) override { log->push_back("delegate willEnterForeground"); }
    void applicationDidBecomeActive(Application& app) override {
        // The state is read during the callback, so "active=1" shows that the application was
        // already active when it told its delegate.
        log->push_back(std::string("delegate didBecomeActive active=") +
                       (app.applicationState() == ApplicationState::Active ? "1" : "0"));
    }
    void applicationWillTerminate(Application&) override { log->push_back("delegate willTerminate"); }
};

// Gives each test a freshly reset application with a recording delegate and notification
// observers, all feeding the same log.
struct ApplicationTest : ::testing::Test {
    std::vector<std::string> log;
    std::vector<ObjectPtr> tokens;
    std::shared_ptr<Application> app = Application::sharedApplication();
    platform::testing::DeviceModelScope deviceModel;  // tests set system versions
    void SetUp() override {
        app->resetForTesting();
        // Nobody else keeps this delegate, so the calls logged later depend on the application
        // holding it.
        app->setDelegate(std::make_shared<RecordingDelegate>(&log));
        for (const char* name : {kApplicationDidFinishLaunchingNotification, kApplicationWillResignActiveNotification,
                                 kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification,
                                 kApplicationDidBecomeActiveNotification, kApplicationWillTerminateNotification,
                                 kApplicationDidReceiveMemoryWarningNotification}) {
            // The block captures the fixture, and the token is the only handle for removing it
            // again, so each one is kept until TearDown.
            tokens.push_back(NotificationCenter::defaultCenter()->addObserverForName(
                name, nullptr, nullptr, [this](const Notification& n) { log.push_back(n.name); }));
        }
    }
    void TearDown() override {
        // The notification centre outlives the fixture. An observer left behind would write to a
        // destroyed log when a later test posts one of these names.
        for (auto& t : tokens) NotificationCenter::defaultCenter()->removeObserver(t.get());
        app->resetForTesting();  // the next test of the process finds the application as a new process has it
    }
};
} // namespace

TEST_F(ApplicationTest, LaunchOrder) {
    EXPECT_TRUE(app->launch({{"shortcutItem", "flash"}}));
    // At each step the delegate is told first and the matching notification follows. The launch
    // option reaches the delegate as "flash".
    EXPECT_EQ(log, (std::vector<std::string>{"delegate didFinishLaunching flash",
                                             "UIApplicationDidFinishLaunchingNotification",
                                             "delegate didBecomeActive active=1",
                                             "UIApplicationDidBecomeActiveNotification"}));
    EXPECT_EQ(app->applicationState(), ApplicationState::Active);
    EXPECT_FALSE(app->launch());  // once only
}

TEST_F(ApplicationTest, BackgroundAndForegroundOrder) {
    app->launch();
    // Drops the launch lines, so that the list below holds only the way to the background and
    // back.
    log.clear();
    app->enterBackground();
    EXPECT_EQ(app->applicationState(), ApplicationState::Background);
    app->enterBackground();  // already there: nothing
    app->enterForeground();
    // Two steps lead out and two lead back, each as a delegate call and its notification. The
    // second enterBackground() adds no lines, which is why there are eight and not twelve.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "delegate willResignActive", "UIApplicationWillResignActiveNotification",
                       "delegate didEnterBackground", "UIApplicationDidEnterBackgroundNotification",
                       "delegate willEnterForeground", "UIApplicationWillEnterForegroundNotification",
                       "delegate didBecomeActive active=1", "UIApplicationDidBecomeActiveNotification"}));
    log.clear();
    app->receiveMemoryWarning();
    app->terminate();
    // The memory warning shows up only as a notification, because the recording delegate has no
    // method for it.
    EXPECT_EQ(log, (std::vector<std::string>{"UIApplicationDidReceiveMemoryWarningNotification",
                                             "delegate willTerminate", "UIApplicationWillTerminateNotification"}));
}

TEST_F(ApplicationTest, OpenAndCanOpenAreRecordedAndAnswered) {
    Device::currentDevice()->setSystemVersion("9.0");
    // From system version 9 a custom scheme needs both lists: "tel" is in both and passes, while
    // "kindle" and "itms-books" are each in one and fail. Web addresses pass without being in the
    // query list.
    app->setQuerySchemes({"kindle", "tel"});
    app->setOpenableSchemes({"http", "https", "tel", "itms-books"});
    struct Case {
        const char* url;
        bool canOpen;
    } cases[] = {
        {"https://example.com/a", true},  // always queryable
        {"tel:123", true},
        {"kindle://home", false},         // listed but no app handles it
        {"itms-books:x", false},          // an app handles it but the scheme is not listed
        {"unknown:x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app->canOpenURL(URL::create(c.url)), c.canOpen) << c.url;
    EXPECT_FALSE(app->canOpenURL(nullptr));
    // Five cases were asked, and the null URL before this line was not recorded.
    EXPECT_EQ(app->queriedURLs().size(), 5u);
    Device::currentDevice()->setSystemVersion("8.4");  // before 9 the list is not consulted
    // The same URL was refused under 9.0. Only the version has changed, so the openable list alone
    // now decides.
    EXPECT_TRUE(app->canOpenURL(URL::create("itms-books:x")));

    EXPECT_TRUE(app->openURL(URL::create("https://store.example/app?mt=8")));
    EXPECT_FALSE(app->openURL(URL::create("nothing:here")));
    // Attempts are recorded in order whether or not they succeed, so the refused URL is listed
    // too.
    EXPECT_EQ(app->openedURLs(), (std::vector<std::string>{"https://store.example/app?mt=8", "nothing:here"}));
    bool answered = false, result = false;
    // The handler writes to locals by reference, so the test must not return before it has run.
    app->openURLOptionsCompletionHandler(URL::create("tel:1"), {}, [&](bool ok) {
        answered = true;
        result = ok;
    });
    EXPECT_FALSE(answered);  // answered on the main queue
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return answered; }));
    EXPECT_TRUE(result);
}

TEST_F(ApplicationTest, BackgroundTasksExpireThroughTheirHandlers) {
    int expired = 0;
    // Declared before the call because the handler captures it by reference: the identifier is
    // known only once the call has returned, and the handler needs it to end its own task.
    BackgroundTaskIdentifier first = kBackgroundTaskInvalid;
    first = app->beginBackgroundTaskWithExpirationHandler([&] {
        ++expired;
        app->endBackgroundTask(first);
    });
    const auto second = app->beginBackgroundTaskWithNameExpirationHandler("upload", [&] { ++expired; });
    EXPECT_NE(first, kBackgroundTaskInvalid);
    EXPECT_NE(first, second);
    EXPECT_EQ(app->activeBackgroundTaskCount(), 2u);
    app->endBackgroundTask(second);
    app->endBackgroundTask(second);  // twice: harmless
    app->expireBackgroundTasks();
    // The second task was ended before the expiry, so its handler does not run. Only the first one
    // counts, and it ends its task itself, which brings the active count to 0.
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(app->activeBackgroundTaskCount(), 0u);
}

TEST_F(ApplicationTest, StatusBarAndScreenGeometry) {
    EXPECT_EQ(app->statusBarFrame(), (Rect{0, 0, 320, 20}));
    // The application frame is the screen less the status bar: it starts at y 20 and is 568 - 20 =
    // 548 high. Hiding the bar below gives back the full 568.
    EXPECT_EQ(Screen::mainScreen()->applicationFrame(), (Rect{0, 20, 320, 548}));
    app->setStatusBarHidden(true);
    EXPECT_EQ(app->statusBarFrame(), Rect::zero());
    EXPECT_EQ(Screen::mainScreen()->applicationFrame(), (Rect{0, 0, 320, 568}));
    Device::currentDevice()->setSystemVersion("7.1");  // bounds stay portrait before 8
    app->rotateToInterfaceOrientation(InterfaceOrientation::LandscapeRight, false);
    EXPECT_EQ(Screen::mainScreen()->bounds(), (Rect{0, 0, 320, 568}));
    Device::currentDevice()->setSystemVersion("8.0");
    // There is no second rotation between the two reads, so the bounds follow the system version
    // at the time of asking: 320 by 568 under 7.1, 568 by 320 under 8.0.
    EXPECT_EQ(Screen::mainScreen()->bounds(), (Rect{0, 0, 568, 320}));
}

TEST(Device, VersionAndShortcutClass) {
    platform::testing::DeviceModelScope deviceModel;
    auto device = Device::currentDevice();
    device->setSystemVersion("10.2");
    // Versions are compared part by part as numbers. 10 is above 9, though as text "10.2" would
    // sort below "9"; against 10.3 the second part decides, as 2 is below 3.
    EXPECT_TRUE(device->isSystemVersionAtLeast(9, 0, 0));
    EXPECT_FALSE(device->isSystemVersionAtLeast(10, 3));
    EXPECT_EQ(device->majorVersion(), 10);
    EXPECT_EQ(Value(device->systemVersion()).doubleValue(), 10.2);
    // Nothing is registered in this test, so the class has to be in the shared registry already.
    EXPECT_TRUE(ClassRegistry::shared().hasClass("UIApplicationShortcutItem"));
    int notified = 0;
    auto token = NotificationCenter::defaultCenter()->addObserverForName(
        kDeviceOrientationDidChangeNotification, nullptr, nullptr, [&](const Notification&) { ++notified; });
    device->setOrientation(DeviceOrientation::FaceUp);
    // Setting the same orientation again is no change and posts nothing, so the count stays at 1.
    device->setOrientation(DeviceOrientation::FaceUp);
    EXPECT_EQ(notified, 1);
    // The block refers to the local counter and must not stay registered after the test returns.
    NotificationCenter::defaultCenter()->removeObserver(token.get());
}
