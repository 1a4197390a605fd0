#pragma once
// ZAZCustomRenderedAd: an ad manager ad that the publisher draws itself from
// the ad's HTML and base URL, instead of the SDK's ad view. It is handed to
// the publisher's custom-rendered banner or interstitial delegate and reports
// the publisher's rendering, impression and clicks to the ad's owner (its
// event handler, held strongly: the owner lives as long as the publisher
// keeps the ad). Impressions and clicks count only once the publisher has
// reported that the ad is rendered, and only while its owner still shows the
// response the ad was made from: once a later load has replaced it, what the
// publisher reports of the earlier ad (still on screen until it draws the new
// one) counts neither for the load in flight nor for the newer ad.
//
// DVAAppEventDelegate is here too: the publisher's listener for the app
// events an ad manager ad's page sends.
//
// Threads: main thread.
#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"
#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <string>

class DVAAd;
class DVABannerView;
class DVAInterstitial;

// The owner of a custom-rendered ad (an ad manager banner view or interstitial).
class ZAZCustomRenderedAdEventHandler {
public:
    virtual ~ZAZCustomRenderedAdEventHandler() = default;
    virtual void recordClick() = 0;
    virtual void recordCustomAdImpression() = 0;
    // The publisher has shown the ad (the view is not used).
    virtual void finishedRenderingAdView(const platform::ViewPtr& view) = 0;
    // Whether the owner still shows `ad`, the response a custom-rendered ad
    // was made from; with `awaitingRendering`, also whether its load still
    // waits for the publisher to draw it.
    virtual bool showsCustomRenderingAd(const std::shared_ptr<DVAAd>& ad, bool awaitingRendering) const = 0;
};

// App events of an ad manager ad's page; both optional (false: not implemented).
class DVAAppEventDelegate {
public:
    virtual ~DVAAppEventDelegate() = default;
    virtual bool adViewDidReceiveAppEventWithInfo(const std::shared_ptr<DVABannerView>&, const std::string&,
                                                  const std::optional<std::string>&) {
        return false;
    }
    virtual bool interstitialDidReceiveAppEventWithInfo(const std::shared_ptr<DVAInterstitial>&, const std::string&,
                                                        const std::optional<std::string>&) {
        return false;
    }
};

// How a custom-rendering error names the publisher's delegate: its
// description when it is an Object, its address otherwise, "(null)" for none.
std::string ZAZDescriptionOfDelegate(const void* delegate, const platform::Object* object);

class ZAZCustomRenderedAd : public platform::Object {
public:
    // A custom-rendered ad has its HTML, base URL and owner: plain creation gives nothing.
    static std::shared_ptr<ZAZCustomRenderedAd> create() { return nullptr; }
    // `ad` is the response the ad is made from.
    static std::shared_ptr<ZAZCustomRenderedAd> createWithAdHTMLAdBaseURLEventHandler(
        std::string adHTML, platform::URLPtr adBaseURL, std::shared_ptr<ZAZCustomRenderedAdEventHandler> eventHandler,
        const std::shared_ptr<DVAAd>& ad);
    std::string className() const override { return "ZAZCustomRenderedAd"; }

    const std::string& adHTML() const { return adHTML_; }
    const platform::URLPtr& adBaseURL() const { return adBaseURL_; }
    bool isRendered() const { return isRendered_; }

    // Ignored once a later load has replaced the ad, and once its load has ended.
    void finishedRenderingAdView(const platform::ViewPtr& view);
    // Ignored until the ad is rendered, and once a later load has replaced it.
    void recordImpression();
    void recordClick();

    // The root of the ad's origin ("/" resolved against its base URL), the base a custom-rendered ad is given.
    static platform::URLPtr originRootOfURL(const platform::URLPtr& url);

private:
    ZAZCustomRenderedAd(std::string adHTML, platform::URLPtr adBaseURL,
                        std::shared_ptr<ZAZCustomRenderedAdEventHandler> eventHandler, const std::shared_ptr<DVAAd>& ad)
        : eventHandler_(std::move(eventHandler)), ad_(ad), adHTML_(std::move(adHTML)), adBaseURL_(std::move(adBaseURL)) {}
    bool isShownByOwner(bool awaitingRendering) const;

    bool isRendered_ = false;
    std::shared_ptr<ZAZCustomRenderedAdEventHandler> eventHandler_;
    // The response; its owner's slot holds it while it is the slot's ad.
    std::weak_ptr<DVAAd> ad_;
    std::string adHTML_;
    platform::URLPtr adBaseURL_;
};
