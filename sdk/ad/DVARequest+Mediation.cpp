/*
 * Builds an ad request from what a mediation connector reports. Targeting is copied first, then
 * the network extras are merged and registered, and last the adapter names are attached as private
 * extras. Some data exists only on the internal connector type, which is found by a dynamic cast;
 * a connector of another type still gives a usable request without that data. A null connector
 * gives a plain request.
 */
#include "sdk/ad/DVARequest+Mediation.h"

#include "sdk/foundation/DVADevice.h"
#include "sdk/values/DVAExtras.h"
#include "sdk/values/DVAMediationAdRequest.h"

namespace {
constexpr const char* kMediationRequestURLKey = "_mediationRequestUrl";
constexpr const char* kRequestURLKey = "_requestUrl";
constexpr const char* kHashedAccountCredentialKey = "mad_hac";
constexpr const char* kMediatedRequestKey = "zw";
constexpr const char* kAdapterNamesKey = "man";
constexpr const char* kCurrentAdapterNameKey = "mcan";
} // namespace

DVARequestPtr requestWithMediationAdRequest(const std::shared_ptr<DVAMediationAdRequest>& connector) {
    auto request = DVARequest::request();
    if (!connector) return request;
    if (connector->testMode())
        request->setTestDevices(platform::Array{kDVASimulatorTestDeviceID, kDVASimulatorTestDeviceID,
                                                DVADevice::sharedInstance()->deviceIdentifier()});
    // Left untagged when the connector gives no answer, which keeps "not stated" distinct from an
    // explicit false.
    if (auto childDirected = connector->childDirectedTreatment()) request->tagForChildDirectedTreatment(*childDirected);
    // Coordinates take precedence; the description is used only when the connector has no
    // location.
    if (connector->userHasLocation())
        request->setLocationWithLatitudeLongitudeAccuracy(connector->userLatitude(), connector->userLongitude(),
                                                          connector->userLocationAccuracyInMeters());
    else if (auto description = connector->userLocationDescription())
        request->setLocationWithDescription(*description);
    request->setGender(connector->userGender());
    request->setBirthday(connector->userBirthday());
    request->setKeywords(connector->userKeywords());
    auto internal = std::dynamic_pointer_cast<DVAMediationAdRequestInternal>(connector);
    request->setRequestAgent(internal ? internal->userRequestAgent() : std::nullopt);
    configureNetworkExtrasWithMediationAdRequest(*request, connector);
    addAdapterListWithMediationAdRequest(*request, connector);
    return request;
}

void configureNetworkExtrasWithMediationAdRequest(DVARequest& request,
                                                  const std::shared_ptr<DVAMediationAdRequest>& connector) {
    if (!connector) return;
    // The publisher's extras are copied: the mediation keys (and an inline ad
    // under "_ad") belong to this one request, never to the publisher's own.
    std::shared_ptr<DVAExtras> extras;
    // The cast yields null both for missing extras and for extras of another class, and either
    // case starts from a fresh object below.
    if (auto own = std::dynamic_pointer_cast<DVAExtras>(connector->networkExtras()))
        extras = std::dynamic_pointer_cast<DVAExtras>(own->copyExtras());
    if (!extras) extras = DVAExtras::create();
    platform::Dictionary parameters = extras->additionalParameters().value_or(platform::Dictionary{});
    if (const platform::Value* url = parameters.find(kMediationRequestURLKey)) {
        // Copied first because the pointer refers into the same dictionary that the next line
        // changes, and adding a key may move its entries.
        const platform::Value copy = *url;
        parameters.set(kRequestURLKey, copy);
    }
    if (const platform::Value* credential = connector->credentials().find(kHashedAccountCredentialKey))
        parameters.set(kHashedAccountCredentialKey, *credential);
    // Written after the publisher's parameters were read, so it replaces a value they hold under
    // this key.
    parameters.set(kMediatedRequestKey, "1");
    if (auto internal = std::dynamic_pointer_cast<DVAMediationAdRequestInternal>(connector)) {
        // The order sets precedence: string extras from the internal connector replace earlier
        // entries with the same key, and the inline ad goes in last so that none of them can
        // replace it. Extras that are not strings are skipped.
        if (const auto& networkExtras = internal->extras())
            for (const auto& [key, value] : *networkExtras)
                if (value.isString()) parameters.set(key, value);
        if (auto inlineAd = internal->inlineAd()) parameters.set(kDVAExtrasAdKey, std::move(*inlineAd));
    }
    extras->setAdditionalParameters(std::move(parameters));
    request.registerAdNetworkExtras(extras);
}

void addAdapterListWithMediationAdRequest(DVARequest& request, const std::shared_ptr<DVAMediationAdRequest>& connector) {
    auto internal = std::dynamic_pointer_cast<DVAMediationAdRequestInternal>(connector);
    if (!internal) return;
    auto current = internal->currentAdapterName();
    // Without a current adapter no private extras are set, even if adapter lists exist.
    if (!current) return;
    platform::Array names;
    for (const auto& list : internal->adapterNames()) {
        platform::Array entry;
        for (const auto& name : list) entry.push_back(name);
        names.push_back(std::move(entry));
    }
    // Keeps the names from being empty: lists {A, B} and {C} stay two nested arrays, while with no
    // lists the current adapter's name stands alone.
    if (names.empty()) names.push_back(*current);
    request.setPrivateMediationExtras(platform::Dictionary{{kAdapterNamesKey, std::move(names)}, {kCurrentAdapterNameKey, *current}});
}
