#pragma once
// DVAMediatedNativeAd: another network's native ad on its way to the ad
// loader, and afterwards the link between the SDK's native ad and the
// network's. The native ad connector makes it with the adapter's class name,
// the response's allow-attribution flag and whether the adapter reports
// clicks and impressions itself. It decides the public ad class (app
// install, content, custom template; nativeAdClass), makes the public ad
// (loadableAdForAdLoader), and routes events: impressions and clicks the SDK
// sees run the tracking handlers and tell the adapter, unless the adapter
// handles them itself, in which case only the network's own reports run the
// handlers. It remembers the one view the ad is rendered in (weakly), so
// each view is reported rendered and untracked once.
//
// Main thread.
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "sdk/mediation/DVAMediatedAd.h"
#include "sdk/mediation/DVAMediatedNativeAdProtocols.h"
#include "sdk/values/DVALoadable.h"

#include <memory>
#include <string>

class DVAMediatedNativeAd : public DVAMediatedAd {
public:
    static std::shared_ptr<DVAMediatedNativeAd> create() {
        return std::shared_ptr<DVAMediatedNativeAd>(new DVAMediatedNativeAd());
    }
    std::string className() const override { return "DVAMediatedNativeAd"; }

    // The network's ad; cleared when the SDK's own native ad is handed on unchanged.
    const std::shared_ptr<DVAMediatedNativeAdProtocol>& ad() const { return ad_; }
    void setAd(std::shared_ptr<DVAMediatedNativeAdProtocol> ad) { ad_ = std::move(ad); }
    bool adapterHandlesUserClicks() const { return adapterHandlesUserClicks_; }
    void setAdapterHandlesUserClicks(bool value) { adapterHandlesUserClicks_ = value; }
    bool adapterHandlesUserImpressions() const { return adapterHandlesUserImpressions_; }
    void setAdapterHandlesUserImpressions(bool value) { adapterHandlesUserImpressions_ = value; }
    bool allowPublisherRenderedAttribution() const { return allowPublisherRenderedAttribution_; }
    void setAllowPublisherRenderedAttribution(bool value) { allowPublisherRenderedAttribution_ = value; }
    platform::ViewPtr renderedView() const { return renderedView_.lock(); }

    // App install before content before custom template; nullptr for none.
    DVALoadableClassPtr nativeAdClass() const;
    // The native ad of that class, with the loader's ad unit, root view
    // controller and this ad's attribution flag; nullptr when none can be made.
    std::shared_ptr<DVALoadable> loadableAdForAdLoader(const std::shared_ptr<DVAAdLoader>& loader) override;

    // The SDK counted an impression: handlers and adapter, unless the adapter counts them.
    void reportImpression() override;
    // The network counted one: handlers only when the adapter counts them.
    void reportAdNetworkImpression();
    // The network saw a click: handlers only when the adapter handles clicks.
    void reportAdNetworkClick();
    // The SDK saw a click on an asset: handlers and adapter, unless the adapter handles clicks.
    void reportClickOnAssetWithWithNameViewViewController(const std::string& assetName, const platform::ViewPtr& view,
                                                          const platform::ViewControllerPtr& viewController);
    // The ad now shows in `view`; a previous view is untracked first. The same view again is ignored.
    void reportMediatedAdRenderedInViewViewController(const platform::ViewPtr& view,
                                                      const platform::ViewControllerPtr& viewController);
    // Only for the view the ad is rendered in.
    void reportMediatedAdShouldUntrackView(const platform::ViewPtr& view);

private:
    DVAMediatedNativeAd() = default;
    std::shared_ptr<DVAMediatedNativeAdDelegate> adapterDelegate() const {
        return ad_ ? ad_->mediatedNativeAdDelegate() : nullptr;
    }

    std::weak_ptr<platform::View> renderedView_;
    bool adapterHandlesUserClicks_ = false;
    bool adapterHandlesUserImpressions_ = false;
    bool allowPublisherRenderedAttribution_ = false;
    std::shared_ptr<DVAMediatedNativeAdProtocol> ad_;
};
