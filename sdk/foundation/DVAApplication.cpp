/*
 * Builds the process-wide application object and answers questions about the host app's identity,
 * statistics, windows and orientations. sharedInstance constructs the object first and registers
 * its lifecycle observers after, because those need a live shared pointer. Shared state is
 * protected in different ways: the replaceable fields by a mutex, the view counter by the lock
 * queue, the set of changed ad statistics by the notification queue. didUpdateStatisticDictionary
 * fills that set and pendingAdStatistics drains it for a request. Functions from higher layers
 * come in through static hooks that do not depend on the instance.
 */
#include "sdk/foundation/DVAApplication.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAHook.h"
#include "sdk/foundation/DVASDKVersion.h"
#include "sdk/foundation/DVASession.h"

#include <filesystem>
#include <limits>

namespace {

// The doors the higher floors' code sets at load (DVAStartup); each is read
// under its hook's lock and run outside it. Never destroyed: queues may call
// through them while the process exits.
struct Doors {
    DVAHook<void()> foregroundPingSender;
    DVAHook<void(std::function<std::optional<std::string>()>)> serverSideConfigurationFetcher;
    DVAHook<std::set<std::string>(const std::set<std::string>&)> adapterClassFilter;
};
// Created on first use, so a setter may run during static initialization, before DVAApplication
// exists, whatever the order in which source files are initialized.
Doors& doors() {
    static auto* instance = new Doors();
    return *instance;
}

} // namespace

void DVAApplication::setForegroundPingSender(std::function<void()> sender) {
    doors().foregroundPingSender.set(std::move(sender));
}

std::function<void()> DVAApplication::foregroundPingSender() { return doors().foregroundPingSender.get(); }

void DVAApplication::setServerSideConfigurationFetcher(ServerSideConfigurationFetcher fetcher) {
    doors().serverSideConfigurationFetcher.set(std::move(fetcher));
}

DVAApplication::ServerSideConfigurationFetcher DVAApplication::serverSideConfigurationFetcher() {
    return doors().serverSideConfigurationFetcher.get();
}

void DVAApplication::setAdapterClassFilter(AdapterClassFilter filter) {
    doors().adapterClassFilter.set(std::move(filter));
}

DVAApplication::AdapterClassFilter DVAApplication::adapterClassFilter() { return doors().adapterClassFilter.get(); }

// ---- Launch ----

void DVAApplication::appDidFinishLaunching() { appFinishedLaunching_ = true; }

// ---- Creation ----

std::shared_ptr<DVAApplication> DVAApplication::sharedInstance() {
    // Never destroyed, so work still queued at process exit finds it.
    static auto* instance = [] {
        // The constructor is private, so std::make_shared could not call it. Observing has to wait
        // until the shared_ptr owns the object: shared_from_this throws inside the constructor.
        auto* made = new std::shared_ptr<DVAApplication>(new DVAApplication());
        (*made)->observeApplicationLifecycle();
        // Threads that call sharedInstance meanwhile wait until this initializer returns, so none
        // sees an object without its observers. Code run by the constructor or by
        // observeApplicationLifecycle must not call sharedInstance, as that would re-enter the
        // initializer.
        return made;
    }();
    return *instance;
}

DVAApplication::DVAApplication() {
    auto bundle = platform::Bundle::mainBundle();
    const platform::Value& version = bundle->objectForInfoDictionaryKey("CFBundleVersion");
    // A version that is present but not a string, such as a number in the property list, also
    // gives the empty string.
    version_ = version.isString() ? *version.asString() : std::string();
    mainBundleIdentifier_ = bundle->bundleIdentifier();
    // The fields are written without mutex_ here, since no other thread can hold the object yet.
    // The session comes before the statistics, which take its ID below.
    currentSession_ = std::make_shared<DVASession>();
    statistics_ = DVAStatisticDictionary::create();
    notificationSerialQueue_ = platform::DispatchQueue::createSerial(kDVAApplicationNotificationQueueLabel);
    statisticsSerialQueue_ = platform::DispatchQueue::createSerial(kDVAApplicationStatisticsQueueLabel);
    lockQueue_ = platform::DispatchQueue::createSerial(kDVAApplicationLockQueueLabel);

    statistics_->setObjectForKeyedSubscript(currentSession_->uniqueID(), "session_id");
    // Reads −1 until the first request counts it.
    statistics_->decrementNumberForKeyShouldNotifyDelegate("preqs", false);
    // The session's request count as the last run saved it. A damaged value
    // (no whole number the counter can go on from) starts the count again:
    // the counter would never add to it and every request would carry it.
    platform::Value preqsInSession = platform::UserDefaults::standard()->objectForKey(kDVAPreqsInSessionKey);
    // The type is checked before the number is read. −1 is valid, being the count before a
    // session's first request, and the largest 64-bit value is refused because adding one would
    // overflow. A saved 4 is kept and the next request makes it 5; a saved −7 or no saved value
    // gives −1, so the next request makes it 0.
    const bool countable = preqsInSession.isInteger() && preqsInSession.integerValue() >= -1 &&
                           preqsInSession.integerValue() < std::numeric_limits<std::int64_t>::max();
    statistics_->setObjectForKeyedSubscript(countable ? preqsInSession : platform::Value(-1), "preqs_in_session");

    UUIDString_ = platform::UUID().uuidString();
}

void DVAApplication::observeApplicationLifecycle() {
    auto center = platform::NotificationCenter::defaultCenter();
    auto application = platform::Application::sharedApplication();
    // The blocks hold the object weakly. A strong pointer would let the registered observers keep
    // it alive, and the destructor that removes them could never run.
    std::weak_ptr<DVAApplication> weakSelf = std::static_pointer_cast<DVAApplication>(shared_from_this());
    auto observe = [&](const char* name, void (DVAApplication::*handler)()) {
        // Passing the application as the sender limits the observer to its own notifications, and
        // the main operation queue puts the handlers on the main thread, which they require.
        return center->addObserverForName(name, application.get(), platform::OperationQueue::main(),
                                          [weakSelf, handler](const platform::Notification&) {
                                              // The locked pointer keeps the object alive until
                                              // the handler returns; once the object is gone the
                                              // notification is ignored.
                                              if (auto self = weakSelf.lock()) ((*self).*handler)();
                                          });
    };
    // The returned tokens are kept because the destructor needs them to unregister.
    appBecameActiveObserver_ = observe(platform::kApplicationDidBecomeActiveNotification, &DVAApplication::didBecomeActive);
    appWillEnterForegroundObserver_ =
        observe(platform::kApplicationWillEnterForegroundNotification, &DVAApplication::willEnterForeground);
    appWillResignActiveObserver_ =
        observe(platform::kApplicationWillResignActiveNotification, &DVAApplication::willResignActive);
}

DVAApplication::~DVAApplication() {
    auto center = platform::NotificationCenter::defaultCenter();
    // A token is null if observeApplicationLifecycle did not get as far as setting it.
    for (const auto& observer : {appBecameActiveObserver_, appWillEnterForegroundObserver_, appWillResignActiveObserver_})
        if (observer) center->removeObserver(observer.get());
    // The application statistics have no delegate to wait for; freezing them
    // here would block in a destructor, so it is left out.
}

// ---- Identity and state ----

std::shared_ptr<DVASession> DVAApplication::currentSession() const { return locked(currentSession_); }

// The caller gets its own shared pointer, so a queue replaced in the meantime stays alive while
// the caller uses it.
std::shared_ptr<platform::DispatchQueue> DVAApplication::notificationSerialQueue() const {
    return locked(notificationSerialQueue_);
}

// adStatistics_ has no protection other than running on this queue, so replace the queue only when
// no work is waiting on the old one.
void DVAApplication::setNotificationSerialQueue(std::shared_ptr<platform::DispatchQueue> queue) {
    setLocked(notificationSerialQueue_, std::move(queue));
}

std::shared_ptr<platform::DispatchQueue> DVAApplication::statisticsSerialQueue() const {
    return locked(statisticsSerialQueue_);
}

void DVAApplication::setStatisticsSerialQueue(std::shared_ptr<platform::DispatchQueue> queue) {
    setLocked(statisticsSerialQueue_, std::move(queue));
}

std::optional<std::string> DVAApplication::inAppPreviewCreativeToken() const {
    return locked(inAppPreviewCreativeToken_);
}

void DVAApplication::setInAppPreviewCreativeToken(std::optional<std::string> token) {
    setLocked(inAppPreviewCreativeToken_, std::move(token));
}

bool DVAApplication::active() const {
    // Every state except Background counts as active, including an inactive app that is still in
    // the foreground.
    if (platform::Application::sharedApplication()->applicationState() != platform::ApplicationState::Background)
        return true;
    // An app launched straight into the background counts as active until appDidFinishLaunching
    // sets the flag, and as inactive from then on.
    return !appFinishedLaunching_;
}

bool DVAApplication::backgroundReloadingEnabled() const {
    if (!backgroundLoadingEnabled_) return false;
    return platform::UserDefaults::standard()->objectForKey(kDVABackgroundReloadEnabledKey).boolValue();
}

std::uint32_t DVAApplication::nextActiveViewID() {
    std::uint32_t identifier = 0;
    // The increment and the read happen in one turn of the serial queue, so two threads cannot get
    // the same number. Do not call this from the lock queue itself: sync would wait for its own
    // turn forever. After 4294967295 the counter wraps to 0.
    lockQueue_->sync([&] { identifier = ++activeViewID_; });
    return identifier;
}

platform::Dictionary DVAApplication::parameters() const {
    auto device = DVADevice::sharedInstance();
    return {
        {"appversion", version_},
        {"bundleid", mainBundleIdentifier_.value_or("")},
        {"osversion", device->systemVersion()},
        {"rdid", device->rawDeviceIdentifier().value_or("")},
        {"lat", device->limitAdTrackingString()},
        {"sdkversion", DVASDKVersion()},
    };
}

// ---- Ad statistics ----

DVAApplication::StatisticDictionarySet DVAApplication::pendingAdStatistics() {
    StatisticDictionarySet pending;
    // Swapping with an empty set takes and clears the batch in one turn, so a concurrent update
    // lands either in this batch or in the next and is not lost. Calling this from the
    // notification queue would deadlock.
    notificationQueue()->sync([&] { pending.swap(adStatistics_); });
    return pending;
}

DVAApplication::StatisticDictionarySet DVAApplication::adStatistics() {
    StatisticDictionarySet waiting;
    // Only the set is copied; its pointers still lead to the live dictionaries, which may go on
    // changing.
    notificationQueue()->sync([&] { waiting = adStatistics_; });
    return waiting;
}

// Takes no lock and relies on the caller being on the notification queue. The set compares
// pointers, so a dictionary that changes three times before a request is listed once.
void DVAApplication::didUpdateStatisticDictionary(const std::shared_ptr<DVAStatisticDictionary>& dictionary) {
    if (dictionary) adStatistics_.insert(dictionary);
}

// ---- Store metadata ----

std::optional<std::string> DVAApplication::iTunesMetadataPath() {
    const std::string documents = platform::AppContainer::documentsDirectory();
    if (documents.empty()) return std::nullopt;
    // For "/data/App/Documents" this gives "/data/App/iTunesMetadata.plist". The ".." is resolved
    // in the text alone, without touching the disk or following symbolic links.
    return (std::filesystem::path(documents) / ".." / kDVAiTunesMetadataFileName).lexically_normal().string();
}

platform::Dictionary DVAApplication::iTunesMetadata() {
    // An early return also completes the call, so a file that is missing at the first call is not
    // looked for again. Concurrent first callers wait here, and as nothing writes the field
    // afterwards, the read below needs no lock.
    std::call_once(metadataOnce_, [this] {
        auto path = iTunesMetadataPath();
        if (!path) return;
        auto data = platform::FileManager::defaultManager()->contentsAtPath(*path);
        if (!data) return;
        auto value = platform::plistParse(*data);
        if (value && value->isDictionary()) iTunesMetadata_ = *value->asDictionary();
    });
    return iTunesMetadata_;
}

// ---- Windows and orientation ----

std::shared_ptr<platform::Window> DVAApplication::placeholderWindow() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const window = new std::shared_ptr<platform::Window>(std::make_shared<platform::Window>());
    return *window;
}

std::shared_ptr<platform::Window> DVAApplication::mainWindow() const {
    auto application = platform::Application::sharedApplication();
    if (auto key = application->keyWindow()) return key;
    // Once there is a delegate its answer is final, and it may be null; callers have to handle
    // that.
    if (auto delegate = application->delegate()) return delegate->window();
    return nullptr;
}

namespace {

platform::ViewControllerPtr topViewControllerOfWindow(const std::shared_ptr<platform::Window>& window) {
    // Without a window or a root controller the result is null. If the root presents A and A
    // presents B, the loop ends at B.
    platform::ViewControllerPtr top = window ? window->rootViewController() : nullptr;
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
}

} // namespace

platform::ViewControllerPtr DVAApplication::topViewController() const { return topViewControllerOfWindow(mainWindow()); }

platform::InterfaceOrientation DVAApplication::topViewControllerOrientation() const {
    auto application = platform::Application::sharedApplication();
    // Looks only at the key window, without mainWindow's fallback to the delegate; with no key
    // window the status bar decides.
    auto top = topViewControllerOfWindow(application->keyWindow());
    // The class is matched by its runtime name, so this file needs no header of the controller.
    // The cast then reaches the interface, and a controller that does not adopt it falls through
    // to the status bar orientation.
    if (top && platform::isKindOfClass(top.get(), "DVAAdAppViewController")) {
        if (auto* forcing = dynamic_cast<const DVAForcedAdOrientationProviding*>(top.get())) {
            const platform::InterfaceOrientation forced = forcing->forcedAdOrientation();
            if (forced != platform::InterfaceOrientation::Unknown) return forced;
        }
    }
    return application->statusBarOrientation();
}

bool DVAApplication::isSplitScreenEnabled() const {
    return platform::UserDefaults::standard()->objectForKey(kDVAApplicationSupportsSplitScreenKey).boolValue();
}

unsigned DVAApplication::mainWindowSupportedInterfaceOrientations() const {
    auto window = mainWindow();
    auto application = platform::Application::sharedApplication();
    if (auto delegate = application->delegate(); delegate && !isSplitScreenEnabled()) {
        // A mask of 0 allows no orientation, so it is taken as no answer and the declared
        // orientations are used. The window passed here may be null.
        if (unsigned mask = delegate->applicationSupportedInterfaceOrientationsForWindow(*application, window))
            return mask;
    }
    return DVAApplicationSupportedInterfaceOrientationsForWindow(window);
}

void DVAApplication::openURL(const platform::URLPtr& url) {
    auto application = platform::Application::sharedApplication();
    if (DVADevice::sharedInstance()->isOSAtLeastMajorMinorPatch(10, 0, 0)) {
        // No completion handler is passed, so the caller does not learn whether the URL opened.
        application->openURLOptionsCompletionHandler(url, {}, nullptr);
    } else {
        application->openURL(url);
    }
}

unsigned DVAApplicationSupportedInterfaceOrientationsForWindow(const std::shared_ptr<platform::Window>&) {
    using namespace platform;
    const bool pad = Device::currentDevice()->userInterfaceIdiom() == UserInterfaceIdiom::Pad;
    auto bundle = Bundle::mainBundle();
    const Value* declared = nullptr;
    if (pad) declared = bundle->infoDictionary().find("UISupportedInterfaceOrientations~ipad");
    // A tablet falls back to the general key only when the "~ipad" key is absent. If that key
    // exists but is not an array, the default below applies instead.
    if (!declared) declared = bundle->infoDictionary().find("UISupportedInterfaceOrientations");
    if (!declared || !declared->isArray())
        return pad ? InterfaceOrientationMaskAll : InterfaceOrientationMaskAllButUpsideDown;
    // Each recognized name adds its bit, so repeats and order do not matter and unknown names are
    // skipped. An empty array, or one with only unknown names, returns 0 and not the default.
    unsigned mask = 0;
    for (const Value& name : *declared->asArray()) {
        const std::string text = name.stringValue();
        if (text == "UIInterfaceOrientationPortrait") mask |= InterfaceOrientationMaskPortrait;
        else if (text == "UIInterfaceOrientationPortraitUpsideDown") mask |= InterfaceOrientationMaskPortraitUpsideDown;
        else if (text == "UIInterfaceOrientationLandscapeRight") mask |= InterfaceOrientationMaskLandscapeRight;
        else if (text == "UIInterfaceOrientationLandscapeLeft") mask |= InterfaceOrientationMaskLandscapeLeft;
    }
    return mask;
}

// The lifecycle handlers live with the request statistics (DVAApplication+RequestStatistics.cpp).
