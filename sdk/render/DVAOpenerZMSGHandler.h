#pragma once
// DVAOpenerZMSGHandler: the page's click and open messages, turned into calls
// on the delegate's opener. "click" pings a click URL without opening
// anything; "open" opens what its parameter "a" names ("in_app_store",
// "in_app_purchase", "browser", "video", "webapp", "expand", or an app URL
// for "call", "app", any other value and none); "fetchAppStore" loads a
// store page ahead of the click. Missing or invalid parameters do nothing.
// Main thread (where the ad view delegate offers messages).
#include "platform/foundation/URL.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

class DVAOpener;

class DVAOpenerZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVAOpenerZMSGHandler> createWithOpener(std::shared_ptr<DVAOpener> opener) {
        auto handler = std::shared_ptr<DVAOpenerZMSGHandler>(new DVAOpenerZMSGHandler());
        handler->opener_ = std::move(opener);
        return handler;
    }
    const std::shared_ptr<DVAOpener>& opener() const { return opener_; }

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    // The "open" message's table, keyed by "a".
    static const DVAZMSGActionTable* subActionBlockDictionary();

    void adViewDidReceiveClickNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveOpenNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewFetchInAppStore(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewActionOpenInAppStore(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewActionOpenInAppPurchase(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewActionOpenBrowser(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewActionOpenWebApp(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewActionExpand(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewActionOpenApp(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);

    // "u" as a URL (nullptr when absent or invalid).
    platform::URLPtr URLFromParams(const platform::Dictionary& parameters) const;
    // "o": "p" 6, "l" 24, "c" the current orientation's mask, anything else 30.
    unsigned orientationFromParams(const platform::Dictionary& parameters) const;
    // Only "custom_close" = "1".
    bool shouldUseCustomClose(const platform::Dictionary& parameters) const;

    std::string className() const override { return "DVAOpenerZMSGHandler"; }

private:
    DVAOpenerZMSGHandler() = default;

    std::shared_ptr<DVAOpener> opener_;
};
