#pragma once
// ZAZCustomRenderedAd: an ad manager ad that the publisher draws itself from
// the ad's HTML and base URL, instead of the SDK's ad view. It is handed to
// the publisher's custom-rendered banner or interstitial delegate and reports
// the publisher's rendering, impression and clicks to the ad's owner (its
// event handler, held strongly: the owner lives as long as the publisher
// keeps the ad). Impressions and clicks count only once the publisher has
// reported that the ad is rendered.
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
    static std::shared_ptr<ZAZCustomRenderedAd> createWithAdHTMLAdBaseURLEventHandler(
        std::string adHTML, platform::URLPtr adBaseURL, std::shared_ptr<ZAZCustomRenderedAdEventHandler> eventHandler);
    std::string className() const override { return "ZAZCustomRenderedAd"; }

    const std::string& adHTML() const { return adHTML_; }
    const platform::URLPtr& adBaseURL() const { return adBaseURL_; }
    bool isRendered() const { return isRendered_; }

    void finishedRenderingAdView(const platform::ViewPtr& view);
    // Ignored until the ad is rendered.
    void recordImpression();
    void recordClick();

    // The root of the ad's origin ("/" resolved against its base URL), the base a custom-rendered ad is given.
    static platform::URLPtr originRootOfURL(const platform::URLPtr& url);

private:
    ZAZCustomRenderedAd(std::string adHTML, platform::URLPtr adBaseURL,
                        std::shared_ptr<ZAZCustomRenderedAdEventHandler> eventHandler)
        : eventHandler_(std::move(eventHandler)), adHTML_(std::move(adHTML)), adBaseURL_(std::move(adBaseURL)) {}

    bool isRendered_ = false;
    std::shared_ptr<ZAZCustomRenderedAdEventHandler> eventHandler_;
    std::string adHTML_;
    platform::URLPtr adBaseURL_;
};
