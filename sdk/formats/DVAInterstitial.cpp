/*
 * Runs an interstitial from load to dismissal around a slot that does the loading. A load is
 * copied, moved to the main queue, perhaps held until the application is active, and then given to
 * the existing slot, a cached one or a new one. The slot's callbacks arrive here and are passed to
 * the publisher's delegate on the main thread. Presenting needs a valid ad in the slot and sets
 * hasBeenUsed_, after which further loads and presentations are refused. Each path through a load
 * pairs requesterWillBeginRequest with requesterDidEndRequest, and a new path has to do the same.
 */
#include "sdk/formats/DVAInterstitial.h"
#include "sdk/mediation/DVAMAdNetworkConnectorInterstitial.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/formats/DVAInterstitialCache.h"
#include "sdk/formats/DVAInterstitialCacheEntry.h"
#include "sdk/formats/DVAInterstitialOwner.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewDelegate.h"
#include "sdk/render/DVAInterstitialViewController.h"
#include "sdk/telemetry/DVACSI.h"
#include "sdk/telemetry/DVAFormatEventReporter.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"

#include <cmath>
#include <mutex>

namespace {

constexpr double kThresholdOfNoSize = 0.01;  // below this an ad dimension counts as unset

// Numbers and strings count as a setting; a value of another kind leaves the caller's default in
// force.
bool respondsToBoolValue(const platform::Value& value) { return value.isNumber() || value.isString(); }

// In split screen the orientation rule is dropped, and canPresentFullScreen compares sizes
// instead.
bool orientationFlagApplies() {
    return !DVAApplication::sharedInstance()->isSplitScreenEnabled() &&
           platform::UserDefaults::standard()->boolForKey(kDVAViewControllerOnlySupportsApplicationOrientationKey);
}

// The slot tells interstitial owners by their class (and their subclasses').
void registerInterstitialClasses() {
    static std::once_flag once;
    // Interstitials may be created on several threads, hence call_once. The base class goes in
    // before the subclass that names it.
    std::call_once(once, [] {
        platform::ClassRegistry::shared().registerClass({"DVAInterstitial", "Object", nullptr, {}, {}});
        platform::ClassRegistry::shared().registerClass({"ZAZInterstitial", "DVAInterstitial", nullptr, {}, {}});
    });
}

} // namespace

// ---- Creation and the end

std::shared_ptr<DVAInterstitial> DVAInterstitial::createWithAdUnitID(const std::string& adUnitID) {
    std::shared_ptr<DVAInterstitial> interstitial(new DVAInterstitial(adUnitID));
    // Not done in the constructor: commonInit needs a shared pointer to this object, and there is
    // none until the line above has made it.
    interstitial->commonInit();
    return interstitial;
}

DVAInterstitial::DVAInterstitial(std::string adUnitID) : adUnitID_(std::move(adUnitID)) {}

void DVAInterstitial::commonInit() {
    registerInterstitialClasses();
    auto self = selfInterstitial();
    owner_ = DVAInterstitialOwner::createWithInterstitial(self);
    // The callback goes to the interstitial's own reporter, where a strong capture would form a
    // cycle. It asks for the ad unit when called, so a later setAdUnitID is seen.
    std::weak_ptr<DVAInterstitial> weakSelf = self;
    eventReporter_ = DVAFormatEventReporter::create("interstitial",
                                                   DVAFormatEventReporter::LoggerAdoption::AtLinkOrOnNotification, self,
                                                   [weakSelf]() -> std::optional<std::string> {
                                                       auto interstitial = weakSelf.lock();
                                                       if (!interstitial) return std::nullopt;
                                                       return interstitial->adUnitID();
                                                   });
}

DVAInterstitial::~DVAInterstitial() {
    // Removed by raw pointer, because shared_from_this no longer works in a destructor.
    DVALoggingHierarchy::sharedInstance()->removeObject(this);
    if (!slot_ && !viewController_) return;
    // The slot's timers, web view and observers belong to the main thread:
    // they end and are released there, whichever thread lets go of the
    // interstitial last.
    auto teardown = [slot = std::move(slot_), controller = std::move(viewController_)]() mutable {
        // From here on just the captured slot and controller may be used: the interstitial may be
        // gone by the time this runs.
        if (slot) {
            // Fetched ahead of invalidate, so the view controller can be cleared on the view
            // whatever becomes of the slot's own reference.
            auto adView = slot->adView();
            slot->finishActiveViewReporting();
            slot->invalidate();
            if (adView) adView->setViewController(nullptr);
            slot->cancelPendingAndFutureActions();
        }
        // Reset explicitly, so both are released inside this call, controller first, and not
        // whenever the closure is destroyed.
        controller.reset();
        slot.reset();
    };
    if (platform::RunLoop::isMainThread()) teardown();
    else platform::DispatchQueue::main()->async(std::move(teardown));
}

// ---- Publisher operations

void DVAInterstitial::setAdUnitID(const std::string& adUnitID) {
    adUnitID_ = adUnitID;
    // Without a slot the new value waits in adUnitID_ until createSlot or loadSlotFromCacheEntry
    // hands it over.
    if (slot_) slot_->setAdUnitID(adUnitID_);
}

bool DVAInterstitial::isReady() const { return slot_ && slot_->state() == DVASlotState::ValidAd; }

std::optional<std::string> DVAInterstitial::adNetworkClassName() const {
    return slot_ ? slot_->adNetworkClassName() : std::nullopt;
}

void DVAInterstitial::loadRequest(const DVARequestPtr& request) {
    // Copied at the call, so changes the publisher makes to the request afterwards do not reach
    // the load that runs later.
    DVARequestPtr copy = request ? request->copy() : nullptr;
    // Opened before the hop, so the request counts as begun from the moment of the call.
    DVAApplication::sharedInstance()->requesterWillBeginRequest(this);
    std::weak_ptr<DVAInterstitial> weakSelf = selfInterstitial();
    // Always on a later main-queue turn, also when called there.
    const void* requester = this;
    platform::DispatchQueue::main()->async([weakSelf, copy, requester] {
        auto self = weakSelf.lock();
        if (!self) {
            // The interstitial is gone, but the request it began must still be closed. The raw
            // pointer is passed on as an identity and not dereferenced here.
            DVAApplication::sharedInstance()->requesterDidEndRequest(requester);
            return;
        }
        self->startLoad(copy);
    });
}

void DVAInterstitial::startLoad(const DVARequestPtr& copy) {
    platform::assertIsMainThread();
    auto application = DVAApplication::sharedInstance();
    // The slot would drop this load quietly, and the publisher would never
    // hear of it: it goes out once the application is active (the latest of
    // several). A used interstitial refuses it at once.
    std::weak_ptr<DVAInterstitial> weakSelf = selfInterstitial();
    if (hasBeenUsed_) {
        // A load still waiting is dropped as well; the refusal below answers the current one.
        loadAwaitingActiveApplication_.cancel();
    } else if (loadAwaitingActiveApplication_.waitWhileSlotsLoadNothing([weakSelf, copy] {
                   auto self = weakSelf.lock();
                   if (!self) return;
                   // The request was closed when the wait began, so it is opened anew before
                   // startLoad closes it again.
                   DVAApplication::sharedInstance()->requesterWillBeginRequest(self.get());
                   self->startLoad(copy);
               })) {
        // The load is now waiting. This attempt ends without a report, since loadStarted comes
        // with the later one and would otherwise count the load twice.
        application->requesterDidEndRequest(this);
        return;
    }
    // The event log is the main thread's; the load is reported as it starts there.
    if (eventReporter_) eventReporter_->loadStarted(1);
    if (hasBeenUsed_) {
        // A used interstitial's slot ended with its presentation and
        // reports nothing more: the refusal (code 6) comes from here.
        platform::Error error;
        // Called for the error it fills in and the message it logs; its answer is known to be no,
        // as hasBeenUsed_ is set.
        slotShouldLoadRequestError(slot_, copy, &error);
        // Closed before the delegate hears of the refusal: the delegate may call loadRequest
        // inside that callback, and the new request's begin then follows this end.
        application->requesterDidEndRequest(this);
        slotDidFailToLoadAdContentWithError(slot_, error);
        return;
    }
    // An existing slot serves repeated loads, so the cache is consulted just for an interstitial
    // that has no slot yet.
    if (slot_) {
        slot_->loadRequest(copy);
    } else if (platform::Value(platform::UserDefaults::standard()->stringForKey(kDVAInterstitialPoolEnabledKey).value_or(""))
                   .boolValue()) {
        auto entry = DVAInterstitialCache::sharedInstance()->cacheEntryForRequestAdUnitID(copy, adUnitID_);
        if (entry && entry->slot()) {
            loadSlotFromCacheEntry(entry);
            // An entry made while the application was in the background
            // holds a slot that never asked for its ad (slots load nothing
            // there) and never will: the interstitial asks for it now.
            if (!entry->error() && !entry->loaded() && slot_->state() == DVASlotState::Idle) slot_->loadRequest(copy);
        } else {
            createSlot();
            slot_->loadRequest(copy);
        }
    } else {
        createSlot();
        slot_->loadRequest(copy);
    }
    application->requesterDidEndRequest(this);
}

void DVAInterstitial::createSlot() {
    platform::assertIsMainThread();
    // A second call changes nothing: the slot there is, with its delegates, stays.
    if (slot_) return;
    auto device = DVADevice::sharedInstance();
    slot_ = DVASlot::create(device ? device->standardizedPortraitScreenBounds() : platform::Rect{});
    auto self = selfInterstitial();
    // The delegates, the ad view's set-up and the ad unit are in place before the caller starts
    // the load, so no load callback meets a half-wired slot.
    slot_->setSlotDelegate(self);
    slot_->setAdEventDelegate(self);
    slot_->setAdLoadDelegate(self);
    if (auto adView = slot_->adView()) {
        adView->configureAsInterstitialAdView();
        adView->setRewardBasedVideoAdZMSGHandlerDelegate(self);
    }
    slot_->setAdResponseDelegate(self);
    slot_->setPlacement(self);
    slot_->setAdUnitID(adUnitID_);
    if (eventReporter_) eventReporter_->formatCreatedSlot(slot_);
    viewController_ = DVAInterstitialViewController::createWithSlot(slot_);
    if (owner_) owner_->interstitialDidCreateSlot();
}

// Takes over a slot that a cache entry made and may have loaded already. The delegates are pointed
// at this interstitial, the entry is told that the slot has moved, and an outcome it has already
// received is replayed, since the slot will not report it a second time.
void DVAInterstitial::loadSlotFromCacheEntry(const std::shared_ptr<DVAInterstitialCacheEntry>& entry) {
    platform::assertIsMainThread();
    if (!entry || !entry->slot()) return;
    slot_ = entry->slot();
    if (eventReporter_) eventReporter_->formatCreatedSlot(slot_);
    auto self = selfInterstitial();
    slot_->setAdEventDelegate(self);
    slot_->setAdLoadDelegate(self);
    slot_->setAdResponseDelegate(self);
    slot_->setSlotDelegate(self);
    // A waterfall the entry started asks the interstitial for its next connectors: the entry goes.
    for (const auto& ad : {slot_->loadingAd(), slot_->ad()})
        if (ad && ad->mediationDelegate()) ad->setMediationDelegate(self);
    if (owner_) owner_->interstitialDidCreateSlot();
    slot_->setPlacement(self);
    slot_->setAdUnitID(adUnitID_);
    entry->slotDidMoveToPlacement();
    // Made ahead of the replay below: a delegate told of the ad may present at once from inside
    // that callback, and presenting needs the controller.
    viewController_ = DVAInterstitialViewController::createWithSlot(slot_);
    // The entry did the ad view's interstitial configuration; its load goes on, or has ended.
    if (entry->error()) slotDidFailToLoadAdContentWithError(slot_, *entry->error());
    else if (entry->loaded()) slotFinishedLoadingAdContent(slot_);
}

void DVAInterstitial::cancel() {
    if (slot_) slot_->cancelPendingAndFutureActions();
}

void DVAInterstitial::presentFromRootViewController(const platform::ViewControllerPtr& rootViewController) {
    platform::assertIsMainThread();
    // Made on each attempt, before the checks, and kept: the refusal just below logs it, and
    // slotShouldLoadRequestError hands it out for later loads.
    alreadyUsedError_ = DVARequestError::errorWithCodeRequest(kDVAErrorInterstitialAlreadyUsed,
                                                              slot_ ? slot_->loadingRequest() : nullptr);
    auto logger = DVALogger::sharedInstance();
    // The order of the checks decides which message is logged. A used or unready interstitial is
    // just logged; the refusals after these two also tell the delegate, through
    // adPresentationDidFail.
    if (hasBeenUsed_) {
        logger->logPublicMessage(alreadyUsedError_->localizedDescription());
        return;
    }
    if (!isReady()) {
        logger->logPublicMessage(kDVAInterstitialNotReadyMessage);
        return;
    }
    if (!rootViewController) {
        // Nothing could show the ad: it stays unused, and nothing holds it as if it were on screen.
        logger->logPublicMessage(kDVAViewControllerNoViewControllerMessage);
        adPresentationDidFail();
        return;
    }
    if (!canPresentFullScreen()) {
        adPresentationDidFail();
        return;
    }
    slot_->CSI()->recordTimestampForLabel("native:view_show");
    if (eventReporter_) eventReporter_->reportEvent("presented", 1);
    // The owner hears of the presentation just ahead of it; interstitialIsDismissed in
    // slotDidDismissScreen is the counterpart.
    if (owner_) owner_->interstitialWillBePresented();
    // A mediated ad is presented through the slot, so the controller, orientation and impression
    // steps of the other branch do not run for it.
    if (slot_->isMediating()) {
        slot_->presentMediatedInterstitialFromRootViewController(rootViewController);
    } else {
        auto adView = slot_->adView();
        // Cleared to make room for the controller as the receiver of the page's messages; the
        // check after the presentation restores the slot's delegate if nobody took the place.
        if (adView) adView->setDelegate(nullptr);
        viewController_->setSlot(slot_);
        const unsigned adMask = slot_->ad() ? slot_->ad()->supportedOrientations() : 0;
        const unsigned current = viewController_->adOrientations();
        // Orientations already set on the controller stand unless the ad narrows them. An ad mask
        // of 0, or of all orientations, narrows nothing, and a controller whose orientations
        // override the lock keeps its own.
        if (current == 0) {
            viewController_->setAdOrientations(adMask);
        } else if (adMask != 0 && adMask != platform::InterfaceOrientationMaskAll &&
                   !viewController_->adOrientationsOverridesLockedOrientation()) {
            viewController_->setAdOrientations(adMask);
        }
        slot_->didMakeAdImpression();
        viewController_->presentFromViewControllerCompletion(rootViewController, nullptr);
        // A presentation refused on its way (no placement; the presenting
        // controller not in a window, or already presenting) puts up no
        // controller to take the page's messages: its slot's delegate takes
        // them again, as before.
        if (adView && !adView->delegate() && !viewController_->isOnOrComingOnScreen())
            adView->setDelegate(slot_->adViewDelegate());
    }
    // Reached by mediated and own ads alike. The refusals above return before it, so the
    // interstitial can still be presented after them.
    hasBeenUsed_ = true;
}

// Each step runs in its own main-queue turn, so presentFromRootViewController returns before the
// delegate hears anything. The interstitial and its delegate are looked up afresh in each turn,
// because either may go away in between; the remaining steps then do nothing.
void DVAInterstitial::adPresentationDidFail() {
    std::weak_ptr<DVAInterstitial> weakSelf = selfInterstitial();
    platform::DispatchQueue::main()->async([weakSelf] {
        auto self = weakSelf.lock();
        auto delegate = self ? self->delegate() : nullptr;
        // A true answer means the delegate took the failure, and the sequence ends here. Otherwise
        // will-present, will-dismiss and did-dismiss follow in that order.
        if (!delegate || delegate->interstitialDidFailToPresentScreen(self)) return;
        // A delegate that cannot hear of the failure sees a presentation that closes at once.
        delegate->interstitialWillPresentScreen(self);
        platform::DispatchQueue::main()->async([weakSelf] {
            auto later = weakSelf.lock();
            if (auto delegate = later ? later->delegate() : nullptr) delegate->interstitialWillDismissScreen(later);
            platform::DispatchQueue::main()->async([weakSelf] {
                auto last = weakSelf.lock();
                if (auto delegate = last ? last->delegate() : nullptr) delegate->interstitialDidDismissScreen(last);
            });
        });
    });
}

bool DVAInterstitial::supportsOrientationsOfAd(const std::shared_ptr<DVAAd>& ad) const {
    // With the rule off, the answer is yes whatever the ad. With it on, an ad view is needed to
    // test against, so an interstitial without a slot answers no; a null ad is tested with a mask
    // of 0.
    if (!orientationFlagApplies()) return true;
    auto adView = slot_ ? slot_->adView() : nullptr;
    const unsigned mask = ad ? ad->supportedOrientations() : 0;
    return adView && dva_supportsOrientations(*adView, mask);
}

bool DVAInterstitial::canPresentFullScreen() {
    auto logger = DVALogger::sharedInstance();
    const auto& ad = slot_ ? slot_->ad() : nullptr;
    if (!supportsOrientationsOfAd(ad)) {
        logger->logPublicMessage(kDVAInterstitialUnsupportedOrientationMessage);
        return false;
    }
    auto application = DVAApplication::sharedInstance();
    if (!application->isSplitScreenEnabled()) return true;
    // Sizes are checked just for ads of the SDK's own adapter. An absent class name differs from
    // the constant, so it passes here too.
    if (adNetworkClassName() != std::optional<std::string>(kDVAOwnNetworkAdapterClassName)) return true;
    const platform::Size adSize = ad ? ad->size() : platform::Size{};
    auto window = application->mainWindow();
    // No main window counts as 0 by 0: an ad of 320 by 480 with a threshold of 10 does not fit it
    // and is refused.
    const platform::Size windowSize = window ? window->frame().standardized().size : platform::Size{};
    const float threshold = ad ? ad->croppedContentThreshold() : 0.0f;
    // An ad whose width or height is unset has nothing to compare and passes.
    if (adSize.height < kThresholdOfNoSize || adSize.width < kThresholdOfNoSize ||
        canFitAdSizeInWindowSizeWithThreshold(adSize, windowSize, threshold))
        return true;
    logger->logPublicMessage(kDVAInterstitialSizeMismatchMessage);
    return false;
}

// A window that is too large fails just like one that is too small, and the comparison is strict,
// so a threshold of 0 fits nothing, not even an equal size. With a threshold of 20, an ad of 320
// by 480 and a window of 490 by 310, the upright test fails at |490 - 320| = 170; turned, |310 -
// 320| and |490 - 480| are both 10, and the ad fits.
bool DVAInterstitial::canFitAdSizeInWindowSizeWithThreshold(platform::Size ad, platform::Size window, float threshold) {
    const double t = threshold;
    const bool asItIs = std::fabs(window.width - ad.width) < t && std::fabs(window.height - ad.height) < t;
    const bool turned = std::fabs(window.height - ad.width) < t && std::fabs(window.width - ad.height) < t;
    return asItIs || turned;
}

// Serves the callbacks that take nothing but the interstitial. On the main thread the delegate is
// called before this returns, which keeps events in order. From another thread the call is queued
// with a weak pointer and dropped if the interstitial or its delegate goes first.
void DVAInterstitial::notifyDelegate(bool (DVAInterstitialDelegate::*method)(const std::shared_ptr<DVAInterstitial>&)) {
    std::weak_ptr<DVAInterstitial> weakSelf = selfInterstitial();
    auto call = [weakSelf, method] {
        auto self = weakSelf.lock();
        if (auto delegate = self ? self->delegate() : nullptr) ((*delegate).*method)(self);
    };
    if (platform::RunLoop::isMainThread()) call();
    else platform::DispatchQueue::main()->async(call);
}

// ---- Slot delegate answers

std::optional<bool> DVAInterstitial::slotShouldLoadRequestError(const DVASlotPtr&, const DVARequestPtr&,
                                                                platform::Error* error) {
    if (!hasBeenUsed_) return true;
    // The error kept by the last presentation attempt is preferred. The fallback is built in
    // either case, because C++ evaluates the argument of value_or before the call.
    const DVARequestError used = alreadyUsedError_.value_or(
        DVARequestError::errorWithCodeRequest(kDVAErrorInterstitialAlreadyUsed, slot_ ? slot_->loadingRequest() : nullptr));
    if (error) *error = used;
    DVALogger::sharedInstance()->logPublicMessage(used.localizedDescription());
    return false;
}

bool DVAInterstitial::slotDidReceiveAdClick(const DVASlotPtr&) {
    auto delegate = this->delegate();
    // Clicks belong to an optional interface. The cast gives null for a null delegate as well, so
    // no separate check is needed.
    if (auto clicks = std::dynamic_pointer_cast<DVAInterstitialAdClickDelegate>(delegate))
        clicks->interstitialDidReceiveAdClick(selfInterstitial());
    return true;
}

std::optional<bool> DVAInterstitial::slotShouldChangeAudioSessionCategoryTo(const DVASlotPtr&,
                                                                            const std::string& category) {
    auto delegate = this->delegate();
    if (!delegate) return true;
    // The change is allowed unless the delegate refuses: one that gives no answer counts as
    // consent.
    return delegate->adShouldChangeAudioSessionToCategory(selfInterstitial(), category).value_or(true);
}

std::optional<bool> DVAInterstitial::slotShouldDisableVideoEventReportToAudioVideoManager(const DVASlotPtr&,
                                                                                          const platform::ObjectPtr&) {
    // The setting turns reporting on while the question is whether to disable it, hence the
    // negation. Without a usable setting the report is disabled.
    const platform::Value enabled = platform::UserDefaults::standard()->objectForKey(kDVAInterstitialPlayerReportingEnabledKey);
    if (respondsToBoolValue(enabled)) return !enabled.boolValue();
    return true;
}

bool DVAInterstitial::slotFinishedLoadingAdContent(const DVASlotPtr&) {
    // Logged before the delegate is told: a delegate that presents from inside its callback then
    // has its "presented" event after the load's.
    if (eventReporter_) eventReporter_->loadSucceeded();
    notifyDelegate(&DVAInterstitialDelegate::interstitialDidReceiveAd);
    return true;
}

bool DVAInterstitial::slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error& error) {
    if (eventReporter_) eventReporter_->loadFailedWithError(error);
    std::weak_ptr<DVAInterstitial> weakSelf = selfInterstitial();
    // notifyDelegate cannot carry the error, so the call is built here. The error is copied into
    // the closure, because the caller's reference may not last until a queued call runs.
    auto call = [weakSelf, error] {
        auto self = weakSelf.lock();
        if (auto delegate = self ? self->delegate() : nullptr) delegate->interstitialDidFailToReceiveAdWithError(self, error);
    };
    if (platform::RunLoop::isMainThread()) call();
    else platform::DispatchQueue::main()->async(call);
    return true;
}

bool DVAInterstitial::slotWillPresentScreen(const DVASlotPtr&) {
    notifyDelegate(&DVAInterstitialDelegate::interstitialWillPresentScreen);
    return true;
}

bool DVAInterstitial::slotWillDismissScreen(const DVASlotPtr&) {
    notifyDelegate(&DVAInterstitialDelegate::interstitialWillDismissScreen);
    return true;
}

bool DVAInterstitial::slotDidDismissScreen(const DVASlotPtr&) {
    // The owner may let go of this interstitial: it is held to the end of the call.
    auto self = selfInterstitial();
    if (eventReporter_) eventReporter_->reportEvent("dismissed", 1);
    if (owner_) owner_->interstitialIsDismissed();
    // Holds the interstitial strongly, unlike the other callbacks: the dismissal must still reach
    // the delegate when the owner's was the last other reference.
    auto finish = [self] {
        // Finished ahead of the delegate call, in which the publisher may drop or replace the
        // interstitial.
        if (self->slot_) self->slot_->finishActiveViewReporting();
        if (auto delegate = self->delegate()) delegate->interstitialDidDismissScreen(self);
    };
    if (platform::RunLoop::isMainThread()) finish();
    else platform::DispatchQueue::main()->async(finish);
    return true;
}

bool DVAInterstitial::slotWillLeaveApplication(const DVASlotPtr&) {
    notifyDelegate(&DVAInterstitialDelegate::interstitialWillLeaveApplication);
    return true;
}

std::optional<bool> DVAInterstitial::slotShouldProcessAdResponseError(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad,
                                                                      platform::Error* error) {
    // Turns an unsuitable ad into a load failure, before the publisher is told it is ready.
    // canPresentFullScreen asks again, since split screen or the setting may have changed by then.
    if (supportsOrientationsOfAd(ad)) return true;
    if (error)
        *error = DVARequestError::errorWithCodeRequest(kDVAErrorReceivedInvalidResponse,
                                                       slot_ ? slot_->loadingRequest() : nullptr);
    return false;
}

bool DVAInterstitial::slotWillProcessMediatedAdResponse(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad) {
    // The interstitial serves a mediation response through interstitial network connectors.
    ad->setMediationDelegate(std::static_pointer_cast<DVAInterstitial>(shared_from_this()));
    return true;
}

std::shared_ptr<DVAMAdNetworkConnector> DVAInterstitial::mediationConnectorForConfigurationNetworkConfiguration(
    const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& network) {
    // Uses nothing but its arguments: no state of this interstitial goes into the connector here.
    return DVAMAdNetworkConnectorInterstitial::create(config, network);
}
