#pragma once
// DVAAdRefreshZMSGHandler: "refresh" with "action" "pause" stops the
// refresh of the opener's slot, "resume" restarts it; ignored while
// "/dovade/ads/enable_refresh_zmsg_protection" is on. Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

class DVAOpener;

class DVAAdRefreshZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVAAdRefreshZMSGHandler> createWithOpener(std::shared_ptr<DVAOpener> opener) {
        auto handler = std::shared_ptr<DVAAdRefreshZMSGHandler>(new DVAAdRefreshZMSGHandler());
        handler->opener_ = std::move(opener);
        return handler;
    }
    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewDidReceiveRefreshAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    std::string className() const override { return "DVAAdRefreshZMSGHandler"; }

private:
    DVAAdRefreshZMSGHandler() = default;

    std::shared_ptr<DVAOpener> opener_;
};
