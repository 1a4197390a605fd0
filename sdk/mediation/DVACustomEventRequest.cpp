/*
 * Copies a connector's targeting values one by one into a new request, then adds the app's extras
 * for the network entry's label if the connector carries custom-event extras.
 */
#include "sdk/mediation/DVACustomEventRequest.h"

#include "sdk/mediation/DVAMAdNetworkConnector.h"
#include "sdk/values/DVACustomEventExtras.h"

std::shared_ptr<DVACustomEventRequest> DVACustomEventRequest::createWithConnector(
    const std::shared_ptr<DVAMAdNetworkConnector>& connector) {
    std::shared_ptr<DVACustomEventRequest> request(new DVACustomEventRequest());
    // The fields then keep their defaults: zero, false and nullopt.
    if (!connector) return request;
    request->userGender_ = connector->userGender();
    request->userBirthday_ = connector->userBirthday();
    request->userHasLocation_ = connector->userHasLocation();
    request->userLatitude_ = connector->userLatitude();
    request->userLongitude_ = connector->userLongitude();
    request->userLocationAccuracyInMeters_ = connector->userLocationAccuracyInMeters();
    request->userLocationDescription_ = connector->userLocationDescription();
    request->userKeywords_ = connector->userKeywords();
    request->isTesting_ = connector->testMode();
    // Extras of any other class are not the app's custom-event extras.
    if (auto extras = std::dynamic_pointer_cast<DVACustomEventExtras>(connector->networkExtras())) {
        const platform::Value* label = connector->credentials().find(kDVACustomEventLabelKey);
        // A missing label, or one that is not a string, leaves additionalParameters_ at nullopt,
        // so a custom event can tell that no extras were looked up.
        if (label && label->asString()) request->additionalParameters_ = extras->extrasForLabel(*label->asString());
    }
    return request;
}
