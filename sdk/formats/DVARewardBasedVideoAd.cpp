/*
 * Carries a load from the publisher's request to an ad that is ready, and passes the outcome and
 * later events to the delegate. The SDK core page supplies an ad URL, unless the request's extras
 * already hold an ad; the fetcher then gets the content, and the response type sends it to an
 * internal interstitial (HTML) or to mediation. Both routes report back through
 * adLoadedSuccessfully or failedToLoadAdWithError. These clear requestInProgress_, which admits
 * one load at a time, and set ready_, which presentation uses up.
 */
#include "sdk/formats/DVARewardBasedVideoAd.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/request/DVASlotStatistics.h"
#include "sdk/telemetry/DVAAnalytics.h"
#include "sdk/values/DVAAdReward.h"
#include "sdk/values/DVAExtras.h"
#include "sdk/values/DVARequestError.h"

// ---- Creation

std::shared_ptr<DVARewardBasedVideoAd> DVARewardBasedVideoAd::sharedInstance() {
    // Never destroyed, so work still queued at process exit finds it.
    static const auto* instance = new std::shared_ptr<DVARewardBasedVideoAd>([] {
        // Built once, on the first call; later calls return the same object. It observes the app
        // settings from then on, so early adapter set-up can begin before the first load.
        std::shared_ptr<DVARewardBasedVideoAd> ad(new DVARewardBasedVideoAd);
        ad->startObservingApplicationConfiguration();
        return ad;
    }());
    return *instance;
}

std::shared_ptr<DVARewardBasedVideoAd> DVARewardBasedVideoAd::create() {
    std::shared_ptr<DVARewardBasedVideoAd> ad(new DVARewardBasedVideoAd);
    // Done here and not in the constructor, because the observer needs a weak reference to this
    // object, which exists only once a shared pointer owns it.
    ad->startObservingApplicationConfiguration();
    return ad;
}

DVARewardBasedVideoAd::DVARewardBasedVideoAd() : adStatistics_(DVASlotStatistics::create()) {}

DVARewardBasedVideoAd::~DVARewardBasedVideoAd() {
    // The observer's block holds this object weakly; only the registration is left to remove.
    if (configurationObserver_) platform::NotificationCenter::defaultCenter()->removeObserver(configurationObserver_.get());
    // An ad destroyed during a load does not reach either of the two ends of a load, so the begin
    // reported by loadRequestWithAdUnitID is matched by an end here.
    if (requestInProgress_) DVAApplication::sharedInstance()->requesterDidEndRequest(this);
}

std::optional<std::string> DVARewardBasedVideoAd::requestID() const {
    // The copy is made under the lock that setRequestID takes, so the string is not read while it
    // is being replaced.
    platform::MutexLocker lock(requestIDMutex_);
    return requestID_;
}

// ---- Publisher operations

void DVARewardBasedVideoAd::loadRequestWithAdUnitID(const DVARequestPtr& request, const std::string& adUnitID) {
    platform::assertIsMainThread();
    // A second load is turned down with a log message only. The delegate is not called, since a
    // failure there would look like the end of the load that is still running.
    if (requestInProgress_) {
        DVALogger::sharedInstance()->logPublicMessage(kDVARewardBasedVideoAdRequestInProgressMessage);
        return;
    }
    // From the first load on, adapters are set up from the mediation response, so the early set-up
    // is no longer needed.
    stopObservingApplicationConfiguration();
    ad_.reset();
    // Set before the fetch, which can fail before it returns. Set afterwards, the flag would
    // overwrite the reset made by failedToLoadAdWithError, and every later load would be turned
    // down.
    requestInProgress_ = true;
    DVAApplication::sharedInstance()->requesterWillBeginRequest(this);
    ready_ = false;
    fetchAdForRequestWithAdUnitID(request, adUnitID);
}

void DVARewardBasedVideoAd::fetchAdForRequestWithAdUnitID(const DVARequestPtr& request, const std::string& adUnitID) {
    request_ = request;
    adUnitID_ = adUnitID;
    const platform::Dictionary extras =
        request ? request->networkExtrasAdditionalParameters().value_or(platform::Dictionary()) : platform::Dictionary();
    // Tried in order: an inline ad with HTML goes straight to the fetcher, one with only a URL
    // takes the same route as an answer of the core page, and one with neither falls through to
    // the core page as if no ad had been given.
    if (const platform::Dictionary* inlineAd = extras.get(kDVAExtrasAdKey).asDictionary()) {
        // An ad handed in skips the SDK core page.
        auto ad = DVAAd::createWithDictionary(*inlineAd);
        if (ad->adHTML()) {
            const platform::Dictionary* headers = extras.get("_adHeaders").asDictionary();
            loadAdHeaders(ad, headers ? std::optional<platform::Dictionary>(*headers) : std::nullopt);
            return;
        }
        if (ad->adURL()) {
            loadAdURLWithParameters(platform::Dictionary{{"url", ad->adURL()->absoluteString()}});
            return;
        }
    }
    DVASDKCoreController::sharedInstance()->buildAdURL(self());
}

void DVARewardBasedVideoAd::presentFromRootViewController(const platform::ViewControllerPtr& rootViewController) {
    platform::assertIsMainThread();
    // Without a loaded ad, or during a load, the call has no effect and the delegate hears
    // nothing. After one presentation ready_ is false, so a second call ends here until another
    // load succeeds.
    if (requestInProgress_ || !ready_) return;
    const DVAAdResponseType type = ad_ ? ad_->responseType() : DVAAdResponseType::Invalid;
    if (type == DVAAdResponseType::Mediation) presentMediatedRewardBasedVideoAdFromViewController(rootViewController);
    if (type == DVAAdResponseType::HTML && interstitial_) interstitial_->presentFromRootViewController(rootViewController);
    // One loaded ad is presented at most once.
    ready_ = false;
}

// ---- SDK core page answers

std::optional<platform::Dictionary> DVARewardBasedVideoAd::requestParameters() {
    // Starts from the request's own parameters, or from those of a default request if the
    // publisher gave none. The keys set below come later, so they win over equal keys in the
    // request.
    platform::Dictionary parameters = request_ ? request_->parameters() : DVARequest::request()->parameters();
    if (!adUnitID_.empty()) parameters.set("slotname", adUnitID_);
    parameters.set("rbv", "1");
    if (auto identifier = requestID()) parameters.set("request_id", *identifier);
    parameters.set("format", "reward_mb");
    DVAAnalyticsRequestParameters(parameters);
    // The ad request event is logged only if the parameters hold an event id and analytics is
    // available; the parameters are returned either way.
    if (const std::string* adEventID = parameters.get("zbs_aeid").asString()) {
        if (auto analytics = DVAAnalytics::sharedInstance())
            analytics->logEventWithNameAdEventID(kDVAAnalyticsAdRequestEvent, *adEventID);
    }
    return parameters;
}

void DVARewardBasedVideoAd::setRequestID(const std::string& requestID) {
    platform::MutexLocker lock(requestIDMutex_);
    requestID_ = requestID;
}

void DVARewardBasedVideoAd::loadAdURLWithParameters(const platform::Dictionary& parameters) {
    // An "errors" key that holds null counts as no error. Any other value, even an empty list,
    // fails the load as an invalid request.
    if (const platform::Value* errors = parameters.find("errors"); errors && !errors->isNull()) {
        failedToLoadAdWithError(DVARequestError::errorWithCodeRequest(kDVAErrorInvalidRequest, request_).error());
        return;
    }
    auto ad = DVAAd::create();
    const std::string* url = parameters.get("url").asString();
    // A missing URL is not turned down here; the ad goes on with a null URL, and the outcome is
    // left to the fetcher.
    ad->setAdURL(url ? platform::URL::create(*url) : nullptr);
    ad->setAutoClickProtection(DVAAutoClickProtection::createWithAutoClickProtectionEnabled(
        parameters.get("enable_auto_click_protection").boolValue()));
    fetchRemainingContent(ad, std::nullopt);
}

void DVARewardBasedVideoAd::loadAdHeaders(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Dictionary>& headers) {
    fetchRemainingContent(ad, headers);
}

void DVARewardBasedVideoAd::fetchRemainingContent(const std::shared_ptr<DVAAd>& ad,
                                                  const std::optional<platform::Dictionary>& headers) {
    if (!ad) {
        failedToLoadAdWithError(
            dva_errorWithCodeDescription(kDVARewardBasedVideoAdInvalidResponseCode, kDVARewardBasedVideoAdInvalidResponseDescription));
        return;
    }
    adFetcher_ = DVAAdFetcher::create();
    platform::Error error;
    // The fetcher gets only a weak reference, since this object owns the fetcher and a strong one
    // back would keep both alive.
    std::weak_ptr<DVAAdFetcherDelegate> weakSelf = self();
    if (!adFetcher_->fetchRemainingContentForAdHeadersDelegateError(ad, headers, weakSelf, &error)) {
        // Dropped before the failure is reported: the delegate may start another load from its
        // callback, and a reset after it would throw away the fetcher of that load.
        adFetcher_.reset();
        failedToLoadAdWithError(error);
    }
}

void DVARewardBasedVideoAd::invalidJavaScriptRequest() {
    failedToLoadAdWithError(
        DVARequestError::errorWithCodeCustomMessage(kDVAErrorInvalidRequest, "Request object configured wrong.").error());
}

void DVARewardBasedVideoAd::failedJavaScriptFile() {
    failedToLoadAdWithError(
        DVARequestError::errorWithCodeCustomMessage(kDVAErrorNetworkError, "No network connection.").error());
}

// ---- Fetcher answers

void DVARewardBasedVideoAd::adFetcherDidFetchAd(const std::shared_ptr<DVAAdFetcher>&, const std::shared_ptr<DVAAd>& ad) {
    // Kept beyond loadAd: presentation reads the response type from ad_, and mediation hands ad_
    // to each connector it asks.
    ad_ = ad;
    adFetcher_.reset();
    loadAd(ad);
}

void DVARewardBasedVideoAd::adFetcherDidFailToFetchAdWithErrorResponseCode(const std::shared_ptr<DVAAdFetcher>&,
                                                                           const std::shared_ptr<DVAAd>&,
                                                                           const DVARequestError& error, std::int64_t) {
    // As when the fetch does not start, the fetcher goes first so that a load begun from the
    // failure callback keeps its own.
    adFetcher_.reset();
    failedToLoadAdWithError(error.error());
}

// ---- The fetched ad

void DVARewardBasedVideoAd::loadAd(const std::shared_ptr<DVAAd>& ad) {
    // A null ad counts as an invalid response, so it ends in the failure below together with the
    // types that have no handler here.
    const DVAAdResponseType type = ad ? ad->responseType() : DVAAdResponseType::Invalid;
    if (type == DVAAdResponseType::HTML) {
        loadInterstitialWithAd(ad);
        return;
    }
    if (type == DVAAdResponseType::Mediation) {
        processMediationAd(ad);
        return;
    }
    failedToLoadAdWithError(
        dva_errorWithCodeDescription(kDVARewardBasedVideoAdInvalidResponseCode, kDVARewardBasedVideoAdInvalidResponseDescription));
}

void DVARewardBasedVideoAd::loadInterstitialWithAd(const std::shared_ptr<DVAAd>& ad) {
    if (!ad->adHTML() || !ad->adBaseURL()) {
        failedToLoadAdWithError(dva_errorWithCodeDescription(kDVARewardBasedVideoAdInvalidResponseCode,
                                                             kDVARewardBasedVideoAdInvalidResponseReceivedDescription));
        return;
    }
    // The fetched ad and its headers travel in the extras of a fresh request, under the same two
    // keys that fetchAdForRequestWithAdUnitID reads for an ad handed in by the publisher.
    auto extras = DVAExtras::create();
    extras->setAdditionalParameters(platform::Dictionary{
        {kDVAExtrasAdKey, platform::Value(ad)},
        {"_adHeaders", ad->responseHeaders().value_or(platform::Dictionary())},
    });
    auto request = DVARequest::request();
    request->registerAdNetworkExtras(extras);
    loadInterstitialWithAdRequest(request);
}

void DVARewardBasedVideoAd::loadInterstitialWithAdRequest(const DVARequestPtr& request) {
    if (interstitial_) {
        // An ad that was presented may still be on screen: its reward and close
        // still belong to the publisher, so only an unused one is silenced.
        if (!interstitial_->hasBeenUsed()) interstitial_->setDelegate({});
        interstitial_.reset();
    }
    interstitial_ = DVAInterstitial::createWithAdUnitID(adUnitID_);
    // Set before the load starts, so an answer given during loadRequest already reaches this
    // object.
    interstitial_->setDelegate(std::static_pointer_cast<DVAInterstitialDelegate>(self()));
    interstitial_->loadRequest(request);
}

// ---- Success and failure

void DVARewardBasedVideoAd::adLoadedSuccessfully() {
    // The flags and the application's bookkeeping are settled before the delegate is called. The
    // publisher may present from the callback, which needs ready_ true and no request in progress.
    requestInProgress_ = false;
    ready_ = true;
    DVAApplication::sharedInstance()->requesterDidEndRequest(this);
    notifyDelegate(&DVARewardBasedVideoAdDelegate::rewardBasedVideoAdDidReceiveAd);
}

void DVARewardBasedVideoAd::failedToLoadAdWithError(const platform::Error& error) {
    // Same order as on success: with requestInProgress_ already false, the publisher can start
    // another load from the failure callback.
    requestInProgress_ = false;
    ready_ = false;
    DVAApplication::sharedInstance()->requesterDidEndRequest(this);
    if (auto delegate = this->delegate()) delegate->rewardBasedVideoAdDidFailToLoadWithError(self(), error);
}

void DVARewardBasedVideoAd::notifyDelegate(
    bool (DVARewardBasedVideoAdDelegate::*method)(const std::shared_ptr<DVARewardBasedVideoAd>&)) {
    // The local shared pointer keeps the delegate alive during the call even if the publisher lets
    // go of it there. The method's bool result is not used.
    if (auto delegate = this->delegate()) ((*delegate).*method)(self());
}

// ---- The internal interstitial's events

bool DVARewardBasedVideoAd::interstitialDidReceiveAd(const std::shared_ptr<DVAInterstitial>&) {
    adLoadedSuccessfully();
    return true;
}

bool DVARewardBasedVideoAd::interstitialDidFailToReceiveAdWithError(const std::shared_ptr<DVAInterstitial>&,
                                                                    const platform::Error& error) {
    failedToLoadAdWithError(error);
    return true;
}

bool DVARewardBasedVideoAd::interstitialWillPresentScreen(const std::shared_ptr<DVAInterstitial>&) {
    notifyDelegate(&DVARewardBasedVideoAdDelegate::rewardBasedVideoAdDidOpen);
    return true;
}

bool DVARewardBasedVideoAd::interstitialDidDismissScreen(const std::shared_ptr<DVAInterstitial>&) {
    notifyDelegate(&DVARewardBasedVideoAdDelegate::rewardBasedVideoAdDidClose);
    return true;
}

bool DVARewardBasedVideoAd::interstitialWillLeaveApplication(const std::shared_ptr<DVAInterstitial>&) {
    notifyDelegate(&DVARewardBasedVideoAdDelegate::rewardBasedVideoAdWillLeaveApplication);
    return true;
}

bool DVARewardBasedVideoAd::interstitialDidReceiveAdClick(const std::shared_ptr<DVAInterstitial>&) {
    // Clicks belong to a separate, optional interface. A missing delegate, or one that does not
    // implement it, makes the cast null and the click is not passed on.
    if (auto clicks = std::dynamic_pointer_cast<DVARewardBasedVideoAdClickDelegate>(delegate()))
        clicks->rewardBasedVideoAdDidReceiveAdClick(self());
    return true;
}

void DVARewardBasedVideoAd::interstitialDidStartPlayingRewardBasedVideoAd(const std::shared_ptr<DVAInterstitial>&) {
    notifyDelegate(&DVARewardBasedVideoAdDelegate::rewardBasedVideoAdDidStartPlaying);
}

void DVARewardBasedVideoAd::interstitialDidRewardUserWithReward(const std::shared_ptr<DVAInterstitial>&,
                                                                const std::shared_ptr<DVAAdReward>& reward) {
    rewardUserWithReward(reward);
}

void DVARewardBasedVideoAd::rewardUserWithReward(const std::shared_ptr<DVAAdReward>& reward) {
    // Last check for rewards from mediation and from the interstitial. An amount of 0 is
    // delivered, while -1 or NaN is logged and dropped. A null reward can come only from the
    // interstitial, since the mediation route puts a default in its place.
    if (!reward || reward->amount().isNaN() || reward->amount().isNegative()) {
        DVALogger::sharedInstance()->logPublicMessage(kDVARewardBasedVideoAdInvalidRewardMessage);
        return;
    }
    if (auto delegate = this->delegate()) delegate->rewardBasedVideoAdDidRewardUserWithReward(self(), reward);
}
