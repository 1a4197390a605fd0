#include "sdk/startup/DVAStartup.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "sdk/ad/DVAContentHashing.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/formats/DVAInAppPurchaseTransactionReporter.h"
#include "sdk/formats/DVAInterstitialCache.h"
#include "sdk/formats/DVARewardBasedVideoAd.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/foundation/DVAStartupTrigger.h"
#include "sdk/mediation/DVAMAdNetworkAdapter.h"
#include "sdk/net/DVAPinger.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAURLProtocol.h"
#include "sdk/request/DVAForegroundPing.h"
#include "sdk/startup/DVACategories.h"
#include "sdk/telemetry/DVACrashReporter.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace {

// Start-up state: changed on the main thread only; read from any thread,
// so that the trigger pulled again once it has run needs no main-thread turn.
enum class EarlyActivities { NotRun, Running, Done };
std::atomic<EarlyActivities> earlyActivitiesState{EarlyActivities::NotRun};
std::function<void(std::string_view)>& earlyActivityObserver() {
    static std::function<void(std::string_view)> observer;
    return observer;
}

// Runs one start-up activity, telling a test observer its name first.
void earlyActivity(std::string_view name, const std::function<void()>& activity) {
    if (auto& observer = earlyActivityObserver()) observer(name);
    activity();
}

// The lower floors' doors to the higher ones, each set to the code it stands for.
void setDoors() {
    DVASetStartupTrigger(&DVAStartup::runEarlyActivities);
    DVAApplication::setForegroundPingSender(&DVAForegroundPing::send);
    DVAApplication::setServerSideConfigurationFetcher([](std::function<std::optional<std::string>()> makeFetchCall) {
        DVASDKCoreController::sharedInstance()->executeJavaScriptFromBlockWhenReadyWithCompletionBlock(
            [makeFetchCall = std::move(makeFetchCall)](const std::string&) { return makeFetchCall(); }, nullptr);
    });
    DVAApplication::setAdapterClassFilter(&DVAMAdNetworkAdapterClasses::availableAdapterNamesInSet);
}

// The static initialiser: the SDK's one entry at load, before main.
const bool startedAtLoad = (DVASDKStartAtLoad(), true);

} // namespace

void DVALinkCategories() { DVACategories::linkedClass(); }

// ---- What runs at load ----
// This is all that runs before main: the SDK's classes are registered by
// name, so that whatever looks a class up by name finds it, the lower floors'
// doors are set, and DVAStartup starts observing the end of launching. The
// program links the whole SDK (app/CMakeLists.txt), and every program that
// links the SDK's library keeps this object file (sdk/CMakeLists.txt),
// although nothing refers to it.
extern "C" void DVASDKStartAtLoad() {
    DVACategories::registerClasses();
    setDoors();
    DVAStartup::load();
}

// ---- Start-up ----

void DVAStartup::load() {
    static std::once_flag once;
    std::call_once(once, [] {
        DVALinkCategories();
        // Kept for the life of the process.
        static platform::ObjectPtr observer = platform::NotificationCenter::defaultCenter()->addObserverForName(
            platform::kApplicationDidFinishLaunchingNotification, nullptr, platform::OperationQueue::main(),
            [](const platform::Notification&) {
                DVAApplication::sharedInstance()->appDidFinishLaunching();
                DVAStartEarlyActivities();
            });
    });
}

void DVAStartup::setEarlyActivityObserverForTesting(std::function<void(std::string_view)> observer) {
    earlyActivityObserver() = std::move(observer);
}

void DVAStartup::runEarlyActivities() {
    // Once they have begun, pulling the trigger again does nothing, on any thread.
    if (earlyActivitiesState.load() != EarlyActivities::NotRun) return;
    if (!platform::RunLoop::isMainThread()) {
        DVARunOnMainThread([] { runEarlyActivities(); });
        return;
    }
    // Once per process; an activity that comes back here finds it running.
    earlyActivitiesState = EarlyActivities::Running;
    auto application = DVAApplication::sharedInstance();
    auto defaults = platform::UserDefaults::standard();

    // The activities, in order; each service's start-up call.
    earlyActivity("ad URL stash", [] { DVAAdURLStash::sharedInstance(); });
    earlyActivity("URL protocol", [] { DVARegisterURLProtocol(); });
    earlyActivity("device static parameters", [] { DVADevice::sharedInstance()->cacheStaticParameters(); });
    earlyActivity("pinger", [] { DVAPinger::sharedInstance()->start(); });
    earlyActivity("in-app purchase reporter", [] {
        auto reporter = DVAInAppPurchaseTransactionReporter::sharedInstance();
        if (reporter->shouldBeEnabled()) reporter->enableReporting();
    });
    earlyActivity("crash reporter", [] { DVACrashReporter::sharedInstance(); });
    if (defaults->boolForKey(kDVAContentURLEnabledKey))
        earlyActivity("content hashing", [] { DVAContentHashing::sharedInstance()->startContentHashing(); });
    if (platform::Value(defaults->stringForKey(kDVAInterstitialAdPoolEnabledKey).value_or("")).boolValue())
        earlyActivity("interstitial cache", [] {
            platform::DispatchQueue::global()->async([] { DVAInterstitialCache::sharedInstance(); });
        });
    earlyActivity("reward-based video ad", [] { DVARewardBasedVideoAd::sharedInstance(); });
    earlyActivity("server-side configuration", [&application] {
        if (!application->configuration()->objectForKeyedSubscript("app_id").isNull())
            application->refreshServerSideConfiguration();
    });
    earlyActivity("will enter foreground", [&application] { application->willEnterForeground(); });

    earlyActivitiesState = EarlyActivities::Done;
}
