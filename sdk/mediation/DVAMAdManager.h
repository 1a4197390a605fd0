#pragma once
// DVAMAdManager: one slot's mediation waterfall. Given a parsed mediation
// response, it tries the response's ad networks one at a time in server
// order, each through a connector the ad's owner makes (its mediation
// delegate), gives each network `adNetworkTimeout` seconds to answer,
// records an exit code, a fill status and a duration per network in the
// slot's statistics, reports the "load_med" CSI timings, and stops at the
// first network that delivers. A waterfall that ends without an ad sends the
// no-fill pings and fails the slot (code 9, or 8 when no connector could be
// made). Each slot owns one manager for its whole life and is its weak owner.
//
// Threads: main thread (platform::assertIsMainThread). `makeAdRequest` called
// on another thread hops to the main queue and is dropped when the pending
// actions were cancelled in between (a generation number). The time-out
// timer runs on the main run loop in the common modes.
//
// A network may answer from inside the request for its ad; when it fails
// there, the next network is asked by the request that is still running (a
// loop), not from inside the failing network's call, so a long waterfall of
// networks that fail at once never deepens the stack.
#include "platform/dispatch/Timer.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "sdk/request/DVASlotMediation.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAAdType;
class DVACSITimeRecorder;
class DVAMAdNetworkConfig;
class DVAMAdNetworkConnector;
class DVAMConfig;
class DVAMediatedAd;
class DVASlot;

inline constexpr const char* kDVAMCSIAction = "load_med";

// How a network's turn in the waterfall ended ("zw_aec").
enum DVAMAdapterExitCode : long {
    DVAMAdapterExitCodeSuccess = 0,
    DVAMAdapterExitCodeNoFill = 1,
    DVAMAdapterExitCodeError = 2,
    DVAMAdapterExitCodeTimeout = 3,
    DVAMAdapterExitCodeNoAdapter = 4,
};

// What became of a network's ad ("zw_adnetstatus").
enum DVAMAdapterFillStatus : long {
    DVAMAdapterFillStatusFilled = 0,
    DVAMAdapterFillStatusNoFill = 1,
    DVAMAdapterFillStatusTimeout = 2,
    DVAMAdapterFillStatusNoAdapter = 3,
    DVAMAdapterFillStatusCancelled = 4,
    DVAMAdapterFillStatusError = 6,
};

class DVAMAdManager : public platform::Object, public DVASlotMediation {
public:
    static std::shared_ptr<DVAMAdManager> create() { return std::shared_ptr<DVAMAdManager>(new DVAMAdManager()); }
    // A manager for the slot: what the SDK's start-up registers as the slots' maker of waterfalls.
    static std::shared_ptr<DVAMAdManager> createForSlot(const std::shared_ptr<DVASlot>& slot);
    // The slot's manager, when a manager is its waterfall.
    static std::shared_ptr<DVAMAdManager> ofSlot(const DVASlot& slot);
    ~DVAMAdManager() override;
    std::string className() const override { return "DVAMAdManager"; }

    std::shared_ptr<DVASlot> slot() const { return slot_.lock(); }
    void setSlot(std::weak_ptr<DVASlot> slot) { slot_ = std::move(slot); }

    // ---- What the slot calls.
    // Starts a waterfall for the response; while a network is being asked it
    // only replaces the stored type and configuration.
    void mediateForAdTypeConfig(const std::shared_ptr<DVAAdType>& adType, const std::shared_ptr<DVAMConfig>& config);
    // Stops the waterfall: the network being asked gets fill status 4 and its
    // fill pings, both connectors are let go, and nothing is reported afterwards.
    void cancel() override;
    // Whether the shown network's adapter took the new size.
    bool changeAdTypeTo(const std::shared_ptr<DVAAdType>& adType) override;
    void presentInterstitialFromRootViewController(const platform::ViewControllerPtr& rootViewController) override;
    // The rest of the slot's door: a response parsed as a DVAMConfig, and the shown connector.
    std::shared_ptr<Configuration> configurationForResponse(const std::string& adUnitID,
                                                            const platform::Dictionary& response,
                                                            platform::Error* error) const override;
    void mediate(const std::shared_ptr<DVAAdType>& adType, const std::shared_ptr<Configuration>& configuration) override;
    std::optional<std::string> receivedAdapterClassName() const override;
    std::shared_ptr<DVASlot> slotOfConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) const override;
    void takeConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) override;

    // ---- What connectors call.
    void adRequestReturnsFromConnectorWithView(const std::shared_ptr<DVAMAdNetworkConnector>& connector,
                                               const platform::ViewPtr& view);
    void adRequestReturnsFromConnectorWithInterstitial(const std::shared_ptr<DVAMAdNetworkConnector>& connector,
                                                       const platform::ObjectPtr& interstitial);
    void adRequestFailedFromConnectorWithError(const std::shared_ptr<DVAMAdNetworkConnector>& connector,
                                               const platform::Error& error);
    // A network's mediated ad, for an owner that processes them (the ad
    // loader). Taken only from a connector that counts while nothing is
    // shown yet. The ad gets handlers that send the connector's click and
    // impression pings; the owner's answer decides: an error tries the next
    // network, success makes the connector the shown one. An answer that
    // arrives after a cancel or a new waterfall, or for a connector that is
    // no longer the one asked, is dropped.
    void adRequestReturnsFromConnectorWithMediatedAd(const std::shared_ptr<DVAMAdNetworkConnector>& connector,
                                                     const std::shared_ptr<DVAMediatedAd>& mediatedAd);
    // Whether the ad's owner processes mediated ads (then banner connectors wrap their views).
    bool connectorShouldReturnMediatedAd(const std::shared_ptr<DVAMAdNetworkConnector>& connector) const;

    // ---- Steps, public for the slot and tests.
    // Asks the next network; off the main thread it hops there first.
    void makeAdRequest();
    // Raises the generation number and stops the timer.
    void cancelPendingActions();

    bool requestInProgress() const { return requestInProgress_; }
    const std::shared_ptr<DVAMConfig>& config() const { return config_; }
    const std::shared_ptr<DVAAdType>& adType() const { return adType_; }
    const std::shared_ptr<DVAMAdNetworkConnector>& requestingConnector() const { return requestingConnector_; }
    std::shared_ptr<DVAMAdNetworkConnector> receivedConnector() const override { return receivedConnector_; }
    void setReceivedConnector(std::shared_ptr<DVAMAdNetworkConnector> connector) {
        receivedConnector_ = std::move(connector);
    }
    const std::shared_ptr<platform::Timer>& adNetworkTimeoutTimer() const { return adNetworkTimeoutTimer_; }
    std::int32_t pendingActionGroup() const { return pendingActionGroup_; }

private:
    DVAMAdManager() = default;
    std::shared_ptr<DVAMAdManager> selfManager() {
        return std::static_pointer_cast<DVAMAdManager>(shared_from_this());
    }
    // One network's turn: dequeue it, make its connector, start its timer and ask it.
    void requestAdFromNextNetwork();
    std::shared_ptr<DVAMAdNetworkConfig> dequeueAdNetworkConfig();
    void reportNoFill();
    void notifyDelegateOfFailureToReceiveWithError(const platform::Error& error);
    void resetRequestingState();
    void stopTimer();
    void adNetworkTimeoutHandler(const std::shared_ptr<DVAMAdNetworkConnector>& connector);
    bool shouldProcessResponseFromConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector);
    // The connector whose network just delivered becomes the shown one.
    void takeReceivedConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector);
    // The owner's answer for a mediated ad handed over in action group `group`;
    // whether the ad was taken as the shown one.
    bool mediatedAdProcessed(const std::shared_ptr<DVAMAdNetworkConnector>& connector, std::int32_t group,
                             const std::optional<platform::Error>& error);
    void updateAdapterTimingsForConnectorError(const std::shared_ptr<DVAMAdNetworkConnector>& connector,
                                               const platform::Error& error);
    void recordFillStatus(DVAMAdapterFillStatus status, const std::shared_ptr<DVAMAdNetworkConfig>& network);
    void startCSITiming();
    void endCSITimingWithSucceededAdapter(const std::optional<std::string>& name);
    void endCSITimingWithFailedAdapter(const std::optional<std::string>& name);
    std::shared_ptr<DVACSITimeRecorder> mediationTimeRecorder() const;

    std::deque<std::shared_ptr<DVAMAdNetworkConfig>> adNetworkConfigQueue_;
    // makeAdRequest is asking a network; a request for the next network made
    // meanwhile (a synchronous failure) is left to it.
    bool askingNetwork_ = false;
    bool nextNetworkRequested_ = false;
    std::atomic<std::int32_t> pendingActionGroup_{0};
    std::vector<std::string> failedAdapterNamesAndDurations_;
    bool requestInProgress_ = false;
    std::shared_ptr<DVAMConfig> config_;
    std::shared_ptr<DVAAdType> adType_;
    std::shared_ptr<DVAMAdNetworkConnector> requestingConnector_;
    std::shared_ptr<DVAMAdNetworkConnector> receivedConnector_;
    std::weak_ptr<DVASlot> slot_;
    std::shared_ptr<platform::Timer> adNetworkTimeoutTimer_;
};
