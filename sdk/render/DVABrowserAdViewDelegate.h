#pragma once
// DVABrowserAdViewDelegate: the delegate of the in-app browser's ad view.
// Every http(s) navigation loads in the browser (no clicks are taken here);
// link and form navigations are counted in the statistics of the browser's
// slot's ad ("plpnc" for http, "plpsnc" for https), the landing page's first
// start and last finish are timed ("tlanding_page_load_start",
// "tlanding_page_load_end"), and the browser's toolbar is refreshed after
// every start, finish and failure, and when the web process ends (the
// history goes with it, so back and forward go off). Main thread.
#include "sdk/render/DVAAdViewDelegate.h"

#include <memory>

class DVABrowserViewController;

class DVABrowserAdViewDelegate : public DVAAdViewDelegate {
public:
    static std::shared_ptr<DVABrowserAdViewDelegate> create();

    bool handlesClicks() const override { return false; }
    // The browser showing the ad view, when it is a browser ad view.
    static std::shared_ptr<DVABrowserViewController> browserControllerForAdView(const std::shared_ptr<DVAAdView>& adView);

    std::optional<bool> adViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAAdView>& adView,
                                                                       const platform::URLRequest& request,
                                                                       DVAWebViewNavigationType type) override;
    bool adViewDidStartLoad(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidFailLoadWithError(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) override;
    bool adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>& adView,
                                             const platform::Error& error) override;

    std::string className() const override { return "DVABrowserAdViewDelegate"; }

private:
    DVABrowserAdViewDelegate() = default;
};
