#pragma once
// DVAAdAppAdViewDelegate: the delegate of a full-screen ad-app controller's
// ad view. A link the user clicks pings the click URLs of the controller's
// slot (after the navigation decision, unless the defaults turn that off);
// the landing page's first start and last finish are timed in the
// statistics of the slot's ad ("tlanding_page_load_start",
// "tlanding_page_load_end"). Adds the ad-app messages and, for an
// interstitial slot, its app events to the handler list. Main thread.
#include "sdk/render/DVAAdViewDelegate.h"

#include <memory>

class DVAAdAppViewController;

inline constexpr const char* kDVADisableInterstitialClickPingOnClickNavigationKey =
    "/dovade/ads/disable_interstitial_click_ping_on_click_navigation";

class DVAAdAppAdViewDelegate : public DVAAdViewDelegate {
public:
    // The controller is held weakly.
    static std::shared_ptr<DVAAdAppAdViewDelegate> createWithAdAppViewController(
        const std::shared_ptr<DVAAdAppViewController>& controller);
    std::shared_ptr<DVAAdAppViewController> adAppViewController() const { return adAppViewController_.lock(); }

    std::optional<bool> adViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAAdView>& adView,
                                                                       const platform::URLRequest& request,
                                                                       DVAWebViewNavigationType type) override;
    bool adViewDidStartLoad(const std::shared_ptr<DVAAdView>& adView) override;
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) override;
    // The page went with its web process, and with it any close control it
    // drew: the controller's own close button comes back, so the user can
    // always leave the blank screen.
    bool adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>& adView, const platform::Error& error) override;
    std::shared_ptr<DVACSI> CSIForZMSGHandler(const std::shared_ptr<DVAZMSGHandler>& handler) override;
    std::string className() const override { return "DVAAdAppAdViewDelegate"; }

private:
    DVAAdAppAdViewDelegate() = default;

    std::weak_ptr<DVAAdAppViewController> adAppViewController_;
};
