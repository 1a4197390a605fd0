/*
 * Drives the shared DVADevice object through a simulated platform: a test sets platform state such
 * as the system version, orientation, audio route or carrier, makes the device read it, then
 * compares the device's answers. Platform state usually has to be set before cachedDevice() is
 * called, because many values are read at caching time and kept. Tests that start from
 * DVADevice::sharedInstance() look at the device before caching, or at answers that need none.
 * Work that finishes later is awaited by running the main queue with runMainUntil or spinMain. The
 * last test checks the application volume of DVAMobileAds and its change notification instead.
 */
#include "DeviceTestSupport.h"

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/services/AdvertisingIdentifierManager.h"
#include "platform/services/AudioSession.h"
#include "platform/services/LanguagePreferences.h"
#include "platform/services/MessageComposeViewController.h"
#include "platform/services/PaymentQueue.h"
#include "platform/services/SystemIdentification.h"
#include "platform/services/TelephonyNetworkInfo.h"
#include "platform/services/VolumeView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVAHashes.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/startup/DVAMobileAds.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

using namespace platform;
using devicetest::cachedDevice;
using platform::testing::runMainUntil;

// ---- Operating system version ----

TEST(DeviceVersion, ParsedFromTheProcessInfoOrTheVersionText) {
    struct Case {
        // Handed to the simulated platform as its system version, and used to name the row when a
        // check fails.
        const char* text;
        const char* systemVersion;  // as the device reports it
        // Expected numbers; a component absent from the text counts as zero, so "6" gives {6, 0,
        // 0}.
        DVAOperatingSystemVersion version;
    };
    // From OS 8 the process information answers with numbers; earlier the text is split.
    const Case cases[] = {{"9.3", "9.3.0", {9, 3, 0}},
                          {"10.0.2", "10.0.2", {10, 0, 2}},
                          {"7.1", "7.1", {7, 1, 0}},
                          {"6", "6", {6, 0, 0}}};
    auto device = DVADevice::sharedInstance();
    // The rows share one device, so a row also proves that the numbers before it are replaced:
    // "7.1" comes after "10.0.2" and must give patch 0, not the 2 left from the row above.
    for (const Case& c : cases) {
        Device::currentDevice()->setSystemVersion(c.text);
        // The parsed version is stored, so it has to be refreshed after the platform's text
        // changes and before the getters are read.
        device->updateOperatingSystemVersionProperties();
        EXPECT_EQ(device->systemVersion(), c.systemVersion) << c.text;
        auto v = device->operatingSystemVersion();
        EXPECT_EQ(v.majorVersion, c.version.majorVersion) << c.text;
        EXPECT_EQ(v.minorVersion, c.version.minorVersion) << c.text;
        EXPECT_EQ(v.patchVersion, c.version.patchVersion) << c.text;
    }
}

TEST(DeviceVersion, AtLeastComparesLexicographically) {
    Device::currentDevice()->setSystemVersion("8.2.1");
    auto device = DVADevice::sharedInstance();
    device->updateOperatingSystemVersionProperties();
    struct Case {
        int major, minor, patch;
        bool expected;
    };
    // The first component that differs decides, and equality counts as at least. With 8.2.1
    // running, 8.1.9 is true because minor 2 beats 1 before the patch is looked at, 7.9.9 is true
    // on the major alone, and 8.2.2 fails only at the patch.
    const Case cases[] = {{8, 2, 1, true},  {8, 2, 2, false}, {8, 1, 9, true}, {8, 3, 0, false},
                          {7, 9, 9, true},  {9, 0, 0, false}, {6, 0, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(device->isOSAtLeastMajorMinorPatch(c.major, c.minor, c.patch), c.expected)
            << c.major << "." << c.minor << "." << c.patch;
    EXPECT_TRUE(device->OSIsSupported());
}

// ---- Directories ----

TEST(DeviceDirectories, TemporaryDirectoryIsDeletedAtStartUp) {
    // The left-over folder holds a nested folder with a file in it, so the clean-up has to delete
    // a whole tree and not just an empty directory.
    const std::string temporary = AppContainer::temporaryDirectory() + "/ZiZadTemp";
    auto files = FileManager::defaultManager();
    ASSERT_TRUE(files->createDirectoryAtPath(temporary + "/nested", true));
    ASSERT_TRUE(files->writeData(std::string_view("left over"), temporary + "/nested/file", false));

    // The device is obtained only after the left-overs exist, as nothing else in the test asks for
    // the deletion. Asking for the path with false returns it without requesting the folder, and
    // the deletion itself finishes later, hence the wait on the main queue.
    auto device = DVADevice::sharedInstance();
    EXPECT_EQ(device->temporaryPathWithCreation(false), temporary);
    EXPECT_TRUE(runMainUntil([&] { return !files->fileExistsAtPath(temporary); }));

    // Creation is tried only once the deletion has been seen; a folder made earlier could be swept
    // away by the clean-up still pending.
    Error error;
    auto url = device->temporaryDirectoryURLWithCreationError(true, &error);
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->isFileURL());
    // Existence alone would also hold for a plain file at this path, so the directory flag is
    // checked together with it.
    bool isDirectory = false;
    EXPECT_TRUE(files->fileExistsAtPath(temporary, &isDirectory) && isDirectory);
}

TEST(DeviceDirectories, CacheDirectoryIsCreatedInTheCaches) {
    auto device = DVADevice::sharedInstance();
    Error error;
    // The caches folder needs no creation flag: asking for its URL is enough to have the folder
    // made.
    auto url = device->cacheDirectoryURLWithError(&error);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), AppContainer::cachesDirectory() + "/ZiZad");
    bool isDirectory = false;
    EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(*url->path(), &isDirectory) && isDirectory);
}

TEST(DeviceDirectories, CreationFailureReportsTheFileError) {
    // A file where the caches folder itself should be stops the creation.
    const std::string caches = AppContainer::cachesDirectory();
    // The real caches folder must go first so that a plain file can take its name. The device's
    // folder would lie beneath that file, and no directory can be created under a file.
    std::filesystem::remove_all(caches);
    ASSERT_TRUE(FileManager::defaultManager()->writeData(std::string_view("x"), caches, false));
    Error error;
    // Failure shows as an empty URL, with the reason in the error passed in.
    EXPECT_FALSE(DVADevice::sharedInstance()->cacheDirectoryURLWithError(&error));
    EXPECT_EQ(error.domain, kCocoaErrorDomain);
    // Callers may pass no error object; the empty URL is then the only sign of failure.
    EXPECT_FALSE(DVADevice::sharedInstance()->cacheDirectoryURLWithError(nullptr));
}

// A file in the place of one of the SDK's own folders would keep every cache
// or download from being made, launch after launch: it is removed, with a
// line in the log, and the folder is made.
TEST(DeviceDirectories, AFileInThePlaceOfTheSDKsFolderIsRemovedAndTheFolderMade) {
    // Obtaining the device comes before draining the queue, so that its clean-up is among the
    // blocks run here. Left pending, it could delete the stray file itself, and the temporary case
    // would no longer show that the folder request removes it.
    auto device = DVADevice::sharedInstance();
    // The start-up clean-up of the temporary folder, queued first, has run.
    ASSERT_TRUE(platform::testing::runQueuedMainBlocks());
    // One folder of the SDK: the path where the stray file is put and the folder is then expected,
    // and the call that makes it. Holding the call as a function lets the two differently shaped
    // device methods share one loop.
    struct Case {
        const char* name;
        std::string path;
        std::function<URLPtr(Error*)> make;
    };
    // The lambdas capture the device by reference, so the table must not outlive the local
    // variable above.
    const Case cases[] = {
        {"caches", AppContainer::cachesDirectory() + "/ZiZad",
         [&](Error* error) { return device->cacheDirectoryURLWithError(error); }},
        {"temporary", AppContainer::temporaryDirectory() + "/ZiZadTemp",
         [&](Error* error) { return device->temporaryDirectoryURLWithCreationError(true, error); }},
    };
    auto files = FileManager::defaultManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(files->writeData(std::string_view("stray"), c.path, false));
        ::testing::internal::CaptureStderr();
        Error error;
        URLPtr url = c.make(&error);
        // Logging must have finished before the capture is closed, or the line could arrive too
        // late to be part of the captured text.
        DVALogger::sharedInstance()->waitForLogging();
        const std::string logged = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(url) << error.localizedDescription();
        EXPECT_EQ(url->path(), c.path);
        bool isDirectory = false;
        EXPECT_TRUE(files->fileExistsAtPath(c.path, &isDirectory) && isDirectory);
        // Searching for a part of the text leaves the log free to put anything before or after the
        // message.
        EXPECT_NE(logged.find(c.path + " is no folder"), std::string::npos) << logged;
    }
}

TEST(DeviceDirectories, DiskUsageOfTheDocumentsFileSystem) {
    Error error;
    auto usage = DVADevice::sharedInstance()->diskUsageStatisticsWithError(&error);
    ASSERT_TRUE(usage);
    // The keys are compared as a vector, so their order counts as well as their names.
    EXPECT_EQ(usage->keys(), (std::vector<std::string>{"disk_free_bytes", "disk_total_bytes"}));
    // The expected total is worked out independently from the file system holding the documents
    // folder. f_blocks counts units of f_frsize bytes, so 1000 blocks of 4096 bytes would be
    // 4,096,000 bytes; widening each factor before multiplying keeps a large disk from overflowing
    // a narrower type.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(AppContainer::documentsDirectory().c_str(), &fs), 0);
    EXPECT_EQ(usage->get("disk_total_bytes").integerValue(),
              static_cast<std::int64_t>(fs.f_blocks) * static_cast<std::int64_t>(fs.f_frsize));
    // Free space can change between two readings, so it is only required to be positive and not
    // matched to an exact number.
    EXPECT_GT(usage->get("disk_free_bytes").integerValue(), 0);
}

// ---- Static values ----

TEST(DeviceStatic, CachedOnlyOnceAndOnlyOnTheMainThread) {
    devicetest::installMainBundle(devicetest::standardInfo());
    Device::currentDevice()->setModel("iPhone");
    auto device = DVADevice::sharedInstance();
    // Caching from another thread must do nothing. The thread is joined before the checks, so the
    // empty model and zero density below are not just the result of reading too early.
    std::thread([&] { device->cacheStaticParameters(); }).join();
    EXPECT_FALSE(device->deviceModel());
    EXPECT_EQ(device->mainScreenDensity(), 0.0f);

    // The same call on the main thread does fill the values.
    device->cacheStaticParameters();
    EXPECT_EQ(device->deviceModel(), "iPhone");
    EXPECT_EQ(device->standardizedPortraitScreenBounds(), Rect(0, 0, 320, 568));
    EXPECT_EQ(device->standardizedLandscapeScreenBounds(), Rect(0, 0, 568, 320));

    // The platform now reports other values, and a second caching must ignore them: the model
    // stays "iPhone" and the density 2, not "iPad" and 3.
    Device::currentDevice()->setModel("iPad");
    Screen::mainScreen()->setScale(3);
    device->cacheStaticParameters();
    EXPECT_EQ(device->deviceModel(), "iPhone");
    EXPECT_EQ(device->mainScreenDensity(), 2.0f);
}

TEST(DeviceStatic, LandscapeStartStillCachesPortraitBoundsFromOS8) {
    // The orientation is set before caching because the bounds are taken at that moment.
    Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    auto device = cachedDevice("8.0");
    // From OS 8 the screen's own bounds turn with the interface, here 568 by 320. The device
    // therefore has to swap the sides to store portrait bounds of 320 by 568, and gives the turned
    // rectangle back only for the oriented bounds.
    EXPECT_EQ(Screen::mainScreen()->bounds(), Rect(0, 0, 568, 320));
    EXPECT_EQ(device->standardizedPortraitScreenBounds(), Rect(0, 0, 320, 568));
    EXPECT_TRUE(device->orientationLandscape());
    EXPECT_EQ(device->standardizedOrientedScreenBounds(), Rect(0, 0, 568, 320));
}

TEST(DeviceStatic, LandscapeStartBeforeOS8KeepsTheScreensBounds) {
    Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
    auto device = cachedDevice("7.1");
    // Before OS 8 the screen reports 320 by 568 even in landscape, so the bounds are taken as they
    // are; swapping here as from OS 8 would wrongly give 568 by 320.
    EXPECT_EQ(device->standardizedPortraitScreenBounds(), Screen::mainScreen()->bounds());
    EXPECT_EQ(device->standardizedPortraitScreenBounds(), Rect(0, 0, 320, 568));
}

TEST(DeviceStatic, BaseSDKVersionReadBeforeCachingIsNotKept) {
    devicetest::installMainBundle(devicetest::standardInfo());
    auto device = DVADevice::sharedInstance();
    // Reading early gives no value, and that empty answer must not stick: after caching, the
    // getter and the request parameter have to deliver "9.3".
    EXPECT_FALSE(device->baseSDKVersion());
    EXPECT_FALSE(device->parameters().contains("ios_base_sdk"));
    device->cacheStaticParameters();
    EXPECT_EQ(device->baseSDKVersion(), "9.3");
    EXPECT_EQ(device->parameters().get("ios_base_sdk"), Value("9.3"));
}

// A request built on another thread while the start-up caches the static
// values (the SDK core's constants on its lock queue) sees all of them or
// none, and what it read first is not kept.
TEST(DeviceStatic, ReadersOnOtherThreadsSeeAllStaticValuesOrNone) {
    devicetest::installMainBundle(devicetest::standardInfo());
    Device::currentDevice()->setModel("iPhone");
    auto device = DVADevice::sharedInstance();
    // Holds the main thread back until the reader has finished one pass, so that at least one read
    // is sure to come before the caching.
    std::promise<void> firstRead;
    // Atomic because the two threads use it at the same time. The two variables below can be
    // plain: the reader alone writes them, and the main thread looks at them only after join().
    std::atomic<bool> cached{false};
    int partialReads = 0;
    std::optional<std::string> lastBaseSDKVersion;
    // Reads until it has read once after the caching returned; its first read comes before the caching.
    std::thread reader([&] {
        bool afterCaching = false;
        bool signalled = false;
        do {
            // The flag is sampled before the reads. When it is true, the whole pass ran after the
            // caching, so the last version stored must be the cached one; sampled after the reads,
            // the loop could end on a pass that began too early.
            afterCaching = cached;
            // A single copy is examined, so the five checks below describe one answer of the
            // device and not five separate moments.
            const Dictionary p = device->parameters();
            const bool present[] = {p.contains("ios_info_plist"), p.contains("ios_base_sdk"), p.contains("platform"),
                                    p.get("u_sd") == Value("2"), p.get("u_w") == Value("320")};
            // Counts the entries equal to the first one. All true or all false gives 5, the
            // array's size; true, true, false, true, true gives 4 and is noted as a partial read.
            if (std::count(std::begin(present), std::end(present), present[0]) != std::ssize(present)) ++partialReads;
            lastBaseSDKVersion = device->baseSDKVersion();
            // A promise can be fulfilled only once and a second set_value() would throw, hence the
            // guard for later passes.
            if (!signalled) firstRead.set_value();
            signalled = true;
        } while (!afterCaching);
    });
    firstRead.get_future().wait();
    device->cacheStaticParameters();
    cached = true;
    reader.join();
    EXPECT_EQ(partialReads, 0);
    EXPECT_EQ(lastBaseSDKVersion, "9.3");
    EXPECT_EQ(device->baseSDKVersion(), "9.3");
    EXPECT_EQ(device->deviceModel(), "iPhone");
}

TEST(DeviceStatic, BaseSDKVersionDropsThePlatformName) {
    devicetest::installMainBundle(devicetest::standardInfo());
    EXPECT_EQ(cachedDevice("9.3")->baseSDKVersion(), "9.3");
}

TEST(DeviceStatic, TextAndCallCapabilities) {
    // From OS 9 the message composer decides on texting, so this setting alone turns canText()
    // off. The next test runs on 8.4, where openable URL schemes decide: with only "sms" openable,
    // texting is possible and calling is not.
    MessageComposeViewController::setCanSendText(false);
    auto device = cachedDevice("9.0");
    EXPECT_TRUE(device->canMakePhoneCalls());
    EXPECT_FALSE(device->canText());
}

TEST(DeviceStatic, TextAndCallCapabilitiesBeforeOS9AskTheApplication) {
    Application::sharedApplication()->setOpenableSchemes({"sms"});
    auto device = cachedDevice("8.4");
    EXPECT_FALSE(device->canMakePhoneCalls());
    EXPECT_TRUE(device->canText());
}

// ---- Capabilities ----

TEST(DeviceCapabilities, UndeclaredSchemesAreNotOpenableFromOS9) {
    devicetest::installMainBundle(devicetest::standardInfo());
    auto application = Application::sharedApplication();
    application->setOpenableSchemes({"kindle", "maps"});
    auto device = cachedDevice("9.3");
    // Caching may ask the platform about URLs too. Clearing the records afterwards leaves only the
    // queries made by canOpenURLs() for the loop at the end.
    application->clearURLRecords();
    // Four different outcomes: an openable scheme that is declared, an openable one that is not
    // declared, text that is no valid URL, and a scheme the application cannot open. Each URL
    // still gets an entry in the answers, keyed by the text passed in.
    auto answers = device->canOpenURLs({"kindle://home", "maps://x", "not a url%%", "itms-books://"});
    EXPECT_TRUE(answers.get("kindle://home").boolValue());
    EXPECT_FALSE(answers.get("maps://x").boolValue());
    EXPECT_FALSE(answers.get("not a url%%").boolValue());
    EXPECT_FALSE(answers.get("itms-books://").boolValue());
    // The undeclared scheme is refused without asking the platform.
    for (const auto& queried : application->queriedURLs()) EXPECT_EQ(queried.find("maps"), std::string::npos);
}

TEST(DeviceCapabilities, BookstoreMaskFollowsTheOSAndInstalledApps) {
    devicetest::installMainBundle(devicetest::standardInfo());
    Application::sharedApplication()->setOpenableSchemes({"kindle"});
    auto device = cachedDevice("9.3");
    // Two independent bits: the store counts as available on this OS although its scheme is not
    // openable, and the openable "kindle" scheme adds the reader bit.
    EXPECT_EQ(device->bookstores(), DVABookstoreAvailable | DVABookstoreEReaderInstalled);
    Application::sharedApplication()->setOpenableSchemes({});
    // The mask is stored, so a change in the installed apps shows only after this refresh.
    device->updateBookstores();
    EXPECT_EQ(device->bookstores(), unsigned(DVABookstoreAvailable));
}

TEST(DeviceCapabilities, BookstoreBeforeOS8NeedsTheStoreScheme) {
    Application::sharedApplication()->setOpenableSchemes({});
    auto device = cachedDevice("7.1");
    EXPECT_EQ(device->bookstores(), 0u);
    // On OS 7 the version alone does not set the bit: the mask is 0 until the "itms-books" scheme
    // becomes openable and the mask is refreshed.
    Application::sharedApplication()->setOpenableSchemes({"itms-books"});
    device->updateBookstores();
    EXPECT_EQ(device->bookstores(), unsigned(DVABookstoreAvailable));
}

// ---- Identity ----

TEST(DeviceIdentity, IdentifierAndTrackingFlag) {
    auto manager = AdvertisingIdentifierManager::sharedManager();
    manager->setAdvertisingIdentifier("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto device = DVADevice::sharedInstance();
    EXPECT_EQ(device->rawDeviceIdentifier(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(device->limitAdTracking());
    EXPECT_EQ(device->limitAdTrackingString(), "0");
    // The hash is taken over the identifier exactly as the platform gives it, with its capitals
    // and hyphens.
    EXPECT_EQ(device->deviceIdentifier(), dva_MD5String("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    // The device's flag is the inverse of the platform's: tracking disabled means limited, "1". It
    // is read afresh without any caching call, and the hashed identifier turns into an empty
    // string at once.
    manager->setAdvertisingTrackingEnabled(false);
    EXPECT_TRUE(device->limitAdTracking());
    EXPECT_EQ(device->limitAdTrackingString(), "1");
    EXPECT_EQ(device->deviceIdentifier(), "");
}

TEST(DeviceIdentity, MissingIdentifierServiceLimitsTracking) {
    // Without the identifier class nobody can be asked for permission, so the device has to fall
    // on the restrictive side: no raw identifier, tracking limited, empty hashed identifier.
    ASSERT_TRUE(ClassRegistry::shared().removeClass(kAdvertisingIdentifierManagerClassName));
    auto device = DVADevice::sharedInstance();
    EXPECT_FALSE(device->rawDeviceIdentifier());
    EXPECT_TRUE(device->limitAdTracking());
    EXPECT_EQ(device->deviceIdentifier(), "");
}

TEST(DeviceIdentity, SubmodelIsTheRealMachine) {
    // The expected machine name is read straight from the system, independently of the device
    // object.
    struct utsname name {};
    ASSERT_EQ(::uname(&name), 0);
    auto device = DVADevice::sharedInstance();
    EXPECT_EQ(device->deviceSubmodel(), std::string(name.machine));
    // Fixed at the first read.
    SystemIdentification::setMachine("iPhone8,1");
    EXPECT_EQ(device->deviceSubmodel(), std::string(name.machine));
    EXPECT_FALSE(device->jailbroken());
}

TEST(DeviceIdentity, LocaleIsTheFirstPreferredLanguageInLowerCase) {
    LanguagePreferences::setPreferredLanguages(std::vector<std::string>{"en-GB", "fr"});
    EXPECT_EQ(DVADevice::sharedInstance()->locale(), "en-gb");
}

TEST(DeviceIdentity, NoLanguagesGiveNoLocale) {
    LanguagePreferences::setPreferredLanguages(std::vector<std::string>{});
    // An empty language list yields no value at all, not an empty string.
    EXPECT_FALSE(DVADevice::sharedInstance()->locale());
}

// ---- Dynamic values ----

TEST(DeviceDynamic, UserAgentIsSetOnlyByNonEmptyValues) {
    auto device = DVADevice::sharedInstance();
    EXPECT_FALSE(device->userAgentString());
    device->setUserAgentString("Mozilla/5.0 (Test)");
    // Neither an empty string nor a missing value may erase the user agent already set.
    device->setUserAgentString("");
    device->setUserAgentString(std::nullopt);
    EXPECT_EQ(device->userAgentString(), "Mozilla/5.0 (Test)");
}

TEST(DeviceDynamic, RadioTechnologyFollowsNotificationsAndKeepsTheLastKnown) {
    TelephonyNetworkInfo::setRadioAccessTechnology(kRadioAccessTechnologyLTE);
    auto device = cachedDevice("9.3");
    // The value reaches the device through the main queue, so each change is awaited rather than
    // checked at once.
    ASSERT_TRUE(runMainUntil([&] { return device->radioAccessTechnology() == kRadioAccessTechnologyLTE; }));
    TelephonyNetworkInfo::setRadioAccessTechnology(kRadioAccessTechnologyEdge);
    ASSERT_TRUE(runMainUntil([&] { return device->radioAccessTechnology() == kRadioAccessTechnologyEdge; }));
    // Losing the radio clears the current technology, while the last known one stays at Edge, the
    // value before the loss.
    TelephonyNetworkInfo::setRadioAccessTechnology(std::nullopt);
    ASSERT_TRUE(runMainUntil([&] { return !device->radioAccessTechnology(); }));
    EXPECT_EQ(device->lastKnownRadioAccessTechnology(), kRadioAccessTechnologyEdge);

    device->disableRadioAccessTechnologyChecking();
    TelephonyNetworkInfo::setRadioAccessTechnology(kRadioAccessTechnologyLTE);
    // Gives a notification the chance to arrive. Without this turn of the main queue the check
    // below would pass even if the observer were still active.
    platform::testing::spinMain();
    EXPECT_FALSE(device->radioAccessTechnology());
}

TEST(DeviceDynamic, CarrierCodesArriveOneStepLater) {
    TelephonyNetworkInfo::setSubscriberCellularProvider(std::make_shared<Carrier>("310", "410"));
    auto device = cachedDevice("9.3");
    // The telephony object arrives from a background queue; each refresh after that reads its carrier.
    ASSERT_TRUE(runMainUntil([&] {
        device->updateMobileCarrierInformation();
        return device->mobileCountryCode() == "310";
    }));
    EXPECT_EQ(device->mobileNetworkCode(), "410");
    TelephonyNetworkInfo::setSubscriberCellularProvider(nullptr);
    device->updateMobileCarrierInformation();
    // Answers lag one step behind: this read may still belong to the old carrier, so its result is
    // dropped and only the following reads are checked.
    device->mobileCountryCode();  // the refresher's own step
    EXPECT_FALSE(device->mobileCountryCode());
    EXPECT_FALSE(device->mobileNetworkCode());
}

TEST(DeviceDynamic, MissingTelephonyLeavesRadioAndCarrierNil) {
    // The class is removed before the device is cached, while radio and carrier values are still
    // supplied below. Empty answers can then come only from the missing class and not from missing
    // data.
    ASSERT_TRUE(ClassRegistry::shared().removeClass(kTelephonyNetworkInfoClassName));
    TelephonyNetworkInfo::setRadioAccessTechnology(kRadioAccessTechnologyLTE);
    TelephonyNetworkInfo::setSubscriberCellularProvider(std::make_shared<Carrier>("310", "410"));
    auto device = cachedDevice("9.3");
    platform::testing::spinMain(0.05);
    device->updateMobileCarrierInformation();
    EXPECT_FALSE(device->radioAccessTechnology());
    EXPECT_FALSE(device->mobileCountryCode());
    auto parameters = device->parameters();
    // Unknown values leave their keys out of the request parameters altogether, instead of sending
    // empty ones.
    EXPECT_FALSE(parameters.contains("ios_radio"));
    EXPECT_FALSE(parameters.contains("cellular_country_code"));
}

TEST(DeviceDynamic, AudioRouteCodes) {
    // The names keep the order of the outputs. Known port types become short codes, an unknown
    // type such as "CarAudio" passes through unchanged, and an output without a type becomes
    // "zma_invalid" instead of being skipped.
    AudioSession::sharedInstance()->setCurrentRouteOutputs(std::vector<AudioSessionPortDescription>{
        {kAudioSessionPortHeadphones, "Headphones"},
        {kAudioSessionPortAirPlay, "Living room"},
        {"CarAudio", "Car"},
        {std::nullopt, "Damaged"},
        {kAudioSessionPortBuiltInSpeaker, "Speaker"}});
    auto device = cachedDevice("9.3");
    EXPECT_EQ(device->audioRoutePortNames(),
              (std::vector<std::string>{"zma_h", "zma_ap", "CarAudio", "zma_invalid", "zma_bis"}));
    // Port types not in the route above, checked directly on the mapping function.
    const std::pair<const char*, const char*> table[] = {
        {kAudioSessionPortLineOut, "zma_lo"},   {kAudioSessionPortBluetoothA2DP, "zma_ba2dp"},
        {kAudioSessionPortBuiltInReceiver, "zma_bir"}, {kAudioSessionPortHDMI, "zma_hdmi"}};
    for (auto& [type, code] : table) EXPECT_EQ(DVAAudioPortCode(std::string(type)), code);
}

TEST(DeviceDynamic, NoAudioRouteGivesNoPorts) {
    AudioSession::sharedInstance()->setCurrentRouteOutputs(std::nullopt);
    auto device = cachedDevice("9.3");
    // A missing route and a route without outputs look the same to callers: an empty list.
    EXPECT_EQ(device->audioRoutePortNames(), std::vector<std::string>{});
}

TEST(DeviceDynamic, AudioStateAndSilenceHint) {
    auto session = AudioSession::sharedInstance();
    session->setOutputVolume(0.5f);
    session->setOtherAudioPlaying(true);
    session->setSecondaryAudioShouldBeSilencedHint(true);
    // Before caching, the device does not yet reflect the session: volume 1.0 and no silence hint,
    // although 0.5 and a hint are already set. The same checks after caching show the session's
    // values.
    auto device = DVADevice::sharedInstance();
    EXPECT_EQ(device->audioVolume(), 1.0f);
    EXPECT_FALSE(device->shouldSilenceAudioValue());
    device = cachedDevice("9.3");
    EXPECT_EQ(device->audioVolume(), 0.5f);
    EXPECT_TRUE(device->isOtherAudioPlaying());
    EXPECT_EQ(device->shouldSilenceAudioValue(), true);
}

TEST(DeviceDynamic, NoSilenceHintBeforeOS8) {
    AudioSession::sharedInstance()->setSecondaryAudioShouldBeSilencedHint(true);
    EXPECT_FALSE(cachedDevice("7.1")->shouldSilenceAudioValue());
}

TEST(DeviceDynamic, VolumeViewSliderGivesTheVolume) {
    AudioSession::sharedInstance()->setOutputVolume(0.25f);
    // The switch lives in the user defaults and has to be on before caching for the volume view to
    // be created.
    UserDefaults::standard()->setBoolForKey(true, kDVAVolumeViewKey);
    auto device = cachedDevice("9.3");
    ASSERT_TRUE(device->volumeSliderView());
    EXPECT_EQ(device->volumeView()->frame(), Rect(0, 600, 300, 50));
    EXPECT_TRUE(device->volumeView()->superview());
    EXPECT_EQ(device->audioVolume(), 0.25f);
    // The volume is the slider's position within its range. With the value still 0.25 and the
    // range cut to 0 to 0.5, it becomes 0.25 / 0.5 = 0.5 once updateAudioVolume() reads the slider
    // again.
    device->volumeSliderView()->setMinimumValue(0.0f);
    device->volumeSliderView()->setMaximumValue(0.5f);
    device->updateAudioVolume();
    EXPECT_EQ(device->audioVolume(), 0.5f);

    // Switched off: the session's volume, and the volume view is released.
    UserDefaults::standard()->setBoolForKey(false, kDVAVolumeViewKey);
    device->updateAudioVolume();
    EXPECT_FALSE(device->volumeView());
    EXPECT_FALSE(device->volumeSliderView());
    EXPECT_EQ(device->audioVolume(), 0.25f);
}

TEST(DeviceDynamic, VolumeViewWithoutSliderGivesFullVolume) {
    AudioSession::sharedInstance()->setOutputVolume(0.25f);
    VolumeView::setSliderAvailable(false);
    UserDefaults::standard()->setBoolForKey(true, kDVAVolumeViewKey);
    auto device = cachedDevice("9.3");
    EXPECT_TRUE(device->volumeView());
    EXPECT_FALSE(device->volumeSliderView());
    // With the view switched on but no slider to read, the device reports full volume and does not
    // fall back to the session's 0.25.
    EXPECT_EQ(device->audioVolume(), 1.0f);
}

TEST(DeviceDynamic, KeyWindowSizeInBothOrientations) {
    auto window = Window::create();
    // The window must be the key window before caching, since its size is read then.
    window->makeKeyAndVisible();
    auto device = cachedDevice("9.3");
    EXPECT_EQ(device->standardizedOrientedKeyWindowSize(), (Size{320, 568}));
    ASSERT_TRUE(Application::sharedApplication()->rotateToInterfaceOrientation(InterfaceOrientation::LandscapeLeft,
                                                                                 false));
    // The oriented size is stored, so a rotation shows only after this refresh. The portrait size
    // stays 320 by 568 whichever way the interface is turned.
    device->updateOrientedKeyWindowSize();
    EXPECT_EQ(device->standardizedOrientedKeyWindowSize(), (Size{568, 320}));
    EXPECT_EQ(device->standardizedPortraitKeyWindowSize(), (Size{320, 568}));
}

TEST(DeviceDynamic, OrientationLandscapeOffTheMainThreadReadsTheStoredValue) {
    auto device = cachedDevice("9.3");
    Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    // Starts as true so that the false expected below can come only from the device's answer.
    bool landscape = true;
    std::thread([&] { landscape = device->orientationLandscape(); }).join();
    EXPECT_FALSE(landscape);
    // The queued refresh runs on the main thread.
    EXPECT_TRUE(runMainUntil([&] {
        bool now = false;
        // Every poll asks from another thread again, so it is the stored value that is seen to
        // change, not a fresh reading made on the main thread.
        std::thread([&] { now = device->orientationLandscape(); }).join();
        return now;
    }));
}

TEST(DeviceGeometry, OrientedApplicationFrame) {
    auto device = cachedDevice("9.3");
    // The status bar takes 20 points from the top: 568 - 20 = 548. In landscape it takes them from
    // the shorter side, 320 - 20 = 300, and the frame follows the orientation here without a
    // refresh call.
    EXPECT_EQ(device->standardizedOrientedApplicationFrame(), Rect(0, 20, 320, 548));
    Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
    EXPECT_EQ(device->standardizedOrientedApplicationFrame(), Screen::mainScreen()->applicationFrame());
    EXPECT_EQ(device->standardizedOrientedApplicationFrame().size, (Size{568, 300}));
}

TEST(DeviceGeometry, OrientedApplicationFrameBeforeOS8IsRotated) {
    auto device = cachedDevice("7.1");
    // Before OS 8 the screen's frame stays in portrait, so the device swaps each pair itself:
    // origin (0, 20) becomes (20, 0) and size 320 by 548 becomes 548 by 320.
    Application::sharedApplication()->setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
    // The portrait frame (0, 20, 320, 548) turned into the landscape interface.
    EXPECT_EQ(device->standardizedOrientedApplicationFrame(), Rect(20, 0, 548, 320));
}

TEST(MobileAdsVolume, ClampedVolumeAndOneNotificationPerChange) {
    auto mobileAds = DVAMobileAds::sharedInstance();
    // From the start values, whatever earlier tests of the process set.
    mobileAds->setApplicationVolume(1.0f);
    // The start values are set before the observer is added, so any change they cause is not
    // counted.
    mobileAds->setApplicationMuted(false);
    int notifications = 0;
    auto token = NotificationCenter::defaultCenter()->addObserverForName(
        kDVAMobileAdsApplicationVolumeDidChangeNotification, nullptr, nullptr,
        [&](const Notification& notification) {
            EXPECT_EQ(notification.object.get(), mobileAds.get());
            ++notifications;
        });
    // Setting the value already held sends nothing. The three notifications expected at the end
    // come from 1.5, from -0.5 and from the first muting; muting a second time adds none.
    mobileAds->setApplicationVolume(1.0f);
    mobileAds->setApplicationVolume(1.5f);
    // The value is stored as given and limited to the range 0 to 1 only by the clamped getter: 1.5
    // reads as 1.0, and -0.5 as 0.0.
    EXPECT_EQ(mobileAds->applicationVolume(), 1.5f);
    EXPECT_EQ(mobileAds->clampedApplicationVolume(), 1.0f);
    mobileAds->setApplicationVolume(-0.5f);
    EXPECT_EQ(mobileAds->clampedApplicationVolume(), 0.0f);
    mobileAds->setApplicationMuted(true);
    mobileAds->setApplicationMuted(true);
    EXPECT_EQ(notifications, 3);
    // The callback refers to local variables of this test, so it must be removed before they go
    // out of scope; a later volume change would otherwise call into dead references.
    NotificationCenter::defaultCenter()->removeObserver(token.get());
}
