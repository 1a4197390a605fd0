/*
 * Runs the mediation waterfall of an ad slot: it asks the queued networks one after another until
 * one fills or none is left. mediateForAdTypeConfig fills the queue, and makeAdRequest loops over
 * requestAdFromNextNetwork, which makes a connector, starts a time-out and asks for an ad. Answers
 * are matched against requestingConnector_, the network asked last, and receivedConnector_, the
 * one whose ad is in use; answers from other connectors are dropped. A fill goes to the slot,
 * while a failure or time-out normally leads back to makeAdRequest. Outcomes are recorded in the
 * slot's statistics before the next network starts its own timing.
 */
#include "sdk/mediation/DVAMAdManager.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVABlockTimerTarget.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/mediation/DVAAdMediationDelegate.h"
#include "sdk/mediation/DVAMAdNetworkConnector.h"
#include "sdk/mediation/DVAMConfig.h"
#include "sdk/mediation/DVAMUtilities.h"
#include "sdk/mediation/DVAMediatedAd.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/request/DVASlot.h"
#include "sdk/request/DVASlotStatistics.h"
#include "sdk/telemetry/DVACSI.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVARequestError.h"

namespace {
constexpr const char* kMediationErrorDomain = "com.dovade.ads";
constexpr platform::Seconds kTimeoutTolerance{0.01};

// Both parts must match: code 1 from another domain counts as an ordinary error in the statistics.
bool isNoFill(const platform::Error& error) { return error.domain == kMediationErrorDomain && error.code == 1; }
} // namespace

DVAMAdManager::~DVAMAdManager() {
    if (adNetworkTimeoutTimer_) adNetworkTimeoutTimer_->invalidate();
}

void DVAMAdManager::mediateForAdTypeConfig(const std::shared_ptr<DVAAdType>& adType,
                                           const std::shared_ptr<DVAMConfig>& config) {
    platform::assertIsMainThread();
    adType_ = adType;
    config_ = config;
    // While a network is being asked, the new type and configuration are stored but the queue and
    // statistics stay as they are: the running waterfall goes on, and its later networks are asked
    // with the new values.
    if (requestInProgress_) return;
    adNetworkConfigQueue_.clear();
    // A null configuration leaves the queue empty, so makeAdRequest goes straight to telling the
    // slot that there was no fill.
    if (config) adNetworkConfigQueue_.assign(config->adNetworkConfigs().begin(), config->adNetworkConfigs().end());
    if (auto slot = this->slot()) {
        slot->slotStats()->resetTimingAdapters();
        slot->slotStats()->resetFillStatus();
    }
    makeAdRequest();
}

void DVAMAdManager::makeAdRequest() {
    if (!platform::RunLoop::isMainThread()) {
        // The group number ties the queued call to the present moment. cancelPendingActions raises
        // it, so a call queued before a cancel finds another number and does nothing.
        const std::int32_t group = pendingActionGroup_;
        std::weak_ptr<DVAMAdManager> weakSelf = selfManager();
        platform::DispatchQueue::main()->async([weakSelf, group] {
            auto self = weakSelf.lock();
            if (self && self->pendingActionGroup_ == group) self->makeAdRequest();
        });
        return;
    }
    if (askingNetwork_) {
        // Called back from inside the network being asked: the loop below goes on.
        nextNetworkRequested_ = true;
        return;
    }
    // Holds the manager for the whole loop, which still reads members after calls that may release
    // its last other owner.
    auto self = selfManager();
    // A network that fails inside the request comes back to makeAdRequest, which then only sets
    // nextNetworkRequested_. Three networks failing at once are therefore three turns of this
    // loop, not three nested calls.
    askingNetwork_ = true;
    do {
        // Cleared before asking, so only a call made during this turn leads to another. A cancel
        // during the turn clears it again and ends the loop.
        nextNetworkRequested_ = false;
        requestAdFromNextNetwork();
    } while (nextNetworkRequested_);
    askingNetwork_ = false;
}

void DVAMAdManager::requestAdFromNextNetwork() {
    auto self = selfManager();
    auto network = dequeueAdNetworkConfig();
    if (!network) {
        stopTimer();
        // Comes before the slot is told, while the statistics still belong to this waterfall: a
        // slot that starts a new one in reply would reset them.
        reportNoFill();
        notifyDelegateOfFailureToReceiveWithError(DVARequestError::errorWithCode(kDVAErrorMediationNoFill));
        return;
    }
    auto slot = this->slot();
    auto ad = slot ? slot->ad() : nullptr;
    auto mediationDelegate = ad ? ad->mediationDelegate() : nullptr;
    auto connector = mediationDelegate
                         ? mediationDelegate->mediationConnectorForConfigurationNetworkConfiguration(config_, network)
                         : nullptr;
    // Ends the waterfall even when networks are left in the queue, unlike a network without an
    // adapter class, which dequeueAdNetworkConfig skips.
    if (!connector) {
        stopTimer();
        reportNoFill();
        notifyDelegateOfFailureToReceiveWithError(DVARequestError::errorWithCode(kDVAErrorMediationAdapterError));
        return;
    }
    // From here until resetRequestingState, another mediateForAdTypeConfig leaves the queue alone.
    requestInProgress_ = true;
    if (auto configuration = mediationDelegate->adLoaderConfigurationForAdNetworkConfiguration(ad, network))
        connector->setAdLoaderConfiguration(*configuration);
    connector->setUpAdapter();
    connector->setAdManager(self);
    // Has to be set before the connector is asked: an answer given from inside that call would
    // otherwise be dropped as coming from a stranger.
    requestingConnector_ = connector;

    // The old timer goes and the new one starts before the request, so that an immediate answer
    // can stop it. Started afterwards, it would time out a network that had already answered.
    stopTimer();
    // The timer's block holds both objects weakly, so a pending time-out keeps neither of them
    // alive.
    std::weak_ptr<DVAMAdManager> weakSelf = self;
    std::weak_ptr<DVAMAdNetworkConnector> weakConnector = connector;
    adNetworkTimeoutTimer_ = DVATimerWithBlock(platform::Seconds(config_->adNetworkTimeout()), false, kTimeoutTolerance,
                                               [weakSelf, weakConnector](const std::shared_ptr<platform::Timer>&) {
                                                   auto manager = weakSelf.lock();
                                                   auto timedOut = weakConnector.lock();
                                                   if (manager && timedOut) manager->adNetworkTimeoutHandler(timedOut);
                                               });
    // A connector may answer from inside this call.
    connector->getAdFromAdapterWithType(adType_);
}

// Takes networks off the front until one has an adapter class. Timing starts before that check, so
// a skipped network gets its own entry too: with A lacking a class and B having one, A is recorded
// as having no adapter and B is returned with its timing running.
std::shared_ptr<DVAMAdNetworkConfig> DVAMAdManager::dequeueAdNetworkConfig() {
    auto slot = this->slot();
    while (!adNetworkConfigQueue_.empty()) {
        auto network = adNetworkConfigQueue_.front();
        adNetworkConfigQueue_.pop_front();
        if (slot) slot->slotStats()->startTimingAdapter();
        if (network->adapterClass()) {
            startCSITiming();
            return network;
        }
        // No adapter can serve this network: it costs no time-out.
        if (slot) slot->slotStats()->endTimingAdapterWithExitCode(DVAMAdapterExitCodeNoAdapter);
        recordFillStatus(DVAMAdapterFillStatusNoAdapter, network);
    }
    return nullptr;
}

void DVAMAdManager::recordFillStatus(DVAMAdapterFillStatus status, const std::shared_ptr<DVAMAdNetworkConfig>& network) {
    auto slot = this->slot();
    if (slot && network) slot->slotStats()->endTimingAdapterWithFillStatusAllocationID(status, network->allocationID());
}

void DVAMAdManager::reportNoFill() {
    auto slot = this->slot();
    std::optional<std::string> durations, exitCodes, fillStatus;
    if (slot) {
        // Each value is read before the reset that follows it; the other way round the ping would
        // carry emptied statistics. The resets also happen without a configuration, when no ping
        // is sent.
        durations = slot->slotStats()->adapterDurationsParameter();
        exitCodes = slot->slotStats()->adapterExitCodesParameter();
        slot->slotStats()->resetTimingAdapters();
        fillStatus = slot->slotStats()->adapterFillStatusParameter();
        slot->slotStats()->resetFillStatus();
    }
    if (!config_) return;
    DVAClickTrackerCollectionTrackMediationURLs(*DVAClickTrackerCollection::sharedInstance(), config_->noFillURLs(),
                                                DVAMUtilities::defaultTemplate(kDVAMNoFillPingPathAndQuery),
                                                std::nullopt, std::nullopt, config_->qdata(), config_->appKey(), false,
                                                durations, exitCodes, fillStatus);
}

void DVAMAdManager::notifyDelegateOfFailureToReceiveWithError(const platform::Error& error) {
    if (auto slot = this->slot()) slot->didFailToReceiveAdWithErrorShouldCancelPendingActions(error, false);
}

void DVAMAdManager::stopTimer() {
    if (adNetworkTimeoutTimer_) adNetworkTimeoutTimer_->invalidate();
    adNetworkTimeoutTimer_ = nullptr;
}

// Leaves requestingConnector_ in place, since callers still need it to tell whose answer they are
// handling and clear it themselves where needed.
void DVAMAdManager::resetRequestingState() {
    stopTimer();
    requestInProgress_ = false;
}

// Raising the group number disowns calls already queued for the main thread and mediated ads still
// being processed. Clearing nextNetworkRequested_ stops a running loop from asking another
// network. The connectors and requestInProgress_ are not touched.
void DVAMAdManager::cancelPendingActions() {
    ++pendingActionGroup_;
    nextNetworkRequested_ = false;
    stopTimer();
}

// Has a side effect when it accepts: the timer stops and the request counts as finished. Call it
// only once the answer is sure to be handled. The received connector is accepted as well, because
// its network may refresh the ad by itself.
bool DVAMAdManager::shouldProcessResponseFromConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) {
    // An answer from a connector the manager has let go of (after a time-out,
    // a cancel or a new network's ad) changes nothing, not even the timer.
    if (!connector || (connector != requestingConnector_ && connector != receivedConnector_)) return false;
    resetRequestingState();
    return true;
}

// Makes a connector the one in use. Its fill is recorded first, so the slot's statistics already
// hold it when reportFillOfSlot gets the slot, and the previous connector is cut off from its
// manager before it is replaced.
void DVAMAdManager::takeReceivedConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) {
    recordFillStatus(DVAMAdapterFillStatusFilled, connector->networkConfig());
    if (receivedConnector_) {
        if (auto oldManager = receivedConnector_->adManager()) oldManager->cancelPendingActions();
        receivedConnector_->setAdManager(nullptr);
    }
    receivedConnector_ = connector;
    connector->reportFillOfSlot(this->slot());
}

void DVAMAdManager::adRequestReturnsFromConnectorWithView(const std::shared_ptr<DVAMAdNetworkConnector>& connector,
                                                          const platform::ViewPtr& view) {
    platform::assertIsMainThread();
    if (!shouldProcessResponseFromConnector(connector)) return;
    auto self = selfManager();
    if (auto slot = this->slot()) slot->slotStats()->endTimingAdapterWithExitCode(DVAMAdapterExitCodeSuccess);
    endCSITimingWithSucceededAdapter(connector->networkConfig()->adapterClass());
    // A network that refreshes its own banner answers again with the same connector. The new view
    // still goes to the slot below, but the fill is not recorded or reported twice.
    if (connector != receivedConnector_) {
        takeReceivedConnector(connector);
    }
    if (auto slot = this->slot()) {
        // The view is set first, so the slot already has it when it hears of a valid ad.
        slot->setViewForMediatedAd(view);
        slot->didReceiveValidAd();
        slot->adFinishedLoadingContent();
    }
}

// The ad object is not used here: presentInterstitialFromRootViewController reaches the
// interstitial through the received connector's adapter. Unlike the banner path, this one clears
// requestingConnector_.
void DVAMAdManager::adRequestReturnsFromConnectorWithInterstitial(
    const std::shared_ptr<DVAMAdNetworkConnector>& connector, const platform::ObjectPtr&) {
    platform::assertIsMainThread();
    if (!shouldProcessResponseFromConnector(connector)) return;
    auto self = selfManager();
    if (connector != receivedConnector_) {
        if (auto slot = this->slot()) slot->slotStats()->endTimingAdapterWithExitCode(DVAMAdapterExitCodeSuccess);
        endCSITimingWithSucceededAdapter(connector->networkConfig()->adapterClass());
        takeReceivedConnector(connector);
    }
    requestingConnector_ = nullptr;
    if (auto slot = this->slot()) {
        slot->didReceiveValidAd();
        slot->adFinishedLoadingContent();
    }
}

bool DVAMAdManager::connectorShouldReturnMediatedAd(const std::shared_ptr<DVAMAdNetworkConnector>&) const {
    auto slot = this->slot();
    auto ad = slot ? slot->ad() : nullptr;
    auto mediationDelegate = ad ? ad->mediationDelegate() : nullptr;
    return mediationDelegate && mediationDelegate->respondsToProcessMediatedAd();
}

void DVAMAdManager::adRequestReturnsFromConnectorWithMediatedAd(
    const std::shared_ptr<DVAMAdNetworkConnector>& connector, const std::shared_ptr<DVAMediatedAd>& mediatedAd) {
    platform::assertIsMainThread();
    // The received connector is tested first because shouldProcessResponseFromConnector stops the
    // timer, which a mediated ad arriving after a fill must not do.
    if (receivedConnector_ || !shouldProcessResponseFromConnector(connector)) return;
    auto self = selfManager();
    endCSITimingWithSucceededAdapter(connector->networkConfig()->adapterClass());
    auto slot = this->slot();
    auto ad = slot ? slot->ad() : nullptr;
    auto mediationDelegate = ad ? ad->mediationDelegate() : nullptr;
    // Without an ad, or without an owner able to process it, the waterfall moves on to the next
    // network.
    if (!mediatedAd || !mediationDelegate || !mediationDelegate->respondsToProcessMediatedAd()) {
        makeAdRequest();
        return;
    }
    // The handlers keep the connector: its pings outlive the waterfall.
    mediatedAd->addClickHandler([connector] { connector->reportClick(); });
    mediatedAd->addImpressionHandler([connector] { connector->reportImpression(); });
    // Remembered so that mediatedAdProcessed can notice a cancel made during processing. The
    // time-out was stopped above, so processing itself has no time limit.
    const std::int32_t group = pendingActionGroup_;
    std::weak_ptr<DVAMAdManager> weakSelf = self;
    mediationDelegate->adProcessMediatedAdWithCompletionHandler(
        ad, mediatedAd, [weakSelf, connector, group](const std::optional<platform::Error>& error) {
            if (platform::RunLoop::isMainThread()) {
                auto manager = weakSelf.lock();
                return manager && manager->mediatedAdProcessed(connector, group, error);
            }
            platform::DispatchQueue::main()->async([weakSelf, connector, group, error] {
                if (auto manager = weakSelf.lock()) manager->mediatedAdProcessed(connector, group, error);
            });
            return true;
        });
}

// Settles a mediated ad after the owner has processed it. The group test catches a cancel, the
// connector test a different network asked since, and the received test a repeated answer for an
// ad already taken. An error moves the waterfall on; success makes the connector the received one
// before the slot is told.
bool DVAMAdManager::mediatedAdProcessed(const std::shared_ptr<DVAMAdNetworkConnector>& connector, std::int32_t group,
                                        const std::optional<platform::Error>& error) {
    platform::assertIsMainThread();
    // The waterfall this answer belongs to was cancelled, replaced or moved on.
    if (group != pendingActionGroup_ || connector != requestingConnector_ || receivedConnector_) return false;
    auto self = selfManager();
    if (error) {
        recordFillStatus(DVAMAdapterFillStatusError, connector->networkConfig());
        makeAdRequest();
        return false;
    }
    recordFillStatus(DVAMAdapterFillStatusFilled, connector->networkConfig());
    // Set directly rather than through takeReceivedConnector: the check above proved that there is
    // no earlier connector to detach, and the fill is reported only after the slot has been told.
    receivedConnector_ = connector;
    if (auto slot = this->slot()) {
        slot->didReceiveValidAd();
        slot->adFinishedLoadingContent();
    }
    requestingConnector_ = nullptr;
    // The statuses were recorded on this slot, also when the owner has handed
    // the ad on (an ad loader's banner takes the connector into its own slot).
    receivedConnector_->reportFillOfSlot(this->slot());
    return true;
}

void DVAMAdManager::adRequestFailedFromConnectorWithError(const std::shared_ptr<DVAMAdNetworkConnector>& connector,
                                                          const platform::Error& error) {
    platform::assertIsMainThread();
    if (!connector || (connector != requestingConnector_ && connector != receivedConnector_)) return;
    // Only a connector that counts may add to the current network's timings.
    endCSITimingWithFailedAdapter(connector->networkConfig()->adapterClass());
    if (!shouldProcessResponseFromConnector(connector)) return;
    auto self = selfManager();
    const bool refreshed = connector->didNetworkRefresh();
    // For a filled banner both pointers can be the same connector, which then keeps its manager so
    // that later refreshes still arrive.
    if (requestingConnector_ && requestingConnector_ != receivedConnector_) {
        // Must come before makeAdRequest below: it clears nextNetworkRequested_, and in the other
        // order a network failing inside its own request would stop the loop instead of moving it
        // on.
        if (auto manager = requestingConnector_->adManager()) manager->cancelPendingActions();
        requestingConnector_->setAdManager(nullptr);
    }
    requestingConnector_ = nullptr;
    // A failed refresh by the banner network itself does not start on the next network. The slot
    // gets a server error with the network's own message instead.
    if (adType_ && !adType_->isInterstitial() && refreshed) {
        if (auto slot = this->slot()) {
            slot->mediatedAdNetworkAutoRefreshed();
            slot->adFailedToReceiveContentWithError(
                DVARequestError::errorWithCodeCustomMessage(kDVAErrorServerError, error.localizedDescription()));
        }
        return;
    }
    // Closes this network's entry before makeAdRequest starts timing the next one.
    updateAdapterTimingsForConnectorError(connector, error);
    makeAdRequest();
}

void DVAMAdManager::updateAdapterTimingsForConnectorError(const std::shared_ptr<DVAMAdNetworkConnector>& connector,
                                                          const platform::Error& error) {
    const bool noFill = isNoFill(error);
    if (auto slot = this->slot())
        slot->slotStats()->endTimingAdapterWithExitCode(noFill ? DVAMAdapterExitCodeNoFill : DVAMAdapterExitCodeError);
    recordFillStatus(noFill ? DVAMAdapterFillStatusNoFill : DVAMAdapterFillStatusError, connector->networkConfig());
}

// Treats silence as a failure: closes the statistics, detaches the connector and asks the next
// network. Once requestingConnector_ is cleared, a late answer from this connector is dropped
// unless it is also the received one. As after a failure, cancelPendingActions has to run before
// makeAdRequest, or it would wipe out the request for the next network.
void DVAMAdManager::adNetworkTimeoutHandler(const std::shared_ptr<DVAMAdNetworkConnector>& connector) {
    platform::assertIsMainThread();
    // A timer the manager has already replaced or stopped has nobody to time out.
    if (connector != requestingConnector_) return;
    auto self = selfManager();
    if (auto slot = this->slot()) slot->slotStats()->endTimingAdapterWithExitCode(DVAMAdapterExitCodeTimeout);
    recordFillStatus(DVAMAdapterFillStatusTimeout, connector->networkConfig());
    endCSITimingWithFailedAdapter(connector->networkConfig()->adapterClass());
    resetRequestingState();
    connector->askAdapterToStopBeingDelegate();
    if (connector != receivedConnector_) {
        if (auto manager = connector->adManager()) manager->cancelPendingActions();
        connector->setAdManager(nullptr);
    }
    requestingConnector_ = nullptr;
    makeAdRequest();
}

void DVAMAdManager::cancel() {
    auto weakSelf = std::weak_ptr<DVAMAdManager>(selfManager());
    // Runs one member function through DVARunOnMainThread, holding the manager weakly so that the
    // step is skipped if the manager is gone by then.
    auto onMain = [weakSelf](auto step) {
        DVARunOnMainThread([weakSelf, step] {
            if (auto self = weakSelf.lock()) (self.get()->*step)();
        });
    };
    onMain(&DVAMAdManager::cancelPendingActions);
    // A connector another slot has taken over (a mediated banner handed out by
    // an ad loader) serves that slot now: it is let go, not silenced.
    auto own = [this](const std::shared_ptr<DVAMAdNetworkConnector>& connector) {
        return connector && connector->adManager().get() == this;
    };
    // Both are worked out before the links they depend on are cut below.
    const bool requestingIsOwn = own(requestingConnector_);
    const bool receivedIsOwn = own(receivedConnector_);
    if (requestingIsOwn) requestingConnector_->askAdapterToStopBeingDelegate();
    if (receivedIsOwn) receivedConnector_->askAdapterToStopBeingDelegate();
    // Only a network still being asked was cancelled: a banner network kept
    // as requesting connector after it filled (for its own refreshes) has
    // already reported its fill.
    if (requestingConnector_ && requestInProgress_) {
        // Recorded before the report, so the statistics of the slot passed on already show the
        // cancelled network.
        recordFillStatus(DVAMAdapterFillStatusCancelled, requestingConnector_->networkConfig());
        requestingConnector_->reportFillOfSlot(this->slot());
    }
    if (requestingIsOwn) requestingConnector_->setAdManager(nullptr);
    if (receivedIsOwn) receivedConnector_->setAdManager(nullptr);
    // With both pointers cleared, later answers are dropped. Networks left in the queue stay there
    // until mediateForAdTypeConfig clears it.
    requestingConnector_ = nullptr;
    receivedConnector_ = nullptr;
    // Comes last because requestInProgress_ is read above to tell a network still being asked from
    // a filled one. Clearing it lets the next mediateForAdTypeConfig start afresh.
    onMain(&DVAMAdManager::resetRequestingState);
}

// The new type is kept even when the answer is false, so networks asked later get it. False also
// covers having no received adapter to resize.
bool DVAMAdManager::changeAdTypeTo(const std::shared_ptr<DVAAdType>& adType) {
    adType_ = adType;
    if (!adType || !receivedConnector_ || !receivedConnector_->adapter()) return false;
    return receivedConnector_->adapter()->changeAdSizeTo(adType->adSize());
}

// Does nothing until a connector with an adapter has been received.
void DVAMAdManager::presentInterstitialFromRootViewController(const platform::ViewControllerPtr& rootViewController) {
    if (receivedConnector_ && receivedConnector_->adapter())
        receivedConnector_->adapter()->presentInterstitialFromRootViewController(rootViewController);
}

// ---- The slot's door ----

std::shared_ptr<DVAMAdManager> DVAMAdManager::createForSlot(const std::shared_ptr<DVASlot>& slot) {
    auto manager = create();
    manager->setSlot(slot);
    return manager;
}

// Null when the slot has no manager or its manager is of another class.
std::shared_ptr<DVAMAdManager> DVAMAdManager::ofSlot(const DVASlot& slot) {
    return std::dynamic_pointer_cast<DVAMAdManager>(slot.mediationManager());
}

std::shared_ptr<DVASlotMediation::Configuration> DVAMAdManager::configurationForResponse(
    const std::string& adUnitID, const platform::Dictionary& response, platform::Error* error) const {
    return DVAMConfig::create(adUnitID, response, error);
}

void DVAMAdManager::mediate(const std::shared_ptr<DVAAdType>& adType,
                            const std::shared_ptr<Configuration>& configuration) {
    // Only this door makes configurations, so each is a DVAMConfig.
    mediateForAdTypeConfig(adType, std::dynamic_pointer_cast<DVAMConfig>(configuration));
}

std::optional<std::string> DVAMAdManager::receivedAdapterClassName() const {
    const auto& network = receivedConnector_ ? receivedConnector_->networkConfig() : nullptr;
    return network ? network->adapterClass() : std::nullopt;
}

std::shared_ptr<DVASlot> DVAMAdManager::slotOfConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) const {
    return connector ? connector->slot() : nullptr;
}

// Adopts a connector that another manager obtained. Pointing it at this manager sends its later
// answers here, and makes the former manager's cancel see it as no longer its own and leave its
// adapter alone.
void DVAMAdManager::takeConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) {
    if (!connector) return;
    setReceivedConnector(connector);
    connector->setAdManager(selfManager());
}

// ---- CSI ----

std::shared_ptr<DVACSITimeRecorder> DVAMAdManager::mediationTimeRecorder() const {
    auto slot = this->slot();
    return slot && slot->CSI() ? slot->CSI()->timeRecorderForAction(kDVAMCSIAction) : nullptr;
}

// Starts two timings together because the outcome is not known yet: success reads "mls" and
// cancels "mlf", failure does the reverse.
void DVAMAdManager::startCSITiming() {
    auto recorder = mediationTimeRecorder();
    if (!recorder) return;
    recorder->startTimingVariableWithName("mls");
    recorder->startTimingVariableWithName("mlf");
}

// Writes the successful adapter with its duration, then the failures gathered before it in one
// string. If A failed after 300, B after 500 and C filled after 200, the values are "C.200" and
// "A.300.B.500". The list is then cleared so that these failures are not written again.
void DVAMAdManager::endCSITimingWithSucceededAdapter(const std::optional<std::string>& name) {
    auto recorder = mediationTimeRecorder();
    if (!recorder || !name) return;
    const std::int32_t duration = recorder->durationAfterEndTimingVariableWithName("mls");
    recorder->cancelTimingVariableWithName("mlf");
    recorder->setCustomizedParameterValueForKey(*name + "." + std::to_string(duration), "mediation_network_succeed");
    if (!failedAdapterNamesAndDurations_.empty()) {
        std::string failed;
        for (std::size_t i = 0; i < failedAdapterNamesAndDurations_.size(); ++i)
            failed += (i ? "." : "") + failedAdapterNamesAndDurations_[i];
        recorder->setCustomizedParameterValueForKey(failed, "mediation_networks_fail");
        failedAdapterNamesAndDurations_.clear();
    }
}

// Only collects: the name and duration go in as two neighbouring entries, in the order in which
// the success path joins them with dots.
void DVAMAdManager::endCSITimingWithFailedAdapter(const std::optional<std::string>& name) {
    auto recorder = mediationTimeRecorder();
    if (!recorder || !name) return;
    recorder->cancelTimingVariableWithName("mls");
    const std::int32_t duration = recorder->durationAfterEndTimingVariableWithName("mlf");
    failedAdapterNamesAndDurations_.push_back(*name);
    failedAdapterNamesAndDurations_.push_back(std::to_string(duration));
}
