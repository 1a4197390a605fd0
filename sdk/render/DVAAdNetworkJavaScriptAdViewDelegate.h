#pragma once
// DVAAdNetworkJavaScriptAdViewDelegate: the ad view delegate of an ad that is
// another ad network's script. A navigation to the ad's passback URL (or to
// any URL of the scheme "passback") means the network has no ad: the load
// fails with code 1 and the slot's reload timer is armed again. A finished
// page is not yet a shown ad: from the first finished load the delegate
// checks every 0.2 seconds whether the ad view shows anything but its
// background (DVAViewHasRenderedContent) and only then reports the load as
// its banner delegate would; the check that brings the count of blank
// checks to 101 gives up with code 1, "Ad check timed out.", through the web
// view failure handling. Only the first finished load starts the checks;
// once content has shown, a finished load (the one a page-load delay held
// back) is reported as the banner delegate reports it.
//
// Threads: main thread; the check timer runs on the main run loop.
#include "platform/dispatch/Seconds.h"
#include "sdk/render/DVABannerAdViewDelegate.h"

#include <cstdint>
#include <memory>

namespace platform {
class Timer;
}

inline constexpr platform::Seconds kDVAAdNetworkJavaScriptCheckInterval{0.2};
inline constexpr std::uint32_t kDVAAdNetworkJavaScriptMaxChecks = 101;
inline constexpr const char* kDVAPassbackScheme = "passback";

class DVAAdNetworkJavaScriptAdViewDelegate : public DVABannerAdViewDelegate {
public:
    // The slot is held weakly; the passback URL may be missing (then only the scheme marks a passback).
    static std::shared_ptr<DVAAdNetworkJavaScriptAdViewDelegate> createWithSlotPassbackURL(
        const std::shared_ptr<DVAAdViewSlot>& slot, const platform::URLPtr& passbackURL);
    static std::shared_ptr<DVAAdNetworkJavaScriptAdViewDelegate> createWithSlot(
        const std::shared_ptr<DVAAdViewSlot>& slot) {
        return createWithSlotPassbackURL(slot, nullptr);
    }

    bool isPassbackRequest(const platform::URLRequest& request) const;
    std::optional<bool> adViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAAdView>& adView,
                                                                       const platform::URLRequest& request,
                                                                       DVAWebViewNavigationType type) override;
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) override;

    void startRenderingTimerForAdView(const std::shared_ptr<DVAAdView>& adView);
    void stopRenderingTimer();
    // Does nothing unless the checks still run for the slot's current load
    // (no passback, not stopped, the slot still rendering under this
    // delegate), also after the snapshot, during which the main loop runs;
    // the checks of a load that has ended stop.
    void checkIsContentRenderedInAdView();
    void adViewDidRenderContent();
    void adViewDidNotRenderContent();

    const platform::URLPtr& passbackURL() const { return passbackURL_; }
    void setPassbackURL(const platform::URLPtr& url) { passbackURL_ = url ? platform::URL::create(url->absoluteString()) : nullptr; }
    bool wasPassbackReceived() const { return wasPassbackReceived_; }
    std::uint32_t checkRenderingCount() const { return checkRenderingCount_; }
    bool renderingCheckHasStarted() const { return renderingCheckHasStarted_; }
    bool isCheckingRendering() const { return !checkRenderingTimer_.expired(); }

    std::string className() const override { return "DVAAdNetworkJavaScriptAdViewDelegate"; }

private:
    DVAAdNetworkJavaScriptAdViewDelegate() = default;

    bool isCheckingCurrentLoad() const;
    bool isSlotOnThisAd() const;
    std::weak_ptr<DVAAdView> adView_;
    std::uint32_t checkRenderingCount_ = 0;
    // The run loop keeps the timer; its block holds the delegate weakly and ends the timer once it is gone.
    std::weak_ptr<platform::Timer> checkRenderingTimer_;
    bool renderingCheckHasStarted_ = false;
    // A check found content: later finished loads go to the banner's report.
    bool contentWasRendered_ = false;
    bool wasPassbackReceived_ = false;
    platform::URLPtr passbackURL_;
};
