// DVARewardBasedVideoAd, mediation: the reward-based video mediation of a
// mediation response. Every adapter the response names is set up at once,
// through one connector per adapter class that lives as long as the ad
// object; the networks are then asked one at a time in server order, each
// turn bounded by the response's network time-out, which also covers the
// wait for a set-up still running. The first network that fills wins and
// presents; when none is left the load fails with code 9 after the no-fill
// pings.
//
// Two networks of one adapter class share that class's connector; each of
// their turns binds it to its own network, so the adapter is asked with that
// network's credentials and the statuses and pings name that network.
//
// Each turn has a token (requestToken_). The time-out block captures it and
// does nothing once its turn is over; the connector carries it while its
// request is out, and an answer counts only from the requesting connector
// for the current token, so a time-out or a late answer of an earlier turn
// never ends a later one.
//
// Main thread: the response handler, the adapters' callbacks, the time-out
// blocks (main queue) and the app-settings observer (main operation queue).
#include "sdk/formats/DVARewardBasedVideoAd.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAAbsoluteTime.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAConfiguration.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/mediation/DVAMAdNetworkConfig.h"
#include "sdk/mediation/DVAMConfig.h"
#include "sdk/mediation/DVAMUtilities.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/request/DVASlotStatistics.h"
#include "sdk/values/DVAAdReward.h"
#include "sdk/values/DVARequestError.h"

#include <algorithm>
#include <set>

namespace {

constexpr const char* kMediationHeader = "x-zoro-mediation";
constexpr const char* kContentTypeHeader = "content-type";
constexpr const char* kJSONContentType = "application/json";
constexpr const char* kInvalidServerResponseMessage = "Invalid server response.";
constexpr const char* kInvalidRewardOverrideMessage =
    "The mediation response's reward is not a valid reward; the network's reward is used instead.";

platform::Error invalidServerResponse() {
    return DVARequestError::errorWithCodeCustomMessage(kDVAErrorReceivedInvalidResponse, kInvalidServerResponseMessage);
}

// Maps a turn's error to the status sent in the pings. The time-out block builds its error with
// kDVAErrorTimeout, so a turn ended by the clock is recorded as timed out. Codes other than
// time-out and no-fill share the one OtherError status.
long fillStatusForErrorCode(std::int64_t code) {
    if (code == kDVAErrorTimeout) return DVARewardBasedVideoAdFillStatusTimedOut;
    if (code == kDVAErrorNoFill) return DVARewardBasedVideoAdFillStatusNoFill;
    return DVARewardBasedVideoAdFillStatusOtherError;
}

// An amount of 0 is usable; a null reward, NaN or -1 is not. rewardUserWithReward applies the same
// test, so a reward accepted here is not turned down there.
bool isUsableReward(const std::shared_ptr<DVAAdReward>& reward) {
    return reward && !reward->amount().isNaN() && !reward->amount().isNegative();
}

} // namespace

// ---- The response

std::optional<platform::Dictionary> DVARewardBasedVideoAd::decodedJSONResponseFromAd(const std::shared_ptr<DVAAd>& ad,
                                                                                      platform::Error* error) {
    // A null ad, or one without headers, is treated as having an empty header dictionary. The
    // mediation header is then missing and the condition below stops at its first test, before it
    // would read the HTML of a null ad.
    const platform::Dictionary headers = ad && ad->responseHeaders() ? *ad->responseHeaders() : platform::Dictionary{};
    const platform::Value* mediation = headers.find(kMediationHeader);
    const std::string* contentType = headers.get(kContentTypeHeader).asString();
    // The content type is compared by prefix, so "application/json; charset=utf-8" passes and
    // "text/html" does not. The mediation header must be present and also read as true.
    if (!mediation || !mediation->boolValue() || !contentType || !contentType->starts_with(kJSONContentType) ||
        !ad->adHTML()) {
        platform::setError(error, invalidServerResponse());
        return std::nullopt;
    }
    // A body that does not parse reports the parser's own error, while the checks before and after
    // it report the general invalid-response error.
    platform::Error parseError;
    auto object = dva_decodedJSONObjectError(*ad->adHTML(), &parseError);
    if (!object) {
        platform::setError(error, parseError);
        return std::nullopt;
    }
    // JSON may parse and still be no dictionary, for example a top-level array such as [1, 2]; the
    // mediation configuration can only be built from a dictionary.
    if (!object->isDictionary()) {
        platform::setError(error, invalidServerResponse());
        return std::nullopt;
    }
    return *object->asDictionary();
}

void DVARewardBasedVideoAd::processMediationAd(const std::shared_ptr<DVAAd>& ad) {
    platform::assertIsMainThread();
    platform::Error error;
    auto response = decodedJSONResponseFromAd(ad, &error);
    if (!response) {
        failedToLoadAdWithError(error);
        return;
    }
    platform::Error configError;
    auto config = DVAMConfig::create(adUnitID_, *response, &configError);
    // Stored before the null check, so a response that cannot be parsed also replaces the
    // configuration of an earlier load instead of leaving it in use.
    mediationConfig_ = config;
    if (!config) {
        // The error may come back unfilled even though no configuration was made. Code 0 with an
        // empty domain marks that case, and a general mediation data error is put in its place so
        // that the publisher gets a meaningful one.
        failedToLoadAdWithError(configError.code != 0 || !configError.domain.empty()
                                    ? configError
                                    : DVARequestError::errorWithCodeCustomMessage(
                                          kDVAErrorMediationDataError, "Failed to parse mediation config."));
        return;
    }
    // The order of these four steps matters. The reset clears allocationIDs_ and the recorded
    // statuses, so it must run before set-up failures are recorded and before the list step
    // collects the ids. The list is built from connectors_, which set-up fills, and the first turn
    // takes its network from that list.
    resetFillStatus();
    setUpAdaptersForAdNetworkConfigs(config->adNetworkConfigs());
    buildPendingAdRequestConnectorsList();
    makeNextAdRequest();
}

// ---- Set-up

void DVARewardBasedVideoAd::removeStaleConnectors() {
    // Only set-ups that have not reported back have a timestamp, so a connector whose adapter
    // finished is kept however old it is. Without a mediation configuration, as in an early set-up
    // before the first load, the default time-out applies.
    const std::uint64_t now = DVAAbsoluteAwakeTimeInMilliseconds();
    const double timeout = mediationConfig_ ? mediationConfig_->adNetworkTimeout() : kDVAMDefaultAdNetworkTimeout;
    std::vector<std::string> stale;
    // Timestamps are in milliseconds and the time-out is in seconds. With a time-out of 5 seconds,
    // a set-up begun 5000 ms ago is kept and one begun 5001 ms ago is stale. The names are
    // collected first because erasing from the map inside this loop would invalidate its iterator.
    for (const auto& [name, start] : pendingSetUpConnectorsTimestamp_)
        if (static_cast<double>(now - start) > timeout * 1000) stale.push_back(name);
    for (const auto& name : stale) {
        if (auto found = connectors_.find(name); found != connectors_.end()) {
            const ConnectorPtr connector = found->second;
            // The adapter and this ad are both detached from the connector before it is dropped,
            // so a set-up answer that still arrives does not reach this ad as if it came from the
            // connector that replaces it.
            connector->askAdapterToStopBeingDelegate();
            connector->setDelegate({});
            connectors_.erase(found);
        }
        pendingSetUpConnectorsTimestamp_.erase(name);
    }
}

void DVARewardBasedVideoAd::setUpAdaptersForAdNetworkConfigs(
    const std::vector<std::shared_ptr<DVAMAdNetworkConfig>>& configs) {
    // Stale connectors must go first: the loop below skips a class that already has an entry in
    // connectors_, so a set-up that hung would otherwise never be tried again. A connector left by
    // an early set-up or an earlier load is reused in the same way.
    removeStaleConnectors();
    for (const auto& config : configs) {
        if (!config) continue;
        // A custom event network is served by the app's class that it names.
        platform::Error customEventError;
        // A network that cannot be resolved, or that names no adapter class, is recorded as a
        // set-up failure and left out; the networks after it are still set up.
        if (!config->resolveAdNetworkClassForCustomEventWithError(&customEventError)) {
            DVALogger::sharedInstance()->logPublicMessage(customEventError.localizedDescription());
            mediation_adapterDidFailToSetUpWithNetworkConfig(config);
            continue;
        }
        const auto& name = config->adapterClass();
        if (!name) {
            DVALogger::sharedInstance()->logPublicMessage(
                DVAMAdNetworkConfig::errorMessageForMissingAdapterClasses(config->adapterList()));
            mediation_adapterDidFailToSetUpWithNetworkConfig(config);
            continue;
        }
        // A second network of a class adds no connector here; its configuration is bound when its
        // turn starts. Three networks of the classes A, B and A give two connectors, but three
        // entries in the list of pending requests.
        if (connectors_.count(*name)) continue;
        auto connector = DVAMRewardBasedVideoAdNetworkConnector::create();
        connector->setAdNetworkConfig(config);
        // In an early set-up the mediation configuration and the request are not there yet.
        // requestAdFromConnector sets both again, so the connector has the current ones when it is
        // asked for an ad.
        connector->setMediationConfig(mediationConfig_);
        connector->setDelegate(std::static_pointer_cast<DVAMRewardBasedVideoAdConnectorDelegate>(self()));
        // Both maps are filled before setUpAdapter runs, so an answer given during that call finds
        // its entries. Stored afterwards, the timestamp of a finished set-up would stay behind,
        // and the connector's turn would wait until its time-out for a report that had already
        // come.
        connectors_[*name] = connector;
        pendingSetUpConnectorsTimestamp_[*name] = DVAAbsoluteAwakeTimeInMilliseconds();
        connector->setRequest(request_);
        connector->setUpAdapter();
    }
}

void DVARewardBasedVideoAd::buildPendingAdRequestConnectorsList() {
    // Builds one entry per network in server order. The allocation id is collected before the
    // connector is looked up, so a network whose set-up failed gets no turn but still has its
    // place in the reported statuses.
    pendingAdRequestConnectors_.clear();
    if (!mediationConfig_) return;
    for (const auto& config : mediationConfig_->adNetworkConfigs()) {
        if (config->allocationID()) allocationIDs_.push_back(*config->allocationID());
        if (!config->adapterClass()) continue;
        if (auto found = connectors_.find(*config->adapterClass()); found != connectors_.end())
            pendingAdRequestConnectors_.push_back({found->second, config});
    }
}

// ---- Turns

void DVARewardBasedVideoAd::makeNextAdRequest() {
    // An adapter may answer while it is being asked, which leads back here from inside the loop
    // below. The inner call only leaves a note and the loop takes the next turn, so the stack does
    // not grow with the number of networks. If three networks fail at once, the loop runs four
    // times: three turns, then a pass that finds the list empty and reports the failure.
    if (askingConnector_) {
        nextTurnWanted_ = true;
        return;
    }
    // The failure callback runs inside the loop, and the publisher may release the ad there. This
    // reference keeps the object alive until the flags have been read and reset.
    auto keep = self();
    askingConnector_ = true;
    do {
        // Cleared before the turn, not after it, because the turn itself may set it through a
        // nested call.
        nextTurnWanted_ = false;
        requestFromNextConnector();
    } while (nextTurnWanted_);
    askingConnector_ = false;
}

void DVARewardBasedVideoAd::requestFromNextConnector() {
    // Reached when the last network has failed, or at once when no network has a connector. The
    // pings go out before the failure is reported, since the publisher may start another load from
    // that callback while the pings still need this response's configuration and statuses.
    if (pendingAdRequestConnectors_.empty()) {
        pingNoFillURLs();
        failedToLoadAdWithError(
            DVARequestError::errorWithCodeCustomMessage(kDVAErrorMediationNoFill, "No ad returned from any ad server."));
        return;
    }
    // Copied and taken off the list before the connector is asked: a fill clears the list and a
    // set-up failure removes entries from it, and either may happen during the request.
    const PendingAdRequest next = pendingAdRequestConnectors_.front();
    pendingAdRequestConnectors_.erase(pendingAdRequestConnectors_.begin());
    const ConnectorPtr connector = next.connector;
    requestingConnector_ = connector;
    requestingNetwork_ = next.network;
    // Bound now, so a time-out while its set-up still runs is counted for this turn's network.
    if (next.network) connector->setAdNetworkConfig(next.network);
    // Incremented for each turn, also when the connector stays the same. If the first network of a
    // class runs with token 4 and times out, and the second starts with token 5 on the same
    // connector, a block that captured 4 no longer matches.
    const std::uint64_t token = ++requestToken_;
    mediation_connectorWillStartRequestingAd();

    const std::string name = connector->adapterClassName().value_or("");
    const platform::Seconds timeout(mediationConfig_ ? mediationConfig_->adNetworkTimeout() : kDVAMDefaultAdNetworkTimeout);
    // Both are held weakly, so a block still waiting for its time keeps neither the ad nor the
    // connector alive.
    std::weak_ptr<DVARewardBasedVideoAd> weakSelf = self();
    std::weak_ptr<DVAMRewardBasedVideoAdNetworkConnector> weakConnector = connector;
    // Scheduled before the request is sent, so the clock covers the whole turn. If the adapter
    // answers during the request itself, the block still runs later, but finds another connector,
    // none, or a newer token and returns.
    platform::DispatchQueue::main()->after(timeout, [weakSelf, weakConnector, name, token] {
        auto ad = weakSelf.lock();
        auto connector = weakConnector.lock();
        // Only the turn that scheduled it: a later turn of the same connector has a new token.
        if (!ad || !connector || ad->requestingConnector_ != connector || ad->requestToken_ != token) return;
        ad->requestingConnectorFailedWithError(
            connector, DVARequestError::errorWithCodeCustomMessage(
                           kDVAErrorTimeout, "Ad request from adapter " + name + " timed out."));
    });

    // A set-up still running sends the request when it finishes (within the same time-out).
    if (pendingSetUpConnectorsTimestamp_.count(name)) return;
    requestAdFromConnector(connector);
}

void DVARewardBasedVideoAd::requestAdFromConnector(const ConnectorPtr& connector) {
    // Called when a turn starts with its set-up done, or from connectorDidSetUpRewardBasedVideoAd
    // when the set-up ends during the turn. The connector may date from an early set-up or an
    // earlier load, so the request, the configuration and the ad are all replaced with those of
    // the current load.
    connector->setRequest(request_);
    connector->setMediationConfig(mediationConfig_);
    connector->setAd(ad_);
    // Two networks of one adapter class share the connector; each turn asks with its own network's
    // configuration (credentials, allocation id and pings).
    if (connector == requestingConnector_ && requestingNetwork_) connector->setAdNetworkConfig(requestingNetwork_);
    connector->requestRewardBasedVideoAdWithToken(requestToken_);
}

bool DVARewardBasedVideoAd::isCurrentAnswer(const ConnectorPtr& connector) const {
    // The connector must be the one whose turn it is and must carry that turn's token. After
    // clearRequestToken it carries none, so an answer that arrives in the next turn of a shared
    // connector, before that turn's request is out, does not count.
    return connector && connector == requestingConnector_ && connector->requestToken() == requestToken_;
}

// Common end of a turn for a time-out and for a failure reported by the adapter; both callers have
// checked that the turn is still the current one. The status is recorded first, because it is read
// from the network bound to the connector and the next turn may bind another network to it.
void DVARewardBasedVideoAd::requestingConnectorFailedWithError(const ConnectorPtr& connector,
                                                               const platform::Error& error) {
    mediation_connectorDidFailToReceiveAdWithError(connector, error);
    connector->clearRequestToken();
    requestingConnector_ = nullptr;
    requestingNetwork_ = nullptr;
    makeNextAdRequest();
}

// ---- Connector events

void DVARewardBasedVideoAd::connectorDidSetUpRewardBasedVideoAd(const ConnectorPtr& connector) {
    // A set-up that ends before its turn only loses its timestamp, and requestFromNextConnector
    // then sends the request without waiting. One that ends during its turn sends the request from
    // here, under the time-out already running.
    const auto name = connector->adapterClassName();
    if (name) pendingSetUpConnectorsTimestamp_.erase(*name);
    // A second report of the same set-up must not send a second request.
    if (connector == requestingConnector_ && !connector->requestToken()) requestAdFromConnector(connector);
}

void DVARewardBasedVideoAd::connectorDidFailToSetUpRewardBasedVideoAdWithError(const ConnectorPtr& connector,
                                                                               const platform::Error& error) {
    DVALogger::sharedInstance()->logPublicMessage(error.localizedDescription());
    if (const auto name = connector->adapterClassName()) {
        pendingSetUpConnectorsTimestamp_.erase(*name);
        // The entry is removed only if it still holds this very connector; a newer connector
        // stored under the same class name stays.
        if (auto found = connectors_.find(*name); found != connectors_.end() && found->second == connector)
            connectors_.erase(found);
    }
    // An adapter that cannot set up cannot serve a later network of this response either.
    std::erase_if(pendingAdRequestConnectors_,
                  [&](const PendingAdRequest& pending) { return pending.connector == connector; });
    mediation_adapterDidFailToSetUpWithNetworkConfig(connector->adNetworkConfig());
    // A failure ahead of the connector's turn has only taken its entries off the list, and the
    // running turn goes on. A failure within the turn ends it here, since no request was sent
    // whose answer could do so.
    if (connector == requestingConnector_) {
        connector->clearRequestToken();
        requestingConnector_ = nullptr;
        requestingNetwork_ = nullptr;
        makeNextAdRequest();
    }
}

void DVARewardBasedVideoAd::connectorDidReceiveRewardBasedVideoAd(const ConnectorPtr& connector) {
    if (!isCurrentAnswer(connector)) return;
    // The statuses and fill pings come first, while the connector is still bound to the network
    // that filled. Clearing requestingConnector_ afterwards closes the turn, so its time-out block
    // finds no match.
    mediation_connectorDidReceiveAd(connector);
    connector->clearRequestToken();
    requestingConnector_ = nullptr;
    requestingNetwork_ = nullptr;
    // Set before adLoadedSuccessfully, which calls the publisher's delegate: the publisher may
    // present from that callback, and presentation and the later events all go through
    // receivedConnector_.
    receivedConnector_ = connector;
    pendingAdRequestConnectors_.clear();
    adNetworkClassName_ = connector->currentAdapterName();
    adLoadedSuccessfully();
}

void DVARewardBasedVideoAd::connectorDidFailToReceiveRewardBasedVideoAdWithError(const ConnectorPtr& connector,
                                                                                 const platform::Error& error) {
    // A turn that has timed out is already recorded and the next one may be running. Letting its
    // late failure through would record a second status and end a turn that is not its own.
    if (!isCurrentAnswer(connector)) return;
    requestingConnectorFailedWithError(connector, error);
}

void DVARewardBasedVideoAd::connectorDidRewardUserWithReward(const ConnectorPtr& connector,
                                                             const std::shared_ptr<DVAAdReward>& reward) {
    if (!connector || connector != receivedConnector_) return;
    std::shared_ptr<DVAAdReward> granted = reward;
    const auto& config = connector->mediationConfig();
    // The first reward of the response replaces the network's; further entries are not read. If
    // the network reports 10 and the response says 5, the publisher gets 5. If the response says
    // -5, the network's 10 stays and a message is logged.
    if (config && config->rewards() && !config->rewards()->empty()) {
        const platform::Dictionary* first = config->rewards()->front().asDictionary();
        auto configured = first ? DVAAdReward::createWithRewardDictionary(*first) : nullptr;
        // A response reward that is no reward does not cancel the network's own.
        if (isUsableReward(configured))
            granted = configured;
        else
            DVALogger::sharedInstance()->logPublicMessage(kInvalidRewardOverrideMessage);
    }
    // With no reward from either side, the user is granted an amount of 1. A network reward that
    // is present but negative or NaN is not replaced here; rewardUserWithReward turns it down and
    // logs it.
    if (!granted) granted = DVAAdReward::createWithRewardTypeRewardAmount(std::string(), platform::Decimal(1));
    rewardUserWithReward(granted);
}

// This and the following events are passed on only from the connector that filled, so a connector
// that lost its turn or was merely set up cannot make the publisher believe that an ad opened or
// closed.
void DVARewardBasedVideoAd::connectorDidOpenRewardBasedVideoAd(const ConnectorPtr& connector) {
    if (connector && connector == receivedConnector_) notifyDelegate(&DVARewardBasedVideoAdDelegate::rewardBasedVideoAdDidOpen);
}

void DVARewardBasedVideoAd::connectorDidStartPlayingRewardBasedVideoAd(const ConnectorPtr& connector) {
    if (connector && connector == receivedConnector_)
        notifyDelegate(&DVARewardBasedVideoAdDelegate::rewardBasedVideoAdDidStartPlaying);
}

void DVARewardBasedVideoAd::connectorDidCloseRewardBasedVideoAd(const ConnectorPtr& connector) {
    if (connector && connector == receivedConnector_)
        notifyDelegate(&DVARewardBasedVideoAdDelegate::rewardBasedVideoAdDidClose);
}

void DVARewardBasedVideoAd::connectorWillLeaveApplication(const ConnectorPtr& connector) {
    if (connector && connector == receivedConnector_)
        notifyDelegate(&DVARewardBasedVideoAdDelegate::rewardBasedVideoAdWillLeaveApplication);
}

void DVARewardBasedVideoAd::presentMediatedRewardBasedVideoAdFromViewController(
    const platform::ViewControllerPtr& viewController) {
    if (receivedConnector_) receivedConnector_->presentRewardBasedVideoAdFromRootViewController(viewController);
}

// ---- Statistics and no-fill pings

void DVARewardBasedVideoAd::resetFillStatus() {
    // Statuses and ids are cleared together because they are read together: the ids give the order
    // in which the recorded statuses are written out.
    adStatistics_->resetFillStatus();
    allocationIDs_.clear();
}

void DVARewardBasedVideoAd::mediation_adapterDidFailToSetUpWithNetworkConfig(
    const std::shared_ptr<DVAMAdNetworkConfig>& config) {
    // Timing is started and ended back to back, as a set-up failure is recorded as a single event
    // and not as a span with a request in it.
    adStatistics_->startTimingAdapter();
    adStatistics_->endTimingAdapterWithFillStatusAllocationID(DVARewardBasedVideoAdFillStatusSetUpFailed,
                                                              config ? config->allocationID() : std::nullopt);
}

void DVARewardBasedVideoAd::mediation_connectorWillStartRequestingAd() { adStatistics_->startTimingAdapter(); }

void DVARewardBasedVideoAd::mediation_connectorDidReceiveAd(const ConnectorPtr& connector) {
    const auto& network = connector->adNetworkConfig();
    const auto allocationID = network ? network->allocationID() : std::nullopt;
    adStatistics_->endTimingAdapterWithFillStatusAllocationID(DVARewardBasedVideoAdFillStatusReceived, allocationID);
    // Networks behind the winner were not asked, so the list stops at the winner's id. With the
    // ids 11, 12 and 13 and a fill from 12, the statuses of 11 and 12 are reported. If the winner
    // has no id, nothing matches and all ids are passed.
    std::vector<std::string> asked;
    for (const auto& identifier : allocationIDs_) {
        asked.push_back(identifier);
        if (identifier == allocationID) break;
    }
    // The parameter must be built before the reset, which clears the ids and statuses it is made
    // from.
    const auto fillStatus = adStatistics_->adapterFillStatusParameterOrderedByAllocationIDs(asked);
    resetFillStatus();
    connector->pingFillURLsWithFillStatus(fillStatus);
}

void DVARewardBasedVideoAd::mediation_connectorDidFailToReceiveAdWithError(const ConnectorPtr& connector,
                                                                          const platform::Error& error) {
    const auto& network = connector->adNetworkConfig();
    adStatistics_->endTimingAdapterWithFillStatusAllocationID(fillStatusForErrorCode(error.code),
                                                              network ? network->allocationID() : std::nullopt);
}

void DVARewardBasedVideoAd::pingNoFillURLs() {
    // All ids are passed here, since no network filled and there is no winner to stop at. As with
    // a fill, the parameter is built before the reset.
    const auto fillStatus = adStatistics_->adapterFillStatusParameterOrderedByAllocationIDs(allocationIDs_);
    resetFillStatus();
    if (!mediationConfig_) return;
    DVAClickTrackerCollectionTrackMediationURLs(*DVAClickTrackerCollection::sharedInstance(),
                                                mediationConfig_->noFillURLs(),
                                                DVAMUtilities::defaultTemplate(kDVAMNoFillPingPathAndQuery),
                                                std::nullopt, std::nullopt, mediationConfig_->qdata(),
                                                mediationConfig_->appKey(), false, std::nullopt, std::nullopt,
                                                fillStatus);
}

// ---- Early set-up from the app settings

void DVARewardBasedVideoAd::startObservingApplicationConfiguration() {
    // A second call keeps the first registration. Overwriting the pointer would lose the handle
    // that is needed to remove it, and the block would then run twice for each change.
    if (configurationObserver_) return;
    std::weak_ptr<DVARewardBasedVideoAd> weakSelf = self();
    configurationObserver_ = platform::NotificationCenter::defaultCenter()->addObserverForName(
        DVAApplicationConfigurationChangedNotification, nullptr, platform::OperationQueue::main(),
        [weakSelf](const platform::Notification&) {
            if (auto ad = weakSelf.lock()) ad->setUpAdaptersFromApplicationConfiguration();
        });
}

void DVARewardBasedVideoAd::stopObservingApplicationConfiguration() {
    // Does nothing without a registration, so the first early set-up and each load can call it
    // regardless of which comes first.
    if (!configurationObserver_) return;
    platform::NotificationCenter::defaultCenter()->removeObserver(configurationObserver_.get());
    configurationObserver_ = nullptr;
}

void DVARewardBasedVideoAd::setUpAdaptersFromApplicationConfiguration() {
    platform::assertIsMainThread();
    // Each early return from here on leaves the observer registered, so the next change of the
    // settings gets another try. Only a pass that finds at least one usable class stops observing.
    if (!platform::UserDefaults::standard()->boolForKey(kDVARewardBasedVideoAdEarlySetUpKey)) return;
    auto configuration = DVAApplication::sharedInstance()->configuration();
    if (!configuration) return;
    // Both keys below are read from one copy, so the flag and the ad unit settings belong to the
    // same state of the configuration.
    configuration = configuration->copy();
    if (!configuration->objectForKeyedSubscript("app_config_refreshed_since_app_start").boolValue()) return;
    const platform::Value units = configuration->objectForKeyedSubscript("ad_unit_id_settings");
    if (!units.isArray()) return;

    // Adapter class -> the network configuration of the one rewarded ad unit that names it.
    std::map<std::string, std::shared_ptr<DVAMAdNetworkConfig>> chosen;
    // Classes found in more than one unit. Erasing from chosen alone would forget the conflict: if
    // three units name class A, the first chooses it, the second moves it here, and the third
    // would choose it again without this set.
    std::set<std::string> shared;
    for (const platform::Value& unit : *units.asArray()) {
        const platform::Dictionary* settings = unit.asDictionary();
        if (!settings) continue;
        const std::string* format = settings->get("format").asString();
        if (!format || *format != "rewarded") continue;
        const platform::Dictionary* mediation = settings->get("mediation_config").asDictionary();
        const platform::Array* networks = mediation ? mediation->get("ad_networks").asArray() : nullptr;
        if (!networks) continue;
        // Collected per unit first, so a class listed twice within one unit does not look like a
        // conflict between two units.
        std::map<std::string, std::shared_ptr<DVAMAdNetworkConfig>> unitConfigs;
        for (const platform::Value& entry : *networks) {
            const platform::Dictionary* dictionary = entry.asDictionary();
            if (!dictionary) continue;
            platform::Dictionary network = *dictionary;
            // The settings may leave the id out, so a placeholder is filled in on the copy. It
            // serves the set-up only: each turn later binds the response's own network, with its
            // own id, before the adapter is asked.
            if (!network.find("id")) network.set("id", "{TBD}");
            platform::Error error;
            auto config = DVAMAdNetworkConfig::create(network, &error);
            if (!config || !config->adapterClass()) continue;
            unitConfigs.emplace(*config->adapterClass(), config);  // the unit's first entry of a class counts
        }
        for (auto& [name, config] : unitConfigs) {
            if (shared.count(name)) continue;
            if (chosen.count(name)) {
                // Named by two ad units: which unit's settings would apply is unknown.
                chosen.erase(name);
                shared.insert(name);
                continue;
            }
            chosen.emplace(name, config);
        }
    }
    if (chosen.empty()) return;
    // Observing ends before the set-up starts, so a later change of the settings does not start
    // another one. The connectors made here wait in connectors_, where the first load finds them
    // by class name.
    stopObservingApplicationConfiguration();
    std::vector<std::shared_ptr<DVAMAdNetworkConfig>> configs;
    for (auto& [name, config] : chosen) configs.push_back(config);
    setUpAdaptersForAdNetworkConfigs(configs);
}
