/*
 * Loads one ad answer at a time over a platform connection and shares a process-wide memory cache
 * between loaders. A start looks in the cache first when this loader may use it; otherwise the
 * connection's callbacks collect the response, then the body, and finishing or failing is reported
 * to the delegate before the state is cleared. The loader's fields have no lock and rely on the
 * main thread, while the cache and its entries lock themselves. The delegate may stop, restart or
 * release the loader inside a callback, so the code holds a reference to itself and checks again
 * which connection is current after calling out.
 */
#include "sdk/net/DVAURLConnection.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Text.h"
#include "platform/net/HTTPURLResponse.h"
#include "sdk/foundation/DVAHashes.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVAHeaderParser.h"
#include "sdk/values/DVARequestError.h"

#include <algorithm>

namespace {

// The largest response body a load takes (8 MB, more than any ad needs); a larger one, or one that
// never ends, fails the load with a network error as soon as it passes the limit instead of being
// held in memory.
constexpr std::size_t kMaximumBodyBytes = 8u << 20;

// Wall time in seconds on the scale of Date::secondsSince1970, so the two can be subtracted.
double now() { return platform::Clock::current()->wall(); }

// The monotonic reading at which a date on the wall clock comes.
double monotonicReadingAt(platform::Date date) {
    // Adds the wall time left until the date to the monotonic reading: at monotonic 500 and wall
    // 1000, a date of 1060 gives 560. A date already past gives a reading already past.
    const auto clock = platform::Clock::current();
    return clock->monotonic() + (date.secondsSince1970 - clock->wall());
}

// The body as text; nullopt when it is not valid UTF-8.
std::optional<std::string> textFromData(const platform::Data& data) {
    std::string text(data.begin(), data.end());
    if (!platform::isValidUTF8(text)) return std::nullopt;
    return text;
}

// The raw digest bytes, not hex text. Zero bytes among them do no harm, as std::string keeps its
// length.
std::string keyText(const platform::Data& key) { return std::string(key.begin(), key.end()); }

} // namespace

// ---- DVACachedURLResponse ----

DVACachedURLResponse::DVACachedURLResponse(platform::CachedURLResponse cachedResponse, platform::Date expirationDate,
                                           platform::URLPtr destinationURL)
    : cachedResponse_(std::move(cachedResponse)),
      expirationDate_(expirationDate),
      monotonicExpiration_(monotonicReadingAt(expirationDate)),
      destinationURL_(std::move(destinationURL)) {}

std::shared_ptr<DVACachedURLResponse> DVACachedURLResponse::createWithResponseDataExpirationDateDestinationURL(
    platform::URLResponsePtr response, std::optional<platform::Data> data, std::optional<platform::Date> expirationDate,
    platform::URLPtr destinationURL) {
    // Only a missing body is refused; an empty one makes a valid entry. The destination URL may be
    // null.
    if (!response || !data || !expirationDate) return nullptr;
    platform::CachedURLResponse cached;
    cached.response = std::move(response);
    cached.data = std::move(*data);
    return std::shared_ptr<DVACachedURLResponse>(
        new DVACachedURLResponse(std::move(cached), *expirationDate, std::move(destinationURL)));
}

platform::Date DVACachedURLResponse::expirationDate() const {
    std::lock_guard guard(lock_);
    return expirationDate_;
}

// Both deadlines change under one lock, so hasExpired() cannot pair a new date with the old
// monotonic reading.
void DVACachedURLResponse::setExpirationDate(platform::Date date) {
    std::lock_guard guard(lock_);
    expirationDate_ = date;
    monotonicExpiration_ = monotonicReadingAt(date);
}

bool DVACachedURLResponse::hasExpired() const {
    std::lock_guard guard(lock_);
    // Either clock can end the entry. Set at wall 1000 and monotonic 500 for date 1060, it has the
    // monotonic deadline 560; if the wall clock is then set back to 900, the date still seems far
    // off after 60 seconds, but the monotonic side has reached 560 and the entry expires. No time
    // left counts as expired, and the negated comparison makes a NaN count as expired too.
    return !(expirationDate_.secondsSince1970 - now() > 0) ||
           !(monotonicExpiration_ - platform::Clock::current()->monotonic() > 0);
}

platform::URLPtr DVACachedURLResponse::destinationURL() const {
    std::lock_guard guard(lock_);
    return destinationURL_;
}

void DVACachedURLResponse::setDestinationURL(platform::URLPtr url) {
    std::lock_guard guard(lock_);
    destinationURL_ = std::move(url);
}

// ---- DVAURLMemoryCache ----

std::shared_ptr<DVACachedURLResponse> DVAURLMemoryCache::objectForKey(const platform::Data& key) {
    std::lock_guard guard(lock_);
    auto found = index_.find(keyText(key));
    if (found == index_.end()) return nullptr;
    // A hit moves to the front, which is what makes the back the least recently used. splice
    // relinks the node without invalidating iterators, so index_ needs no update.
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->second;
}

// The caller must hold lock_, which is not recursive. The index goes before the list node because
// the key is read from that node. Bodies are const, so the size subtracted here equals the size
// once added.
void DVAURLMemoryCache::eraseLocked(std::list<Entry>::iterator entry) {
    totalBytes_ -= entry->second->data().size();
    index_.erase(entry->first);
    entries_.erase(entry);
}

void DVAURLMemoryCache::setObjectForKey(std::shared_ptr<DVACachedURLResponse> object, const platform::Data& key) {
    // Storing null means removing. This returns before the lock is taken, since
    // removeObjectForKey() takes it itself.
    if (!object) return removeObjectForKey(key);
    std::lock_guard guard(lock_);
    std::string text = keyText(key);
    // The old entry goes first, so its bytes are not counted twice; it is gone even when the new
    // body turns out too large to keep.
    if (auto found = index_.find(text); found != index_.end()) eraseLocked(found->second);
    const std::size_t bytes = object->data().size();
    // Without this check an oversized body would push out all other entries and then itself.
    if (totalBytesLimit_ > 0 && bytes > totalBytesLimit_) return;
    entries_.emplace_front(text, std::move(object));
    index_[text] = entries_.begin();
    totalBytes_ += bytes;
    // Evicts from the back until both limits hold. With a 16 MB limit, adding 1 MB to two 8 MB
    // bodies makes 17 MB, so the oldest goes and 9 MB remain. The new entry at the front fits the
    // byte limit alone, so the byte limit never evicts it.
    while ((countLimit_ > 0 && entries_.size() > countLimit_) || (totalBytesLimit_ > 0 && totalBytes_ > totalBytesLimit_))
        eraseLocked(std::prev(entries_.end()));
}

void DVAURLMemoryCache::removeObjectForKey(const platform::Data& key) {
    std::lock_guard guard(lock_);
    if (auto found = index_.find(keyText(key)); found != index_.end()) eraseLocked(found->second);
}

void DVAURLMemoryCache::removeAllObjects() {
    std::lock_guard guard(lock_);
    entries_.clear();
    index_.clear();
    totalBytes_ = 0;
}

std::size_t DVAURLMemoryCache::totalBytes() const {
    std::lock_guard guard(lock_);
    return totalBytes_;
}

std::size_t DVAURLMemoryCache::count() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

// ---- DVAURLConnection: class operations ----

DVAURLMemoryCache& DVAURLConnection::memoryCache() {
    // Made on first use and kept for the life of the process.
    static auto* cache = new DVAURLMemoryCache(kDVAURLConnectionMemoryCacheCountLimit, kDVAURLConnectionMemoryCacheBytesLimit);
    return *cache;
}

// With a slot name, the key text is host, path and slot name joined: "h", "/p" and "s" give
// "h/ps". URLs that differ only in other query values therefore share one entry. Without a slot
// name, any difference in the URL text makes another key.
platform::Data DVAURLConnection::cacheKeyForURL(const platform::URLPtr& url) {
    std::string text;
    std::optional<std::string> slotName = dva_parameterValueForKey(url, "slotname");
    if (url && slotName && !slotName->empty()) {
        std::optional<std::string> host = url->host();
        std::optional<std::string> path = url->path();
        text = platform::format("%@%@%@", {host ? platform::FormatArg(*host) : platform::FormatArg(nullptr),
                                           path ? platform::FormatArg(*path) : platform::FormatArg(nullptr), *slotName});
    } else if (url) {
        text = url->absoluteString();
    }
    return dva_MD5Data(text);
}

// Empties the cache for all loaders, as they share it.
void DVAURLConnection::clearCache() { memoryCache().removeAllObjects(); }

std::string DVAURLConnection::defaultCachePath() { return platform::AppContainer::cachesDirectory() + "/ZiZad"; }

// ---- DVAURLConnection: loading ----

std::shared_ptr<DVAURLConnection> DVAURLConnection::create() {
    // The constructor is private, which rules out make_shared. Shared ownership is required,
    // because self() relies on shared_from_this().
    return std::shared_ptr<DVAURLConnection>(new DVAURLConnection());
}

DVAURLConnection::~DVAURLConnection() {
    // Cancels directly instead of calling stop(), which asserts the main thread; the last
    // reference may be released on another.
    if (connection_) connection_->cancel();
}

std::shared_ptr<DVAURLConnection> DVAURLConnection::self() {
    return std::static_pointer_cast<DVAURLConnection>(shared_from_this());
}

bool DVAURLConnection::startWithRequestURLDelegateError(const platform::URLRequest& request,
                                                        std::weak_ptr<DVAURLConnectionDelegate> delegate,
                                                        platform::Error* error) {
    platform::assertIsMainThread();
    // Checked before any field changes, so a refused start leaves the running load and its
    // delegate as they were.
    if (isInProgress_) {
        std::string message = platform::format(
            "Ignoring -- Currently loading %@",
            {sourceURL_ ? platform::FormatArg(sourceURL_->absoluteString()) : platform::FormatArg(nullptr)});
        platform::setError(error, DVARequestError::errorWithCodeCustomMessage(kDVAErrorNetworkError, message));
        return false;
    }
    // A delegate may drop its last reference to this loader during a callback; without this one,
    // the rest of the method would run on a destroyed object.
    auto keepAlive = self();
    delegate_ = std::move(delegate);
    sourceURL_ = request.URL();
    destinationURL_ = request.URL();

    if (allowCache_) {
        // A hit is delivered before this method returns and opens no connection, so the load does
        // not count as in progress.
        if (auto entry = cachedResponseForURL(request.URL())) {
            deliverCachedResponse(entry);
            return true;
        }
    }

    platform::URLConnectionPtr connection;
    if (request.URL() && platform::URLConnection::canHandleRequest(request)) {
        connection = platform::URLConnection::create(request, keepAlive, false);
    }
    if (connection) {
        receivedData_ = platform::Data();
    } else if (auto receiver = delegate_.lock()) {
        receiver->connectionLoadDidFailHttpStatusCode(keepAlive, std::nullopt, -1);
    }
    // Set before the connection is started, because callbacks from a connection that is not
    // current are ignored. Scheduling in the common modes lets them arrive during user interaction
    // as well.
    connection_ = connection;
    if (connection) {
        connection->scheduleInRunLoop(platform::RunLoop::main(), platform::kRunLoopCommonModes);
        connection->start();
    }
    isInProgress_ = true;
    return true;
}

// Reports nothing and may be called when idle. Once connection_ is empty, late callbacks of the
// old connection fail isCurrent(). Callers that still need the URLs or the response must copy them
// first.
void DVAURLConnection::stop() {
    platform::assertIsMainThread();
    if (connection_) connection_->cancel();
    connection_.reset();
    sourceURL_.reset();
    destinationURL_.reset();
    response_.reset();
    receivedData_.reset();
    isInProgress_ = false;
}

void DVAURLConnection::cancel() {
    platform::assertIsMainThread();
    delegate_.reset();
    stop();
}

void DVAURLConnection::deliverCachedResponse(const std::shared_ptr<DVACachedURLResponse>& entry) {
    auto keepAlive = self();
    std::optional<std::string> text = textFromData(entry->data());
    // The delegate is looked up anew for each call: if it cancels during the first, the second is
    // not made.
    if (auto receiver = delegate_.lock()) receiver->connectionLoadDidReceiveCachedResponse(keepAlive, entry->response());
    if (auto receiver = delegate_.lock()) receiver->connectionLoadDidFinishBaseURL(keepAlive, text, entry->destinationURL());
}

std::shared_ptr<DVACachedURLResponse> DVAURLConnection::cachedResponseForURL(const platform::URLPtr& url) {
    platform::Data key = cacheKeyForURL(url);
    auto entry = memoryCache().objectForKey(key);
    if (!entry) return nullptr;
    if (!entry->hasExpired()) return entry;
    // Expired entries are dropped when they are looked up, so the next fetch starts clean.
    memoryCache().removeObjectForKey(key);
    return nullptr;
}

bool DVAURLConnection::tryToStoreResponseAndData() {
    // Uses response_, receivedData_ and both URLs, so it must run before stop() clears them. A
    // response that is not HTTP is not stored.
    auto http = platform::asHTTPResponse(response_);
    // Only an answer that succeeded may stand in for a later fetch: an error
    // body kept would be handed out as the next ad.
    if (!http || http->statusCode() < 200 || http->statusCode() > 299) return false;
    std::optional<platform::Date> expiration = dva_expirationDate(*http);
    if (!expiration || expiration->secondsSince1970 - now() < 0) return false;
    auto entry = DVACachedURLResponse::createWithResponseDataExpirationDateDestinationURL(
        response_, receivedData_.value_or(platform::Data()), expiration, destinationURL_);
    if (!entry) return false;
    // Keyed by the URL first asked for, not the one reached by redirects, so that a later request
    // for the same URL finds it. The destination URL travels inside the entry and serves as base
    // URL on a hit.
    memoryCache().setObjectForKey(std::move(entry), cacheKeyForURL(sourceURL_));
    return true;
}

// ---- Platform connection callbacks ----

std::optional<platform::URLRequest> DVAURLConnection::connectionWillSendRequestRedirectResponse(
    const platform::URLConnectionPtr& connection, const platform::URLRequest& request,
    const platform::URLResponsePtr& redirectResponse) {
    platform::assertIsMainThread();
    // The platform also calls this without a redirect response, before an ordinary request; that
    // request passes unchanged and the delegate is not asked.
    if (!redirectResponse || !isCurrent(connection)) return request;
    auto keepAlive = self();
    std::optional<platform::Error> refusal;
    if (auto receiver = delegate_.lock()) refusal = receiver->connectionShouldRedirectToURL(keepAlive, request.URL());
    if (refusal) {
        stop();
        if (auto receiver = delegate_.lock()) receiver->connectionLoadDidFailHttpStatusCode(keepAlive, refusal, -1);
    }
    destinationURL_ = request.URL();
    auto redirect = DVAURLConnectionRedirect::createWithResponseRequest(redirectResponse, request);
    if (auto receiver = delegate_.lock()) receiver->connectionWillPerformRedirect(keepAlive, redirect);
    return request;
}

void DVAURLConnection::connectionDidReceiveResponse(const platform::URLConnectionPtr& connection,
                                                    const platform::URLResponsePtr& response) {
    platform::assertIsMainThread();
    if (!isCurrent(connection)) return;
    auto keepAlive = self();
    response_ = response;
    // A connection can deliver more than one response; each starts the body afresh, so bytes of an
    // earlier one are not mixed in.
    receivedData_ = platform::Data();
    bool useCache = false;
    if (auto receiver = delegate_.lock()) useCache = receiver->connectionLoadShouldUseCacheForResponse(keepAlive, response);
    // The delegate may have stopped the load while answering, and then nothing more is done for
    // this connection.
    if (!useCache || !isCurrent(connection)) return;
    allowCache_ = true;
    // A live entry replaces the download: it is delivered and the transfer is stopped. The check
    // before stop() spares a new load the delegate may have started meanwhile.
    if (auto entry = cachedResponseForURL(sourceURL_)) {
        deliverCachedResponse(entry);
        if (isCurrent(connection)) stop();
    }
}

std::optional<platform::CachedURLResponse> DVAURLConnection::connectionWillCacheResponse(
    const platform::URLConnectionPtr&, const platform::CachedURLResponse& cachedResponse) {
    platform::assertIsMainThread();
    // Governs the platform's own URL cache: until the delegate has allowed caching, nullopt keeps
    // the response out of it.
    if (!allowCache_) return std::nullopt;
    return cachedResponse;
}

void DVAURLConnection::connectionDidReceiveData(const platform::URLConnectionPtr& connection, const platform::Data& data) {
    platform::assertIsMainThread();
    if (!isCurrent(connection)) return;
    if (!receivedData_) receivedData_ = platform::Data();
    // Compares the chunk with the room left instead of adding sizes, which could overflow. With
    // 8,388,000 of 8,388,608 bytes held, 608 more fit and 609 fail. The min keeps the subtraction
    // from wrapping below zero.
    if (data.size() > kMaximumBodyBytes - std::min(receivedData_->size(), kMaximumBodyBytes)) {
        // Takes the ordinary failure path, which reports the error and cancels the transfer. The
        // status passed on is the one received, so it can be 200.
        connectionDidFailWithError(connection, DVARequestError::errorWithCodeCustomMessage(
                                                   kDVAErrorNetworkError, "The response is larger than 8 MB."));
        return;
    }
    receivedData_->insert(receivedData_->end(), data.begin(), data.end());
}

void DVAURLConnection::connectionDidFinishLoading(const platform::URLConnectionPtr& connection) {
    platform::assertIsMainThread();
    if (!isCurrent(connection)) return;
    auto keepAlive = self();
    // Stored before the delegate hears of the end, since it may stop the loader and clear the
    // data. The result is ignored: an answer that cannot be stored is still delivered.
    if (allowCache_) tryToStoreResponseAndData();
    std::optional<std::string> text = textFromData(receivedData_.value_or(platform::Data()));
    // A copy, because stop() inside the callback would clear destinationURL_ while the delegate
    // still reads it.
    platform::URLPtr baseURL = destinationURL_;
    if (auto receiver = delegate_.lock()) receiver->connectionLoadDidFinishBaseURL(keepAlive, text, baseURL);
    // Skipped when the delegate has already stopped this load or started another.
    if (isCurrent(connection)) stop();
}

void DVAURLConnection::connectionDidFailWithError(const platform::URLConnectionPtr& connection,
                                                  const platform::Error& error) {
    platform::assertIsMainThread();
    if (!isCurrent(connection)) return;
    auto keepAlive = self();
    // Stays -1 when the failure comes before any HTTP response; a body broken off after a 200
    // reports 200 together with the error.
    std::int64_t status = -1;
    if (auto http = platform::asHTTPResponse(response_)) status = http->statusCode();
    if (auto receiver = delegate_.lock()) receiver->connectionLoadDidFailHttpStatusCode(keepAlive, error, status);
    if (isCurrent(connection)) stop();
}
