#pragma once
// DVAMAdURLAdapter: the built-in adapter for a network entry served through
// the SDK core page instead of a network's own code. It makes a mediated
// DVABannerView or DVAInterstitial of the SDK, asks the shared SDK core
// controller to build the ad with itself as the controller's delegate (its
// request parameters tell the page that it serves an adapter-less mediation
// ad: "dovade-ad-url-mediation" "1", the network's id and credentials, the
// inner request's parameters), and when the page answers with the ad it
// loads that ad into the banner or interstitial through a one-time request
// whose extras carry it ("_ad", "_adHeaders", "_useOnce" "Y"), so that
// nothing is fetched again.
//
// One adapter serves one ad: a second get fails with code 0. Failures of its
// own are errors of the domain "com.dovade.ads.DVAMAdURLAdapter" (codes 0 to
// 5); the inner banner's or interstitial's failures pass through unchanged.
// After stopBeingDelegate the core controller's late answers are ignored.
//
// Threads: main thread (the core controller answers its delegates there).
// Ownership: the connector holds the adapter, the adapter holds the
// connector weakly and its banner or interstitial strongly, as their (weak)
// delegate. The core controller keeps its delegates on its own queue, so it
// is handed a small forwarding object that holds the adapter weakly: the
// adapter (and with it its banner's slot) is only ever released on the main
// thread.
#include "sdk/adapters/DVAMBannerInterstitialAdapter.h"
#include "sdk/core/DVASDKCoreController.h"

#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVAMAdURLAdapterClassName = "DVAMAdURLAdapter";
inline constexpr const char* kDVAMAdURLAdapterErrorDomain = "com.dovade.ads.DVAMAdURLAdapter";

class DVAMAdURLAdapter : public DVAMBannerInterstitialAdapter, public DVASDKCoreControllerDelegate {
public:
    static std::shared_ptr<DVAMAdURLAdapter> create();
    std::string className() const override { return kDVAMAdURLAdapterClassName; }

    // ---- DVAMAdNetworkAdapter (the rest is DVAMBannerInterstitialAdapter's).
    void getBannerWithSize(DVAAdSize adSize) override;
    void getInterstitial() override;
    // The base's, and the core controller's late answers are ignored from then on.
    void stopBeingDelegate() override;
    std::optional<std::string> adapterVersion() const override { return std::string("1.0.0"); }

    bool shouldRespondToSDKCore() const { return shouldRespondToSDKCore_; }
    const std::shared_ptr<DVABannerView>& banner() const { return bannerView(); }
    const std::optional<std::string>& requestID() const { return requestID_; }

    // Asks the shared SDK core controller to build the ad, with this adapter as its delegate.
    void loadRequest();
    void reportAdLoadFailureWithCode(std::int64_t code, const std::string& message);

    // ---- DVASDKCoreControllerDelegate.
    std::shared_ptr<DVACSITimeRecorder> adLoadActionTimeRecorder() override { return nullptr; }
    std::optional<platform::Dictionary> requestParameters() override;
    DVARequestedAdType requestedAdType() override;
    void setRequestID(const std::string& requestID) override { requestID_ = requestID; }
    void loadAdURLWithParameters(const platform::Dictionary& parameters) override;
    void loadAdHeaders(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>& headers) override;
    void invalidJavaScriptRequest() override;
    void failedJavaScriptFile() override;

private:
    DVAMAdURLAdapter() : DVAMBannerInterstitialAdapter(false) {}
    std::shared_ptr<DVAMAdURLAdapter> selfAdapter() {
        return std::static_pointer_cast<DVAMAdURLAdapter>(shared_from_this());
    }
    // Fails with code 0 when this adapter already made its ad object.
    bool refuseSecondUse();

    class CoreRequest;
    bool shouldRespondToSDKCore_ = true;
    std::shared_ptr<CoreRequest> coreRequest_;
    std::optional<std::string> requestID_;
};
