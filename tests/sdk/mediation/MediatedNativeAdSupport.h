/*
 * Lets a test compare everything the SDK tells a network's ad with one ordered list of strings.
 * Each ad object owns a recorder and hands it out as its delegate; each callback appends a line to
 * that recorder, and view arguments become text through a name table shared by the whole test
 * program. A test makes an ad, clears the assets it wants missing, wraps the ad for the SDK,
 * registers its views by name and finally reads the recorder's list.
 */
#pragma once
// Another network's native ads for the mediation tests: an app install ad, a
// content ad, an ad of both kinds, a custom template ad and an ad of no kind,
// each with an adapter delegate that records what the SDK tells it, plus
// views known by name and the wrapper a native connector would make.
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "sdk/mediation/DVAMediatedNativeAdProtocols.h"
#include "sdk/native/DVAMediatedNativeAd.h"
#include "tests/sdk/mediation/MediationTestSupport.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mediationtest {

// Test views by name.
inline std::map<const platform::View*, std::string>& viewNames() {
    // Allocated once and never deleted, so lookups still work during static destruction. The key
    // is a bare address: an entry does not keep its view alive and stays after the view is gone
    // until that address is named again.
    static auto* names = new std::map<const platform::View*, std::string>();
    return *names;
}
inline std::string nameOf(const platform::ViewPtr& view) {
    // Uses find, not operator[], so that asking for an unregistered view yields "?" without adding
    // an entry.
    auto found = viewNames().find(view.get());
    return found == viewNames().end() ? "?" : found->second;
}

class RecordingNativeAdDelegate : public DVAMediatedNativeAdDelegate {
public:
    bool mediatedNativeAdDidRecordImpression(const std::shared_ptr<DVAMediatedNativeAdProtocol>&) override {
        return add("impression");
    }
    bool mediatedNativeAdDidRecordClickOnAssetWithNameViewViewController(const std::shared_ptr<DVAMediatedNativeAdProtocol>&,
                                                                        const std::string& asset, const platform::ViewPtr&,
                                                                        const platform::ViewControllerPtr&) override {
        // Only the asset name is kept; the view and controller are dropped. In the view test a tap
        // on the headline is recorded as "click 2001".
        return add("click " + asset);
    }
    bool mediatedNativeAdDidRenderInViewViewController(const std::shared_ptr<DVAMediatedNativeAdProtocol>&,
                                                       const platform::ViewPtr& view,
                                                       const platform::ViewControllerPtr&) override {
        return add("render " + nameOf(view));
    }
    bool mediatedNativeAdDidUntrackView(const std::shared_ptr<DVAMediatedNativeAdProtocol>&,
                                        const platform::ViewPtr& view) override {
        return add("untrack " + nameOf(view));
    }
    // Every callback ends here, so the list keeps the order across kinds: an impression reported
    // before a render stays ahead of it.
    bool add(const std::string& call) {
        calls.push_back(call);
        return true;
    }
    std::vector<std::string> calls;
};

inline DVANativeAdImagePtr testImage() {
    return DVANativeAdImage::createWithImage(platform::Image::filled({4, 4}, platform::Color::redColor(), 1));
}

// The assets both kinds share; a test clears what it wants missing.
struct NetworkAdBase : public platform::Object, public virtual DVAMediatedNativeAdProtocol {
    // The protocol is a virtual base, so an ad kind that also inherits it virtually shares one
    // protocol subobject, and these overrides serve it.
    std::shared_ptr<DVAMediatedNativeAdDelegate> mediatedNativeAdDelegate() const override { return delegate; }
    platform::Dictionary extraAssets() const override { return {{"extra", "x"}}; }
    // Held by its concrete type so that tests can read the calls; the getter above returns the
    // same object as the interface.
    std::shared_ptr<RecordingNativeAdDelegate> delegate = std::make_shared<RecordingNativeAdDelegate>();
    // The getters read these fields on every call, so resetting one to nullopt makes that asset
    // missing from then on.
    std::optional<std::string> headlineText = "Headline", bodyText = "Body", actionText = "Install";
    DVANativeAdImagePtr image = testImage();
};

struct NetworkAppInstallAd : public NetworkAdBase, public DVAMediatedNativeAppInstallAd {
    std::string className() const override { return "NetworkAppInstallAd"; }
    std::optional<std::string> headline() const override { return headlineText; }
    // Always one element: clearing the image gives a list holding a null pointer, not an empty
    // list.
    std::vector<DVANativeAdImagePtr> images() const override { return {image}; }
    std::optional<std::string> body() const override { return bodyText; }
    DVANativeAdImagePtr icon() const override { return image; }
    std::optional<std::string> callToAction() const override { return actionText; }
    std::optional<platform::Decimal> starRating() const override { return platform::Decimal(4); }
    std::optional<std::string> store() const override { return "Store"; }
    std::optional<std::string> price() const override { return "Free"; }
};

struct NetworkContentAd : public NetworkAdBase, public DVAMediatedNativeContentAd {
    std::string className() const override { return "NetworkContentAd"; }
    std::optional<std::string> headline() const override { return headlineText; }
    std::optional<std::string> body() const override { return bodyText; }
    std::vector<DVANativeAdImagePtr> images() const override { return {image}; }
    DVANativeAdImagePtr logo() const override { return image; }
    std::optional<std::string> callToAction() const override { return actionText; }
    std::optional<std::string> advertiser() const override { return "Advertiser"; }
};

// Both kinds at once: an app install ad for the SDK.
struct NetworkBothAd : public NetworkAdBase, public DVAMediatedNativeAppInstallAd, public DVAMediatedNativeContentAd {
    std::string className() const override { return "NetworkBothAd"; }
    // One override answers for both interfaces, since they declare the same signature.
    std::optional<std::string> headline() const override { return headlineText; }
    std::vector<DVANativeAdImagePtr> images() const override { return {image}; }
    std::optional<std::string> body() const override { return bodyText; }
    DVANativeAdImagePtr icon() const override { return image; }
    DVANativeAdImagePtr logo() const override { return image; }
    std::optional<std::string> callToAction() const override { return actionText; }
    std::optional<platform::Decimal> starRating() const override { return std::nullopt; }
    std::optional<std::string> store() const override { return std::nullopt; }
    std::optional<std::string> price() const override { return std::nullopt; }
    std::optional<std::string> advertiser() const override { return std::nullopt; }
};

struct NetworkCustomTemplateAd : public NetworkAdBase, public DVAMediatedNativeCustomTemplateAd {
    std::string className() const override { return "NetworkCustomTemplateAd"; }
};

struct NetworkPlainAd : public NetworkAdBase {
    // Implements the shared protocol alone, so a cast to any specific ad kind fails.
    std::string className() const override { return "NetworkPlainAd"; }
};

// The flags say whether the adapter handles clicks and impressions itself. With both true, the
// view test expects no click or impression entries and no handler runs, yet renders and untracks
// are still recorded.
inline std::shared_ptr<DVAMediatedNativeAd> wrap(const std::shared_ptr<DVAMediatedNativeAdProtocol>& ad, bool clicks = false,
                                         bool impressions = false) {
    auto mediated = DVAMediatedNativeAd::create();
    mediated->setAd(ad);
    mediated->setAdNetworkClassName(std::string(kTestAdapter));
    mediated->setAdapterHandlesUserClicks(clicks);
    mediated->setAdapterHandlesUserImpressions(impressions);
    return mediated;
}

inline platform::ViewPtr namedView(const std::string& name) {
    auto view = platform::View::create({0, 0, 100, 100});
    // Assignment replaces a name left by an earlier view at the same address. The caller must hold
    // the returned view, as the table does not own it.
    viewNames()[view.get()] = name;
    return view;
}

} // namespace mediationtest
