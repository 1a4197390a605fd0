// DVASlot, the class proper: creation and configuration, the decision to
// request, the load road up to the fetcher, the SDK core and fetcher
// answers, the reload timer, cancellation and invalidation, click URLs and
// the notifications the slot observes.
#include "sdk/request/DVASlot.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAAdServerHosts.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/ad/DVASignals.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAAudioSettings.h"
#include "sdk/foundation/DVABlockTimerTarget.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVALocationService.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAStartupTrigger.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/render/DVAAdNetworkJavaScriptAdViewDelegate.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVABannerAdViewDelegate.h"
#include "sdk/render/DVAInterstitialViewController.h"
#include "sdk/render/DVAMRAIDInterceptor.h"
#include "sdk/request/DVASlotMediation.h"
#include "sdk/request/DVASlotStatistics.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/telemetry/DVACSI.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVACorrelator.h"
#include "sdk/values/DVARequestError.h"
#include "sdk/web/DVANotification.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace {

constexpr const char* kTestAdInstructionsFormat = "To get test ads on this device, call: request.testDevices = @[ %@ ];";
constexpr const char* kTrackingDisabledMessage =
    "Advertising tracking may be disabled. To get test ads on this device, enable advertising tracking.";
// The shortest refresh interval; anything shorter is no refresh.
constexpr double kMinimumReloadInterval = 1.0;

} // namespace

// One ad-URL job of the SDK core page on behalf of a slot. The controller
// keeps the job until the page answers; the job holds the slot weakly, so a
// slot released mid-load is not kept alive by it, and a detached job's
// answers go nowhere. The request ID arrives on the controller's queue and
// goes straight into the slot's shared box, never through the slot itself.
class DVASlot::CoreRequest : public DVASDKCoreControllerDelegate {
public:
    CoreRequest(std::weak_ptr<DVASlot> slot, std::shared_ptr<DVACSITimeRecorder> recorder,
                std::shared_ptr<RequestIDBox> requestID)
        : slot_(std::move(slot)), recorder_(std::move(recorder)), requestID_(std::move(requestID)) {}

    void detach() { detached_.store(true); }

    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return recorder_; }
    std::optional<platform::Dictionary> requestParameters() override {
        auto slot = target();
        if (!slot) return std::nullopt;
        return slot->requestParameters();
    }
    DVARequestedAdType requestedAdType() override {
        auto slot = target();
        return slot ? slot->requestedAdType() : DVARequestedAdType::Plain;
    }
    void setRequestID(const std::string& requestID) override {
        if (detached_.load()) return;
        std::lock_guard lock(requestID_->mutex);
        requestID_->value = requestID;
    }
    void loadAdURLWithParameters(const platform::Dictionary& parameters) override {
        if (auto slot = target()) slot->loadAdURLWithParameters(parameters);
    }
    void loadAdHeaders(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>& headers) override {
        if (auto slot = target()) slot->loadAdHeaders(ad, headers);
    }
    void invalidJavaScriptRequest() override {
        if (auto slot = target()) slot->invalidJavaScriptRequest();
    }
    void failedJavaScriptFile() override {
        if (auto slot = target()) slot->failedJavaScriptFile();
    }

private:
    // Main thread.
    DVASlotPtr target() const { return detached_.load() ? nullptr : slot_.lock(); }

    std::weak_ptr<DVASlot> slot_;
    std::shared_ptr<DVACSITimeRecorder> recorder_;
    std::shared_ptr<RequestIDBox> requestID_;
    std::atomic<bool> detached_{false};
};

// ---- Creation ----

DVASlotPtr DVASlot::create(const platform::Rect& frame) {
    // The first slot starts the SDK, unless something started it before.
    DVAStartEarlyActivities();
    DVASlotPtr slot(new DVASlot(frame));
    slot->adView_ = DVAAdView::create(frame);
    // Each ad's page has a web process of its own: one that loops, or takes
    // too much memory, is ended alone, and its process goes with the slot.
    slot->adView_->runInOwnWebProcess();
    slot->activeViewMonitoredView_ = slot->adView_;
    slot->adView_->activeViewReporter()->setObserver(std::static_pointer_cast<DVAAdViewActiveViewMonitoring>(slot));
    slot->adViewDelegate_ = DVABannerAdViewDelegate::createWithSlot(slot);
    slot->adView_->setDelegate(slot->adViewDelegate_);
    slot->observeNotifications();
    slot->mediationManager_ = DVASlotMediation::makeForSlot(slot);
    slot->makeRootLoggingObject();
    return slot;
}

DVASlot::DVASlot(const platform::Rect&)
    : adType_(DVAAdType::interstitialAdType()),
      slotStats_(DVASlotStatistics::create()),
      CSI_(DVACSI::create()) {
    CSI_->recordTimestampForLabel("native:view_create");
}

void DVASlot::observeNotifications() {
    auto center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<DVASlot> weakSelf = selfSlot();
    auto observe = [&](const char* name, void (DVASlot::*handler)()) {
        center->addObserver(
            std::static_pointer_cast<void>(selfSlot()),
            [weakSelf, handler](const platform::Notification&) {
                auto slot = weakSelf.lock();
                if (!slot) return;
                // Posted from any thread; the handlers belong on the main thread.
                if (platform::RunLoop::isMainThread()) ((*slot).*handler)();
                else platform::DispatchQueue::main()->async([weakSelf, handler] {
                    if (auto later = weakSelf.lock()) ((*later).*handler)();
                });
            },
            name);
    };
    observe(platform::kApplicationWillResignActiveNotification, &DVASlot::appWillBecomeInactive);
    observe(platform::kApplicationDidBecomeActiveNotification, &DVASlot::appDidBecomeActive);
    observe(kDVAAdModalViewControllerWillPresentFullScreenNotification, &DVASlot::adWillPresentFullScreen);
    observe(kDVAAdModalViewControllerDidDismissFullScreenNotification, &DVASlot::adDidRelinquishFullScreen);
    observe(kDVAMobileAdsApplicationVolumeDidChangeNotification, &DVASlot::applicationVolumeDidChange);
}

DVASlot::~DVASlot() {
    // Only this object is touched here: the observers are held weakly by the
    // center, the fetcher and the core job hold the slot weakly.
    stopFetcher();
    if (coreRequest_) coreRequest_->detach();
    if (reloadTimer_) reloadTimer_->invalidate();
    // The MRAID ad unloads: the orientation observations registered under this slot end.
    if (isListeningToDeviceOrientationChangeEvent_ || observesCreativeOrientationChange_)
        platform::NotificationCenter::defaultCenter()->removeObserver(this);
    if (!pendingAdStatistics_.empty()) {
        // Handed back from another thread: the application takes them on its own queue, and a destructor never waits.
        platform::DispatchQueue::global()->async(
            [statistics = pendingAdStatistics_] { DVAApplication::sharedInstance()->didNotSendAdStatistics(statistics); });
    }
    if (isMakingRequest()) DVAApplication::sharedInstance()->requesterDidEndRequest(this);
    if (ad_) CSI_->setGWSQueryID(ad_->GWSQueryID());
    CSI_->sendReport();
    DVALoggingHierarchy::sharedInstance()->removeObject(this);
    sendCSIAdLoadTimings();
    if (adView_) adView_->setDelegate(nullptr);
    // The last holder may let the slot go on another thread (a block queued
    // there): its views go on the main thread, as every view does.
    if (!platform::RunLoop::isMainThread())
        platform::DispatchQueue::main()->async(
            [views = std::make_pair(std::move(adView_), std::move(activeViewMonitoredView_))] {});
}

std::string DVASlot::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ">\nad unit ID:" + adUnitID_.value_or("(null)");
}

bool DVASlot::checkMainThread(const char* operation) const {
    if (platform::RunLoop::isMainThread()) return true;
    DVALogWithLevel(kDVALogLevelPublic, "DVASlot %@ must be called on the main thread; it was called on another thread.",
                    std::string(operation));
    return false;
}

void DVASlot::onMainThread(const char* operation, void (DVASlot::*member)()) {
    if (checkMainThread(operation)) {
        (this->*member)();
        return;
    }
    std::weak_ptr<DVASlot> weakSelf = selfSlot();
    platform::DispatchQueue::main()->async([weakSelf, member] {
        if (auto slot = weakSelf.lock()) ((*slot).*member)();
    });
}

// ---- Configuration ----

void DVASlot::setAdUnitID(const std::optional<std::string>& adUnitID) {
    adUnitID_ = adUnitID;
    if (adUnitID) slotStats_->setIdentifier(*adUnitID);
}

void DVASlot::setAdType(std::shared_ptr<DVAAdType> adType) { adType_ = std::move(adType); }

void DVASlot::setAdTypeAndReloadRequest(const std::shared_ptr<DVAAdType>& adType, bool reload) {
    if (!adType) return;
    // Checked before the equality test: an invalid banner size compares equal
    // to another invalid one and would otherwise pass unseen.
    platform::Error sizeError;
    if (!adType->isInterstitial() && !adType->isRewardBasedVideoAd() &&
        !DVAAdSizeIsValidWithError(adType->adSize(), &sizeError)) {
        DVALogger::sharedInstance()->logPublicMessage(sizeError.localizedDescription());
    }
    if (adType_ && adType->isEqual(*adType_)) return;
    adType_ = adType;
    if (reload && newAdSize_.width == 0 && newAdSize_.height == 0 && adView_) adView_->setHidden(true);
    if (isMediating()) {
        if (changeAdTypeTo(adType)) return;
        if (auto delegate = slotDelegate()) delegate->slotDidReceiveAdView(selfSlot(), nullptr);
    }
    if (reload) {
        if (isMakingRequest()) cancelPendingActions();
        if (slotHasAttemptedAnAdRequestAtLeastOnce_) loadNextRequestWithAutoRefresh(false);
    }
}

void DVASlot::setPlacement(const platform::ObjectPtr& placement) {
    placement_ = placement;
    if (adView_) adView_->didMoveToPlacement(placement);
    if (placement && pendingCustomRenderingAd_) renderPendingCustomRenderingAd();
}

std::optional<std::string> DVASlot::requestID() const {
    std::lock_guard lock(requestID_->mutex);
    return requestID_->value;
}

void DVASlot::setRequestID(std::optional<std::string> requestID) {
    std::lock_guard lock(requestID_->mutex);
    requestID_->value = std::move(requestID);
}

void DVASlot::setReloadInterval(double seconds) {
    // An interval that is not a finite number of seconds is no interval either.
    reloadInterval_ = !std::isfinite(seconds) || seconds < kMinimumReloadInterval ? 0.0 : seconds;
}

// ---- The decision to request ----

bool DVASlot::shouldMakeRequest(const DVARequestPtr& request) {
    auto delegate = slotDelegate();
    auto self = selfSlot();
    if (isMakingRequest() && !(delegate && delegate->slotShouldPreemptInProgressRequest(self).value_or(false)))
        return false;
    if (delegate) {
        platform::Error error;
        if (auto allowed = delegate->slotShouldLoadRequestError(self, request, &error); allowed && !*allowed) {
            // A refusal without an error of the delegate's own is an invalid request.
            adFailedToReceiveContentWithError(error.domain.empty()
                                                  ? DVARequestError::errorWithCodeRequest(kDVAErrorInvalidRequest, request)
                                                  : error);
            return false;
        }
    }
    if (state_ == DVASlotState::Invalidated) return false;
    if (!DVAApplication::sharedInstance()->slotsLoadNow()) return false;
    // A banner needs a size it can show.
    if (adType_ && !adType_->isInterstitial() && !adType_->isRewardBasedVideoAd() && !adType_->isValid()) {
        adFailedToReceiveContentWithError(DVARequestError::errorWithCodeRequestHTTPStatusCodeCustomMessage(
            kDVAErrorInvalidRequest, request, 0, "Invalid ad size: " + DVAStringFromAdSize(adType_->adSize())));
        return false;
    }
    // Below the oldest supported OS nothing loads; the owner hears it, so a publisher's fallback can run.
    if (!DVADevice::sharedInstance()->OSIsSupported()) {
        adFailedToReceiveContentWithError(DVARequestError::errorWithCodeRequest(kDVAErrorOSVersionTooLow, request));
        return false;
    }
    return true;
}

// ---- The load road ----

void DVASlot::loadRequest(const DVARequestPtr& request) {
    if (!platform::RunLoop::isMainThread()) {
        DVALogWithLevel(kDVALogLevelPublic, "DVASlot loadRequest was called on a background thread; the load runs on the main thread.");
        std::weak_ptr<DVASlot> weakSelf = selfSlot();
        DVARequestPtr copy = request ? request->copy() : nullptr;
        platform::DispatchQueue::main()->async([weakSelf, copy] {
            if (auto slot = weakSelf.lock()) slot->loadRequest(copy);
        });
        return;
    }
    setNextRequest(request);
    loadNextRequestWithAutoRefresh(false);
}

void DVASlot::loadNextRequestWithAutoRefresh(bool autoRefresh) {
    if (!platform::RunLoop::isMainThread()) {
        std::weak_ptr<DVASlot> weakSelf = selfSlot();
        platform::DispatchQueue::main()->async([weakSelf, autoRefresh] {
            if (auto slot = weakSelf.lock()) slot->loadNextRequestWithAutoRefresh(autoRefresh);
        });
        return;
    }
    auto self = selfSlot();
    if (auto keyDelegate = adKeyDelegate()) keyDelegate->cacheViewHierarchyInformationForSlot(self);
    // The platform may have no location service: requests go without a location.
    if (auto location = DVALocationService::sharedInstance()) location->updateLocation();
    DVADevice::sharedInstance()->updateDynamicParameters();
    slotHasAttemptedAnAdRequestAtLeastOnce_ = true;
    if (!shouldMakeRequest(nextRequest_)) return;
    cancelLoad();
    askedAgainForStoppedCreative_ = std::exchange(askingAgainForStoppedCreative_, false);

    adLoadActionTimeRecorder_ = DVACSITimeRecorder::createWithAction(kDVASlotLoadAction);
    adLoadActionTimeRecorder_->startTimingVariableWithName("arf_ios");
    adLoadActionTimeRecorder_->startTimingVariableWithName("ttc_ios");
    auto application = DVAApplication::sharedInstance();
    application->requesterWillBeginRequest(this);
    adLoadActionTimeRecorder_->setCustomizedParameterValueForKey(DVARequest::sdkVersion(), "sdkVersion");
    willRequestAdURL();
    if (adUnitID_)
        application->configuration()->setObjectForKeyPriority(*adUnitID_, kDVALastRequestedAdUnitIDKey,
                                                              kDVALastRequestedAdUnitIDPriority);
    if (!nextRequest_) nextRequest_ = DVARequest::request();
    setLoadingRequest(nextRequest_);
    if (auto delegate = slotDelegate()) delegate->slotWillLoadAdWithRequest(self, loadingRequest_);
    setHasAutoRefreshed(autoRefresh);

    static std::once_flag testDeviceMessage;
    std::call_once(testDeviceMessage, [&] {
        auto device = DVADevice::sharedInstance();
        std::string testID = device->isSimulator() ? kDVASimulatorTestDeviceID : device->deviceIdentifier();
        bool listed = false;
        for (const platform::Value& entry : loadingRequest_->testDevices().value_or(platform::Array()))
            listed = listed || entry.stringValue() == testID;
        if (!listed) logRequestTestAdInstructions();
    });

    // The source of the ad: an ad handed in, a URL handed in, or the SDK core page.
    platform::Dictionary extras = loadingRequest_->networkExtrasAdditionalParameters().value_or(platform::Dictionary());
    const std::string orientation = extras.get("_orientation").stringValue();
    unsigned mask = orientation == "p" ? 6u : orientation == "l" ? 24u : 0u;
    const platform::Value& inlineAd = extras.get("_ad");
    std::shared_ptr<DVAAd> ad = inlineAd.asObjectOf<DVAAd>();
    if (!ad) {
        if (const platform::Dictionary* dictionary = inlineAd.asDictionary()) {
            if (adType_ && adType_->isInterstitial()) ad = DVAInterstitialAd::createWithDictionary(*dictionary);
            else ad = DVABannerAd::createWithDictionary(*dictionary);
        }
    }
    if (ad) {
        if (mask) ad->setSupportedOrientations(mask);
        const platform::Dictionary* headers = extras.get("_adHeaders").asDictionary();
        adLoadingFromInlineAd(ad);
        loadAdHeaders(ad, headers ? std::optional<platform::Dictionary>(*headers) : std::nullopt);
        return;
    }
    if (auto url = extras.get("_requestUrl").asObjectOf<platform::URL>()) {
        DVAMRAIDInterceptor::sharedInstance()->setEnabled(true);
        auto urlAd = DVAAd::create();
        urlAd->setAdURL(url);
        if (mask) urlAd->setSupportedOrientations(mask);
        adLoadingFromSecretAdURL(url);
        loadAdHeaders(urlAd, std::nullopt);
        return;
    }
    detachCoreRequest();
    coreRequest_ = std::make_shared<CoreRequest>(self, adLoadActionTimeRecorder_, requestID_);
    adURLBuildRequestStarted();
    DVASDKCoreController::sharedInstance()->buildAdURL(coreRequest_);
}

void DVASlot::logRequestTestAdInstructions() {
    auto device = DVADevice::sharedInstance();
    std::string message;
    if (device->isSimulator()) {
        message = platform::format(kTestAdInstructionsFormat, {std::string("kDVASimulatorID")});
    } else if (std::string identifier = device->deviceIdentifier(); !identifier.empty()) {
        message = platform::format(kTestAdInstructionsFormat, {"@\"" + identifier + "\""});
    } else {
        message = kTrackingDisabledMessage;
    }
    DVALogger::sharedInstance()->logPublicMessage(message);
}

void DVASlot::loadAdHeaders(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>& headers) {
    if (!checkMainThread("loadAd:headers:")) return;
    if (mediationManager_) mediationManager_->cancel();
    stopFetcher();
    resetRequestState();
    if (!ad) {
        // An answer without an ad ends the load instead of leaving it open.
        didFailToReceiveAdWithErrorShouldCancelPendingActions(
            DVARequestError::errorWithCodeRequest(kDVAErrorReceivedInvalidResponse, loadingRequest_), false);
        return;
    }
    setLoadingAd(ad);
    willFetchAdContent();
    DVAApplication::sharedInstance()->loadServerSideConfigurationIfNeeded();
    if (ad->hasAdNetworkJavaScript()) {
        loadAdNetworkJavaScriptRequest(ad);
        return;
    }
    useBannerAdViewDelegate();
    if (adType_ && !adType_->isInterstitial() && std::dynamic_pointer_cast<DVABannerAd>(ad)) {
        // A size that is negative or no finite number is no size, as in the response headers.
        setNewAdSize(DVAUsableSize(ad->size()));
        setReloadInterval(ad->reloadInterval());
    }
    adFetchingStartedWithURL(ad->adURL());
    adFetcher_ = DVAAdFetcher::create();
    ad->setAdUnitID(adUnitID_);
    std::weak_ptr<DVASlot> weakSelf = selfSlot();
    adFetcher_->fetchRemainingContentForAdHeadersDelegateError(ad, headers, weakSelf, nullptr);
}

// ---- SDK core answers ----

DVARequestedAdType DVASlot::requestedAdType() const {
    auto delegate = slotDelegate();
    return delegate ? delegate->requestedAdType() : DVARequestedAdType::Plain;
}

void DVASlot::loadAdURLWithParameters(const platform::Dictionary& parameters) {
    coreRequest_.reset();
    adURLBuildRequestCompleted();
    didReceiveAdURL();
    if (const platform::Value* errors = parameters.find("errors"); errors && !errors->isNull()) {
        didFailToReceiveAdWithErrorShouldCancelPendingActions(
            DVARequestError::errorWithCodeRequest(kDVAErrorInvalidRequest, loadingRequest_), false);
        return;
    }
    auto statistics = DVAApplication::sharedInstance()->statistics();
    const std::string scenario = parameters.get("request_scenario").stringValue();
    auto countOffline = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys) statistics->incrementNumberForKeyShouldNotifyDelegate(key, false);
        statistics->setObjectForKeyShouldNotifyDelegate(statistics->objectForKeyedSubscript("seq_num"), "losn", false);
    };
    if (scenario == "offline_empty") countOffline({"oar"});
    else if (scenario == "offline_buffer") countOffline({"bas_off", "oar"});
    else if (scenario == "online_buffer") statistics->incrementNumberForKeyShouldNotifyDelegate("bas_on", false);

    auto ad = DVAAd::create();
    const std::string* url = parameters.get("url").asString();
    ad->setAdURL(url ? platform::URL::create(*url) : nullptr);
    ad->setAutoClickProtection(DVAAutoClickProtection::createWithAutoClickProtectionEnabled(
        parameters.get("enable_auto_click_protection").boolValue()));
    // The page's values arrive as text: a number is a number or a text that is wholly a finite number.
    auto numberOf = [](const platform::Value& value) -> std::optional<double> {
        if (value.isInteger() || value.isReal()) return value.doubleValue();
        const std::string* text = value.asString();
        double number = 0;
        if (!text || text->empty()) return std::nullopt;
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
        if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(number)) return std::nullopt;
        return number;
    };
    auto width = numberOf(parameters.get("interstitial_size_width"));
    auto height = numberOf(parameters.get("interstitial_size_height"));
    if (width && height) ad->setSize({*width, *height});
    if (auto threshold = numberOf(parameters.get("cropped_content_threshold")))
        ad->setCroppedContentThreshold(static_cast<float>(*threshold));
    loadAdHeaders(ad, std::nullopt);
}

void DVASlot::invalidJavaScriptRequest() {
    coreRequest_.reset();
    didFailToReceiveAdWithErrorShouldCancelPendingActions(
        DVARequestError::errorWithCodeRequest(kDVAErrorInvalidRequest, loadingRequest_), false);
}

void DVASlot::failedJavaScriptFile() {
    coreRequest_.reset();
    auto page = DVASDKCoreController::sharedInstance()->activeSDKCoreWebView();
    if (!page || page->state() == DVASDKCoreWebViewStateFailed) {
        didFailToRetrieveSDKCoreWithError(DVARequestError::errorWithCode(kDVAErrorNetworkError));
        return;
    }
    // The page is there but its answer is not: the load ends, and the slot is free for the next one.
    didFailToReceiveAdWithErrorShouldCancelPendingActions(
        DVARequestError::errorWithCodeRequest(kDVAErrorTimeout, loadingRequest_), false);
}

void DVASlot::stopFetcher() {
    if (!adFetcher_) return;
    adFetcher_->setDelegate({});
    adFetcher_->cancel();
}

void DVASlot::detachCoreRequest() {
    if (coreRequest_) coreRequest_->detach();
    coreRequest_.reset();
}

// ---- Fetcher answers ----

void DVASlot::adFetcherDidFetchAd(const std::shared_ptr<DVAAdFetcher>& fetcher, const std::shared_ptr<DVAAd>& ad) {
    if (fetcher != adFetcher_) return;
    adFetchingSucceeded();
    didFetchAdContent();
    processAdResponse(ad);
}

void DVASlot::adFetcherDidFailToFetchAdWithErrorResponseCode(const std::shared_ptr<DVAAdFetcher>& fetcher,
                                                             const std::shared_ptr<DVAAd>& ad,
                                                             const DVARequestError& error, std::int64_t responseCode) {
    if (fetcher != adFetcher_) return;
    adFetchingFailedWithResponseCodeError(responseCode, error);
    // The interval the server sent with the failure, taken as it stands. A
    // failure that came with none (an error page without a refresh rate, an
    // ad URL never fetched) keeps the slot's: an interval of 0 would end the
    // banner's refresh for good.
    if (error.code != kDVAErrorReceivedInvalidResponse && ad && ad->hasReloadInterval())
        reloadInterval_ = ad->reloadInterval();
    didFailToReceiveAdWithErrorShouldCancelPendingActions(error, false);
}

// ---- Reload timer ----

void DVASlot::scheduleAdReloadTimer() {
    if (!checkMainThread("scheduleAdReloadTimer")) return;
    deactivateReloadTimer();
    // A failed response's interval is kept as sent (below); one under a
    // second arms nothing, as it would through setReloadInterval, rather than
    // asking a failing server again as fast as it answers.
    if (!reloadable_ || !slotHasAttemptedAnAdRequestAtLeastOnce_ || !(reloadInterval_ >= kMinimumReloadInterval)) return;
    std::weak_ptr<DVASlot> weakSelf = selfSlot();
    reloadTimer_ = DVATimerWithBlock(platform::Seconds(reloadInterval_), false, platform::Seconds::zero(),
                                     [weakSelf](const std::shared_ptr<platform::Timer>&) {
                                         if (auto slot = weakSelf.lock()) slot->reloadCurrentRequest();
                                     });
}

void DVASlot::reloadCurrentRequest() {
    if (!reloadable_) return;
    auto delegate = slotDelegate();
    if (delegate && delegate->slotShouldReloadCurrentRequest(selfSlot()).value_or(false)) {
        const auto recorder = adLoadActionTimeRecorder_;
        loadNextRequestWithAutoRefresh(true);
        // The timer starts when a response is processed, before its page has
        // loaded (or its waterfall ended): a load still under way that this
        // refresh may not replace keeps it, and the refresh is tried again
        // after another interval instead of ending the banner's refresh.
        if (adLoadActionTimeRecorder_ == recorder && isMakingRequest()) scheduleAdReloadTimer();
    } else {
        scheduleAdReloadTimer();
    }
}

void DVASlot::deactivateReloadTimer() {
    if (reloadTimer_) reloadTimer_->invalidate();
    reloadTimer_.reset();
}

// ---- Cancellation and the end of a slot ----

void DVASlot::cancelLoad() {
    DVAApplication::sharedInstance()->requesterDidEndRequest(this);
    // A script ad still being checked belongs to the load that ends here.
    if (auto scriptDelegate = std::dynamic_pointer_cast<DVAAdNetworkJavaScriptAdViewDelegate>(adViewDelegate_))
        scriptDelegate->stopRenderingTimer();
    detachCoreRequest();
    stopFetcher();
    adFetcher_.reset();
    loadingAd_.reset();
    // A custom-rendered ad still waiting for a placement belongs to the load
    // that ends here: a placement set later must not render it over the next load.
    pendingCustomRenderingAd_.reset();
    // A load replaced or stopped before it ended gives its statistics back.
    givePendingAdStatisticsBack();
    resetState();
}

void DVASlot::cancelPendingActions() {
    deactivateReloadTimer();
    cancelLoad();
    if (mediationManager_) mediationManager_->cancel();
}

void DVASlot::cancelPendingAndFutureActions() {
    onMainThread("cancelPendingAndFutureActions", &DVASlot::cancelPendingAndFutureActionsNow);
}

void DVASlot::invalidate() { onMainThread("invalidate", &DVASlot::invalidateNow); }

void DVASlot::cancelPendingAndFutureActionsNow() {
    // A slot that stops for good ends its measurement (and the monitor's hold on it).
    finishActiveViewReporting();
    cancelPendingActions();
    slotDelegate_.reset();
    reloadable_ = false;
    deactivateReloadTimer();
    invalidateState();
}

void DVASlot::invalidateNow() {
    finishActiveViewReporting();
    DVAApplication::sharedInstance()->requesterDidEndRequest(this);
    adViewDelegate_.reset();
    if (adView_) {
        adView_->setDelegate(nullptr);
        adView_->removeFromSuperview();
    }
    adView_.reset();
    activeViewMonitoredView_.reset();
    invalidateState();
}

void DVASlot::resetRequestState() {
    if (auto handler = ad_ ? ad_->MRAIDEventHandler() : nullptr) handler->MRAIDAdDidUnload();
    // An impression still awaited belongs to the ad released here.
    if (auto monitor = std::move(impressionMonitor_)) {
        monitor->setDelegate({});
        monitor->stopMonitoring();
    }
    ad_.reset();
    resetState();
}

// ---- Clicks ----

platform::URLPtr DVASlot::gestureClickURLWithURL(const platform::URLPtr& url) {
    if (!url || DVANotification::isNotificationURL(url) || url->absoluteString() == "about:blank") return url;
    platform::URLPtr result = url;
    if (auto ticket = dva_impressionTicket(url); ticket && ad_ && ad_->statistics())
        ad_->statistics()->setObjectForKeyShouldNotifyDelegate(*ticket, "pit", true);
    // A click the analytics bridge has not yet seen is logged there and carries its ad event id.
    if (!dva_parameterValueForKey(result, "zbs_aeid") && DVAAnalytics::sharedInstance() &&
        platform::Value(platform::UserDefaults::standard()->objectForKey(kDVAClickNavigationEnabledKey)).boolValue()) {
        auto rewritten = DVAAnalyticsPingURL({result}, kDVAAnalyticsClickEvent);
        if (!rewritten.empty() && rewritten.front()) result = rewritten.front();
    }
    if (isDovadeAdURL(result)) {
        std::string ai = dva_parameterValueForKey(result, "ai").value_or("");
        std::string signal;
        if (!ai.empty() && DVAClickSignalStringForAI(ai, signal) == 1)
            result = dva_URLByAppendingQueryParameters(result, platform::Dictionary{{signal, ""}});
    }
    return result;
}

bool DVASlot::isDovadeAdURL(const platform::URLPtr& url) { return DVAIsDovadeAdURL(url); }

void DVASlot::pingClickURLs() {
    if (ad_) ad_->pingClickURLs();
    if (auto delegate = slotDelegate()) delegate->slotDidReceiveAdClick(selfSlot());
}

void DVASlot::adWasClicked() {
    DVAApplication::sharedInstance()->incrementTotalAdClickCount();
    if (!ad_ || !ad_->statistics()) return;
    ad_->statistics()->setObjectForKeyShouldNotifyDelegate(DVAAbsoluteTime::absoluteAwakeTimeInMilliseconds(), "tclickcurr",
                                                           true);
    ad_->statistics()->incrementNumberForKeyShouldNotifyDelegate("pcc", true);
}

void DVASlot::adDidLoadVideoWithSize(platform::Size size) {
    if (auto delegate = adEventDelegate()) delegate->slotDidLoadVideoWithSize(selfSlot(), size);
}

void DVASlot::pingImpressionURLs() {
    if (ad_) ad_->pingImpressionURLs();
}

void DVASlot::pingManualTrackingURLs() {
    if (ad_) ad_->pingManualImpressionURLs();
}

// ---- Views and notifications ----

void DVASlot::ownerViewDidMoveToWindow(const std::shared_ptr<platform::Window>& window) {
    if (window) {
        if (activeViewMonitor_) activeViewMonitor_->startMonitoring();
        return;
    }
    if (activeViewMonitor_) {
        activeViewMonitor_->sample();
        activeViewMonitor_->stopMonitoring();
    }
    platform::NotificationCenter::defaultCenter()->post(kDVASlotDidLeaveWindowNotification, selfSlot());
}

void DVASlot::interstitialViewWillAppear() {
    if (activeViewMonitor_) activeViewMonitor_->startMonitoring();
}

void DVASlot::interstitialViewWillDisappear() {
    if (!activeViewMonitor_) return;
    activeViewMonitor_->sample();
    activeViewMonitor_->stopMonitoring();
}

void DVASlot::appWillBecomeInactive() {
    deactivateReloadTimer();
    if (activeViewMonitor_) activeViewMonitor_->sample();
}

void DVASlot::appDidBecomeActive() {
    // A full-screen screen stopped the timer and its dismissal arms it again:
    // coming back to the app while one is still up must not refresh the ad
    // under it (or, expanded, the ad the user is looking at).
    if (fullScreenPresentations_ == 0) scheduleAdReloadTimer();
    if (activeViewMonitor_) activeViewMonitor_->sample();
}

void DVASlot::adWillPresentFullScreen() {
    ++fullScreenPresentations_;
    if (adView_ && adView_->window()) adView_->pauseVideo();
    deactivateReloadTimer();
}

void DVASlot::adDidRelinquishFullScreen() {
    if (fullScreenPresentations_ > 0) --fullScreenPresentations_;
    scheduleAdReloadTimer();
    // A banner's ad view that a full-screen screen covered (or took over,
    // expanded) is measured again once it is back on screen; an
    // interstitial's view leaves with its screen.
    if (activeViewMonitor_ && !(adType_ && adType_->isInterstitial()) && monitoredViewIsSubviewOfDeviceScreen())
        activeViewMonitor_->startMonitoring();
}

void DVASlot::adWillPresentScreen() {
    if (auto delegate = adEventDelegate()) delegate->slotWillPresentScreen(selfSlot());
}

void DVASlot::adWillDismissScreen() {
    if (auto delegate = adEventDelegate()) delegate->slotWillDismissScreen(selfSlot());
}

void DVASlot::adDidDismissScreen() {
    if (auto delegate = adEventDelegate()) delegate->slotDidDismissScreen(selfSlot());
}

void DVASlot::adWillLeaveApplication() {
    if (auto delegate = adEventDelegate()) delegate->slotWillLeaveApplication(selfSlot());
}

void DVASlot::adDidRecordImpression() {
    if (auto delegate = adEventDelegate()) delegate->slotDidRecordImpression(selfSlot());
}

void DVASlot::adDidRecordClick() {
    if (auto delegate = adEventDelegate()) delegate->slotDidRecordClick(selfSlot());
}

void DVASlot::didReceiveAppEventWithInfo(const std::string& name, const std::optional<std::string>& info) {
    if (auto delegate = slotDelegate()) delegate->slotDidReceiveAppEventWithInfo(selfSlot(), name, info);
}

bool DVASlot::ownerShowsRewardBasedVideoAd() const {
    auto naming = std::dynamic_pointer_cast<DVAInterstitialScreenNaming>(slotDelegate());
    return naming && naming->showsRewardBasedVideoAd();
}
