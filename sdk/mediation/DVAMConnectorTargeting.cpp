/*
 * Answers an adapter's targeting questions by reading the request that targetingRequest() returns
 * at the moment of the call, so nothing from the request is cached here. The only stored state is
 * the network's credentials and the sharing flag, both set by takeCredentialsOf(), which has to
 * run again whenever the configuration changes. The flag gates the coordinates and the
 * description, while the other answers depend on the request alone.
 */
#include "sdk/mediation/DVAMConnectorTargeting.h"

#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVALocation.h"
#include "sdk/mediation/DVAMAdNetworkConfig.h"

void DVAMConnectorTargeting::takeCredentialsOf(const DVAMAdNetworkConfig* config) {
    // Both fields are reset first, so a missing configuration can't leave the previous network's
    // credentials or permission in force.
    credentials_ = platform::Dictionary{};
    isLocationShared_ = false;
    if (!config || !config->credentials()) return;
    credentials_ = *config->credentials();
    if (const platform::Value* share = credentials_.find(kDVAMCredentialShareLocationKey)) {
        // Only the string "1" allows sharing; "0", "true" or a non-string 1 all give false. The
        // flag is computed before remove(), because share points into the dictionary.
        isLocationShared_ = share->isString() && *share->asString() == "1";
        credentials_.remove(kDVAMCredentialShareLocationKey);
    }
}

bool DVAMConnectorTargeting::testMode() const {
    auto request = targetingRequest();
    return request && request->isATestDevice();
}

std::optional<bool> DVAMConnectorTargeting::childDirectedTreatment() const {
    auto request = targetingRequest();
    // nullopt covers both no request and a request without a value.
    return request ? request->childDirectedTreatment() : std::nullopt;
}

std::int64_t DVAMConnectorTargeting::userGender() const {
    auto request = targetingRequest();
    return request ? request->gender() : 0;
}

std::optional<platform::Date> DVAMConnectorTargeting::userBirthday() const {
    auto request = targetingRequest();
    return request ? request->birthday() : std::nullopt;
}

std::optional<platform::Array> DVAMConnectorTargeting::userKeywords() const {
    auto request = targetingRequest();
    return request ? request->keywords() : std::nullopt;
}

std::optional<std::string> DVAMConnectorTargeting::userRequestAgent() const {
    auto request = targetingRequest();
    return request ? request->requestAgent() : std::nullopt;
}

std::shared_ptr<DVALocation> DVAMConnectorTargeting::userLocation() const {
    auto request = targetingRequest();
    return request ? request->location() : nullptr;
}

bool DVAMConnectorTargeting::userHasLocation() const {
    if (!isLocationShared_) return false;
    auto location = userLocation();
    return location && location->isPreciseLocation();
}

// 0 is also a valid coordinate, so callers need userHasLocation() to tell the cases apart.
float DVAMConnectorTargeting::userLatitude() const { return userHasLocation() ? userLocation()->latitude() : 0; }

float DVAMConnectorTargeting::userLongitude() const { return userHasLocation() ? userLocation()->longitude() : 0; }

float DVAMConnectorTargeting::userLocationAccuracyInMeters() const {
    return userHasLocation() ? userLocation()->accuracy() : 0;
}

std::optional<std::string> DVAMConnectorTargeting::userLocationDescription() const {
    // Unlike the coordinates, the description needs no precise location, so it can be present
    // while userHasLocation() is false.
    if (!isLocationShared_) return std::nullopt;
    auto location = userLocation();
    if (!location) return std::nullopt;
    return location->locationDescription();
}
