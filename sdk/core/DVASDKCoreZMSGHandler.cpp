/*
 * Receives the actions the SDK core page sends, looks up the method for each in one table, and
 * turns them into delegate calls, HTTP fetches, cache downloads or saved settings. Ad replies are
 * measured first, then queued on the main queue within limits on count and bytes; results and
 * refresh control reach the delegate directly. Fetches are listed by the page's ID behind a lock
 * queue, while downloads, pause IDs and the reply counters belong to the main thread. Answers to
 * fetches, downloads and status checks go back as script commands through the web view. When the
 * page ends, its fetches are cancelled but its downloads go on.
 */
#include "sdk/core/DVASDKCoreZMSGHandler.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVASDKCoreWebView.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAConfiguration.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/net/DVANSURLRequestUtilities.h"
#include "sdk/net/DVAResourceCachesStatus.h"
#include "sdk/values/DVARequestError.h"

#include <filesystem>
#include <limits>
#include <utility>

namespace {
// A missing or null ID gives nullopt, which callers treat as "no request named". Any other value
// is taken through stringValue, so an ID need not have been sent as a string.
std::optional<std::string> requestIDOf(const platform::Dictionary& parameters) {
    const platform::Value* value = parameters.find("request_id");
    if (!value || value->isNull()) return std::nullopt;
    return value->stringValue();
}

// A string parameter, or nullopt when it is missing or not a string.
std::optional<std::string> stringParameter(const platform::Dictionary& parameters, std::string_view key) {
    const platform::Value* value = parameters.find(key);
    if (!value || !value->isString()) return std::nullopt;
    return *value->asString();
}

// The only URLs the page may have native code load.
bool isWebURL(const platform::URLPtr& url) {
    // The scheme must match exactly, so file, data and custom schemes are refused, and so is a web
    // URL with an empty host. A null URL is refused too, which lets callers pass the result of a
    // failed parse straight in.
    if (!url || !url->scheme() || !url->host() || url->host()->empty()) return false;
    const std::string& scheme = *url->scheme();
    return scheme == "http" || scheme == "https";
}

// Gives null for a missing, non-string or unparsable value and does not check where the URL
// points. Callers pass the result through isFileURLInSDKCacheDirectory, which also refuses null,
// before touching a file.
platform::URLPtr fileURLParameter(const platform::Dictionary& parameters) {
    auto text = stringParameter(parameters, "fileurl");
    return text ? platform::URL::create(*text) : nullptr;
}

std::optional<platform::Dictionary> diskUsage() {
    return DVADevice::sharedInstance()->diskUsageStatisticsWithError(nullptr);
}
} // namespace

const DVAZMSGActionTable* DVASDKCoreZMSGHandler::actionBlockDictionary() const {
    // The table is built on the first call and shared by all handlers, so no entry may depend on
    // the state of one instance. The keys are the action names as the page sends them.
    static const DVAZMSGActionTable table{
        {"loadAdURL", action(&DVASDKCoreZMSGHandler::adViewDidReceiveloadAdURLAction)},
        {"loadAd", action(&DVASDKCoreZMSGHandler::adViewDidReceiveLoadAdAction)},
        {"invalidRequest", action(&DVASDKCoreZMSGHandler::adViewDidReceiveInvalidAdRequestAction)},
        {"loadSdkConstants", action(&DVASDKCoreZMSGHandler::adViewDidReceiveloadSDKConstantsAction)},
        {"requestReload", action(&DVASDKCoreZMSGHandler::adViewDidReceiveSDKCoreReloadRequestWithParameters)},
        {"result", action(&DVASDKCoreZMSGHandler::adViewDidReceiveResultAction)},
        {"sdkCoreRefresh", action(&DVASDKCoreZMSGHandler::adViewDidReceiveSDKCoreRefreshAction)},
        {"fetchHttpRequest", action(&DVASDKCoreZMSGHandler::adViewDidReceiveFetchAdAction)},
        {"appSettingsFetched", action(&DVASDKCoreZMSGHandler::adViewDidReceiveAppSettings)},
        {"saveState", action(&DVASDKCoreZMSGHandler::adViewDidReceiveSDKCoreSaveState)},
        {"cacheResource", action(&DVASDKCoreZMSGHandler::adViewDidReceiveCacheResourceAction)},
        {"removeResource", action(&DVASDKCoreZMSGHandler::adViewDidReceiveRemoveResourceAction)},
        {"resourceStatusCheck", action(&DVASDKCoreZMSGHandler::adViewDidReceiveResourceStatusCheckAction)},
        {"cleanupCacheDirectory", action(&DVASDKCoreZMSGHandler::adViewDidReceiveCleanupCacheDirectoryAction)},
    };
    return &table;
}

namespace {
// Counts text and data by length, containers by the sum of their contents, and everything else
// (numbers, booleans, null, dates) as a flat 8 bytes. It recurses together with
// DVASDKCoreReplyBytes, which adds the key lengths.
std::size_t valueBytes(const platform::Value& value) {
    if (const std::string* text = value.asString()) return text->size();
    if (const platform::Data* data = value.asData()) return data->size();
    if (const platform::Dictionary* dictionary = value.asDictionary()) return DVASDKCoreReplyBytes(*dictionary);
    if (const platform::Array* array = value.asArray()) {
        std::size_t bytes = 0;
        for (const auto& element : *array) bytes += valueBytes(element);
        return bytes;
    }
    return sizeof(std::int64_t);
}
} // namespace

std::size_t DVASDKCoreReplyBytes(const platform::Dictionary& reply) {
    // For example {"a": "xyz", "n": [1, 2]} counts as 1 + 3 for the first entry and 1 + 16 for the
    // second, 21 bytes in all. This measures content, not the memory the dictionary really takes.
    std::size_t bytes = 0;
    for (const auto& [key, value] : reply) bytes += key.size() + valueBytes(value);
    return bytes;
}

bool DVASDKCoreZMSGHandler::replyFits(const char* name, const platform::Dictionary& reply) {
    // The limit itself still fits. The name serves only the log line, so a refusal can be traced
    // to the action that caused it; what the page is told about it is left to the caller.
    const std::size_t bytes = DVASDKCoreReplyBytes(reply);
    if (bytes <= kDVASDKCoreMaxReplyBytes) return true;
    DVALogWithLevel(kDVALogLevelPublic, "%@",
                    "The SDK core page's reply \"" + std::string(name) + "\" holds " + std::to_string(bytes) +
                        " bytes, more than the SDK takes; it was not used.");
    return false;
}

bool DVASDKCoreZMSGHandler::forwardLater(
    std::size_t bytes,
    std::function<void(DVASDKCoreZMSGHandlerDelegate&, const DVASDKCoreZMSGHandlerDelegate::Handler&)> call) {
    // Takes a call for the delegate if there is room, and returns false if it was dropped. The
    // counters have no lock, which is why both this method and the queued block must run on the
    // main thread.
    platform::assertIsMainThread();
    // The count is tested before this reply is added, hence >=, while the byte test already
    // includes it, so a reply that fills the byte limit exactly is still taken. Calls queued with
    // 0 bytes still use up one of the places.
    if (pendingReplies_ >= kDVASDKCoreMaxPendingReplies || pendingReplyBytes_ + bytes > kDVASDKCoreMaxPendingReplyBytes) {
        DVALogWithLevel(kDVALogLevelPublic, "%@",
                        "The SDK core page sent more replies than the SDK holds; " + std::to_string(++droppedReplies_) +
                            " dropped so far.");
        return false;
    }
    ++pendingReplies_;
    pendingReplyBytes_ += bytes;
    // The block holds the handler strongly, so its counters are still there when it runs. The
    // delegate is fetched inside the block and not here, so one that went away or was replaced in
    // the meantime is not called.
    auto self = selfHandler();
    platform::DispatchQueue::main()->async([self, bytes, call = std::move(call)] {
        // The place and the bytes are given back before the delegate is called, and also when
        // there is no delegate. Every increase above is matched by exactly one decrease here;
        // otherwise the limits would slowly fill up and block later replies.
        --self->pendingReplies_;
        self->pendingReplyBytes_ -= bytes;
        if (auto delegate = self->delegate()) call(*delegate, self);
    });
    return true;
}

bool DVASDKCoreZMSGHandler::answeredOversizedAsInvalid(const char* name, const platform::Dictionary& parameters) {
    // Returns true when the reply was too large and has been dealt with, so the caller must stop.
    // The request then ends as an invalid ad with empty parameters: the large content is not
    // copied into the queue, and the request ID still tells the delegate which request failed.
    if (replyFits(name, parameters)) return false;
    forwardLater(0, [requestID = requestIDOf(parameters)](auto& delegate, const auto& self) {
        delegate.SDKCoreZMSGHandlerDidReceiveInvalidAdWithRequestIDParameters(self, requestID, {});
    });
    return true;
}

void DVASDKCoreZMSGHandler::adViewDidReceiveloadAdURLAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    if (answeredOversizedAsInvalid("loadAdURL", parameters)) return;
    // The block runs after this message has been handled, so it needs its own copies of the ID and
    // the parameters. The bytes counted are those of that copied dictionary.
    forwardLater(DVASDKCoreReplyBytes(parameters), [requestID = requestIDOf(parameters), parameters](auto& delegate,
                                                                                                    const auto& self) {
        delegate.SDKCoreZMSGHandlerLoadAdURLWithRequestIDParameters(self, requestID, parameters);
    });
}

void DVASDKCoreZMSGHandler::adViewDidReceiveLoadAdAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    if (answeredOversizedAsInvalid("loadAd", parameters)) return;
    // The ad arrives as JSON text inside a string parameter. Missing or undecodable text ends here
    // without a delegate call, unlike an oversized reply, which is answered as invalid above.
    const platform::Value* fetched = parameters.find("fetched_ad");
    if (!fetched || !fetched->isString()) return;
    platform::Error error;
    auto decoded = dva_decodedJSONObjectError(*fetched->asString(), &error);
    // Only an object describes an ad; any other JSON value is ignored.
    if (!decoded || !decoded->isDictionary()) return;
    // The queue is charged for the decoded ad, since that is what the block keeps; the size check
    // above was made on the undecoded parameters. The delegate receives the ad object itself,
    // without the message around it.
    forwardLater(DVASDKCoreReplyBytes(*decoded->asDictionary()),
                 [requestID = requestIDOf(parameters), ad = *decoded->asDictionary()](auto& delegate, const auto& self) {
        delegate.SDKCoreZMSGHandlerLoadAdWithRequestIDParameters(self, requestID, ad);
    });
}

void DVASDKCoreZMSGHandler::adViewDidReceiveInvalidAdRequestAction(const DVAAdViewPtr&,
                                                                   const platform::Dictionary& parameters) {
    if (answeredOversizedAsInvalid("invalidRequest", parameters)) return;
    forwardLater(DVASDKCoreReplyBytes(parameters), [requestID = requestIDOf(parameters), parameters](auto& delegate,
                                                                                                    const auto& self) {
        delegate.SDKCoreZMSGHandlerDidReceiveInvalidAdWithRequestIDParameters(self, requestID, parameters);
    });
}

void DVASDKCoreZMSGHandler::adViewDidReceiveloadSDKConstantsAction(const DVAAdViewPtr&,
                                                                   const platform::Dictionary& parameters) {
    // This action carries no request that would have to be ended, so constants that are too large
    // are only logged and dropped.
    if (!replyFits("loadSdkConstants", parameters)) return;
    forwardLater(DVASDKCoreReplyBytes(parameters), [parameters](auto& delegate, const auto& self) {
        delegate.SDKCoreZMSGHandlerDidLoadSDKConstants(self, parameters);
    });
}

void DVASDKCoreZMSGHandler::adViewDidReceiveSDKCoreReloadRequestWithParameters(const DVAAdViewPtr&,
                                                                               const platform::Dictionary&) {
    forwardLater(0, [](auto& delegate, const auto& self) { delegate.SDKCoreZMSGHandlerDidReceiveSDKCoreUpdateNotification(self); });
}

void DVASDKCoreZMSGHandler::adViewDidReceiveResultAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    // A result without a request ID cannot be matched to a call and is ignored. The delegate is
    // called before this method returns, not through forwardLater, so results neither wait behind
    // queued ad replies nor count against their limits.
    auto requestID = requestIDOf(parameters);
    if (!requestID) return;
    auto delegate = this->delegate();
    if (!delegate) return;
    if (!replyFits("result", parameters)) {
        // The call fails, as one the page failed itself.
        delegate->SDKCoreZMSGHandlerDidReceiveResultActionWithRequestIDArguments(
            selfHandler(), *requestID,
            platform::Dictionary{{"request_id", *requestID}, {"fail", 1}, {"fail_reason", "The reply was too large."}});
        return;
    }
    delegate->SDKCoreZMSGHandlerDidReceiveResultActionWithRequestIDArguments(selfHandler(), *requestID, parameters);
}

void DVASDKCoreZMSGHandler::adViewDidReceiveSDKCoreRefreshAction(const DVAAdViewPtr&,
                                                                 const platform::Dictionary& parameters) {
    platform::assertIsMainThread();
    // A missing or null value becomes empty text, which matches none of the three words tested
    // below.
    const std::string refresh = parameters.get("refresh").isNull() ? "" : parameters.get("refresh").stringValue();
    auto delegate = this->delegate();
    if (refresh == "cancel") {
        // Cancel drops all pauses at once, whoever asked for them, and needs no request ID. The
        // delegate is told to resume even if nothing was paused.
        SDKCoreRefreshPauseIDs_.clear();
        if (delegate) delegate->SDKCoreZMSGHandlerDidReceiveResumeSDKCoreRefreshAction(selfHandler());
        return;
    }
    const platform::Value* requestID = parameters.find("request_id");
    if (!requestID) return;
    const std::int64_t value = requestID->integerValue();
    // Refreshing stays paused as long as one ID is left. After pause 1, pause 2 and resume 1, ID 2
    // remains and the delegate is told to pause again; resume 2 empties the set and it is told to
    // resume. Pausing twice under one ID is undone by a single resume.
    if (refresh == "pause") SDKCoreRefreshPauseIDs_.insert(value);
    else if (refresh == "resume") SDKCoreRefreshPauseIDs_.erase(value);
    if (!delegate) return;
    // The delegate is told the resulting state after each message, not just when it changes, so it
    // must accept the same call several times in a row.
    if (!SDKCoreRefreshPauseIDs_.empty()) delegate->SDKCoreZMSGHandlerDidReceivePauseSDKCoreRefreshAction(selfHandler());
    else delegate->SDKCoreZMSGHandlerDidReceiveResumeSDKCoreRefreshAction(selfHandler());
}

void DVASDKCoreZMSGHandler::enqueueCommand(const std::string& command) const {
    // Without a web view the command is dropped. With one it may be sent before the page has
    // loaded, since the web view holds commands until then.
    if (auto webView = SDKCoreWebView()) webView->enqueueJavaScriptCommand(command);
}

// ---- HTTP fetches on the page's behalf ----

void DVASDKCoreZMSGHandler::adViewDidReceiveFetchAdAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    platform::Error error;
    const platform::Value& text = parameters.get("http_request");
    auto decoded = dva_decodedJSONObjectError(text.isString() ? *text.asString() : std::string(), &error);
    // The ID is inside the text that could not be decoded, so this failure goes back with an empty
    // http_request_id and response code 0.
    if (!decoded) {
        failedToFetchAdForRequestIDWithErrorResponseCode(nullptr, std::nullopt, error, 0);
        return;
    }
    // Any JSON value but an object names no fetch.
    if (!decoded->isDictionary()) return;
    const platform::Dictionary& request = *decoded->asDictionary();
    // Kept as the value the page sent rather than as text, so the answer can return it in the same
    // type. It is also the key under which the running fetch is listed.
    const platform::Value fetchID = request.get("http_request_id");
    // A repeated ID is ignored while its first fetch is running. The page gets one answer, from
    // the first fetch, and may use the ID again once that fetch has been removed.
    if (isFetchInProgressForFetchRequestID(fetchID)) return;

    const platform::Value& urlValue = request.get("url");
    platform::URLPtr url;
    if (urlValue.isString() && !urlValue.asString()->empty()) url = platform::URL::create(*urlValue.asString());
    // A missing, empty or unparsable address leaves url null and ends here too. Since the ID is
    // known by now, the failure names it and quotes the address as it was sent.
    if (!isWebURL(url)) {
        const std::string shown = urlValue.isNull() ? std::string() : urlValue.stringValue();
        failedToFetchAdForRequestIDWithErrorResponseCode(
            nullptr, fetchID,
            DVARequestError::errorWithCodeCustomMessage(kDVAErrorInternalError,
                                                        "Invalid URL (" + shown + ") requested for fetching"),
            0);
        return;
    }

    // An empty post_body string gives a body of zero bytes, while a missing or non-string one
    // gives no body at all. The headers below keep the same difference between an empty list and
    // none.
    std::optional<platform::Data> body;
    if (const platform::Value& post = request.get("post_body"); post.isString())
        body = platform::Data(post.asString()->begin(), post.asString()->end());
    std::optional<std::string> contentType;
    if (const platform::Value& type = request.get("content_type"); type.isString()) contentType = *type.asString();
    std::optional<platform::HTTPHeaderFields> headers;
    if (const platform::Array* list = request.get("headers").asArray()) {
        headers.emplace();
        for (const platform::Value& element : *list) {
            const platform::Dictionary* field = element.asDictionary();
            // An entry without both a key and a value is skipped, and the rest of the list is
            // still used.
            if (!field || !field->contains("key") || !field->contains("value")) continue;
            headers->set(field->get("key").stringValue(), field->get("value").stringValue());
        }
    }

    auto fetcher = DVAAdFetcher::create();
    // The fetcher is listed before it starts because its callbacks find the ID by looking the
    // fetcher up. Started first, a fetch that ended quickly could be answered without its ID.
    setAdFetcherForFetchRequestID(fetcher, fetchID);
    auto urlRequest = dva_requestForURL(url, body, headers, contentType);
    platform::Error startError;
    if (!urlRequest || !fetcher->fetchRequestURLDelegateError(*urlRequest, selfHandler(), &startError)) {
        failedToFetchAdForRequestIDWithErrorResponseCode(nullptr, fetchID, startError, 0);
        // A fetcher that never started must not block later fetches under its ID.
        removeAdFetcherForFetchRequestID(fetchID);
    }
}

void DVASDKCoreZMSGHandler::setAdFetcherForFetchRequestID(const std::shared_ptr<DVAAdFetcher>& fetcher,
                                                          const platform::Value& fetchID) {
    // The block captures the list and not the handler, so it does not keep the handler alive. The
    // write does not wait; later synchronous reads see it only because the queue runs its blocks
    // one at a time in order. If the ID is already listed, the earlier fetcher stays.
    lockQueue_->async([fetchers = adFetchers_, fetcher, fetchID] {
        for (const auto& entry : *fetchers)
            if (entry.first == fetchID) return;
        fetchers->emplace_back(fetchID, fetcher);
    });
}

bool DVASDKCoreZMSGHandler::isFetchInProgressForFetchRequestID(const platform::Value& fetchID) const {
    bool found = false;
    lockQueue_->sync([&] {
        for (const auto& entry : *adFetchers_) found = found || entry.first == fetchID;
    });
    return found;
}

std::optional<platform::Value> DVASDKCoreZMSGHandler::fetchRequestIDForAdFetcher(
    const std::shared_ptr<DVAAdFetcher>& fetcher) const {
    // Looks the fetcher up by identity. The result is nullopt once the fetcher has been removed,
    // so callers must read the ID before removing it.
    std::optional<platform::Value> fetchID;
    lockQueue_->sync([&] {
        for (const auto& entry : *adFetchers_)
            if (entry.second == fetcher) fetchID = entry.first;
    });
    return fetchID;
}

void DVASDKCoreZMSGHandler::removeAdFetcherForFetchRequestID(const platform::Value& fetchID) {
    std::shared_ptr<DVAAdFetcher> fetcher;
    // The entry is taken out inside the queue, but the fetcher is cancelled outside it. A cancel
    // that led back into one of these lookups would otherwise wait for the queue it is running on
    // and deadlock.
    lockQueue_->sync([&] {
        for (auto entry = adFetchers_->begin(); entry != adFetchers_->end(); ++entry) {
            if (entry->first != fetchID) continue;
            fetcher = std::move(entry->second);
            adFetchers_->erase(entry);
            break;
        }
    });
    if (!fetcher) return;
    // The delegate is cleared first so that the cancel is not reported to the page as a failed
    // fetch. An ID that is not listed has already returned above, so removing twice does no harm.
    fetcher->setDelegate({});
    fetcher->cancel();
}

void DVASDKCoreZMSGHandler::pageDidEnd() {
    platform::assertIsMainThread();
    std::vector<std::pair<platform::Value, std::shared_ptr<DVAAdFetcher>>> fetchers;
    // The swap empties the list in a single visit, so the fetchers can be detached and cancelled
    // outside the queue.
    lockQueue_->sync([&] { fetchers.swap(*adFetchers_); });
    for (auto& [fetchID, fetcher] : fetchers) {
        fetcher->setDelegate({});
        fetcher->cancel();
    }
    // Downloads go on, but under a separate list, so the next page can use the same request IDs
    // afresh. If the old page's download "7" is still running, a new "7" can start beside it, and
    // callbacks of both still find their ID.
    for (auto& entry : std::exchange(resourceCaches_, {})) earlierPagesResourceCaches_.push_back(std::move(entry));
    SDKCoreRefreshPauseIDs_.clear();
}

std::size_t DVASDKCoreZMSGHandler::adFetcherCount() const {
    std::size_t count = 0;
    lockQueue_->sync([&] { count = adFetchers_->size(); });
    return count;
}

namespace {
// The fetch answer: {"success", ["reason",] "response": {"response_code", "body", "http_request_id", "headers"}}.
std::string fetchAnswer(const std::shared_ptr<DVAAd>& ad, const std::optional<platform::Value>& fetchID,
                        std::int64_t responseCode, const std::optional<std::string>& reason) {
    // Headers go out as a list of {"key", "value"} objects, the same shape in which the page sends
    // them with a fetch. Without an ad the list and the body are empty, but both are still
    // present.
    platform::Array headers;
    if (ad && ad->responseHeaders()) {
        for (const auto& [name, value] : *ad->responseHeaders())
            headers.emplace_back(platform::Dictionary{{"key", name}, {"value", value}});
    }
    platform::Dictionary response{
        {"response_code", responseCode},
        {"body", ad && ad->adHTML() ? *ad->adHTML() : std::string()},
        {"http_request_id", fetchID && !fetchID->isNull() ? *fetchID : platform::Value(std::string())},
        {"headers", std::move(headers)},
    };
    // Success is sent as the text "true" or "false", not as a JSON boolean. It depends on whether
    // a reason was passed, not on its content, so an empty reason still means failure.
    platform::Dictionary answer{{"success", reason ? "false" : "true"}};
    if (reason) answer.set("reason", *reason);
    answer.set("response", std::move(response));
    return dva_JSONStringPretty(answer, false, nullptr).value_or("");
}

// Left open on purpose: the caller adds the JSON answer as a script literal and the closing
// bracket, giving ZORO_ReceiveMessage('fetchHttpRequestCompleted', {"success": "true", ...}).
constexpr const char* kFetchCompletedCommandPrefix = "ZORO_ReceiveMessage('fetchHttpRequestCompleted', ";
} // namespace

void DVASDKCoreZMSGHandler::fetchedAdForFetchRequestIDResponseCode(const std::shared_ptr<DVAAd>& ad,
                                                                   const std::optional<platform::Value>& fetchID,
                                                                   std::int64_t responseCode) {
    enqueueCommand(kFetchCompletedCommandPrefix + fetchAnswer(ad, fetchID, responseCode, std::nullopt) + ")");
}

void DVASDKCoreZMSGHandler::failedToFetchAdForRequestIDWithErrorResponseCode(const std::shared_ptr<DVAAd>& ad,
                                                                             const std::optional<platform::Value>& fetchID,
                                                                             const std::optional<platform::Error>& error,
                                                                             std::int64_t responseCode) {
    // Without an error the reason is empty text rather than nullopt, because fetchAnswer would
    // report nullopt as a success.
    const std::string reason = error ? error->localizedDescription() : std::string();
    enqueueCommand(kFetchCompletedCommandPrefix + fetchAnswer(ad, fetchID, responseCode, reason) + ")");
}

void DVASDKCoreZMSGHandler::adFetcherDidFetchAd(const std::shared_ptr<DVAAdFetcher>& fetcher,
                                                const std::shared_ptr<DVAAd>& ad) {
    // The ID is read first, then the answer is sent, and the entry is removed last, which frees
    // the ID for another fetch. This callback brings no response code, so 200 is reported for each
    // success.
    auto fetchID = fetchRequestIDForAdFetcher(fetcher);
    fetchedAdForFetchRequestIDResponseCode(ad, fetchID, 200);
    if (fetchID) removeAdFetcherForFetchRequestID(*fetchID);
}

void DVASDKCoreZMSGHandler::adFetcherDidFailToFetchAdWithErrorResponseCode(const std::shared_ptr<DVAAdFetcher>& fetcher,
                                                                          const std::shared_ptr<DVAAd>& ad,
                                                                          const DVARequestError& error,
                                                                          std::int64_t responseCode) {
    auto fetchID = fetchRequestIDForAdFetcher(fetcher);
    // An ad that came with the failure is passed on, so the page still sees the body and headers
    // of, say, an error response along with the reason.
    failedToFetchAdForRequestIDWithErrorResponseCode(ad, fetchID, error, responseCode);
    if (fetchID) removeAdFetcherForFetchRequestID(*fetchID);
}

// ---- App settings and saved state ----

void DVASDKCoreZMSGHandler::adViewDidReceiveAppSettings(const DVAAdViewPtr& adView,
                                                        const platform::Dictionary& parameters) {
    if (!parameters.get("isSuccessful").boolValue()) return;
    if (const platform::Value* message = parameters.find("errorMessage")) {
        // The server's text: cut short and limited in rate, as a page's.
        DVAAdView::pageLogLimitOf(adView)->log("<Dovade> ", message->stringValue());
        return;
    }
    auto text = stringParameter(parameters, "appSettingsJson");
    if (!text) return;
    platform::Error error;
    auto decoded = dva_decodedJSONObjectError(*text, &error);
    if (!decoded || !decoded->isDictionary()) return;
    const platform::Dictionary& settings = *decoded->asDictionary();
    // Only settings with status 1 are used. The status describes the reply and is not a setting,
    // so the loop below leaves it out.
    if (settings.get("status").integerValue() != 1) return;
    platform::Dictionary entries;
    for (const auto& [key, value] : settings)
        if (key != "status") entries.set(key, value);
    // Both entries are set after the copy, so they replace any the server sent under the same
    // names. The settings {"status": 1, "a": 2} thus become "a" plus these two, added at server
    // priority.
    entries.set("app_config_last_refresh_timestamp", platform::Date{platform::Clock::current()->wall()});
    entries.set("app_config_refreshed_since_app_start", true);
    DVAApplication::sharedInstance()->configuration()->addEntriesFromDictionaryPriority(std::move(entries),
                                                                                       kDVAConfigurationServerPriority);
}

void DVASDKCoreZMSGHandler::adViewDidReceiveSDKCoreSaveState(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    auto key = stringParameter(parameters, "key");
    auto state = stringParameter(parameters, "state");
    if (!key || !state) return;
    auto defaults = platform::UserDefaults::standard();
    // All keys share one stored dictionary, so it is read, changed and written back whole. The
    // first save of key "k" with state "s" stores {"version": 1, "k": "s"}; a later save under "k"
    // replaces just that state.
    platform::Dictionary saved = defaults->dictionaryForKey(kDVASDKCoreStateDefaultsKey)
                                     .value_or(platform::Dictionary{{"version", 1}});
    saved.set(*key, *state);
    defaults->setObjectForKey(platform::Value(std::move(saved)), kDVASDKCoreStateDefaultsKey);
}

// ---- Downloads into the resource cache ----

void DVASDKCoreZMSGHandler::adViewDidReceiveCacheResourceAction(const DVAAdViewPtr&,
                                                                const platform::Dictionary& parameters) {
    platform::assertIsMainThread();
    auto requestID = requestIDOf(parameters);
    // Only the current page's downloads are checked, so a repeated message does not start a second
    // download, while an ID last used by an earlier page is free.
    if (requestID && resourceCaches_.count(*requestID)) return;
    auto urlText = stringParameter(parameters, "url");
    auto cacheID = stringParameter(parameters, "cache_id");
    if (!urlText || !cacheID) return;
    platform::URLPtr url = platform::URL::create(*urlText);
    if (!isWebURL(url)) return;

    std::optional<platform::Error> error;
    platform::HTTPHeaderFields headers;
    if (auto headersText = stringParameter(parameters, "headers")) {
        platform::Error decodingError;
        auto decoded = dva_decodedJSONObjectError(*headersText, &decodingError);
        if (!decoded) error = decodingError;
        else if (!decoded->isDictionary())
            error = DVARequestError::errorWithCodeCustomMessage(kDVAErrorInvalidArgument, "The headers are not an object.");
        else
            for (const auto& [name, value] : *decoded->asDictionary()) headers.set(name, value.stringValue());
    }
    std::shared_ptr<DVAResourceCache> cache;
    if (!error) {
        // The local URL cache is bypassed, so the resource is loaded from its source and not from
        // an older stored response.
        platform::URLRequest request(url, platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
        request.setHTTPShouldHandleCookies(true);
        request.setAllHTTPHeaderFields(std::move(headers));
        platform::Error creationError;
        cache = DVAResourceCache::createWithURLRequest(request, *cacheID, &creationError);
        if (!cache && !creationError.domain.empty()) error = creationError;
    }
    if (error) {
        notifyResourceCacheStatusCachingInProgressError(cache, "failed", false, error);
        return;
    }
    // A download without a request ID could not be reported, so it is not started.
    if (!cache || !requestID) return;
    // The delegate and the map entry must be in place before the start. A callback from a download
    // that is not listed is taken as unwanted, and the download is then cancelled.
    cache->setDelegate(selfHandler());
    resourceCaches_[*requestID] = cache;
    cache->start();
}

std::optional<std::string> DVASDKCoreZMSGHandler::requestIDForResourceCache(
    const std::shared_ptr<DVAResourceCache>& cache) const {
    platform::assertIsMainThread();
    // The current page's downloads are searched first, then those of earlier pages. The match is
    // by object and not by ID, since both lists may hold the same ID.
    for (const auto& [requestID, registered] : resourceCaches_)
        if (registered == cache) return requestID;
    for (const auto& [requestID, registered] : earlierPagesResourceCaches_)
        if (registered == cache) return requestID;
    return std::nullopt;
}

void DVASDKCoreZMSGHandler::notifyResourceCacheStatusCachingInProgressError(const std::shared_ptr<DVAResourceCache>& cache,
                                                                            const std::string& status,
                                                                            bool cachingInProgress,
                                                                            const std::optional<platform::Error>& error) {
    auto requestID = cache ? requestIDForResourceCache(cache) : std::nullopt;
    if (!requestID) {
        // A download in neither list has nobody waiting for it. It is detached before it is
        // cancelled, so the cancel does not come back here as another report.
        if (cache) {
            cache->setDelegate({});
            cache->cancel();
        }
        return;
    }
    platform::Dictionary cacheDictionary{{"cache_id", cache->cacheID()}, {"status", status}};
    if (auto headers = cache->responseHeaders(); !headers.empty()) cacheDictionary.set("headers", std::move(headers));
    // The report goes out before the entry is removed. Until the file exists its part of the
    // report is an empty object.
    notifyCacheDictionaryFileDictionaryRequestIDError(cacheDictionary, fileDictionaryForFileURL(cache->fileURL()),
                                                      requestID, error);
    // A download still in progress stays listed, so its next callback finds the ID again; a
    // finished or failed one is removed below.
    if (cachingInProgress) return;
    // The ID may come from an earlier page while the current page uses the same one. If the old
    // "7" ends while a new "7" runs, the map holds a different cache under "7" and keeps it, and
    // only the old entry is erased.
    if (auto current = resourceCaches_.find(*requestID); current != resourceCaches_.end() && current->second == cache)
        resourceCaches_.erase(current);
    std::erase_if(earlierPagesResourceCaches_, [&](const auto& entry) { return entry.second == cache; });
}

void DVASDKCoreZMSGHandler::notifyCacheDictionaryFileDictionaryRequestIDError(
    const std::optional<platform::Dictionary>& cacheDictionary, const std::optional<platform::Dictionary>& fileDictionary,
    const std::optional<std::string>& requestID, const std::optional<platform::Error>& error) {
    // The ID only decides whether a report is sent; it is not part of it. The cache, file and
    // environment objects are always present, empty when nothing is known, whereas "error" appears
    // only with an error.
    if (!requestID) return;
    platform::Dictionary report{
        {"cache", cacheDictionary.value_or(platform::Dictionary{})},
        {"file", fileDictionary.value_or(platform::Dictionary{})},
        {"environment", diskUsage().value_or(platform::Dictionary{})},
    };
    if (error) report.set("error", error->localizedDescription());
    enqueueCommand("ZORO_resourceCache(" + dva_JSONStringPretty(report, false, nullptr).value_or("") + ")");
}

void DVASDKCoreZMSGHandler::resourceCacheDidStartCaching(const std::shared_ptr<DVAResourceCache>& cache) {
    notifyResourceCacheStatusCachingInProgressError(cache, "running", true, std::nullopt);
}

void DVASDKCoreZMSGHandler::resourceCacheDidReceiveResponse(const std::shared_ptr<DVAResourceCache>& cache) {
    // The status is the same as at the start, but the report can now carry the response headers.
    notifyResourceCacheStatusCachingInProgressError(cache, "running", true, std::nullopt);
}

void DVASDKCoreZMSGHandler::resourceCacheDidSucceededCaching(const std::shared_ptr<DVAResourceCache>& cache) {
    notifyResourceCacheStatusCachingInProgressError(cache, "succeed", false, std::nullopt);
}

void DVASDKCoreZMSGHandler::resourceCacheDidFailCachingWithError(const std::shared_ptr<DVAResourceCache>& cache,
                                                                 const platform::Error& error) {
    notifyResourceCacheStatusCachingInProgressError(cache, "failed", false, error);
}

std::optional<platform::Dictionary> DVASDKCoreZMSGHandler::fileDictionaryForFileURL(const platform::URLPtr& fileURL) {
    // Gives nullopt for anything but an existing file with readable attributes, which the report
    // shows as an empty object. The creation time is sent in whole seconds, with the fraction cut
    // off.
    if (!fileURL || !fileURL->isFileURL() || !fileURL->path()) return std::nullopt;
    auto files = platform::FileManager::defaultManager();
    if (!files->fileExistsAtPath(*fileURL->path())) return std::nullopt;
    auto attributes = files->attributesOfItemAtPath(*fileURL->path());
    if (!attributes) return std::nullopt;
    return platform::Dictionary{
        {"fileurl", fileURL->absoluteString()},
        {"size", static_cast<std::int64_t>(attributes->fileSize)},
        {"creation_timestamp_in_seconds",
         static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::int64_t>(attributes->creationDate.secondsSince1970)))},
    };
}

bool DVASDKCoreZMSGHandler::isFileURLInSDKCacheDirectory(const platform::URLPtr& fileURL) {
    // Accepts just files lying directly in the cache directory; removal and status checks rely on
    // this. A query or fragment is refused because the path comparison below would not see it.
    if (!fileURL || !fileURL->isFileURL() || !fileURL->path() || fileURL->query() || fileURL->fragment()) return false;
    auto directory = DVADevice::sharedInstance()->cacheDirectoryURLWithError(nullptr);
    if (!directory || !directory->path()) return false;
    std::error_code failure;
    // Symbolic links are resolved on both sides, so a directory reached through a link, such as
    // /var for /private/var, still compares equal. If it cannot be resolved the URL is refused.
    const auto cacheDirectory = std::filesystem::weakly_canonical(*directory->path(), failure);
    if (failure) return false;
    // Dot segments are folded before the parent is taken. With the cache directory /c, "/c/a.mp4"
    // has the parent /c and passes, "/c/sub/a" has /c/sub and fails, "/c/../d/x" becomes /d/x and
    // fails, and "/c/" has no file name and fails.
    const std::filesystem::path path = std::filesystem::path(*fileURL->path()).lexically_normal();
    if (!path.has_filename()) return false;
    const auto parent = std::filesystem::weakly_canonical(path.parent_path(), failure);
    return !failure && parent == cacheDirectory;
}

void DVASDKCoreZMSGHandler::adViewDidReceiveRemoveResourceAction(const DVAAdViewPtr&,
                                                                 const platform::Dictionary& parameters) {
    platform::URLPtr fileURL = fileURLParameter(parameters);
    if (!isFileURLInSDKCacheDirectory(fileURL)) return;
    // A download registered for this file is cancelled before the file is removed, so that it does
    // not go on writing to it. The page is sent no answer, and an error from the removal is not
    // collected.
    if (auto cache = DVAResourceCachesStatus::sharedInstance()->resourceCacheForFileURL(fileURL)) cache->cancel();
    DVARemoveZCacheFileAtURL(fileURL, nullptr);
}

void DVASDKCoreZMSGHandler::adViewDidReceiveResourceStatusCheckAction(const DVAAdViewPtr&,
                                                                      const platform::Dictionary& parameters) {
    auto requestID = requestIDOf(parameters);
    platform::URLPtr fileURL = fileURLParameter(parameters);
    if (!requestID || !isFileURLInSDKCacheDirectory(fileURL)) return;
    platform::Dictionary cacheDictionary;
    // A known download reports "succeed" or "running". Otherwise the disk decides: an existing
    // file is "not_running", a missing one "failed".
    if (auto cache = DVAResourceCachesStatus::sharedInstance()->resourceCacheForFileURL(fileURL)) {
        cacheDictionary.set("cache_id", cache->cacheID());
        cacheDictionary.set("status", cache->cachingSucceeded() ? "succeed" : "running");
        if (auto headers = cache->responseHeaders(); !headers.empty()) cacheDictionary.set("headers", std::move(headers));
    } else {
        // With no download to ask, the page's own cache_id is returned as it was sent.
        if (const platform::Value* cacheID = parameters.find("cache_id")) cacheDictionary.set("cache_id", *cacheID);
        // The path can be read without a check because isFileURLInSDKCacheDirectory has already
        // refused URLs without one.
        const bool exists = platform::FileManager::defaultManager()->fileExistsAtPath(*fileURL->path());
        cacheDictionary.set("status", exists ? "not_running" : "failed");
    }
    notifyCacheDictionaryFileDictionaryRequestIDError(cacheDictionary, fileDictionaryForFileURL(fileURL), requestID,
                                                      std::nullopt);
}

void DVASDKCoreZMSGHandler::adViewDidReceiveCleanupCacheDirectoryAction(const DVAAdViewPtr&, const platform::Dictionary&) {
    auto directory = DVADevice::sharedInstance()->cacheDirectoryURLWithError(nullptr);
    if (!directory || !directory->path()) return;
    std::error_code ignored;
    // This deletes the directory itself along with everything in it. Errors are discarded, and a
    // directory that does not exist is not an error.
    std::filesystem::remove_all(*directory->path(), ignored);
}
