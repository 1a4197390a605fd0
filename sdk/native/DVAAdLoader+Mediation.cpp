// The ad loader's part in mediation: it makes the connectors of a mediation
// response's networks, gives them its configuration, and turns each mediated
// ad into the public ad its delegate receives.
#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/mediation/DVAMAdNetworkConfig.h"
#include "sdk/mediation/DVAMediatedAd.h"
#include "sdk/native/DVAAdLoader.h"
#include "sdk/native/DVAMAdNetworkConnectorNativeAd.h"
#include "sdk/values/DVARequestError.h"

inline constexpr const char* kDVAAdLoaderNoMediatedAdMessage = "Mediated ad has no ad of a requested type.";

// Makes this loader the ad's mediation delegate, so the connector and completion calls below come
// back to it. The answer is true even without an ad.
bool DVAAdLoader::slotWillProcessMediatedAdResponse(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad) {
    if (ad) ad->setMediationDelegate(std::static_pointer_cast<DVAAdMediationDelegate>(selfLoader()));
    return true;
}

std::shared_ptr<DVAMAdNetworkConnector> DVAAdLoader::mediationConnectorForConfigurationNetworkConfiguration(
    const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) {
    platform::assertIsMainThread();
    if (!networkConfig) return nullptr;
    // A missing or empty response type means a native ad. For other types the requested ad classes
    // are asked in order and the first connector wins; nullptr means none of them offered one.
    if (networkConfig->responseType().value_or("").empty())
        return DVAMAdNetworkConnectorNativeAd::create(config, networkConfig);
    if (!adLoaderConfiguration_) return nullptr;
    for (DVALoadableClassPtr adClass : adLoaderConfiguration_->adTypeClasses())
        if (auto connector = adClass->mediationConnectorForConfigurationNetworkConfiguration(config, networkConfig))
            return connector;
    return nullptr;
}

void DVAAdLoader::adProcessMediatedAdWithCompletionHandler(const std::shared_ptr<DVAAd>&,
                                                           const std::shared_ptr<DVAMediatedAd>& mediatedAd,
                                                           DVAMediatedAdCompletionHandler completionHandler) {
    platform::assertIsMainThread();
    // An empty handler counts as not taken, so the ad is then not delivered.
    auto complete = [completionHandler](const std::optional<platform::Error>& error) {
        return completionHandler && completionHandler(error);
    };
    auto self = selfLoader();
    std::shared_ptr<DVALoadable> loadable = mediatedAd ? mediatedAd->loadableAdForAdLoader(self) : nullptr;
    if (!loadable) {
        complete(DVARequestError::errorWithCodeCustomMessage(kDVAErrorInternalError,
                                                             std::string(kDVAAdLoaderNoMediatedAdMessage)));
        return;
    }
    platform::Error refusal;
    // Checked before the assets load, so no loading is spent on an ad the delegate cannot receive.
    // The refusal goes to the completion handler, not to the delegate.
    if (!DVACheckDelegateConformsToAdClassProtocol(delegate(), DVALoadableClassOfAd(loadable), &refusal)) {
        complete(refusal);
        return;
    }
    std::weak_ptr<DVAAdLoader> weakSelf = self;
    // The closure owns the ad, which nothing else here keeps alive while its assets load. The
    // loader is held weakly: if it has gone, the completion handler still hears the result, but no
    // delivery follows.
    loadable->loadAssetsWithCompletionHandler([weakSelf, loadable, complete](const std::optional<platform::Error>& error) {
        // An ad the waterfall no longer wants (a cancel or a new load came
        // first) is not handed to the delegate.
        const bool taken = complete(error);
        // An asset error has already gone to the completion handler, so the delegate is not told
        // of it here.
        if (error || !taken) return;
        if (auto loader = weakSelf.lock()) loader->loadableDidFinishLoadingAssets(loadable);
    });
}
