#pragma once
// DVARewardBasedVideoAd: the public full-screen video ad that rewards the
// user for watching. The publisher's is one per process (sharedInstance,
// never destroyed); the SDK's own network adapter makes separate ones
// (create) to serve mediation. The publisher sets a delegate, loads a
// request for an ad unit, waits for rewardBasedVideoAdDidReceiveAd, presents
// the ad from a view controller and hears
// rewardBasedVideoAdDidRewardUserWithReward when the user earns it.
//
// It has no slot of its own: it asks the SDK core page for the ad URL (or
// takes the ad a request's "_ad" extras carry), fetches the response with a
// DVAAdFetcher and hands an ordinary ad, inside a fresh request, to an
// internal DVAInterstitial, whose delegate calls become this ad's. Only one
// load runs at a time; a second one is only logged. Responses of any other
// type fail with the internal error code 11. A mediation response runs the
// reward-based video mediation (DVARewardBasedVideoAd+Mediation.cpp): every
// adapter the response names is set up at once through one connector per
// adapter class, kept for the life of the ad object; the networks are then
// asked one by one in server order, each within the response's time-out, and
// the winner presents. Adapters may also be set up before the first load,
// from the app settings. A load may start while the previous ad is on screen:
// that ad's reward and close still reach the delegate.
//
// Threads: main thread (platform::assertIsMainThread in the publisher
// operations). The SDK core page sets the request ID from its own queue, so
// that one value is guarded by a mutex. Delegate calls reach the publisher on
// the main thread.
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/ThreadSafetyAnnotations.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/ViewController.h"
#include "sdk/ad/DVAAdFetcher.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/formats/DVAInterstitial.h"
#include "sdk/mediation/DVAMRewardBasedVideoAdNetworkConnector.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAAd;
class DVAAdReward;
class DVAMAdNetworkConfig;
class DVAMConfig;
class DVARewardBasedVideoAd;
class DVASlotStatistics;

inline constexpr const char* kDVARewardBasedVideoAdRequestInProgressMessage =
    "Ignoring request. Another request is already in progress.";
inline constexpr const char* kDVARewardBasedVideoAdInvalidResponseDescription = "Invalid ad response.";
inline constexpr const char* kDVARewardBasedVideoAdInvalidResponseReceivedDescription = "Invalid ad response received.";
inline constexpr const char* kDVARewardBasedVideoAdInvalidRewardMessage =
    "Reward not granted: the ad gave no valid reward amount.";
inline constexpr std::int64_t kDVARewardBasedVideoAdInvalidResponseCode = 11;
// The user-defaults flag that lets the app settings set adapters up before the first load.
inline constexpr const char* kDVARewardBasedVideoAdEarlySetUpKey = "/dovade/ads/zads:rbv_cld_early_set_up";

// Fill statuses of reward-based video mediation, per allocation id.
enum DVARewardBasedVideoAdFillStatus : long {
    DVARewardBasedVideoAdFillStatusReceived = 0,
    DVARewardBasedVideoAdFillStatusNoFill = 1,
    DVARewardBasedVideoAdFillStatusTimedOut = 2,
    DVARewardBasedVideoAdFillStatusSetUpFailed = 3,
    DVARewardBasedVideoAdFillStatusOtherError = 6,
};

// The publisher's delegate. The reward is required; every other method is
// optional (false: not implemented).
class DVARewardBasedVideoAdDelegate {
public:
    virtual ~DVARewardBasedVideoAdDelegate() = default;
    virtual void rewardBasedVideoAdDidRewardUserWithReward(const std::shared_ptr<DVARewardBasedVideoAd>& ad,
                                                           const std::shared_ptr<DVAAdReward>& reward) = 0;
    virtual bool rewardBasedVideoAdDidFailToLoadWithError(const std::shared_ptr<DVARewardBasedVideoAd>&,
                                                          const platform::Error&) {
        return false;
    }
    virtual bool rewardBasedVideoAdDidReceiveAd(const std::shared_ptr<DVARewardBasedVideoAd>&) { return false; }
    virtual bool rewardBasedVideoAdDidOpen(const std::shared_ptr<DVARewardBasedVideoAd>&) { return false; }
    virtual bool rewardBasedVideoAdDidStartPlaying(const std::shared_ptr<DVARewardBasedVideoAd>&) { return false; }
    virtual bool rewardBasedVideoAdDidClose(const std::shared_ptr<DVARewardBasedVideoAd>&) { return false; }
    virtual bool rewardBasedVideoAdWillLeaveApplication(const std::shared_ptr<DVARewardBasedVideoAd>&) { return false; }
};

// Asked of the delegate by type: told of each click on the ad.
class DVARewardBasedVideoAdClickDelegate {
public:
    virtual ~DVARewardBasedVideoAdClickDelegate() = default;
    virtual bool rewardBasedVideoAdDidReceiveAdClick(const std::shared_ptr<DVARewardBasedVideoAd>&) { return false; }
};

class DVARewardBasedVideoAd : public platform::Object,
                              public DVASDKCoreControllerDelegate,
                              public DVAAdFetcherDelegate,
                              public DVAInterstitialDelegate,
                              public DVAInterstitialAdClickDelegate,
                              public DVAInterstitialRewardBasedVideoAdDelegate,
                              public DVAMRewardBasedVideoAdConnectorDelegate {
public:
    static std::shared_ptr<DVARewardBasedVideoAd> sharedInstance();
    // A separate ad object (the SDK's own network adapter loads through one).
    static std::shared_ptr<DVARewardBasedVideoAd> create();
    ~DVARewardBasedVideoAd() override;
    std::string className() const override { return "DVARewardBasedVideoAd"; }

    // ---- Publisher operations (main thread).
    std::shared_ptr<DVARewardBasedVideoAdDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVARewardBasedVideoAdDelegate> delegate) { delegate_ = std::move(delegate); }
    // A loaded ad waits to be presented.
    bool isReady() const { return ready_; }
    const std::optional<std::string>& adNetworkClassName() const { return adNetworkClassName_; }
    void loadRequestWithAdUnitID(const DVARequestPtr& request, const std::string& adUnitID);
    // Nothing while a load runs or no ad is ready; a ready ad is presented at most once.
    void presentFromRootViewController(const platform::ViewControllerPtr& rootViewController);

    // ---- Internal.
    void loadAd(const std::shared_ptr<DVAAd>& ad);
    void adLoadedSuccessfully();
    void failedToLoadAdWithError(const platform::Error& error);
    const DVARequestPtr& request() const { return request_; }
    const std::string& adUnitID() const { return adUnitID_; }
    std::optional<std::string> requestID() const;
    const std::shared_ptr<DVAAdFetcher>& adFetcher() const { return adFetcher_; }
    bool requestInProgress() const { return requestInProgress_; }
    const std::shared_ptr<DVAAd>& ad() const { return ad_; }
    const std::shared_ptr<DVASlotStatistics>& adStatistics() const { return adStatistics_; }
    const std::shared_ptr<DVAInterstitial>& interstitial() const { return interstitial_; }

    // ---- Mediation (DVARewardBasedVideoAd+Mediation.cpp). Main thread.
    using ConnectorPtr = DVAMRewardBasedVideoAdNetworkConnectorPtr;
    const std::shared_ptr<DVAMConfig>& mediationConfig() const { return mediationConfig_; }
    // Adapter class name -> connector, for the life of the ad object.
    const std::map<std::string, ConnectorPtr>& connectors() const { return connectors_; }
    // Adapter class name -> awake time (ms) when its set-up began, while it runs.
    const std::map<std::string, std::uint64_t>& pendingSetUpConnectorsTimestamp() const {
        return pendingSetUpConnectorsTimestamp_;
    }
    // The turns still to come: each connector with the network it asks for.
    struct PendingAdRequest {
        ConnectorPtr connector;
        std::shared_ptr<DVAMAdNetworkConfig> network;
    };
    const std::vector<PendingAdRequest>& pendingAdRequestConnectors() const { return pendingAdRequestConnectors_; }
    const ConnectorPtr& requestingConnector() const { return requestingConnector_; }
    const ConnectorPtr& receivedConnector() const { return receivedConnector_; }
    const std::vector<std::string>& allocationIDs() const { return allocationIDs_; }

    void processMediationAd(const std::shared_ptr<DVAAd>& ad);
    void presentMediatedRewardBasedVideoAdFromViewController(const platform::ViewControllerPtr& viewController);
    void makeNextAdRequest();
    void setUpAdaptersForAdNetworkConfigs(const std::vector<std::shared_ptr<DVAMAdNetworkConfig>>& configs);
    void buildPendingAdRequestConnectorsList();
    void removeStaleConnectors();
    void requestAdFromConnector(const ConnectorPtr& connector);
    // The mediation response's JSON object; nullopt with the error set when it is none.
    static std::optional<platform::Dictionary> decodedJSONResponseFromAd(const std::shared_ptr<DVAAd>& ad,
                                                                         platform::Error* error);
    void pingNoFillURLs();
    // The app-settings observation: set adapters up before the first load.
    void startObservingApplicationConfiguration();
    void stopObservingApplicationConfiguration();
    bool isObservingApplicationConfiguration() const { return configurationObserver_ != nullptr; }
    void setUpAdaptersFromApplicationConfiguration();

    // ---- DVAMRewardBasedVideoAdConnectorDelegate.
    void connectorDidSetUpRewardBasedVideoAd(const ConnectorPtr& connector) override;
    void connectorDidFailToSetUpRewardBasedVideoAdWithError(const ConnectorPtr& connector,
                                                            const platform::Error& error) override;
    void connectorDidReceiveRewardBasedVideoAd(const ConnectorPtr& connector) override;
    void connectorDidFailToReceiveRewardBasedVideoAdWithError(const ConnectorPtr& connector,
                                                              const platform::Error& error) override;
    void connectorDidReceiveClick(const ConnectorPtr&) override {}
    // The response's first reward overrides the network's; an adapter that
    // names none earns the default (type "", amount 1).
    void connectorDidRewardUserWithReward(const ConnectorPtr& connector,
                                          const std::shared_ptr<DVAAdReward>& reward) override;
    void connectorDidOpenRewardBasedVideoAd(const ConnectorPtr& connector) override;
    void connectorDidStartPlayingRewardBasedVideoAd(const ConnectorPtr& connector) override;
    void connectorDidCloseRewardBasedVideoAd(const ConnectorPtr& connector) override;
    void connectorWillLeaveApplication(const ConnectorPtr& connector) override;

    // ---- DVASDKCoreControllerDelegate.
    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return nullptr; }
    std::optional<platform::Dictionary> requestParameters() override;
    DVARequestedAdType requestedAdType() override { return DVARequestedAdType::Interstitial; }
    void setRequestID(const std::string& requestID) override;
    void loadAdURLWithParameters(const platform::Dictionary& parameters) override;
    void loadAdHeaders(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>& headers) override;
    void invalidJavaScriptRequest() override;
    void failedJavaScriptFile() override;

    // ---- DVAAdFetcherDelegate.
    void adFetcherDidFetchAd(const std::shared_ptr<DVAAdFetcher>& fetcher, const std::shared_ptr<DVAAd>& ad) override;
    void adFetcherDidFailToFetchAdWithErrorResponseCode(const std::shared_ptr<DVAAdFetcher>& fetcher,
                                                        const std::shared_ptr<DVAAd>& ad, const DVARequestError& error,
                                                        std::int64_t responseCode) override;

    // ---- The internal interstitial's delegate.
    bool interstitialDidReceiveAd(const std::shared_ptr<DVAInterstitial>&) override;
    bool interstitialDidFailToReceiveAdWithError(const std::shared_ptr<DVAInterstitial>&,
                                                 const platform::Error& error) override;
    bool interstitialWillPresentScreen(const std::shared_ptr<DVAInterstitial>&) override;
    bool interstitialWillDismissScreen(const std::shared_ptr<DVAInterstitial>&) override { return true; }
    bool interstitialDidDismissScreen(const std::shared_ptr<DVAInterstitial>&) override;
    bool interstitialWillLeaveApplication(const std::shared_ptr<DVAInterstitial>&) override;
    bool interstitialDidReceiveAdClick(const std::shared_ptr<DVAInterstitial>&) override;
    void interstitialDidStartPlayingRewardBasedVideoAd(const std::shared_ptr<DVAInterstitial>&) override;
    // A reward without a usable amount (none, not-a-number or below zero) is
    // logged and not passed on: the publisher would credit a meaningless value.
    void interstitialDidRewardUserWithReward(const std::shared_ptr<DVAInterstitial>&,
                                             const std::shared_ptr<DVAAdReward>& reward) override;

private:
    DVARewardBasedVideoAd();
    std::shared_ptr<DVARewardBasedVideoAd> self() {
        return std::static_pointer_cast<DVARewardBasedVideoAd>(shared_from_this());
    }
    void fetchAdForRequestWithAdUnitID(const DVARequestPtr& request, const std::string& adUnitID);
    void loadInterstitialWithAd(const std::shared_ptr<DVAAd>& ad);
    void loadInterstitialWithAdRequest(const DVARequestPtr& request);
    // Starts the fetcher on the ad; an error returned there fails the load.
    void fetchRemainingContent(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>& headers);
    // Calls the delegate method when there is a delegate.
    void notifyDelegate(bool (DVARewardBasedVideoAdDelegate::*method)(const std::shared_ptr<DVARewardBasedVideoAd>&));
    // Passes a reward with a usable amount to the delegate; logs and drops any other.
    void rewardUserWithReward(const std::shared_ptr<DVAAdReward>& reward);

    // ---- Mediation internals.
    // An answer counts only from the requesting connector for the request out now.
    bool isCurrentAnswer(const ConnectorPtr& connector) const;
    // Ends the requesting connector's turn after a failure and moves on.
    void requestingConnectorFailedWithError(const ConnectorPtr& connector, const platform::Error& error);
    // One turn of makeNextAdRequest: the next connector is asked (or the load fails).
    void requestFromNextConnector();
    void mediation_adapterDidFailToSetUpWithNetworkConfig(const std::shared_ptr<DVAMAdNetworkConfig>& config);
    void mediation_connectorWillStartRequestingAd();
    void mediation_connectorDidReceiveAd(const ConnectorPtr& connector);
    void mediation_connectorDidFailToReceiveAdWithError(const ConnectorPtr& connector, const platform::Error& error);
    void resetFillStatus();

    std::shared_ptr<DVAInterstitial> interstitial_;
    bool ready_ = false;
    bool requestInProgress_ = false;
    std::weak_ptr<DVARewardBasedVideoAdDelegate> delegate_;
    std::optional<std::string> adNetworkClassName_;
    DVARequestPtr request_;
    std::string adUnitID_;
    mutable platform::Mutex requestIDMutex_;
    std::optional<std::string> requestID_ GUARDED_BY(requestIDMutex_);
    std::shared_ptr<DVAAdFetcher> adFetcher_;
    std::shared_ptr<DVAAd> ad_;
    std::shared_ptr<DVASlotStatistics> adStatistics_;

    // Mediation state.
    std::shared_ptr<DVAMConfig> mediationConfig_;
    std::map<std::string, ConnectorPtr> connectors_;
    std::map<std::string, std::uint64_t> pendingSetUpConnectorsTimestamp_;
    std::vector<PendingAdRequest> pendingAdRequestConnectors_;
    ConnectorPtr requestingConnector_;
    // The network of the requesting connector's turn.
    std::shared_ptr<DVAMAdNetworkConfig> requestingNetwork_;
    ConnectorPtr receivedConnector_;
    std::vector<std::string> allocationIDs_;
    // Counts the turns of the mediation; the current turn's value is the token of its request.
    std::uint64_t requestToken_ = 0;
    // makeNextAdRequest is asking a connector; a turn that ends meanwhile (a
    // network failing from inside its request) leaves the next turn to it,
    // so a long list of such networks never deepens the stack.
    bool askingConnector_ = false;
    bool nextTurnWanted_ = false;
    platform::ObjectPtr configurationObserver_;
};
