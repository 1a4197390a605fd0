#pragma once
// DVAVideoHosting: what the video classes ask of the ad view whose page plays
// the video (DVAAdView implements it): sending the page its script events,
// and noting the video's requests in the ad view's record for the
// safe-browsing report. The player and the page's video controller hold it
// weakly. Main thread.
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"

#include <memory>
#include <optional>
#include <string>

class DVAVideoHosting {
public:
    virtual ~DVAVideoHosting() = default;
    // Posts the script notification to the page.
    virtual void postJSNotificationUserInfo(const std::string& name,
                                            const std::optional<platform::Dictionary>& userInfo) = 0;
    // The page's video is about to load the request.
    virtual void videoWillLoadURLRequest(const platform::URLRequest& request) = 0;
};
