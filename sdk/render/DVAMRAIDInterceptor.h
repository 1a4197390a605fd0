#pragma once
// DVAMRAIDInterceptor: decides which requests of an ad page ask for the
// page's "mraid.js" and which implementation script answers them (banner,
// expanded banner or interstitial). It answers questions only; the URL
// protocol and the WebKit web view's user script do the substitution.
// Any thread: reads are synchronous on its queue, writes asynchronous.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

class DVAAdView;

inline constexpr const char* kDVAMRAIDInterceptorQueueLabel = "com.dovade.zizad.mraid-interceptor";
inline constexpr const char* kDVAMRAIDBannerPath = "/mads/static/mad/sdk/native/mraid/v2/mraid_app_banner.js";
inline constexpr const char* kDVAMRAIDExpandedBannerPath =
    "/mads/static/mad/sdk/native/mraid/v2/mraid_app_expanded_banner.js";
inline constexpr const char* kDVAMRAIDInterstitialPath = "/mads/static/mad/sdk/native/mraid/v2/mraid_app_interstitial.js";

class DVAMRAIDInterceptor : public platform::Object {
public:
    static std::shared_ptr<DVAMRAIDInterceptor> sharedInstance();

    void setEnabled(bool enabled);
    bool canRedirect() const;
    // False for the implementation URLs themselves; else whether the last path component is "mraid.js".
    bool shouldRedirectRequest(const platform::URLRequest& request) const;
    bool URLisImplementationURL(const platform::URLPtr& url) const;
    // The implementation script for the ad view: banner or interstitial for
    // an ad view of a banner slot, else the expanded-banner script.
    std::string MRAIDURLStringForAdView(const std::shared_ptr<DVAAdView>& adView) const;

    std::optional<std::string> bannerImplementationURLString() const;
    std::optional<std::string> expandedBannerImplementationURLString() const;
    std::optional<std::string> interstitialImplementationURLString() const;
    void setBannerImplementationURLString(std::optional<std::string> url);
    void setExpandedBannerImplementationURLString(std::optional<std::string> url);
    void setInterstitialImplementationURLString(std::optional<std::string> url);

    std::string className() const override { return "DVAMRAIDInterceptor"; }

private:
    DVAMRAIDInterceptor();

    struct State {
        std::optional<std::string> banner;
        std::optional<std::string> expandedBanner;
        std::optional<std::string> interstitial;
        std::set<std::string> implementationURLStrings;
        bool enabled = true;
        void updateImplementationURLStrings();
    };
    std::optional<std::string> read(std::optional<std::string> State::*field) const;
    void write(std::optional<std::string> State::*field, std::optional<std::string> url);

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};
