#pragma once
// DVANavigationZMSGHandler: "navigation" with "whitelist" true sets the
// ad view's allow-list of URLs the page may navigate to in place (a regular
// expression from "regex"; a pattern that does not compile, or none, clears
// it). Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

class DVANavigationZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVANavigationZMSGHandler> create() {
        return std::shared_ptr<DVANavigationZMSGHandler>(new DVANavigationZMSGHandler());
    }
    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewDidReceiveNavigationNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    std::string className() const override { return "DVANavigationZMSGHandler"; }

private:
    DVANavigationZMSGHandler() = default;
};
