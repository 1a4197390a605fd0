#pragma once
// What another network's native ad offers the SDK. A native adapter hands
// the connector an object that adopts DVAMediatedNativeAdProtocol and one of
// the three kinds below (an app install ad, a content ad, a custom template
// ad); the SDK reads its assets from it and tells its delegate, the
// adapter's, when the ad was rendered in a view, untracked, clicked or
// counted as an impression. Adapters report the network's own events through
// DVAMediatedNativeAdNotificationSource. A network ad that should be the
// object of those notifications must also be a platform::Object.
//
// Main thread.
#include "platform/foundation/Decimal.h"
#include "platform/foundation/Value.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "sdk/values/DVANativeAdImage.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DVAMediatedNativeAdProtocol;

// The adapter's side of a network native ad; every method optional (false: not implemented).
class DVAMediatedNativeAdDelegate {
public:
    virtual ~DVAMediatedNativeAdDelegate() = default;
    virtual bool mediatedNativeAdDidRecordImpression(const std::shared_ptr<DVAMediatedNativeAdProtocol>&) {
        return false;
    }
    virtual bool mediatedNativeAdDidRecordClickOnAssetWithNameViewViewController(
        const std::shared_ptr<DVAMediatedNativeAdProtocol>&, const std::string&, const platform::ViewPtr&,
        const platform::ViewControllerPtr&) {
        return false;
    }
    virtual bool mediatedNativeAdDidRenderInViewViewController(const std::shared_ptr<DVAMediatedNativeAdProtocol>&,
                                                               const platform::ViewPtr&,
                                                               const platform::ViewControllerPtr&) {
        return false;
    }
    virtual bool mediatedNativeAdDidUntrackView(const std::shared_ptr<DVAMediatedNativeAdProtocol>&,
                                                const platform::ViewPtr&) {
        return false;
    }
};

class DVAMediatedNativeAdProtocol {
public:
    virtual ~DVAMediatedNativeAdProtocol() = default;
    virtual std::shared_ptr<DVAMediatedNativeAdDelegate> mediatedNativeAdDelegate() const = 0;
    virtual platform::Dictionary extraAssets() const = 0;
};

class DVAMediatedNativeAppInstallAd : public virtual DVAMediatedNativeAdProtocol {
public:
    virtual std::optional<std::string> headline() const = 0;
    virtual std::vector<DVANativeAdImagePtr> images() const = 0;
    virtual std::optional<std::string> body() const = 0;
    virtual DVANativeAdImagePtr icon() const = 0;
    virtual std::optional<std::string> callToAction() const = 0;
    virtual std::optional<platform::Decimal> starRating() const = 0;
    virtual std::optional<std::string> store() const = 0;
    virtual std::optional<std::string> price() const = 0;
    // Optional: nullopt when the ad does not implement it.
    virtual std::optional<platform::ViewPtr> adChoicesView() const { return std::nullopt; }
};

class DVAMediatedNativeContentAd : public virtual DVAMediatedNativeAdProtocol {
public:
    virtual std::optional<std::string> headline() const = 0;
    virtual std::optional<std::string> body() const = 0;
    virtual std::vector<DVANativeAdImagePtr> images() const = 0;
    virtual DVANativeAdImagePtr logo() const = 0;
    virtual std::optional<std::string> callToAction() const = 0;
    virtual std::optional<std::string> advertiser() const = 0;
    virtual std::optional<platform::ViewPtr> adChoicesView() const { return std::nullopt; }
};

// A custom template ad of another network has nothing of its own to offer:
// only the SDK's own network delivers custom template ads.
class DVAMediatedNativeCustomTemplateAd : public virtual DVAMediatedNativeAdProtocol {};
