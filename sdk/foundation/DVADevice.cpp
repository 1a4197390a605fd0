/*
 * Collects facts about the device and the application and turns them into request parameters. The
 * system version sits under a mutex, values that stay fixed sit in a snapshot published once by
 * the main thread, and most changing values sit in a shared struct behind a serial queue.
 * cacheStaticParameters builds and publishes the snapshot, then runs the refreshers, which queue
 * their writes. parameters() combines the snapshot with synchronous reads of the queued values, so
 * it sees the writes queued before it. Until the caching has run, readers of the snapshot get an
 * empty one.
 */
#include "sdk/foundation/DVADevice.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/services/AdvertisingIdentifierManager.h"
#include "platform/services/AudioSession.h"
#include "platform/services/MessageComposeViewController.h"
#include "platform/services/PaymentQueue.h"
#include "platform/services/ProcessInfo.h"
#include "platform/services/SystemIdentification.h"
#include "platform/services/TelephonyNetworkInfo.h"
#include "platform/services/VolumeView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAAudioSettings.h"
#include "sdk/foundation/DVAGeometryFunctions.h"
#include "sdk/foundation/DVAHashes.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVANetwork.h"
#include "sdk/foundation/DVARequestErrorCode.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/foundation/DVAValueStrings.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

platform::Error requestError(std::string message) {
    return dva_errorWithDomainCodeDescription(DVARequestErrorDomain, kDVAErrorInternalError, std::move(message));
}

// The path whose presence marks a jailbroken device, kept scrambled.
constexpr unsigned char kJailbreakPathKey = 0x5a;
constexpr unsigned char kScrambledJailbreakPath[] = {0x75, 0x2a, 0x28, 0x33, 0x2c, 0x3b, 0x2e, 0x3f, 0x75, 0x2c,
                                                     0x3b, 0x28, 0x75, 0x36, 0x33, 0x38, 0x75, 0x3b, 0x2a, 0x2e};

// XOR with the same key undoes itself, so the bytes of a changed path are made with the same
// operation.
std::string unscrambledJailbreakPath() {
    std::string path;
    for (unsigned char c : kScrambledJailbreakPath) path.push_back(static_cast<char>(c ^ kJailbreakPathKey));
    return path;
}

// Makes one of the SDK's own folders when it is missing. Something else in
// its place (a file) holds nothing of ours and would keep every later cache
// or download from being made, launch after launch: it is removed first.
bool createOwnDirectory(const std::string& path, platform::Error* error) {
    auto files = platform::FileManager::defaultManager();
    if (bool isDirectory = false; files->fileExistsAtPath(path, &isDirectory) && !isDirectory) {
        // A failed removal goes to the log only. The caller's error comes from the creation below,
        // which is tried in either case.
        platform::Error removal;
        const bool removed = files->removeItemAtPath(path, &removal);
        DVALogWithLevel(kDVALogLevelPublic, "%@ is no folder; %@", path,
                        removed ? std::string("it is removed and the folder made")
                                : "it cannot be removed: " + removal.localizedDescription());
    }
    return files->createDirectoryAtPath(path, true, error);
}

// Values of another type count as absent and are not converted, so callers handle just one kind of
// missing value.
std::optional<std::string> stringValueIfString(const platform::Value& value) {
    if (const std::string* text = value.asString()) return *text;
    return std::nullopt;
}

// The SDK name of an information dictionary without its platform name.
std::optional<std::string> baseSDKVersionOf(const platform::Dictionary& infoPlist) {
    auto name = stringValueIfString(infoPlist.get("DTSDKName"));
    if (!name) return std::nullopt;
    // The check for an empty name matters: an empty text is found at every position and erasing it
    // changes nothing, so the loop below would not end. With the name "iphoneos", "iphoneos9.3"
    // becomes "9.3". Without a platform name the SDK name is returned whole.
    if (auto platformName = stringValueIfString(infoPlist.get("DTPlatformName")); platformName && !platformName->empty()) {
        for (auto at = name->find(*platformName); at != std::string::npos; at = name->find(*platformName, at))
            name->erase(at, platformName->size());
    }
    return name;
}

// An absent value leaves its key out of the dictionary, so the receiver can tell it from an empty
// text.
void setIfPresent(platform::Dictionary& dictionary, std::string key, const std::optional<std::string>& value) {
    if (value) dictionary.set(std::move(key), *value);
}

} // namespace

std::string DVAAudioPortCode(const std::optional<std::string>& portType) {
    if (!portType) return kDVAInvalidAudioPortCode;
    static const std::pair<const char*, const char*> kCodes[] = {
        {platform::kAudioSessionPortLineOut, "zma_lo"},
        {platform::kAudioSessionPortHeadphones, "zma_h"},
        {platform::kAudioSessionPortBluetoothA2DP, "zma_ba2dp"},
        {platform::kAudioSessionPortBuiltInReceiver, "zma_bir"},
        {platform::kAudioSessionPortBuiltInSpeaker, "zma_bis"},
        {platform::kAudioSessionPortHDMI, "zma_hdmi"},
        {platform::kAudioSessionPortAirPlay, "zma_ap"},
    };
    for (const auto& [type, code] : kCodes)
        if (*portType == type) return code;
    // An unlisted port type passes through under its own name, so a new kind of output still
    // appears in the request.
    return *portType;
}

// The language runs the initialisation once, even with concurrent first callers. The constructor
// and whatever it calls directly must not come back here, because re-entering the initialisation
// of a static is undefined.
std::shared_ptr<DVADevice> DVADevice::sharedInstance() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance = new std::shared_ptr<DVADevice>(new DVADevice());
    return *instance;
}

// No shared pointer owns the device while this runs, so steps that need shared_from_this, such as
// the radio checking, have to wait for cacheStaticParameters.
DVADevice::DVADevice() : lockQueue_(platform::DispatchQueue::createSerial(kDVADeviceQueueLabel)) {
    // The network stops checking in its own destructor, which goes with the device's.
    network_ = DVANetwork::create();
    network_->enableNetworkChecking();
    updateOperatingSystemVersionProperties();
    // Whatever an earlier run left in the temporary directory goes at start-up.
    std::string temporaryPath = temporaryPathWithCreation(false);
    // The block captures the path and not the device, which is still being constructed here.
    platform::DispatchQueue::main()->async([temporaryPath] {
        auto files = platform::FileManager::defaultManager();
        if (files->fileExistsAtPath(temporaryPath)) files->removeItemAtPath(temporaryPath);
    });
}

DVADevice::~DVADevice() = default;

// The member pointer selects the field, and the value is copied out inside the block, so no caller
// holds a reference into the shared struct. A call from a block on the lock queue would wait for
// itself.
template <typename T> T DVADevice::readLocked(T Locked::*field) const {
    T value{};
    auto locked = locked_;
    lockQueue_->sync([&] { value = (*locked).*field; });
    return value;
}

// The block holds the shared struct and not the device, so a pending write stays valid after the
// device is gone. It is mutable so that the captured value can be moved into the field.
template <typename T> void DVADevice::writeLocked(T Locked::*field, T value) {
    lockQueue_->async([locked = locked_, field, value = std::move(value)]() mutable { (*locked).*field = std::move(value); });
}

// ---- Operating system ----

void DVADevice::updateOperatingSystemVersionProperties() {
    std::string text;
    DVAOperatingSystemVersion version;
    // The registry is asked first, so processInfo() is called only where its class exists. Without
    // it, or when it cannot report version numbers, the version is parsed from the device's text.
    auto processInfo = platform::ClassRegistry::shared().hasClass(platform::kProcessInfoClassName)
                           ? platform::ProcessInfo::processInfo()
                           : nullptr;
    if (processInfo && processInfo->respondsToOperatingSystemVersion()) {
        const auto numbers = processInfo->operatingSystemVersion();
        version = {static_cast<int>(numbers.majorVersion), static_cast<int>(numbers.minorVersion),
                   static_cast<int>(numbers.patchVersion)};
        text = std::to_string(numbers.majorVersion) + "." + std::to_string(numbers.minorVersion) + "." +
               std::to_string(numbers.patchVersion);
    } else {
        text = platform::Device::currentDevice()->systemVersion();
        // The padding guarantees the three components read below: "9.1" gives 9, 1, 0. The stored
        // text stays "9.1" here, while the branch above would have written "9.1.0".
        std::vector<std::string> components = platform::components(text, ".");
        while (components.size() < 3) components.push_back("0");
        version = {static_cast<int>(platform::stringIntegerValue(components[0])),
                   static_cast<int>(platform::stringIntegerValue(components[1])),
                   static_cast<int>(platform::stringIntegerValue(components[2]))};
    }
    // Both values are complete before the lock is taken, and they are replaced together.
    platform::MutexLocker lock(versionMutex_);
    systemVersion_ = std::move(text);
    operatingSystemVersion_ = version;
}

bool DVADevice::isOSAtLeastMajorMinorPatch(int major, int minor, int patch) const {
    // One copy is taken under the mutex, so the three numbers compared belong to the same update.
    const DVAOperatingSystemVersion v = operatingSystemVersion();
    return DVAIsVersionAtLeast(v.majorVersion, v.minorVersion, v.patchVersion, major, minor, patch);
}

bool DVADevice::OSIsSupported() const { return isOSAtLeastMajorMinorPatch(6, 0, 0); }

std::string DVADevice::systemVersion() const {
    platform::MutexLocker lock(versionMutex_);
    return systemVersion_;
}

DVAOperatingSystemVersion DVADevice::operatingSystemVersion() const {
    platform::MutexLocker lock(versionMutex_);
    return operatingSystemVersion_;
}

std::optional<std::string> DVADevice::baseSDKVersion() const { return staticValues()->baseSDKVersion; }

std::optional<platform::Dictionary> DVADevice::diskUsageStatisticsWithError(platform::Error* error) {
    const std::string documents = platform::AppContainer::documentsDirectory();
    // The query is for the file system that holds the documents directory. When it fails the
    // caller gets no dictionary, and the error pointer has been handed to the query itself.
    auto attributes = platform::FileManager::defaultManager()->attributesOfFileSystemForPath(documents, error);
    if (!attributes) return std::nullopt;
    return platform::Dictionary{{"disk_free_bytes", static_cast<unsigned long long>(attributes->systemFreeSize)},
                                {"disk_total_bytes", static_cast<unsigned long long>(attributes->systemSize)}};
}

// Uses the published information dictionary. Before cacheStaticParameters has published it the
// dictionary is empty, so from OS 9 every answer is false.
platform::Dictionary DVADevice::canOpenURLs(const std::vector<std::string>& urlStrings) {
    return canOpenURLs(urlStrings, staticValues()->infoPlist);
}

// Takes the dictionary as an argument because cacheStaticParameters needs answers before it has
// published its values.
platform::Dictionary DVADevice::canOpenURLs(const std::vector<std::string>& urlStrings, const platform::Dictionary& infoPlist) {
    const bool queriesMustBeDeclared = isOSAtLeastMajorMinorPatch(9, 0, 0);
    // Stays unset when the dictionary holds no list, which counts as no scheme declared. Entries
    // of the list that are not text are passed over.
    std::optional<std::set<std::string>> querySchemes;
    if (queriesMustBeDeclared) {
        if (const platform::Array* list = infoPlist.get(platform::kApplicationQueriesSchemesKey).asArray()) {
            querySchemes.emplace();
            for (const platform::Value& scheme : *list)
                if (const std::string* text = scheme.asString()) querySchemes->insert(*text);
        }
    }
    platform::Dictionary result;
    for (const std::string& text : urlStrings) {
        bool canOpen = false;
        if (auto url = platform::URL::create(text)) {
            const bool declared = !queriesMustBeDeclared ||
                                  (querySchemes && url->scheme() && querySchemes->count(*url->scheme()) > 0);
            canOpen = declared && platform::Application::sharedApplication()->canOpenURL(url);
        }
        // Text that makes no URL is stored as false and not left out, so each requested text has
        // an answer. Repeated texts share one entry.
        result.set(text, canOpen);
    }
    return result;
}

// ---- Identity ----

bool DVADevice::limitAdTracking() const {
    // Without the identifier manager the device counts as limited, so deviceIdentifier gives an
    // empty text.
    if (!platform::ClassRegistry::shared().hasClass(platform::kAdvertisingIdentifierManagerClassName)) return true;
    return !platform::AdvertisingIdentifierManager::sharedManager()->isAdvertisingTrackingEnabled();
}

std::string DVADevice::limitAdTrackingString() const { return DVAStringFromBOOL(limitAdTracking()); }

bool DVADevice::jailbroken() {
    // The check runs once and its answer holds for the life of the device object. On a simulator
    // the file system is not asked at all.
    std::call_once(jailbrokenOnce_, [this] {
        jailbroken_ = !isSimulator() && platform::FileManager::defaultManager()->fileExistsAtPath(unscrambledJailbreakPath());
    });
    return jailbroken_;
}

std::optional<std::string> DVADevice::rawDeviceIdentifier() const {
    // The tracking limit is not consulted here. deviceIdentifier checks it before calling, and
    // parameters() sends the limit next to this value.
    if (!platform::ClassRegistry::shared().hasClass(platform::kAdvertisingIdentifierManagerClassName))
        return std::nullopt;
    return platform::AdvertisingIdentifierManager::sharedManager()->advertisingIdentifier();
}

std::string DVADevice::deviceIdentifier() const {
    if (limitAdTracking()) return "";
    auto raw = rawDeviceIdentifier();
    // Callers get the MD5 text of the identifier, never the raw one. An empty text stands both for
    // limited tracking and for a missing identifier.
    return raw ? dva_MD5String(*raw) : "";
}

std::optional<std::string> DVADevice::deviceSubmodel() {
    std::call_once(submodelOnce_, [this] {
        // The name is read once. One byte outside ASCII leaves the submodel unset for good, and
        // parameters() then omits it.
        std::string machine = platform::SystemIdentification::machine();
        // The identifier is ASCII text.
        if (std::all_of(machine.begin(), machine.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            deviceSubmodel_ = std::move(machine);
    });
    return deviceSubmodel_;
}

std::optional<std::string> DVADevice::locale() {
    std::call_once(localeOnce_, [this] {
        // Only the first language of the list counts, in lower case: "en-GB" gives "en-gb". A
        // missing or empty list, or a first entry that is not text, gives none. The result is
        // kept, so a later change of language is not picked up by this object.
        const platform::Value languages = platform::UserDefaults::standard()->objectForKey("AppleLanguages");
        const platform::Array* list = languages.asArray();
        if (!list || list->empty()) return;
        if (auto first = stringValueIfString(list->front())) locale_ = platform::lowercased(*first);
    });
    return locale_;
}

// ---- Static values ----

std::shared_ptr<const DVADevice::StaticValues> DVADevice::staticValues() const {
    // Never destroyed, like the device: what readers see before the values are cached.
    static const auto* const empty = new std::shared_ptr<const StaticValues>(std::make_shared<const StaticValues>());
    // The returned pointer is never null and keeps its snapshot alive, so a caller can go on
    // reading the same values while new ones are published.
    platform::MutexLocker lock(staticValuesMutex_);
    return staticValues_ ? staticValues_ : *empty;
}

// Later calls, and calls from other threads, return at once, so this can be called repeatedly
// until it succeeds on the main thread.
void DVADevice::cacheStaticParameters() {
    // Only the main thread publishes, so the values cannot be published between this check and the publication.
    if (!platform::RunLoop::isMainThread() || staticValues()->cached) return;
    // Made whole here, on the main thread, and only then published.
    auto values = std::make_shared<StaticValues>();
    // Tells a published snapshot from the empty one, both for the check above and for
    // parameters(), which sends the information dictionary only when this is set.
    values->cached = true;
    values->infoPlist = platform::Bundle::mainBundle()->infoDictionary();
    values->baseSDKVersion = baseSDKVersionOf(values->infoPlist);
    // Each run of this step can register another observer, so it relies on the check above to let
    // it through once.
    enableRadioAccessTechnologyChecking();
    auto device = platform::Device::currentDevice();
    values->deviceModel = device->model();
    values->userInterfaceIdiomIsPhone = device->userInterfaceIdiom() == platform::UserInterfaceIdiom::Phone;
    auto screen = platform::Screen::mainScreen();
    // Without a main screen the density is 0 and the bounds are empty; the caching still
    // completes.
    values->mainScreenDensity = screen ? static_cast<float>(screen->scale()) : 0.0f;
    platform::Rect portrait = screen ? screen->bounds().standardized() : platform::Rect::zero();
    auto application = platform::Application::sharedApplication();
    const platform::InterfaceOrientation orientation = application->statusBarOrientation();
    writeLocked(&Locked::statusBarOrientation, orientation);
    // From OS 8 the screen reports its bounds in the interface orientation.
    if (platform::isLandscape(orientation) && isOSAtLeastMajorMinorPatch(8, 0, 0)) {
        // A tablet held sideways on OS 8 reports 1024 by 768, which is turned back to 768 by 1024.
        // Before OS 8 the bounds are upright already, and swapping them would be wrong.
        portrait = {0, 0, portrait.size.height, portrait.size.width};
    }
    values->portraitBounds = portrait;
    values->supportedOrientations =
        DVAApplicationSupportedInterfaceOrientationsForWindow(DVAApplication::sharedInstance()->mainWindow());
    // Derived from the upright bounds, so it does not depend on how the device was held during
    // caching.
    values->landscapeBounds = {0, 0, portrait.size.height, portrait.size.width};
    // From OS 9 a URL query answers false for an undeclared scheme, so it would reflect the
    // application's declarations and not the device. Calls are taken as possible, and texting is
    // asked of the message composer where its class exists.
    if (isOSAtLeastMajorMinorPatch(9, 0, 0)) {
        values->canMakePhoneCalls = true;
        values->canText = platform::ClassRegistry::shared().hasClass(platform::kMessageComposeViewControllerClassName) &&
                          platform::MessageComposeViewController::canSendText();
    } else {
        // The dictionary is passed in because the one-argument form reads the published snapshot,
        // which does not exist yet.
        platform::Dictionary answers = canOpenURLs({"tel://", "sms://"}, values->infoPlist);
        values->canMakePhoneCalls = answers.get("tel://").boolValue();
        values->canText = answers.get("sms://").boolValue();
    }
    {
        // The braces release the mutex before the refresh below, which takes it again through
        // staticValues().
        platform::MutexLocker lock(staticValuesMutex_);
        staticValues_ = std::move(values);
    }
    // The refresh's book-store check reads the published information dictionary.
    updateDynamicParameters();
}

// ---- Refreshers ----

void DVADevice::updateDynamicParameters() {
    // The steps do not depend on each other's order: the one that needs the orientation,
    // updateOrientedKeyWindowSize, refreshes it itself.
    platform::assertIsMainThread();
    updateOrientation();
    updateBookstores();
    updateMobileCarrierInformation();
    updateOrientedKeyWindowSize();
    updateAudio();
}

void DVADevice::updateOrientation() {
    writeLocked(&Locked::statusBarOrientation, platform::Application::sharedApplication()->statusBarOrientation());
}

void DVADevice::updateBookstores() {
    static const std::string kBookStoreURL = "itms-books://";
    static const std::string kEReaderURL = "kindle://home";
    platform::Dictionary answers = canOpenURLs({kBookStoreURL, kEReaderURL});
    unsigned mask = 0;
    // From OS 8 this bit is set whatever the query answered. The bit below still rests on the
    // query, so from OS 9 it needs "kindle" among the declared schemes.
    if (isOSAtLeastMajorMinorPatch(8, 0, 0) || answers.get(kBookStoreURL).boolValue()) mask |= DVABookstoreAvailable;
    if (answers.get(kEReaderURL).boolValue()) mask |= DVABookstoreEReaderInstalled;
    writeLocked(&Locked::bookstores, mask);
}

void DVADevice::updateMobileCarrierInformation() {
    std::weak_ptr<DVADevice> weakSelf = std::static_pointer_cast<DVADevice>(shared_from_this());
    // Runs on the lock queue because the network info object belongs to the locked values. The two
    // setters only queue further writes, so calling them from here does not block.
    lockQueue_->async([weakSelf, locked = locked_] {
        auto self = weakSelf.lock();
        if (!self) return;
        // The network info object is delivered later by enableRadioAccessTechnologyChecking. While
        // it or the carrier is missing, both codes are reset to none.
        auto carrier = locked->telephonyNetworkInfo ? locked->telephonyNetworkInfo->subscriberCellularProvider() : nullptr;
        self->setMobileCountryCode(carrier ? carrier->mobileCountryCode() : std::nullopt);
        self->setMobileNetworkCode(carrier ? carrier->mobileNetworkCode() : std::nullopt);
    });
}

void DVADevice::updateOrientedKeyWindowSize() {
    auto window = DVAApplication::sharedInstance()->mainWindow();
    platform::Size size = window ? window->frame().standardized().size : platform::Size{};
    // Before OS 8 window frames stay in upright coordinates, so in landscape 320 by 480 is stored
    // as 480 by 320. From OS 8 the frame already follows the orientation.
    if (orientationLandscape() && !isOSAtLeastMajorMinorPatch(8, 0, 0)) std::swap(size.width, size.height);
    writeLocked(&Locked::orientedKeyWindowSize, size);
}

void DVADevice::updateAudio() {
    updateAudioVolume();
    updateAudioPortNames();
    auto session = platform::AudioSession::sharedInstance();
    otherAudioPlaying_ = session->isOtherAudioPlaying();
    // Where the hint is not asked for, the field keeps its value. A negative one reads as unknown
    // in shouldSilenceAudioValue.
    if (!isSimulator() && isOSAtLeastMajorMinorPatch(8, 0, 0))
        shouldSilenceAudio_ = session->secondaryAudioShouldBeSilencedHint() ? 1 : 0;
}

void DVADevice::updateAudioVolume() {
    platform::assertIsMainThread();
    // Full volume is the answer whenever no slider can be read.
    float volume = 1.0f;
    // The user default chooses the source. When it is off the audio session is asked, and a volume
    // view left from an earlier setting is taken down, so switching back builds a new one.
    if (!platform::UserDefaults::standard()->objectForKey(kDVAVolumeViewKey).boolValue()) {
        volume = platform::AudioSession::sharedInstance()->outputVolume();
        if (volumeView_) volumeView_->removeFromSuperview();
        volumeView_.reset();
        volumeSliderView_.reset();
    } else {
        // The view is made once and kept between refreshes. Its slider is looked for only at that
        // moment, so a view without a usable slider goes on giving full volume until it is
        // replaced.
        if (!volumeView_) {
            volumeView_ = std::dynamic_pointer_cast<platform::View>(
                platform::ClassRegistry::shared().createInstance(platform::kVolumeViewClassName));
            if (volumeView_) {
                volumeView_->setFrame({0, 600, 300, 50});
                DVAApplication::sharedInstance()->placeholderWindow()->addSubview(volumeView_);
                for (const auto& subview : volumeView_->subviews()) {
                    // The class is matched by name and the cast must succeed too. The search goes
                    // on past a slider that fails the cast.
                    if (platform::isKindOfClass(subview.get(), platform::kSliderClassName)) {
                        volumeSliderView_ = std::dynamic_pointer_cast<platform::VolumeSlider>(subview);
                        if (volumeSliderView_) break;
                    }
                }
            }
        }
        if (volumeSliderView_) {
            // The position is scaled to the range 0 to 1: a slider from 0 to 2 standing at 0.5
            // gives 0.25.
            const float minimum = volumeSliderView_->minimumValue();
            const float maximum = volumeSliderView_->maximumValue();
            // A slider without a range cannot place its value: report full volume, as without a slider.
            if (maximum > minimum) volume = (volumeSliderView_->value() - minimum) / (maximum - minimum);
        }
    }
    writeLocked(&Locked::audioVolume, volume);
}

void DVADevice::updateAudioPortNames() {
    // Starts as an empty list and not as none, so a route without outputs is still sent by
    // parameters(), as an empty array.
    std::optional<std::vector<std::string>> codes(std::in_place);
    if (auto outputs = platform::AudioSession::sharedInstance()->currentRouteOutputs()) {
        for (const auto& output : *outputs) codes->push_back(DVAAudioPortCode(output.portType));
    }
    writeLocked(&Locked::audioRoutePortNames, std::move(codes));
}

// ---- Radio technology ----

void DVADevice::enableRadioAccessTechnologyChecking() {
    if (!isOSAtLeastMajorMinorPatch(7, 0, 0)) return;
    std::weak_ptr<DVADevice> weakSelf = std::static_pointer_cast<DVADevice>(shared_from_this());
    // The network info is created on a global queue, stored on the lock queue, and its
    // notifications arrive on the main queue. Each hop holds the device weakly, so pending work
    // does not prolong its life, and the chain ends quietly when the device is gone or the class
    // is missing.
    platform::DispatchQueue::global()->async([weakSelf] {
        auto info = std::dynamic_pointer_cast<platform::TelephonyNetworkInfo>(
            platform::ClassRegistry::shared().createInstance(platform::kTelephonyNetworkInfoClassName));
        if (!info) return;
        auto self = weakSelf.lock();
        if (!self) return;
        self->lockQueue_->async([weakSelf, info] {
            auto self = weakSelf.lock();
            if (!self) return;
            self->locked_->telephonyNetworkInfo = info;
            // The current value is stored once by hand, since the observer below reports only
            // later changes.
            self->setRadioAccessTechnology(info->currentRadioAccessTechnology());
            // The observer is set and cleared on the lock queue alone, which keeps this step and
            // disableRadioAccessTechnologyChecking from touching it at once. Its block holds the
            // info object, which therefore lives as long as the registration.
            self->radioAccessTechnologyChangeObserver_ = platform::NotificationCenter::defaultCenter()->addObserverForName(
                platform::kRadioAccessTechnologyDidChangeNotification, nullptr, platform::OperationQueue::main(),
                [weakSelf, info](const platform::Notification&) {
                    if (auto device = weakSelf.lock()) device->setRadioAccessTechnology(info->currentRadioAccessTechnology());
                });
        });
    });
}

void DVADevice::disableRadioAccessTechnologyChecking() {
    // Being synchronous, the block may use this directly, and the observer is removed by the time
    // the call returns. It must not be called from the lock queue.
    lockQueue_->sync([this] {
        if (radioAccessTechnologyChangeObserver_)
            platform::NotificationCenter::defaultCenter()->removeObserver(radioAccessTechnologyChangeObserver_.get());
        radioAccessTechnologyChangeObserver_.reset();
    });
}

// ---- Lock-queue values ----

float DVADevice::audioVolume() const { return readLocked(&Locked::audioVolume); }
std::optional<std::vector<std::string>> DVADevice::audioRoutePortNames() const { return readLocked(&Locked::audioRoutePortNames); }
unsigned DVADevice::bookstores() const { return readLocked(&Locked::bookstores); }
std::optional<std::string> DVADevice::lastKnownRadioAccessTechnology() const {
    return readLocked(&Locked::lastKnownRadioAccessTechnology);
}
std::optional<std::string> DVADevice::radioAccessTechnology() const { return readLocked(&Locked::radioAccessTechnology); }
std::optional<std::string> DVADevice::mobileNetworkCode() const { return readLocked(&Locked::mobileNetworkCode); }
std::optional<std::string> DVADevice::mobileCountryCode() const { return readLocked(&Locked::mobileCountryCode); }
std::optional<std::string> DVADevice::userAgentString() const { return readLocked(&Locked::userAgentString); }
platform::Size DVADevice::standardizedOrientedKeyWindowSize() const { return readLocked(&Locked::orientedKeyWindowSize); }

void DVADevice::setRadioAccessTechnology(std::optional<std::string> technology) {
    lockQueue_->async([locked = locked_, technology = std::move(technology)] {
        locked->radioAccessTechnology = technology;
        // Losing the connection clears the current technology but not the last known one. After a
        // value and then none, a request carries ios_radio_last without ios_radio.
        if (technology) locked->lastKnownRadioAccessTechnology = technology;
    });
}

void DVADevice::setMobileNetworkCode(std::optional<std::string> code) { writeLocked(&Locked::mobileNetworkCode, std::move(code)); }

void DVADevice::setMobileCountryCode(std::optional<std::string> code) { writeLocked(&Locked::mobileCountryCode, std::move(code)); }

void DVADevice::setUserAgentString(std::optional<std::string> userAgent) {
    // None and empty text are ignored, so a user agent once stored cannot be wiped by a failed
    // lookup.
    if (!userAgent || userAgent->empty()) return;
    writeLocked(&Locked::userAgentString, std::move(userAgent));
}

std::optional<bool> DVADevice::shouldSilenceAudioValue() const {
    // The field is read once, so both tests below judge the same value even if a refresh changes
    // it meanwhile.
    const int value = shouldSilenceAudio_;
    if (value < 0) return std::nullopt;
    return value == 1;
}

// ---- Geometry ----

bool DVADevice::orientationLandscape() {
    // This is more than a getter: each call requests a refresh on the main thread and then answers
    // from the stored orientation. The weak pointer lets a refresh that is still waiting find the
    // device gone.
    std::weak_ptr<DVADevice> weakSelf = std::static_pointer_cast<DVADevice>(shared_from_this());
    DVARunOnMainThread([weakSelf] {
        if (auto self = weakSelf.lock()) self->updateOrientation();
    });
    return platform::isLandscape(storedOrientation());
}

platform::Rect DVADevice::standardizedOrientedScreenBounds() {
    platform::Rect bounds = standardizedPortraitScreenBounds();
    // Only the sides change places, so 320 by 480 becomes 480 by 320 and the origin stays as it
    // was.
    if (orientationLandscape()) std::swap(bounds.size.width, bounds.size.height);
    return bounds;
}

platform::Rect DVADevice::standardizedOrientedApplicationFrame() {
    // The orientation is written before the frame is read, so the rotation below uses the current
    // one and not that of the last refresh.
    updateOrientation();
    auto screen = platform::Screen::mainScreen();
    const platform::Rect frame = screen ? screen->applicationFrame() : platform::Rect::zero();
    return DVARectRotatedForInterfaceOrientation(frame, storedOrientation(), standardizedPortraitScreenBounds())
        .standardized();
}

platform::Size DVADevice::standardizedPortraitKeyWindowSize() {
    platform::Size size = standardizedOrientedKeyWindowSize();
    // Undoes the orientation in the stored size: 480 by 320 in landscape comes back as 320 by 480.
    if (orientationLandscape()) std::swap(size.width, size.height);
    return size;
}

// ---- Directories ----

std::string DVADevice::temporaryPathWithCreation(bool create) {
    std::string path = platform::AppContainer::temporaryDirectory() + "/" + kDVATemporaryDirectoryName;
    // A failure here is not reported, and the path is returned whether or not the folder exists.
    // Callers that need the error use temporaryDirectoryURLWithCreationError.
    if (create) platform::FileManager::defaultManager()->createDirectoryAtPath(path, true);
    return path;
}

platform::URLPtr DVADevice::temporaryDirectoryURLWithCreationError(bool create, platform::Error* error) {
    const std::string temporary = platform::AppContainer::temporaryDirectory();
    // An empty base must stop here: the path built below would otherwise start at the root of the
    // file system.
    if (temporary.empty()) {
        platform::setError(error, requestError("Failed to get temporary directory path."));
        return nullptr;
    }
    const std::string path = temporary + "/" + kDVATemporaryDirectoryName;
    // Without creation the URL is returned unchecked, so the folder it names may be missing.
    if (create && !createOwnDirectory(path, error)) return nullptr;
    return platform::URL::fileURL(path, true);
}

platform::URLPtr DVADevice::cacheDirectoryURLWithError(platform::Error* error) {
    const std::string caches = platform::AppContainer::cachesDirectory();
    if (caches.empty()) {
        platform::setError(error, requestError("Failed to get cache directory path."));
        return nullptr;
    }
    const std::string path = caches + "/" + kDVACacheDirectoryName;
    // Unlike the temporary directory there is no choice: a returned URL means that the folder was
    // found or made.
    if (!createOwnDirectory(path, error)) return nullptr;
    return platform::URL::fileURL(path, true);
}

// ---- Request parameters ----

platform::Dictionary DVADevice::parameters() {
    platform::Dictionary p;
    auto application = DVAApplication::sharedInstance();
    // One snapshot for the whole request: its static values all come from the same caching, or none.
    const std::shared_ptr<const StaticValues> statics = staticValues();
    // A tablet that reports the phone idiom is running a phone application in compatibility mode.
    if (statics->deviceModel == "iPad" && statics->userInterfaceIdiomIsPhone) p.set("ios_ipadc", "1");
    p.set("ios_metadata", application->iTunesMetadata());
    if (statics->cached) p.set("ios_info_plist", statics->infoPlist);
    setIfPresent(p, "ios_base_sdk", statics->baseSDKVersion);
    const std::string& version = application->version();
    // Version "2.1" and identifier "com.example.app" give "2.1.iphone.com.example.app". An empty
    // version drops its dot too, so the name then begins with "iphone.".
    p.set("app_name", version + (version.empty() ? "" : ".") + "iphone." +
                          application->mainBundleIdentifier().value_or(""));
    if (jailbroken()) p.set("ios_jb", "1");
    setIfPresent(p, "platform", statics->deviceModel);
    setIfPresent(p, "submodel", deviceSubmodel());
    setIfPresent(p, "hl", locale());
    if (auto codes = audioRoutePortNames()) {
        platform::Array ports;
        for (auto& code : *codes) ports.emplace_back(std::move(code));
        p.set("ios_audio_ports", std::move(ports));
    }
    p.set("ios_output_volume", DVAStringFromFloat(audioVolume()));
    p.set("is_other_audio_playing", isOtherAudioPlaying() ? 1 : 0);
    if (auto silence = shouldSilenceAudioValue()) p.set("should_silence_audio", *silence ? 1 : 0);
    p.set("u_so", orientationLandscape() ? "l" : "p");
    // This mask comes from the snapshot taken at caching, while the next one is asked of the
    // application now. The two differ when the main window's orientations have changed since.
    setIfPresent(p, "u_sso", DVAOrientationStringFromMask(statics->supportedOrientations));
    setIfPresent(p, "u_mwsso", DVAOrientationStringFromMask(application->mainWindowSupportedInterfaceOrientations()));
    setIfPresent(p, "ios_radio", radioAccessTechnology());
    setIfPresent(p, "ios_radio_last", lastKnownRadioAccessTechnology());
    setIfPresent(p, "cellular_country_code", mobileCountryCode());
    setIfPresent(p, "cellular_network_code", mobileNetworkCode());
    p.set("u_sd", DVAStringFromFloat(statics->mainScreenDensity));
    // Screen and key window sizes are sent upright however the device is held; u_so carries the
    // orientation separately.
    p.set("u_w", DVAStringFromFloat(static_cast<float>(statics->portraitBounds.size.width)));
    p.set("u_h", DVAStringFromFloat(static_cast<float>(statics->portraitBounds.size.height)));
    const platform::Size keyWindow = standardizedPortraitKeyWindowSize();
    p.set("ios_key_window_w", DVAStringFromFloat(static_cast<float>(keyWindow.width)));
    p.set("ios_key_window_h", DVAStringFromFloat(static_cast<float>(keyWindow.height)));
    // An empty mask is left out and not sent as 0.
    if (unsigned mask = bookstores()) p.set("cap_bs", mask);
    auto audio = DVAAudioSettings::sharedInstance();
    p.set("ios_app_volume", audio->clampedApplicationVolume());
    p.set("ios_app_muted", DVAStringFromBOOL(audio->applicationMuted()));
    // The class is checked before it is used, and a missing one counts as payments not allowed.
    // The parameter carries the opposite sense, so it is then sent as true.
    const bool paymentsAllowed = platform::ClassRegistry::shared().hasClass(platform::kPaymentQueueClassName) &&
                                 platform::PaymentQueue::canMakePayments();
    p.set("cap_noiap", DVAStringFromBOOL(!paymentsAllowed));
    // The identifier goes out only while this setting is on. It is the raw value and not the MD5
    // text, and rdid is left out when there is none, while is_lat and idtype are still sent.
    if (platform::UserDefaults::standard()->objectForKey(kDVAIdentifierInAdRequestKey).boolValue()) {
        platform::Dictionary pii;
        setIfPresent(pii, "rdid", rawDeviceIdentifier());
        pii.set("is_lat", limitAdTrackingString());
        pii.set("idtype", "idfa");
        p.set("pii", std::move(pii));
    }
    return p;
}
