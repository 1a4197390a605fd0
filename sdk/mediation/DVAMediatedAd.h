#pragma once
// DVAMediatedAd: a network's answer on its way to an ad loader. A connector
// wraps what the network delivered (a native ad, a banner view) in a
// mediated ad; the mediation manager attaches click and impression handlers
// that send the network's tracking pings; the ad loader asks it for the
// public ad object its delegate receives (loadableAdForAdLoader). The base
// class makes no ad. DVAMediatedNativeAd and DVAMediatedBannerAd are the two
// kinds.
//
// Main thread. Handlers run in the order they were added and are never removed.
#include "platform/runtime/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAAdLoader;
class DVALoadable;

class DVAMediatedAd : public platform::Object {
public:
    static std::shared_ptr<DVAMediatedAd> create() { return std::shared_ptr<DVAMediatedAd>(new DVAMediatedAd()); }
    ~DVAMediatedAd() override = default;
    std::string className() const override { return "DVAMediatedAd"; }

    void addClickHandler(std::function<void()> handler) { clickHandlers_.push_back(std::move(handler)); }
    void addImpressionHandler(std::function<void()> handler) { impressionHandlers_.push_back(std::move(handler)); }
    // Runs every click handler.
    virtual void reportClick();
    // Runs every impression handler.
    virtual void reportImpression();

    const std::optional<std::string>& adNetworkClassName() const { return adNetworkClassName_; }
    void setAdNetworkClassName(std::optional<std::string> name) { adNetworkClassName_ = std::move(name); }

    // The public ad object for the loader; nullptr here.
    virtual std::shared_ptr<DVALoadable> loadableAdForAdLoader(const std::shared_ptr<DVAAdLoader>& loader);

protected:
    DVAMediatedAd() = default;
    void runClickHandlers() const;
    void runImpressionHandlers() const;

private:
    std::vector<std::function<void()>> clickHandlers_;
    std::vector<std::function<void()>> impressionHandlers_;
    std::optional<std::string> adNetworkClassName_;
};
