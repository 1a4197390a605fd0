// Each test runs in a process of its own, so the once-per-process start-up
// is fresh in every test.
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/testing/StateScopes.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAContentHashing.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVASession.h"
#include "sdk/foundation/DVAStartupTrigger.h"
#include "sdk/startup/DVACategories.h"
#include "sdk/startup/DVAStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using platform::Application;
using platform::Dictionary;
using platform::Value;

namespace {

// The start-up activities as they run with no optional switch set.
const std::vector<std::string> kDefaultActivities = {
    "ad URL stash",   "URL protocol",          "device static parameters",  "pinger",
    "in-app purchase reporter", "crash reporter", "reward-based video ad", "server-side configuration",
    "will enter foreground",
};

// Records the start-up activities in the order they run.
struct ActivityRecorder {
    // Compared as a whole with the expected list, so a missing, repeated or misplaced activity
    // fails the test.
    std::vector<std::string> names;
    ActivityRecorder() {
        // The observer keeps a plain pointer to this recorder, so the recorder must stay where it
        // was built while activities can still run. Each name arrives as a view and is copied into
        // a string of its own.
        DVAStartup::setEarlyActivityObserverForTesting([this](std::string_view name) { names.emplace_back(name); });
    }
    // Takes the observer away before the vector it writes to is destroyed.
    ~ActivityRecorder() { DVAStartup::setEarlyActivityObserverForTesting(nullptr); }
};

// Posts the launch notification alone, without going through launch(), so a test can deliver it
// late, repeatedly or from inside an activity.
void postDidFinishLaunching() {
    platform::NotificationCenter::defaultCenter()->post(platform::kApplicationDidFinishLaunchingNotification,
                                                        Application::sharedApplication());
}

} // namespace

// Covers the usual order: launch() runs the activities before it returns, as the list is checked
// without spinning the main loop. The slot entry point and a repeated notification must then both
// find the start-up done and add no names.
TEST(DVAApplicationStartUp, LaunchNotificationFirstRunsTheActivitiesOnceInOrder) {
    ActivityRecorder recorder;
    Application::sharedApplication()->launch();
    EXPECT_EQ(recorder.names, kDefaultActivities);

    // The slot class's first use, a second notification: nothing more.
    DVAStartEarlyActivities();
    postDidFinishLaunching();
    // Lets work already queued to the main thread run. Without it, a second start-up that was only
    // queued would go unnoticed by the comparison below.
    platform::testing::spinMain();
    EXPECT_EQ(recorder.names, kDefaultActivities);
}

// Covers the opposite order, where a slot class is used on a background thread before the launch
// notification. The main loop doesn't run until runMainUntil(), which makes the state between
// queueing and running observable.
TEST(DVAApplicationStartUp, SlotFirstFromAnotherThreadRunsThemOnTheMainThreadOnce) {
    ActivityRecorder recorder;
    std::vector<bool> onMain;
    // Replaces the observer the recorder installed, as this test also needs the thread. The
    // recorder still holds the names, and its destructor clears whichever observer is set.
    DVAStartup::setEarlyActivityObserverForTesting([&](std::string_view name) {
        recorder.names.emplace_back(name);
        // Sampled inside the callback, because only there is the current thread the one running
        // the activity.
        onMain.push_back(platform::RunLoop::isMainThread());
    });
    std::thread slotClass([] { DVAStartEarlyActivities(); });
    // Once the thread has ended, its call has returned, so an empty list shows that the activities
    // were deferred and not merely slow to start.
    slotClass.join();
    EXPECT_TRUE(recorder.names.empty());  // queued to the main thread
    // Waits for the ninth name, not the first. It is an ASSERT because the order and thread checks
    // below mean nothing on a partial list.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return recorder.names.size() == kDefaultActivities.size(); }));
    EXPECT_EQ(recorder.names, kDefaultActivities);
    EXPECT_TRUE(std::all_of(onMain.begin(), onMain.end(), [](bool b) { return b; }));

    // The launch still marks the application as launched, without a second start-up.
    Application::sharedApplication()->enterBackground();
    // Still true after enterBackground(), because the launch notification has not been posted yet.
    // The same question after postDidFinishLaunching() below gives false, which shows that the
    // notification has its effect although the activities have already run.
    EXPECT_TRUE(DVAApplication::sharedInstance()->active());
    postDidFinishLaunching();
    DVAStartEarlyActivities();
    platform::testing::spinMain();
    EXPECT_EQ(recorder.names, kDefaultActivities);
    EXPECT_FALSE(DVAApplication::sharedInstance()->active());
}

// Each activity calls back into both ways of starting up. The start-up must therefore count as
// begun before its first activity runs; if it were marked only at the end, the first callback
// would recurse without limit. The expected result is the plain list of nine names.
TEST(DVAApplicationStartUp, AnActivityThatComesBackDoesNotReenter) {
    std::vector<std::string> names;
    DVAStartup::setEarlyActivityObserverForTesting([&](std::string_view name) {
        names.emplace_back(name);
        DVAStartEarlyActivities();
        postDidFinishLaunching();
    });
    postDidFinishLaunching();
    // The observer refers to the local vector, so it is removed before that vector goes out of
    // scope.
    DVAStartup::setEarlyActivityObserverForTesting(nullptr);
    EXPECT_EQ(names, kDefaultActivities);
}

// Checks which optional activities run and where they are placed. Both go directly before
// "reward-based video ad", with content hashing first: when both are on, they take positions 7 and
// 8 of eleven and the reward-based ad moves from 7 to 9.
TEST(DVAApplicationStartUp, OptionalActivitiesFollowTheirSwitches) {
    struct Case {
        // A null value stands for a key that is not stored, which differs from a stored "0".
        Value contentURLs;
        Value interstitialPool;
        // Names in the order they must run, inserted as one block.
        std::vector<std::string> extra;
    };
    // The pool switch is off when absent or "0", and on for "1", the number 1 and "true". The last
    // row sets both switches to fix the order of the two extra activities.
    const std::vector<Case> cases = {
        {Value(), Value(), {}},
        {Value(), "0", {}},
        {Value(), "1", {"interstitial cache"}},
        {Value(), 1, {"interstitial cache"}},  // stringForKey reads a number as its text
        {Value(), "true", {"interstitial cache"}},
        {true, Value(), {"content hashing"}},
        {true, "1", {"content hashing", "interstitial cache"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Adds the row index to a failure message, as the rows have no names.
        SCOPED_TRACE(i);
        // In this style the child runs the test binary afresh instead of going on from a fork.
        // That gives each row an unused start-up, which a loop within one process could not do.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The child reports through its exit code, since a failed expectation inside it would not
        // be counted by the parent. std::_Exit ends it at once, without running destructors or
        // exit handlers.
        EXPECT_EXIT(
            {
                // The child processes share one container: every case sets both keys.
                auto defaults = platform::UserDefaults::standard();
                for (const auto& [key, value] : {std::pair{kDVAContentURLEnabledKey, c.contentURLs},
                                                 std::pair{kDVAInterstitialAdPoolEnabledKey, c.interstitialPool}}) {
                    // Null can't simply be skipped: a value stored by an earlier row would stay in
                    // the shared defaults and switch the activity on.
                    if (value.isNull()) {
                        defaults->removeObjectForKey(key);
                    } else {
                        defaults->setObjectForKey(value, key);
                    }
                }
                ActivityRecorder recorder;
                DVAStartEarlyActivities();
                std::vector<std::string> expected = kDefaultActivities;
                auto at = std::find(expected.begin(), expected.end(), "reward-based video ad");
                expected.insert(at, c.extra.begin(), c.extra.end());
                std::_Exit(recorder.names == expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Observes the "device static parameters" activity by its effect and not by its name: after
// launch() the key must be present in the device parameters.
TEST(DVAApplicationStartUp, StartUpCachesTheDeviceStaticParameters) {
    Application::sharedApplication()->launch();
    // Cached static values appear in the device part of a request.
    EXPECT_TRUE(DVADevice::sharedInstance()->parameters().contains("ios_info_plist"));
}

// ---- State ----

TEST(DVAApplication, StatisticsAreSeededForTheSession) {
    // The counters start at -1 because a request raises them before it reports them, so the first
    // request of a session is number 0. The damaged-count test below follows this from -1 to 0 to
    // 1.
    auto application = DVAApplication::sharedInstance();
    const Dictionary statistics = application->statistics()->dictionary();
    // The key list is compared in order, so a reordered dictionary fails as well as one with a key
    // too many.
    EXPECT_EQ(statistics.keys(), (std::vector<std::string>{"session_id", "preqs", "preqs_in_session"}));
    EXPECT_EQ(statistics.get("session_id"), Value(application->currentSession()->uniqueID()));
    EXPECT_EQ(statistics.get("preqs"), Value(-1));
    EXPECT_EQ(statistics.get("preqs_in_session"), Value(-1));
    // The usual text form of a UUID: 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(application->UUIDString().size(), 36u);
}

TEST(DVAApplication, StoredRequestsInSessionAreCarriedOver) {
    // Stored before this test first asks for the shared instance, so the count is in place
    // whenever the statistics are seeded. The seed is the stored 4 itself, not the next number.
    platform::UserDefaults::standard()->setObjectForKey(4, kDVAPreqsInSessionKey);
    EXPECT_EQ(DVAApplication::sharedInstance()->statistics()->objectForKeyedSubscript("preqs_in_session"), Value(4));
}

// A stored count that is no count of requests (a damaged file, or one an
// older version wrote otherwise) counts as none: the process's first request
// is the session's first, and the count goes on from there.
struct StoredCount {
    // Becomes the last part of the generated test's name, so it must be unique in the list and
    // hold only letters, digits or underscores.
    const char* name;
    // Stored just as it is, so its type matters as much as its content.
    Value value;
};

// Adds nothing to the fixture. Each stored value becomes a test of its own, and so gets a shared
// instance that has not read its count yet.
class DVAApplicationDamagedRequestsInSession : public ::testing::TestWithParam<StoredCount> {};

// Follows one damaged value through seeding, two requests and the write back. The seed is -1, the
// requests are numbered 0 and 1, and the stored default ends as the number 1.
TEST_P(DVAApplicationDamagedRequestsInSession, CountsAsNoneAndCountingGoesOn) {
    platform::UserDefaults::standard()->setObjectForKey(GetParam().value, kDVAPreqsInSessionKey);
    auto application = DVAApplication::sharedInstance();
    EXPECT_EQ(application->statistics()->objectForKeyedSubscript("preqs_in_session"), Value(-1));
    // A null slot is accepted here: the session count goes up without one.
    EXPECT_EQ(application->nextRequestStatisticsDictionaryForSlot(nullptr).get("preqs_in_session"), Value(0));
    EXPECT_EQ(application->nextRequestStatisticsDictionaryForSlot(nullptr).get("preqs_in_session"), Value(1));
    // The damaged value has been replaced by a proper count, so the next process can carry on from
    // it.
    EXPECT_EQ(platform::UserDefaults::standard()->objectForKey(kDVAPreqsInSessionKey), Value(1));
}

// The text "12" and the boolean true are refused although both could be converted to a number. The
// fraction and 1e300 are numbers but no usable count. The largest 64-bit integer is whole and
// positive, yet raising it by one for the next request would overflow.
INSTANTIATE_TEST_SUITE_P(StoredCounts, DVAApplicationDamagedRequestsInSession,
                         ::testing::Values(StoredCount{"Text", Value("12")},
                                           StoredCount{"List", Value(platform::Array{Value(3)})},
                                           StoredCount{"Dictionary", Value(platform::Dictionary{})},
                                           StoredCount{"Boolean", Value(true)}, StoredCount{"Negative", Value(-7)},
                                           StoredCount{"Fraction", Value(2.5)}, StoredCount{"Huge", Value(1e300)},
                                           StoredCount{"Largest", Value(std::numeric_limits<std::int64_t>::max())}),
                         [](const ::testing::TestParamInfo<StoredCount>& info) { return std::string(info.param.name); });

// The main thread takes ID 1, then eight threads take 250 each. The 2000 IDs collected must be
// exactly 2 to 2001, which rules out duplicates and gaps alike.
TEST(DVAApplication, ActiveViewIDsAreUniqueAcrossThreads) {
    auto application = DVAApplication::sharedInstance();
    EXPECT_EQ(application->nextActiveViewID(), 1u);
    std::mutex mutex;
    std::vector<std::uint32_t> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                const std::uint32_t id = application->nextActiveViewID();
                // Locked only after the ID has been taken. The mutex guards the vector; holding it
                // during nextActiveViewID() would put the calls in sequence and hide a race
                // between them.
                std::lock_guard lock(mutex);
                seen.push_back(id);
            }
        });
    }
    // All writers must have ended before the vector is read without the lock below.
    for (auto& thread : threads) thread.join();
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 2000u);
    // After sorting, index 0 must hold 2 and index 1999 must hold 2001. A duplicate or a gap
    // shifts some entry away from its index plus two.
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 2);
}

// Follows changed ad statistics from the dictionaries to the application, their delegate.
// adStatistics() leaves the collected set as it is, while pendingAdStatistics() returns it and
// empties it, so a change is handed to one caller only.
TEST(DVAApplication, PendingAdStatisticsAreHandedOutOnce) {
    auto application = DVAApplication::sharedInstance();
    auto first = DVAStatisticDictionary::createWithDelegate(application);
    auto second = DVAStatisticDictionary::createWithDelegate(application);
    auto silent = DVAStatisticDictionary::createWithDelegate(application);
    // The first dictionary changes twice but appears once in the expected set, which holds
    // dictionaries and not single changes.
    for (const auto& ad : {first, second, first}) ad->incrementNumberForKeyShouldNotifyDelegate("clicks", true);
    // Changed without notifying, so it must stay out of the set although its count went up.
    silent->incrementNumberForKeyShouldNotifyDelegate("clicks", false);
    for (const auto& ad : {first, second, silent}) {
        // Two waits are needed because a change queues its notification as a further step, which
        // can land behind the first empty block. The silent dictionary is waited for too, so an
        // unwanted notification would have arrived before the checks.
        ad->serialQueue()->sync([] {});  // the changes
        ad->serialQueue()->sync([] {});  // the notification step
    }
    // Read in place as often as asked, then handed out once.
    EXPECT_EQ(application->adStatistics(), (DVAApplication::StatisticDictionarySet{first, second}));
    // The same question again, which would fail if the first read had emptied the set.
    EXPECT_EQ(application->adStatistics(), (DVAApplication::StatisticDictionarySet{first, second}));
    EXPECT_EQ(application->pendingAdStatistics(), (DVAApplication::StatisticDictionarySet{first, second}));
    EXPECT_TRUE(application->pendingAdStatistics().empty());
    // The plain read is empty as well, so both methods work on the same set.
    EXPECT_TRUE(application->adStatistics().empty());

    // A dictionary that has finished modifying is no longer reported.
    first->didFinishModifying();
    // Asks for a notification as before. The set was emptied above, so anything found in it
    // afterwards can only come from this change.
    first->incrementNumberForKeyShouldNotifyDelegate("clicks", true);
    first->dictionary();
    EXPECT_TRUE(application->pendingAdStatistics().empty());
}

// Checks the key order and that each value is text, then compares the values that come from the
// device with the device object itself. This way the test holds whatever device it runs on.
TEST(DVAApplication, ParametersAreTheApplicationPartOfARequest) {
    const Dictionary parameters = DVAApplication::sharedInstance()->parameters();
    auto device = DVADevice::sharedInstance();
    EXPECT_EQ(parameters.keys(),
              (std::vector<std::string>{"appversion", "bundleid", "osversion", "rdid", "lat", "sdkversion"}));
    // The key is added to the message, as a failure in a loop would not tell which value was no
    // text.
    for (const auto& [key, value] : parameters) EXPECT_TRUE(value.isString()) << key;
    EXPECT_EQ(parameters.get("osversion"), Value(device->systemVersion()));
    // Without an identifier the key stays in the request with an empty text; it is not left out.
    EXPECT_EQ(parameters.get("rdid"), Value(device->rawDeviceIdentifier().value_or("")));
    EXPECT_EQ(parameters.get("lat"), Value(device->limitAdTrackingString()));
    // Written out in full, so the test has to change together with the SDK's version.
    EXPECT_EQ(parameters.get("sdkversion"), Value("zoro-sdk-i-v7.17.0"));
}

// Reloading needs the stored default and the application's own call to
// enableBackgroundAdLoading(). The stored "1" alone gives false, both give true, and a later "0"
// turns it off again.
TEST(DVAApplication, BackgroundReloadingNeedsBothSwitches) {
    auto application = DVAApplication::sharedInstance();
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey("1", kDVABackgroundReloadEnabledKey);
    EXPECT_FALSE(application->backgroundReloadingEnabled());
    application->enableBackgroundAdLoading();
    EXPECT_TRUE(application->backgroundLoadingEnabled());
    EXPECT_TRUE(application->backgroundReloadingEnabled());
    // The default is read again on each question, so a change takes effect in the running process
    // although background loading stays enabled.
    defaults->setObjectForKey("0", kDVABackgroundReloadEnabledKey);
    EXPECT_FALSE(application->backgroundReloadingEnabled());
}

namespace {

// Plays the ad's view controller for the orientation test. It carries the class name registered
// there and provides a forced orientation that the test can change at any time.
class FakeAdAppViewController : public platform::ViewController, public DVAForcedAdOrientationProviding {
public:
    // Must stay equal to the name in the ClassRegistration of the test below.
    std::string className() const override { return "DVAAdAppViewController"; }
    platform::InterfaceOrientation forcedAdOrientation() const override { return forced; }
    // Unknown means that nothing is forced, and the status bar's orientation then applies.
    platform::InterfaceOrientation forced = platform::InterfaceOrientation::Unknown;
};

} // namespace

// Goes through three states: no window, a root controller alone, and an ad presented over the
// root. The top controller is the presented one if there is one, and its forced orientation takes
// precedence over the status bar.
TEST(DVAApplication, TopViewControllerAndItsOrientation) {
    // Registers the class by name, with UIViewController as its superclass, before the application
    // is asked about any controller.
    platform::ClassRegistration adAppClass{{"DVAAdAppViewController", "UIViewController", nullptr, {}, {}}};
    Application::sharedApplication()->resetForTesting();  // no windows earlier tests of the process left
    auto application = DVAApplication::sharedInstance();
    EXPECT_EQ(application->topViewController(), nullptr);

    auto window = platform::Window::create();
    auto root = platform::ViewController::create();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Set to a value different from the Portrait forced later, so each result shows which source
    // it came from.
    Application::sharedApplication()->setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(application->mainWindow(), window);
    EXPECT_EQ(application->topViewController(), root);
    EXPECT_EQ(application->topViewControllerOrientation(), platform::InterfaceOrientation::LandscapeLeft);

    auto ad = std::make_shared<FakeAdAppViewController>();
    root->presentViewControllerAnimatedCompletion(ad, false, nullptr);
    // The presentation may need turns of the main loop even without animation. The checks below
    // depend on it, so the test stops here if it does not complete.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return root->presentedViewController() == ad; }));
    EXPECT_EQ(application->topViewController(), ad);
    // Not forced: the status bar wins; forced: the ad wins.
    EXPECT_EQ(application->topViewControllerOrientation(), platform::InterfaceOrientation::LandscapeLeft);
    // Changed on the controller already on screen: the orientation is asked for on each call and
    // not remembered from the presentation.
    ad->forced = platform::InterfaceOrientation::Portrait;
    EXPECT_EQ(application->topViewControllerOrientation(), platform::InterfaceOrientation::Portrait);
}

// Compares the pointers, so the second call must return the very same window and not an equal one.
TEST(DVAApplication, PlaceholderWindowIsMadeOnce) {
    auto application = DVAApplication::sharedInstance();
    auto window = application->placeholderWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(application->placeholderWindow(), window);
}

TEST(DVAApplication, OpenURLReachesTheApplication) {
    auto url = platform::URL::create("https://example.test/landing");
    ASSERT_TRUE(url);
    Application::sharedApplication()->clearURLRecords();  // what earlier tests of the process opened
    DVAApplication::sharedInstance()->openURL(url);
    // The whole list is compared, so opening the URL twice would fail too.
    EXPECT_EQ(Application::sharedApplication()->openedURLs(), (std::vector<std::string>{"https://example.test/landing"}));
}

// ---- Linking ----

TEST(DVACategories, EveryClassFoundByNameIsRegistered) {
    // Called on an ordinary instance, while the list of names and linkedClass() are reached
    // through the class itself.
    DVACategories().linkCategoriesAndClasses();
    // The names come from the code under test, so a class added to its list is covered here
    // without a change to the test.
    for (const std::string& name : DVACategories::registeredClassNames())
        EXPECT_TRUE(platform::ClassRegistry::shared().hasClass(name)) << name;
    EXPECT_STREQ(DVACategories::linkedClass(), "DVACategories");
}

// Goes a step further than the registration check: each class must also be creatable from its
// name, report that same name and have the right kind of superclass.
TEST(DVACategories, TheClassesOtherCodeLooksUpByNameAreMadeByName) {
    DVACategories::registerClasses();
    auto& registry = platform::ClassRegistry::shared();
    struct Case {
        const char* name;
        // Whether the class must be a view, checked below both for the C++ object and for the
        // registry's entry.
        bool isView;
    };
    for (const Case& c : {Case{"DVAMAdapterCustomEvents", false}, Case{"DVAMAdapterHTML", false},
                          Case{"DVAMAdURLAdapter", false}, Case{"DVANativeAppInstallAdView", true},
                          Case{"DVANativeContentAdView", true}}) {
        SCOPED_TRACE(c.name);
        auto instance = registry.createInstance(c.name);
        // Stops the test on a null instance, which the next line would otherwise dereference.
        ASSERT_TRUE(instance);
        EXPECT_EQ(instance->className(), c.name);
        // The cast asks the C++ type and isSubclass() the registered superclass. The two are
        // declared separately and could disagree, so both are compared with the same flag.
        EXPECT_EQ(std::dynamic_pointer_cast<platform::View>(instance) != nullptr, c.isView);
        EXPECT_EQ(registry.isSubclass(c.name, "UIView"), c.isView);
    }
}

namespace {

// A delegate whose orientation mask the test can change between calls. It ignores the window it is
// asked about.
class OrientationDelegate : public platform::ApplicationDelegate {
public:
    unsigned applicationSupportedInterfaceOrientationsForWindow(Application&,
                                                               const std::shared_ptr<platform::Window>&) override {
        return answer;
    }
    // Zero is an empty mask and counts as no answer, which sends the application back to the
    // declared orientations.
    unsigned answer = 0;
};

} // namespace

// The delegate's mask wins when it is not empty and split screen is off. An empty mask or split
// screen gives the declared orientations instead.
TEST(DVAApplication, MainWindowOrientationsPreferTheDelegateUnlessSplitScreen) {
    platform::testing::UserDefaultsScope splitScreen({kDVAApplicationSupportsSplitScreenKey});
    auto application = DVAApplication::sharedInstance();
    // The reference value for both fallbacks, taken before the delegate is replaced.
    const unsigned declared = DVAApplicationSupportedInterfaceOrientationsForWindow(application->mainWindow());
    // Kept so that the last line can put the application's own delegate back.
    const auto appDelegate = Application::sharedApplication()->delegate();
    auto delegate = std::make_shared<OrientationDelegate>();
    Application::sharedApplication()->setDelegate(delegate);
    EXPECT_EQ(application->mainWindowSupportedInterfaceOrientations(), declared);  // no answer

    delegate->answer = platform::InterfaceOrientationMaskLandscape;
    EXPECT_EQ(application->mainWindowSupportedInterfaceOrientations(), platform::InterfaceOrientationMaskLandscape);

    // The delegate still answers landscape at this point, so the return to the declared mask is
    // due to split screen alone.
    platform::UserDefaults::standard()->setObjectForKey(true, kDVAApplicationSupportsSplitScreenKey);
    EXPECT_TRUE(application->isSplitScreenEnabled());
    EXPECT_EQ(application->mainWindowSupportedInterfaceOrientations(), declared);
    Application::sharedApplication()->setDelegate(appDelegate);
}

// ---- Store metadata ----

namespace {

// Replaces the whole file. The stream is a temporary, so it is flushed and closed before the
// function returns and the reader sees complete contents. Binary mode keeps the bytes of a binary
// list unchanged.
void writeMetadataFile(const std::string& contents) {
    auto path = DVAApplication::iTunesMetadataPath();
    // Leaves only this helper, not the calling test, but keeps the empty path from being
    // dereferenced.
    ASSERT_TRUE(path);
    std::ofstream(*path, std::ios::binary) << contents;
}

// {"bundleVersion": "3.1", "itemId": 42} as a binary property list.
const std::string kBinaryMetadata(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5d\x62\x75\x6e\x64\x6c\x65\x56\x65\x72\x73"
    "\x69\x6f\x6e\x56\x69\x74\x65\x6d\x49\x64\x53\x33\x2e\x31\x10\x2a\x08\x0d\x1b\x22\x26\x00\x00\x00"
    "\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x28",
    77);

// Gives an empty text if the value can't be written as a property list.
std::string plistText(const Value& value) {
    auto data = platform::plistWrite(value);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

} // namespace

// The file lies beside the documents directory, in their common parent, and not inside it.
TEST(DVAApplicationMetadata, PathIsNextToTheDocumentsDirectory) {
    auto path = DVAApplication::iTunesMetadataPath();
    ASSERT_TRUE(path);
    const std::filesystem::path documents = platform::AppContainer::documentsDirectory();
    EXPECT_EQ(*path, (documents.parent_path() / "iTunesMetadata.plist").string());
}

// The first read is kept: after the file has been rewritten with itemId 7, the answer is still 42.
// A test that needs other contents must therefore write them before the first read of its process.
TEST(DVAApplicationMetadata, ADictionaryIsReadOncePerProcess) {
    writeMetadataFile(plistText(Dictionary{{"itemId", 42}, {"bundleVersion", "3.1"}}));
    auto application = DVAApplication::sharedInstance();
    EXPECT_EQ(application->iTunesMetadata(), (Dictionary{{"itemId", 42}, {"bundleVersion", "3.1"}}));
    writeMetadataFile(plistText(Dictionary{{"itemId", 7}}));
    EXPECT_EQ(application->iTunesMetadata().get("itemId"), Value(42));
}

// The phone writes the file as a binary property list.
TEST(DVAApplicationMetadata, ABinaryFileIsReadToo) {
    // The list contains zero bytes. It keeps them because the string was built with an explicit
    // length and is written as a string, not as a C string.
    writeMetadataFile(kBinaryMetadata);
    EXPECT_EQ(DVAApplication::sharedInstance()->iTunesMetadata(), (Dictionary{{"itemId", 42}, {"bundleVersion", "3.1"}}));
}

// Four files that give no dictionary: none at all, a valid list with an array at its top, XML that
// breaks off, and a binary list cut short by its last byte. Each must give an empty dictionary and
// not a crash or a partial result.
TEST(DVAApplicationMetadata, UnusableFilesGiveAnEmptyDictionary) {
    const std::vector<std::optional<std::string>> files = {
        std::nullopt, plistText(platform::Array{"not", "a", "dictionary"}), "<plist><dict><key>broken",
        kBinaryMetadata.substr(0, kBinaryMetadata.size() - 1),
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        // The metadata is read once per process, so each file needs a newly started child; within
        // one process the first result would answer for all four.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The child removes the file first, so the row without a file does not find what an
        // earlier row's child wrote. Removing a file that does not exist is no error.
        EXPECT_EXIT(
            {
                std::filesystem::remove(*DVAApplication::iTunesMetadataPath());
                if (files[i]) writeMetadataFile(*files[i]);
                std::_Exit(DVAApplication::sharedInstance()->iTunesMetadata().empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
