#pragma once
// DVABannerAdViewDelegate: the delegate of a slot's ad view. It turns the
// page's finished load into the slot's valid ad (didReceiveValidAd, then
// didLoadAdHTMLInWebView, the ad view shown, adFinishedLoadingContent) and
// a failed load into the slot's network error, holds the load report back
// while the page delays it ("delayPageLoaded"), and adds the slot's app
// events, the ad-app messages, the swipe and the page-load delay to the
// handler list. The load state belongs
// to one piece of content: it starts again whenever new content loads.
// Main thread.
#include "platform/dispatch/Seconds.h"
#include "sdk/render/DVAAdViewDelegate.h"
#include "sdk/render/DVADelayPageLoadZMSGHandler.h"

#include <cstdint>
#include <memory>

class DVAAdViewSlot;
class DVARequestError;

// How long a page may hold back its load report ("delayPageLoaded").
inline constexpr platform::Seconds kDVAPageLoadDelayLimit{60};

class DVABannerAdViewDelegate : public DVAAdViewDelegate, public DVADelayLoadDelegate {
public:
    // A delegate for the slot's ad view (the slot is held weakly).
    static std::shared_ptr<DVABannerAdViewDelegate> createWithSlot(const std::shared_ptr<DVAAdViewSlot>& slot);

    std::shared_ptr<DVAAdViewSlot> slot() const { return slot_.lock(); }
    bool isLoadDelayed() const { return loadDelayed_; }
    bool isLoadFinished() const { return loadFinished_; }
    const std::shared_ptr<DVADelayPageLoadZMSGHandler>& delayPageLoadHandler() const { return delayPageLoadHandler_; }

    std::optional<bool> adViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAAdView>& adView,
                                                                       const platform::URLRequest& request,
                                                                       DVAWebViewNavigationType type) override;
    bool adViewWillLoadContent(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) override;
    // The shown (or rendering) ad went with its web process: the slot fails
    // the load, so its owner hears it; its refresh goes on.
    bool adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) override;
    bool adViewContentSizeDidChange(const std::shared_ptr<DVAAdView>& adView, platform::Size size) override;
    bool adViewDidLoadVideoWithSize(const std::shared_ptr<DVAAdView>& adView, platform::Size size) override;
    // Passed on to the slot's ad event delegate.
    bool adViewDidRecordImpression(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidRecordClick(const std::shared_ptr<DVAAdView>& adView) override;
    std::shared_ptr<DVACSI> CSIForZMSGHandler(const std::shared_ptr<DVAZMSGHandler>& handler) override;

    // The page's load delay: 0 to at least 1 holds the report, back to 0
    // releases it; a cancel reports the load as cancelled (-999), and so does
    // a delay still on after kDVAPageLoadDelayLimit.
    void loadHandlerDidChangeDelayFromTo(const std::shared_ptr<DVADelayPageLoadZMSGHandler>& handler,
                                         std::int64_t oldCount, std::int64_t newCount) override;
    void loadHandlerDidCancel(const std::shared_ptr<DVADelayPageLoadZMSGHandler>& handler) override;

    std::string className() const override { return "DVABannerAdViewDelegate"; }

protected:
    DVABannerAdViewDelegate() = default;

    // Handlers, opener and slot of a delegate just made (shared ownership already in place).
    void setUpWithSlot(const std::shared_ptr<DVAAdViewSlot>& slot);

private:
    // The failure of the slot's ad whose page ended with its web process,
    // saying why; logged with the ad named.
    static DVARequestError pageEndedError(DVAAdViewSlot& slot, const platform::Error& error);

    std::weak_ptr<DVAAdViewSlot> slot_;
    std::shared_ptr<DVADelayPageLoadZMSGHandler> delayPageLoadHandler_;
    bool loadDelayed_ = false;
    bool loadFinished_ = false;
    std::uint64_t delayGeneration_ = 0;  // which delay the limit's timer ends
};
