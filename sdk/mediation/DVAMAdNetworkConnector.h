#pragma once
// DVAMAdNetworkConnector: stands between the mediation manager and one ad
// network's adapter. It makes the adapter (from the network's adapter class,
// by name in the class registry), hands it the publisher's targeting, asks it
// for an ad of the mediated type, and turns its callbacks into manager
// calls, slot events and tracking pings. The base class serves no ad type;
// DVAMAdNetworkConnectorBanner and DVAMAdNetworkConnectorInterstitial do.
//
// Threads: main thread. Connectors take no locks and change no threads: the
// adapter calls back on the main thread and the connector calls the manager
// and the slot from there (platform::assertIsMainThread where it asks).
//
// Ownership: the manager holds its requesting and received connectors; a
// connector holds its adapter strongly and the manager weakly; the adapter
// holds the connector weakly. When a connector goes away its adapter is told
// stopBeingDelegate.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "sdk/mediation/DVAMAdNetworkAdapter.h"
#include "sdk/mediation/DVAMConfig.h"
#include "sdk/mediation/DVAMConnectorTargeting.h"
#include "sdk/values/DVAAdSize.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAAdLoaderConfiguration;
class DVAAdNetworkExtras;
class DVAAdType;
class DVAMAdManager;
class DVAMediatedNativeAdProtocol;
class DVARequest;
class DVASlot;

class DVAMAdNetworkConnector : public platform::Object, public DVAMConnectorTargeting {
public:
    ~DVAMAdNetworkConnector() override;
    std::string className() const override { return "DVAMAdNetworkConnector"; }

    // A base connector, which serves no ad type (every request fails with code 11).
    static std::shared_ptr<DVAMAdNetworkConnector> create(std::shared_ptr<DVAMConfig> config,
                                                          std::shared_ptr<DVAMAdNetworkConfig> networkConfig);

    // ---- What the manager drives.
    // A new adapter of the network's adapter class, with this connector as its connector.
    virtual void setUpAdapter();
    virtual void getAdFromAdapterWithType(const std::shared_ptr<DVAAdType>& adType);
    void askAdapterToStopBeingDelegate();
    // Serve with another connector's adapter (one adapter, two connectors);
    // the other connector alone tells it to stop being a delegate.
    void shareAdapterOf(const DVAMAdNetworkConnector& other) {
        adapterObject_ = other.adapterObject_;
        adapter_ = other.adapter_;
        adapterToldToStop_ = true;
    }
    std::string adapterVersion() const;

    const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig() const { return networkConfig_; }
    void setNetworkConfig(std::shared_ptr<DVAMAdNetworkConfig> config) { networkConfig_ = std::move(config); }
    const std::shared_ptr<DVAMConfig>& mediationConfig() const { return mediationConfig_; }
    std::shared_ptr<DVAMAdManager> adManager() const { return adManager_.lock(); }
    virtual void setAdManager(const std::shared_ptr<DVAMAdManager>& manager) { adManager_ = manager; }
    const std::shared_ptr<DVAMAdNetworkAdapter>& adapter() const { return adapter_; }
    // The ad types and options of a native request (set for the ad loader's networks).
    const std::shared_ptr<DVAAdLoaderConfiguration>& adLoaderConfiguration() const { return adLoaderConfiguration_; }
    virtual void setAdLoaderConfiguration(std::shared_ptr<DVAAdLoaderConfiguration> configuration) {
        adLoaderConfiguration_ = std::move(configuration);
    }
    bool didNetworkRefresh() const { return didNetworkRefresh_; }
    bool isClicked() const { return clicked_; }
    std::shared_ptr<DVASlot> slot() const;

    // ---- Tracking pings.
    // Once per received ad.
    void reportClick();
    // Sends and resets the exit codes and durations.
    void reportImpression();
    // Sends and resets the fill statuses (the network's "fill_urls" only):
    // those of the given slot, where the manager recorded them (the slot the
    // connector serves now may be another one, which an ad was handed to).
    void reportFill() { reportFillOfSlot(slot()); }
    void reportFillOfSlot(const std::shared_ptr<DVASlot>& slot);
    void pingMediationURLs(const std::optional<platform::Array>& templates, const std::optional<std::string>& defaultURL,
                           const std::optional<std::string>& durations, const std::optional<std::string>& exitCodes,
                           const std::optional<std::string>& fillStatus);

    // ---- Targeting the adapter may read: the slot's loading request's, as
    // DVAMConnectorTargeting answers it, and the network's own.
    std::optional<std::string> publisherId() const override;
    // The publisher's extras of the adapter's network extras class; nullptr when it names none.
    std::shared_ptr<DVAAdNetworkExtras> networkExtras() const override;
    const std::optional<platform::Dictionary>& extras() const override;
    // The network's "ad" dictionary, for an adapter that renders it itself,
    // with what the slot's ad knows added: its click protection, size and
    // cropped-content threshold, the request that fetched the mediation
    // response ("_native_original_request", a platform::URLRequestObject) and
    // its redirects followed by a made-up one (status 399, header
    // "x-zoro-fake-request") from the response to the inlined ad's base URL
    // ("_native_request_redirects"). nullopt without an "ad" dictionary.
    std::optional<platform::Dictionary> inlineAd() const override;
    // One list of adapter class names per network of the response.
    std::vector<std::vector<std::string>> adapterNames() const override;
    std::optional<std::string> currentAdapterName() const override;
    platform::ViewControllerPtr viewControllerForPresentingModalView() const;
    bool autoClickProtectionEnabled() const;
    // The slot ad's size and cropped-content threshold (0 without an ad).
    DVAAdSize adSize() const;
    float croppedContentThreshold() const;

    // ---- What the adapter calls back. Callbacks a class does not serve do nothing.
    virtual void adapterDidFailAd(const DVAMAdNetworkAdapter*, const platform::Error&) {}
    virtual void adapterDidReceiveAdView(const DVAMAdNetworkAdapter*, const platform::ViewPtr&) {}
    virtual void adapterDidReceiveInterstitial(const DVAMAdNetworkAdapter*) {}
    virtual void adapterDidReceiveMediatedNativeAd(const DVAMAdNetworkAdapter*,
                                                   const std::shared_ptr<DVAMediatedNativeAdProtocol>&) {}
    virtual void adapterDidGetAdClick(const DVAMAdNetworkAdapter* adapter);
    virtual void adapterWillLeaveApplication(const DVAMAdNetworkAdapter*) {}
    virtual void adapterWillPresentFullScreenModal(const DVAMAdNetworkAdapter*) {}
    virtual void adapterWillDismissFullScreenModal(const DVAMAdNetworkAdapter*) {}
    virtual void adapterDidDismissFullScreenModal(const DVAMAdNetworkAdapter*) {}
    virtual void adapterWillPresentInterstitial(const DVAMAdNetworkAdapter*) {}
    virtual void adapterWillDismissInterstitial(const DVAMAdNetworkAdapter*) {}
    virtual void adapterDidDismissInterstitial(const DVAMAdNetworkAdapter*) {}
    void adapterDidReceiveInterstitialObject(const DVAMAdNetworkAdapter* adapter, const platform::ObjectPtr&) {
        adapterDidReceiveInterstitial(adapter);
    }
    virtual void adapterClickDidOccurInBanner(const DVAMAdNetworkAdapter* adapter, const platform::ViewPtr&) {
        adapterDidGetAdClick(adapter);
    }
    virtual void adapterDidFailInterstitial(const DVAMAdNetworkAdapter*, const platform::Error&) {}
    virtual void adapterDidReceiveAppEventWithInfo(const DVAMAdNetworkAdapter*, const std::string&,
                                                   const std::optional<std::string>&) {}

    // The network fails with no adapter that could report it: the manager
    // hears it at once instead of waiting out the network's time-out.
    virtual void failWithoutAdapter(const platform::Error& error);

protected:
    DVAMAdNetworkConnector(std::shared_ptr<DVAMConfig> config, std::shared_ptr<DVAMAdNetworkConfig> networkConfig);
    bool isOwnAdapter(const DVAMAdNetworkAdapter* adapter) const { return adapter && adapter == adapter_.get(); }
    std::shared_ptr<DVAMAdNetworkConnector> selfConnector() {
        return std::static_pointer_cast<DVAMAdNetworkConnector>(shared_from_this());
    }
    // A code 11 error to this connector's own failure callback; when no
    // adapter could be made, straight to the manager (failWithoutAdapter).
    void failWithInternalError(const std::string& message);
    // false, after failing the network at once with code 11, when the
    // network's class gave no adapter that serves the ad kind named (say, a
    // reward-video-only adapter asked for a banner).
    bool requireAdapterFor(const char* adKind);
    // The adapter's class name; the network's adapter class while there is no adapter.
    std::string adapterClassName() const;
    std::shared_ptr<DVARequest> request() const;
    std::shared_ptr<DVARequest> targetingRequest() const override { return request(); }

    bool didNetworkRefresh_ = false;
    bool clicked_ = false;

private:
    std::shared_ptr<DVAMConfig> mediationConfig_;
    std::shared_ptr<DVAMAdNetworkConfig> networkConfig_;
    std::weak_ptr<DVAMAdManager> adManager_;
    platform::ObjectPtr adapterObject_;
    std::shared_ptr<DVAMAdNetworkAdapter> adapter_;
    std::shared_ptr<DVAAdLoaderConfiguration> adLoaderConfiguration_;
    bool adapterToldToStop_ = false;
};
