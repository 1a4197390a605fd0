#pragma once
// DVAZCacheZMSGHandler: "zcache" with "action" "start_cache" asks the SDK core
// page, through the handler's own zcache loader, to start caching the
// resource a zcache URL names ("url": a URL whose scheme is exactly
// "zcache", lower case, with the real resource in its own "url" query
// parameter). Other actions and other URLs are ignored. Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

class DVAZCacheURLLoader;

class DVAZCacheZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVAZCacheZMSGHandler> create();

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    // The actions by "action" value.
    static const DVAZMSGActionTable& subActionBlockDictionary();
    void adViewDidReceiveZCacheAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveStartCacheAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);

    const std::shared_ptr<DVAZCacheURLLoader>& zcacheURLLoader() const { return zcacheURLLoader_; }
    std::string className() const override { return "DVAZCacheZMSGHandler"; }

private:
    DVAZCacheZMSGHandler();

    const std::shared_ptr<DVAZCacheURLLoader> zcacheURLLoader_;
};
