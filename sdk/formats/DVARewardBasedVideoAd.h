#pragma once
// DVARewardBasedVideoAd: the public full-screen video ad that rewards the
// user for watching. One per process (sharedInstance, never destroyed). The
// publisher sets a delegate, loads a request for an ad unit, waits for
// rewardBasedVideoAdDidReceiveAd, presents the ad from a view controller and
// hears rewardBasedVideoAdDidRewardUserWithReward when the user earns it.
//
// It has no slot of its own: it asks the SDK core page for the ad URL (or
// takes the ad a request's "_ad" extras carry), fetches the response with a
// DVAAdFetcher and hands an ordinary ad, inside a fresh request, to an
// internal DVAInterstitial, whose delegate calls become this ad's. Only one
// load runs at a time; a second one is only logged. Responses of any other
// type fail with the internal error code 11; mediated reward video is not
// supported yet, so a mediation response fails the same way. A load may start
// while the previous ad is on screen: that ad's reward and close still reach
// the delegate.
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
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/formats/DVAInterstitial.h"
#include "sdk/request/DVAAdFetcher.h"
#include "sdk/request/DVARequest.h"

#include <memory>
#include <optional>
#include <string>

class DVAAd;
class DVAAdReward;
class DVARewardBasedVideoAd;
class DVASlotStatistics;

inline constexpr const char* kDVARewardBasedVideoAdRequestInProgressMessage =
    "Ignoring request. Another request is already in progress.";
inline constexpr const char* kDVARewardBasedVideoAdInvalidResponseDescription = "Invalid ad response.";
inline constexpr const char* kDVARewardBasedVideoAdInvalidResponseReceivedDescription = "Invalid ad response received.";
inline constexpr const char* kDVARewardBasedVideoAdInvalidRewardMessage =
    "Reward not granted: the ad gave no valid reward amount.";
inline constexpr std::int64_t kDVARewardBasedVideoAdInvalidResponseCode = 11;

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
                              public DVAInterstitialRewardBasedVideoAdDelegate {
public:
    static std::shared_ptr<DVARewardBasedVideoAd> sharedInstance();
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
    // The app-settings observation of mediated reward video; nothing to observe
    // while that path is not supported.
    void startObservingApplicationConfiguration() {}
    void stopObservingApplicationConfiguration() {}

    // ---- DVASDKCoreControllerDelegate.
    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return nullptr; }
    std::optional<platform::Dictionary> requestParameters() override;
    int requestedAdType() override { return 2; }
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
};
