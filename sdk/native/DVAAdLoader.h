#pragma once
// DVAAdLoader: the publisher's entry point for native ads. A loader is made
// for one ad unit with a list of ad type strings and a list of options; the
// publisher sets a delegate that adopts the protocol of every type and calls
// loadRequest. The loader asks each type's class for its request parameters,
// sends one request through a slot of its own, runs the native response
// through the support page (DVAAdPreprocessor), builds the ad of the class
// the response names (when it is one of the loader's types), waits for its
// assets, checks once more that the delegate takes that kind of ad, and
// hands it over. Each load ends in at most one delegate call: an ad, or a
// failure (DVARequestError); none when the loader or its delegate is gone.
// A mediation response goes through the slot's waterfall: the loader makes
// the networks' connectors and turns each network's mediated ad into its
// public ad (DVAAdLoader+Mediation.cpp); ad manager banners ("-1") arrive
// only that way.
//
// Main thread (platform::assertIsMainThread): the publisher's calls, the
// slot's callbacks, the preprocessor's and the assets' completions. A
// failure is never reported inside loadRequest itself. Blocks that outlive a
// call hold the loader weakly.
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"
#include "platform/ui/ViewController.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAApplicationActiveWaiter.h"
#include "sdk/mediation/DVAAdMediationDelegate.h"
#include "sdk/native/DVAAdLoaderDelegate.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVAAdLoaderConfiguration.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAAdPreprocessor;
class DVANativeAd;

inline constexpr const char* kDVAAdLoaderNoAdTypesMessage = "Must specify at least one ad type.";
inline constexpr const char* kDVAAdLoaderPreprocessorFailedMessage = "Ad loader failed to process ad response.";
inline constexpr const char* kDVAAdLoaderAssetsFailedMessage = "Error loading native ad assets.";

class DVAAdLoader : public platform::Object,
                    public DVAAdMediationDelegate,
                    public DVASlotDelegate,
                    public DVASlotAdLoadDelegate,
                    public DVASlotAdResponseDelegate {
public:
    // The loader exists even when its types are unusable (empty, or one
    // unknown): every load then fails with "Must specify at least one ad type.".
    static std::shared_ptr<DVAAdLoader> createWithAdUnitIDRootViewControllerAdTypesOptions(
        const std::optional<std::string>& adUnitID, const platform::ViewControllerPtr& rootViewController,
        const std::vector<std::string>& adTypes, const std::vector<platform::ObjectPtr>& options);
    std::string className() const override { return "DVAAdLoader"; }

    std::shared_ptr<DVAAdLoaderDelegate> delegate() const { return delegate_.lock(); }
    // Kept weakly. A delegate that does not adopt the protocol of every
    // configured type is refused with a public log message; the previous one stays.
    void setDelegate(const std::shared_ptr<DVAAdLoaderDelegate>& delegate);
    const std::optional<std::string>& adUnitID() const { return adUnitID_; }
    // Copied; nullptr loads a fresh request.
    void loadRequest(const DVARequestPtr& request);

    // ---- Inside the SDK ----
    const std::shared_ptr<DVAAdLoaderConfiguration>& adLoaderConfiguration() const { return adLoaderConfiguration_; }
    void setAdLoaderConfiguration(std::shared_ptr<DVAAdLoaderConfiguration> configuration) {
        adLoaderConfiguration_ = std::move(configuration);
    }
    platform::ViewControllerPtr rootViewControllerForAds() const { return rootViewController_.lock(); }
    const DVASlotPtr& slot() const { return slot_; }
    const std::vector<std::shared_ptr<DVAAdPreprocessor>>& adPreprocessors() const { return adPreprocessors_; }
    const std::vector<std::shared_ptr<DVANativeAd>>& nativeAds() const { return nativeAds_; }

    // Tells the delegate of a failure (a missing error as an internal error, code 11).
    void handleFailedRequestWithRequestError(const std::optional<platform::Error>& error);
    void adDidFinishLoadingAssets(const std::shared_ptr<DVANativeAd>& ad);
    // The same for any ad type (a native ad or a mediated banner).
    void loadableDidFinishLoadingAssets(const std::shared_ptr<DVALoadable>& ad);
    void loadAssetsForNativeAd(const std::shared_ptr<DVANativeAd>& ad);
    // The preprocessor's answer for one response.
    void adPreprocessorDidFinish(const std::shared_ptr<DVAAdPreprocessor>& preprocessor,
                                 const std::optional<platform::Dictionary>& configuration, const DVASlotPtr& slot);

    // ---- Mediation (DVAAdLoader+Mediation.cpp) ----
    // A network with no response type gets a native connector; otherwise the
    // first of the loader's ad type classes that makes one.
    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) override;
    std::optional<std::shared_ptr<DVAAdLoaderConfiguration>> adLoaderConfigurationForAdNetworkConfiguration(
        const std::shared_ptr<DVAAd>&, const std::shared_ptr<DVAMAdNetworkConfig>&) override {
        return adLoaderConfiguration_;
    }
    bool respondsToProcessMediatedAd() const override { return true; }
    // Makes the public ad, checks the delegate takes it, loads its assets; the
    // handler hears the outcome before the delegate gets the ad.
    void adProcessMediatedAdWithCompletionHandler(const std::shared_ptr<DVAAd>& ad,
                                                  const std::shared_ptr<DVAMediatedAd>& mediatedAd,
                                                  DVAMediatedAdCompletionHandler completionHandler) override;
    // A mediation response: the loader makes the connectors.
    bool slotWillProcessMediatedAdResponse(const DVASlotPtr& slot, const std::shared_ptr<DVAAd>& ad) override;

    // ---- Slot delegates ----
    // Native and HTML responses: the loader takes them over (always false).
    std::optional<bool> slotShouldProcessAdResponseError(const DVASlotPtr& slot, const std::shared_ptr<DVAAd>& ad,
                                                         platform::Error* error) override;
    bool slotFinishedLoadingAdContent(const DVASlotPtr& slot) override;
    bool slotDidFailToLoadAdContentWithError(const DVASlotPtr& slot, const platform::Error& error) override;
    std::optional<platform::Rect> bounds() override;
    std::optional<platform::Rect> frame() override { return bounds(); }
    std::optional<platform::Array> validAdSizes() override;
    std::optional<platform::ViewControllerPtr> rootViewController() override { return rootViewController_.lock(); }

private:
    DVAAdLoader() = default;

    std::shared_ptr<DVAAdLoader> selfLoader() { return std::static_pointer_cast<DVAAdLoader>(shared_from_this()); }
    // Reports the failure on a later main-queue turn.
    void failLater(const platform::Error& error);
    // The slot loads the request; while the application is in the background
    // (where slots drop loads quietly) the latest request waits for it to
    // become active.
    void loadOnSlot(const DVARequestPtr& request);

    DVASlotPtr slot_;
    std::weak_ptr<DVAAdLoaderDelegate> delegate_;
    std::optional<std::string> adUnitID_;
    std::shared_ptr<DVAAdLoaderConfiguration> adLoaderConfiguration_;
    std::weak_ptr<platform::ViewController> rootViewController_;
    std::vector<std::shared_ptr<DVAAdPreprocessor>> adPreprocessors_;
    std::vector<std::shared_ptr<DVANativeAd>> nativeAds_;
    DVAApplicationActiveWaiter loadAwaitingActiveApplication_;
};
