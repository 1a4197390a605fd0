/*
 * Runs one HTTP fetch that turns an ad server's answer into a filled ad object and reports the
 * outcome to a weakly held delegate. Entry points funnel into one start routine, which launches
 * the connection or, with nothing to load, queues completion on the main queue. Connection
 * callbacks pass each HTTP response's headers through one processor before the body arrives, so
 * the response type is settled when completion judges the ad. Failures notify the delegate and
 * then cancel, which drops the delegate so that later steps reach nobody.
 */
#include "platform/dispatch/ThreadAssertions.h"
#include "sdk/ad/DVAAdFetcher.h"
#include "sdk/ad/DVAContentHashing.h"
#include "sdk/values/DVASwipeToViewControllerConfigurations.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPURLResponse.h"
#include "sdk/ad/DVAAdServerHosts.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVALocationService.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/foundation/DVATime.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVANSURLRequestUtilities.h"
#include "sdk/net/DVASafeBrowsingReporter.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kAlreadyUsedMessage = "Could not start fetch. This object has already been used to fetch.";
constexpr const char* kConnectionNotStartedMessage = "Failed to start ad connection.";
constexpr const char* kRejectedParametersMessage =
    "Server rejected ad parameters. Typically this is because the ad unit ID is incorrect.";

// The returned pointer borrows from the dictionary, so it is good only while that dictionary lives
// unchanged. It is null when the header is absent or holds something other than a string.
const std::string* stringHeader(const platform::Dictionary& headers, std::string_view name) {
    return headers.get(name).asString();
}

// A string header's boolean reading; nullopt when absent or neither a string
// nor a number. Headers handed in by the SDK itself may hold a number: the SDK
// core page's mediation ad is marked with "x-zoro-mediation" = 1.
std::optional<bool> booleanHeader(const platform::Dictionary& headers, std::string_view name) {
    const platform::Value& value = headers.get(name);
    // Keeping "absent" apart from "false" matters to callers such as the x-zoro-use-https step,
    // which leaves a stored setting alone when the header is missing.
    if (!value.isString() && !value.isNumber()) return std::nullopt;
    return value.boolValue();
}

std::vector<platform::URLPtr> urlListHeader(const platform::Dictionary& headers, std::string_view name) {
    const std::string* text = stringHeader(headers, name);
    if (!text) return {};
    // An absent header and text that yields no URL list both come back as an empty vector, so
    // callers can pass the result on unchecked.
    return DVAURLsFromWhitespaceSeparatedString(*text).value_or(std::vector<platform::URLPtr>());
}

// A string that decodes as JSON to a dictionary; nullopt otherwise.
std::optional<platform::Dictionary> jsonObjectHeader(const platform::Dictionary& headers, std::string_view name) {
    const std::string* text = stringHeader(headers, name);
    if (!text) return std::nullopt;
    // The decoding error is dropped on purpose of the contract: malformed JSON reads the same as a
    // missing header and does not fail the fetch.
    platform::Error error;
    std::optional<platform::Value> decoded = dva_decodedJSONObjectError(*text, &error);
    if (!decoded) return std::nullopt;
    // The dictionary is copied out because it belongs to the local decoded value. Valid JSON of
    // another shape, such as [1], falls through to nullopt.
    if (const platform::Dictionary* dictionary = decoded->asDictionary()) return *dictionary;
    return std::nullopt;
}

platform::Dictionary headerDictionary(const platform::URLResponsePtr& response) {
    auto http = platform::asHTTPResponse(response);
    return http ? http->allHeaderFields().dictionary() : platform::Dictionary();
}

} // namespace

// The constructor is private, which rules out std::make_shared here. The object must be owned by a
// shared_ptr from the start, because self() relies on shared_from_this().
std::shared_ptr<DVAAdFetcher> DVAAdFetcher::create() { return std::shared_ptr<DVAAdFetcher>(new DVAAdFetcher()); }

DVAAdFetcher::DVAAdFetcher() : adConnection_(DVAURLConnection::create()) {
    // The address tells the timers of several fetchers apart. snprintf cuts a longer text at 63
    // characters plus the terminator, so the buffer cannot overflow.
    char category[64];
    std::snprintf(category, sizeof category, "%s (%p)", className().c_str(), static_cast<void*>(this));
    timer_ = DVATiming::createWithCategory(std::string(category));
}

// Teardown must not go through the failure path: that calls self(), and shared_from_this() no
// longer works once the last owner is gone. The connection is therefore cancelled directly, after
// the delegate is dropped.
DVAAdFetcher::~DVAAdFetcher() {
    delegate_.reset();
    if (adConnection_) adConnection_->cancel();
}

std::shared_ptr<DVAAdFetcher> DVAAdFetcher::self() { return std::static_pointer_cast<DVAAdFetcher>(shared_from_this()); }

void DVAAdFetcher::markFetchStart() { timer_->start(); }
void DVAAdFetcher::markFetchComplete() { timer_->end(); }

// ---- Starting ----

bool DVAAdFetcher::fetchRemainingContentForAdHeadersDelegateError(const std::shared_ptr<DVAAd>& ad,
                                                                  const std::optional<platform::Dictionary>& headers,
                                                                  std::weak_ptr<DVAAdFetcherDelegate> delegate,
                                                                  platform::Error* error) {
    std::optional<platform::URLRequest> request;
    // An ad that already has HTML leaves the request empty, which the start routine treats as a
    // load already finished. A null ad also gives no request; the common entry then substitutes a
    // new ad, which without HTML ends as a no-fill error.
    if (ad && (!ad->adHTML() || ad->adHTML()->empty()))
        request = dva_requestForURL(ad->adURL(), std::nullopt, std::nullopt, std::nullopt);
    return fetchRequestURLDelegateResponseHeadersResponseAdError(request, std::move(delegate), headers, ad, error);
}

bool DVAAdFetcher::fetchRequestURLDelegateError(const platform::URLRequest& request,
                                                std::weak_ptr<DVAAdFetcherDelegate> delegate, platform::Error* error) {
    return fetchRequestURLDelegateResponseHeadersResponseAdError(request, std::move(delegate), std::nullopt,
                                                                 DVAAd::create(), error);
}

bool DVAAdFetcher::fetchRequestURLDelegateResponseHeadersResponseAdError(
    const std::optional<platform::URLRequest>& request, std::weak_ptr<DVAAdFetcherDelegate> delegate,
    const std::optional<platform::Dictionary>& headers, const std::shared_ptr<DVAAd>& ad, platform::Error* error) {
    platform::assertIsMainThread();
    // The flag is not reset by cancel() or by a failed start, so a retry needs a new fetcher. This
    // rejection returns before the delegate, ad and timer are touched, leaving a fetch under way
    // undisturbed.
    if (hasStartedFetch_) {
        platform::setError(error, DVARequestError::errorWithCodeCustomMessage(kDVAErrorNetworkError, kAlreadyUsedMessage));
        return false;
    }
    hasStartedFetch_ = true;
    markFetchStart();
    delegate_ = std::move(delegate);
    // From here on ad_ is non-null, which the connection callbacks depend on: they use it without
    // a check. It must be set before the connection starts.
    ad_ = ad ? ad : DVAAd::create();
    return startFetchWithRequestURLResponseHeadersError(request, headers, error);
}

bool DVAAdFetcher::startFetchWithRequestURLResponseHeadersError(const std::optional<platform::URLRequest>& request,
                                                                const std::optional<platform::Dictionary>& headers,
                                                                platform::Error* error) {
    // Failure reporting below may call a delegate that releases its fetcher. This reference keeps
    // the object alive until the method returns.
    auto keepAlive = self();
    std::optional<platform::Error> connectionError;
    if (request) {
        ad_->setOriginalRequest(*request);
        platform::Error startError;
        if (!adConnection_->startWithRequestURLDelegateError(*request, keepAlive, &startError)) {
            connectionError = startError;
            // The caller's error carries the general "failed to start" message, while the delegate
            // is later given the connection's own code and description.
            platform::setError(error, DVARequestError::errorWithCodeCustomMessage(kDVAErrorNetworkError,
                                                                                  kConnectionNotStartedMessage));
            adConnectionHasCompleted_ = true;
        }
    } else {
        adConnectionHasCompleted_ = true;
    }
    ad_->setResponseType(DVAAdResponseType::HTML);
    // Headers handed in come from the SDK itself (its core page or a format).
    if (headers) processHTTPHeaders(headers, true);
    // Reported only after the handed-in headers are processed, so the delegate receives an ad that
    // already carries them. The delegate is thus called before this method returns false.
    if (connectionError) {
        resourceFailedToLoadWithErrorResponseCode(
            DVARequestError::errorWithCodeCustomMessage(connectionError->code, connectionError->localizedDescription()), 0);
        return false;
    }
    // This also holds when handed-in headers gave an invalid type, since cancel() sets the flag;
    // the queued completion then finds no delegate. The block holds the fetcher weakly, so one
    // released before its turn reports nothing.
    if (adConnectionHasCompleted_) {
        std::weak_ptr<DVAAdFetcher> weakSelf = keepAlive;
        platform::OperationQueue::main()->addOperation([weakSelf] {
            if (auto fetcher = weakSelf.lock()) fetcher->completedURLConnection();
        });
    }
    return true;
}

void DVAAdFetcher::cancel() {
    platform::assertIsMainThread();
    delegate_.reset();
    if (adConnection_) adConnection_->cancel();
    // Marking the connection complete lets an already queued completion pass its first guard. It
    // then ends the timer but has no delegate to call.
    adConnectionHasCompleted_ = true;
}

// ---- Completion ----

void DVAAdFetcher::completedURLConnection() {
    // Completion can be asked for by the queued block or by a finished load. The first test waits
    // for the load to end, the second stops a repeated report.
    if (!adConnectionHasCompleted_ || hasNotifiedDelegate_) return;
    auto keepAlive = self();
    markFetchComplete();
    auto receiver = delegate_.lock();
    // The order of the tests matters: an invalid type fails even if a body arrived. Otherwise a
    // non-empty body counts as success whatever the type, as a mediation response's JSON is stored
    // in adHTML too. A 200 response with an empty body ends as no fill with response code 0.
    if (ad_->responseType() == DVAAdResponseType::Invalid) {
        if (receiver)
            receiver->adFetcherDidFailToFetchAdWithErrorResponseCode(
                keepAlive, ad_, DVARequestError::errorWithCodeRequest(kDVAErrorInternalError, nullptr), 0);
    } else if (ad_->adHTML() && !ad_->adHTML()->empty()) {
        if (receiver) receiver->adFetcherDidFetchAd(keepAlive, ad_);
    } else if (receiver) {
        receiver->adFetcherDidFailToFetchAdWithErrorResponseCode(
            keepAlive, ad_, DVARequestError::errorWithCodeRequest(kDVAErrorNoFill, nullptr), 0);
    }
    hasNotifiedDelegate_ = true;
}

void DVAAdFetcher::resourceFailedToLoadWithErrorResponseCode(const DVARequestError& error, std::int64_t responseCode) {
    auto keepAlive = self();
    // The delegate must be called before cancel(), which clears it. That clearing, not
    // hasNotifiedDelegate_, is what silences a completion arriving after a failure.
    if (auto receiver = delegate_.lock())
        receiver->adFetcherDidFailToFetchAdWithErrorResponseCode(keepAlive, ad_, error, responseCode);
    cancel();
}

// ---- Connection callbacks ----

std::optional<platform::Error> DVAAdFetcher::connectionShouldRedirectToURL(const std::shared_ptr<DVAURLConnection>&,
                                                                           const platform::URLPtr&) {
    platform::assertIsMainThread();
    return std::nullopt;
}

void DVAAdFetcher::connectionWillPerformRedirect(const std::shared_ptr<DVAURLConnection>&,
                                                 const std::shared_ptr<DVAURLConnectionRedirect>& redirect) {
    platform::assertIsMainThread();
    if (!redirect) return;
    // A redirect's headers count as well as the final response's: tracking URLs sent with a hop
    // are added to the ad, and its host alone decides whether that hop may change process-wide
    // settings.
    ad_->mutableRedirects().push_back(redirect);
    processResponseHeaders(redirect->response());
}

bool DVAAdFetcher::connectionLoadShouldUseCacheForResponse(const std::shared_ptr<DVAURLConnection>&,
                                                           const platform::URLResponsePtr& response) {
    platform::assertIsMainThread();
    // Headers must be processed first, because the answer below depends on the type they set.
    // Reading it earlier would judge this response by the type of the previous one.
    processResponseHeaders(response);
    return ad_->responseType() == DVAAdResponseType::Mediation;
}

void DVAAdFetcher::connectionLoadDidReceiveCachedResponse(const std::shared_ptr<DVAURLConnection>&,
                                                          const platform::URLResponsePtr& response) {
    platform::assertIsMainThread();
    processResponseHeaders(response);
}

void DVAAdFetcher::connectionLoadDidFinishBaseURL(const std::shared_ptr<DVAURLConnection>& connection,
                                                  const std::optional<std::string>& body,
                                                  const platform::URLPtr& baseURL) {
    platform::assertIsMainThread();
    // The connection delivers error statuses as finished loads; the status decides here.
    if (connection && connection->isInProgress()) {
        // Statuses 200 to 299 pass, as does a response that is not HTTP. For example, 404 goes to
        // the failure table, while 204 goes on and, having no body, ends as no fill.
        if (auto http = platform::asHTTPResponse(connection->response());
            http && (http->statusCode() < 200 || http->statusCode() > 299)) {
            failWithHTTPStatus(http->statusCode());
            return;
        }
    }
    // The body and base URL must be in the ad before completion runs, since
    // completedURLConnection() chooses between success and no fill by looking at adHTML.
    ad_->setAdHTML(body);
    ad_->setAdBaseURL(baseURL);
    adConnectionHasCompleted_ = true;
    completedURLConnection();
}

void DVAAdFetcher::connectionLoadDidFailHttpStatusCode(const std::shared_ptr<DVAURLConnection>&,
                                                       const std::optional<platform::Error>&, std::int64_t status) {
    platform::assertIsMainThread();
    failWithHTTPStatus(status);
}

void DVAAdFetcher::failWithHTTPStatus(std::int64_t status) {
    // Content is cleared first so that the ad handed to the delegate with the error does not carry
    // an earlier body or base URL.
    ad_->setAdHTML(std::nullopt);
    ad_->setAdBaseURL(nullptr);
    std::optional<DVARequestError> error;
    // The tests run from specific to general: 400 and -1 must come before the "below 400" test,
    // which would otherwise claim -1. So 302 or 0 becomes a network error, and 404 or 503 a server
    // error.
    if (status == 400) {
        error = DVARequestError::errorWithCodeRequest(kDVAErrorInvalidRequest, nullptr);
        DVALogger::sharedInstance()->logPublicMessage(kRejectedParametersMessage);
    } else if (status == -1) {
        error = DVARequestError::errorWithCodeRequestHTTPStatusCode(kDVAErrorReceivedInvalidResponse, nullptr, -1);
    } else if (status < 400) {
        error = DVARequestError::errorWithCodeRequestHTTPStatusCode(kDVAErrorNetworkError, nullptr, status);
    } else {
        error = DVARequestError::errorWithCodeRequestHTTPStatusCode(kDVAErrorServerError, nullptr, status);
    }
    resourceFailedToLoadWithErrorResponseCode(*error, status);
}

// ---- Headers ----

void DVAAdFetcher::processResponseHeaders(const platform::URLResponsePtr& response) {
    // Without this return, a non-HTTP response would be processed as an empty header set, and
    // absence has effects there: the type would become HTML and scrolling would be enabled.
    if (!platform::asHTTPResponse(response)) return;
    processHTTPHeaders(headerDictionary(response), DVAIsDovadeAdURL(response->URL()));
}

DVAAdResponseType DVAAdFetcher::adResponseTypeFromHeadersRequestError(const platform::Dictionary& headers,
                                                                      std::optional<DVARequestError>* error) {
    // Expects lower-cased names. Mediation is tested first and so wins over a native format or
    // custom rendering in the same response. The content type is matched by prefix, so
    // "application/json; charset=utf-8" passes; the match is case-sensitive, and a missing content
    // type makes the response invalid.
    if (booleanHeader(headers, "x-zoro-mediation").value_or(false)) {
        const std::string* contentType = stringHeader(headers, "content-type");
        if (contentType && contentType->starts_with("application/json")) return DVAAdResponseType::Mediation;
        if (error) *error = DVARequestError::errorWithCodeRequest(kDVAErrorServerError, nullptr);
        return DVAAdResponseType::Invalid;
    }
    if (const std::string* format = stringHeader(headers, "x-zoro-ad-format"); format && platform::asciiLowercased(*format) == "native")
        return DVAAdResponseType::Native;
    if (booleanHeader(headers, "x-zoro-custom-rendering-allowed").value_or(false))
        return DVAAdResponseType::CustomRendering;
    return DVAAdResponseType::HTML;
}

void DVAAdFetcher::processHTTPHeaders(const std::optional<platform::Dictionary>& received, bool fromOwnServer) {
    if (!received || !ad_) return;
    // Step 3 can call the delegate, which may let go of the fetcher, yet the later steps still use
    // ad_.
    auto keepAlive = self();
    // 1. Names lower-cased; a later duplicate wins.
    platform::Dictionary headers;
    for (const auto& [name, value] : *received) headers.set(platform::asciiLowercased(name), value);
    // 2. Merged over the ad's earlier headers.
    platform::Dictionary merged = ad_->responseHeaders().value_or(platform::Dictionary());
    // Only the stored headers accumulate over redirects. The steps below read this response's
    // headers alone, so a mediation mark on a redirect does not make the final response a
    // mediation one.
    for (const auto& [name, value] : headers) merged.set(name, value);
    ad_->setResponseHeaders(merged);
    auto defaults = platform::UserDefaults::standard();
    if (fromOwnServer) DVATime::sharedInstance()->setServerTimeFromResponseHeaders(headers);

    // 3. The response type; an unusable response fails the fetch, and processing goes on.
    std::optional<DVARequestError> typeError;
    DVAAdResponseType type = adResponseTypeFromHeadersRequestError(headers, &typeError);
    ad_->setResponseType(type);
    if (type == DVAAdResponseType::Invalid) {
        resourceFailedToLoadWithErrorResponseCode(
            typeError.value_or(DVARequestError::errorWithCodeRequest(kDVAErrorServerError, nullptr)), 0);
    }

    // 4. The headers, in this order.
    ad_->addClickURLsFromArray(urlListHeader(headers, "x-zoro-click-tracking-urls"));
    ad_->addImpressionURLsFromArray(urlListHeader(headers, "x-zoro-tracking-urls"));
    ad_->addManualImpressionURLsFromArray(urlListHeader(headers, "x-zoro-manual-tracking-urls"));

    if (fromOwnServer) {
        // Looked up with the name as received.
        const std::string* optedOut = stringHeader(*received, "x-zoro-content-url-opted-out");
        // Only the exact text "false" turns hashing on. A missing header, "False" or "0" stops it
        // and removes the stored key, so each own-server response sets this state afresh.
        if (optedOut && *optedOut == "false") {
            DVARunOnMainThread([] { DVAContentHashing::sharedInstance()->startContentHashing(); });
            defaults->setBoolForKey(true, kDVAContentURLEnabledDefaultsKey);
        } else {
            DVARunOnMainThread([] { DVAContentHashing::sharedInstance()->stopContentHashing(); });
            defaults->removeObjectForKey(kDVAContentURLEnabledDefaultsKey);
        }
        // Unlike the setting above, a missing header leaves the stored choice as it was.
        if (auto renderInBrowser = booleanHeader(headers, "x-zoro-render-in-browser"))
            defaults->setBoolForKey(*renderInBrowser, kDVARenderInBrowserDefaultsKey);
    }

    if (auto safeBrowsing = jsonObjectHeader(headers, "x-zoro-safe-browsing"))
        ad_->setSafeBrowsingReporter(DVASafeBrowsingReporter::createWithDictionary(*safeBrowsing));
    // Assigned even when the header is missing, so a final response without it replaces what a
    // redirect supplied. The safe browsing reporter above is replaced only when its header
    // decodes.
    ad_->setActiveViewConfigurations(jsonObjectHeader(headers, "x-zoro-activeview"));
    if (booleanHeader(headers, "x-zoro-use-displayed-impression").value_or(false))
        ad_->setImpressionDefinition(DVAImpressionDefinitionVisible);
    if (const std::string* orientation = stringHeader(headers, "x-zoro-orientation")) {
        if (auto mask = DVAAdOrientationMaskFromString(*orientation)) ad_->setSupportedOrientations(*mask);
    }
    if (const std::string* refreshRate = stringHeader(headers, "x-zoro-refresh-rate"); refreshRate && !refreshRate->empty()) {
        double seconds = platform::Value(*refreshRate).doubleValue();
        // A rate that is not a finite number of seconds is no rate.
        if (std::isfinite(seconds) && seconds >= 0) ad_->setReloadInterval(seconds);
    }
    // Like the active view configuration, the debug dialog and ad size are overwritten by every
    // processed response, with nullopt when the header is missing.
    const std::string* debugDialog = stringHeader(headers, "x-zoro-debug-dialog");
    ad_->setDebugDialogString(debugDialog ? std::optional<std::string>(*debugDialog) : std::nullopt);
    const std::string* adSize = stringHeader(headers, "x-zoro-ad-size");
    ad_->setCustomAdSizeString(adSize ? std::optional<std::string>(*adSize) : std::nullopt);
    // The header disables, so its reading is inverted: a missing header means scrolling is
    // enabled.
    ad_->setScrollEnabled(!booleanHeader(headers, "x-zoro-disable-activation-and-scroll").value_or(false));
    if (fromOwnServer) {
        // An explicit value is always stored. Without the header, false is written only if nothing
        // is stored yet, so an earlier server choice survives.
        if (auto useHTTPS = booleanHeader(headers, "x-zoro-use-https"))
            defaults->setBoolForKey(*useHTTPS, kDVAUseHTTPSDefaultsKey);
        else if (defaults->objectForKey(kDVAUseHTTPSDefaultsKey).isNull())
            defaults->setBoolForKey(false, kDVAUseHTTPSDefaultsKey);
    }
    if (const std::string* fluid = stringHeader(headers, "x-zoro-fluid"); fluid && platform::asciiLowercased(*fluid) == "height")
        ad_->setFluid(true);
    if (const std::string* queryID = stringHeader(headers, "x-zoro-zws-query-id")) ad_->setGWSQueryID(*queryID);
    // A null service skips the step for other hosts. For the SDK's own, a missing header withdraws
    // the authorisation instead of keeping the last answer.
    auto location = fromOwnServer ? DVALocationService::sharedInstance() : nullptr;
    if (location) location->setPublisherAuthorized(booleanHeader(headers, "x-zoro-auto-collect-location").value_or(false));
    // An empty object, "{}", creates no swipe configuration. The click protection step below has
    // no such test, so "{}" there still creates an object from the missing keys.
    if (auto swipe = jsonObjectHeader(headers, "x-zoro-swipe-to-view-controller"); swipe && !swipe->empty()) {
        ad_->setSwipeToViewControllerConfigurations(
            DVASwipeToViewControllerConfigurations::createWithSwipeConfigurations(*swipe));
    }
    if (auto protection = jsonObjectHeader(headers, "x-zoro-auto-protection-configuration"))
        ad_->setAutoClickProtection(DVAAutoClickProtection::createWithDictionary(*protection));
    if (const std::string* signals = stringHeader(headers, "x-zoro-debug-signals"))
        ad_->setDebugSignalInformation(*signals);
}
