// DVASlot, event log: the slot as the root of its loads' logging hierarchy,
// and the events of a load, each {"slot": {event name: payload}}.
#include "sdk/request/DVASlot.h"

#include "sdk/ad/DVAAd.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVAChronicleParameters.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"

// Gives each load its own logger and reports the load's steps to it. adLoadingStarted has to run
// first, because it replaces logger_ through resetLogger, and anything reported earlier goes to
// the logger it replaces. The other reporting methods go through reportSlotEvent, which drops the
// event while there is no logger. A new logger is registered for the slot as root, and the ad view
// is linked below it as a child.
void DVASlot::makeRootLoggingObject() {
    DVALoggingHierarchy::sharedInstance()->setLoggerForRootObject(logger_, selfSlot());
    createdAdView(adView_);
}

void DVASlot::resetLogger() {
    // The hierarchy still holds the previous logger at this point, so the registration has to
    // follow each replacement.
    logger_ = DVAChronicleLogger::create();
    makeRootLoggingObject();
}

void DVASlot::createdAdView(const std::shared_ptr<DVAAdView>& adView) {
    // makeRootLoggingObject passes adView_ even when the slot has none, so null is accepted here
    // and links nothing.
    if (adView) DVALoggingHierarchy::sharedInstance()->linkObjectWithChildObjects(selfSlot(), {adView});
}

void DVASlot::reportSlotEvent(const std::string& name, platform::Value payload) {
    if (logger_) logger_->reportEvent({{"slot", platform::Dictionary{{name, std::move(payload)}}}});
}

void DVASlot::adLoadingStarted() {
    // The reset comes before both events, so ad_context and loading_started open the new logger's
    // record.
    resetLogger();
    if (adUnitID_) reportSlotEvent("ad_context", platform::Dictionary{{"ad_unit_id", *adUnitID_}});
    reportSlotEvent("loading_started", 1);
}

void DVASlot::adLoadingFromInlineAd(const std::shared_ptr<DVAAd>&) { reportSlotEvent("direct_loading_from_ad", 1); }

void DVASlot::adLoadingFromSecretAdURL(const platform::URLPtr& url) {
    reportSlotEvent("direct_loading_from_url", url ? url->absoluteString() : std::string());
}

void DVASlot::adURLBuildRequestStarted() { reportSlotEvent("url_build_request_started", 1); }

void DVASlot::adURLBuildRequestCompleted() { reportSlotEvent("url_build_request_completed", 1); }

void DVASlot::adFetchingStartedWithURL(const platform::URLPtr& url) {
    reportSlotEvent("url_fetching_started", platform::Dictionary{{"url", url ? url->absoluteString() : std::string()}});
}

void DVASlot::adFetchingSucceeded() { reportSlotEvent("url_fetching_succeeded", 1); }

void DVASlot::adFetchingFailedWithResponseCodeError(std::int64_t responseCode, const platform::Error& error) {
    platform::Dictionary payload = DVAChronicleErrorParameters(error);
    // The status code is added to the error's own parameters, so one payload carries both.
    payload.set("response_code", responseCode);
    reportSlotEvent("url_fetching_failed", std::move(payload));
}

void DVASlot::startedProcessingAd(const std::shared_ptr<DVAAd>& ad) {
    if (!ad) return;
    // A missing query ID is sent as an empty string, which keeps the key in the payload.
    reportSlotEvent("ad_processing_started", platform::Dictionary{{"zws_query_id", ad->GWSQueryID().value_or("")},
                                                                  {"reload_interval", ad->reloadInterval()},
                                                                  {"response_type", static_cast<unsigned>(ad->responseType())}});
}
