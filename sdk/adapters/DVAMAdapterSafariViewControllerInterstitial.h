#pragma once
// DVAMAdapterSafariViewControllerInterstitial: the built-in adapter for an
// interstitial that is a web page shown in the system's in-app browser
// (platform::SafariViewController, looked up by class name, so the SDK runs
// on systems without it). The network entry's credentials carry the page's
// address under "tab_url". Loading only checks the address (present, and of
// a scheme the browser shows); presenting opens the page in a new browser
// over the given controller. When the page's first load completes, the
// persisted render-in-browser setting is cleared; when the user closes the
// browser, the connector hears will-dismiss and did-dismiss.
//
// Presenting always starts with will-present (it pauses the slots and counts
// the impression). Should the browser not come up after all (the class went
// away, the scheme list changed, the controller cannot present), will-dismiss
// and did-dismiss follow at once, so that nothing stays paused.
//
// Errors (domain "com.dovade.ads"): code 0 for banners, native ads and a
// system without the browser, code 3 for a missing, empty or unshowable "tab_url".
//
// Threads: main thread. Ownership: the connector holds the adapter; the
// adapter holds the connector weakly and its browser strongly, as the
// browser's (weak) delegate; stopBeingDelegate, also run when the adapter
// goes away, clears that delegate.
#include "platform/foundation/URL.h"
#include "platform/services/SafariViewController.h"
#include "sdk/adapters/DVAMBuiltInAdapter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kDVAMAdapterSafariViewControllerInterstitialClassName =
    "DVAMAdapterSafariViewControllerInterstitial";
inline constexpr const char* kDVAMTabURLKey = "tab_url";

class DVAMAdapterSafariViewControllerInterstitial : public DVAMBuiltInAdapter,
                                                    public platform::SafariViewControllerDelegate {
public:
    static std::shared_ptr<DVAMAdapterSafariViewControllerInterstitial> create();
    ~DVAMAdapterSafariViewControllerInterstitial() override;
    std::string className() const override { return kDVAMAdapterSafariViewControllerInterstitialClassName; }

    // ---- DVAMAdNetworkAdapter, for interstitials only (DVAMBuiltInAdapter keeps the connector).
    void getInterstitial() override;
    void presentInterstitialFromRootViewController(const platform::ViewControllerPtr& rootViewController) override;
    void stopBeingDelegate() override;
    // Refused: a browser page is neither a banner nor a native ad.
    void getBannerWithSize(DVAAdSize adSize) override;
    bool getNativeAdWithAdTypesOptions(const std::vector<std::string>& adTypes,
                                       const std::vector<DVAAdLoaderOptionsPtr>& options) override;
    std::optional<bool> handlesUserClicks() const override { return false; }
    // Does nothing: the page has no size of its own.
    bool changeAdSizeTo(DVAAdSize) override { return false; }

    // The failure to the connector; no message gives an error without user info.
    void reportLoadFailureWithCode(std::int64_t code, const std::optional<std::string>& message);

    const platform::URLPtr& tabURL() const { return tabURL_; }
    const std::shared_ptr<platform::SafariViewController>& safariViewController() const { return safariViewController_; }

    // ---- platform::SafariViewControllerDelegate.
    bool safariViewControllerDidCompleteInitialLoad(const std::shared_ptr<platform::SafariViewController>&,
                                                    bool didLoadSuccessfully) override;
    bool safariViewControllerDidFinish(const std::shared_ptr<platform::SafariViewController>&) override;

private:
    DVAMAdapterSafariViewControllerInterstitial() = default;
    bool present(const platform::ViewControllerPtr& rootViewController);

    std::shared_ptr<platform::SafariViewController> safariViewController_;
    platform::URLPtr tabURL_;
};
