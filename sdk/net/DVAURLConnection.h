#pragma once
// DVAURLConnection: the loader of ad responses. It wraps one platform URL
// connection at a time (scheduled on the main run loop in the common modes),
// collects the body, and reports every step to its delegate on the main
// thread: redirects (which the delegate may refuse), whether a response may
// be cached, a response served from the memory cache, the finished body as
// text (nullopt when it is not UTF-8), and failures with their HTTP status.
// Main thread: loads start, stop and report there (checked).
//
// The memory cache is process-wide (25 entries) and keyed by the MD5 digest
// of host + path + "slotname" query value, or of the whole URL when it has no
// "slotname". A response is stored only after the delegate allowed caching
// and only while its headers give a future expiration date.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/CachedURLResponse.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

class DVAURLConnection;

// One redirect step: the redirect response and the request that follows it.
class DVAURLConnectionRedirect : public platform::Object {
public:
    static std::shared_ptr<DVAURLConnectionRedirect> createWithResponseRequest(platform::URLResponsePtr response,
                                                                               platform::URLRequest request) {
        return std::shared_ptr<DVAURLConnectionRedirect>(
            new DVAURLConnectionRedirect(std::move(response), std::move(request)));
    }
    std::string className() const override { return "DVAURLConnectionRedirect"; }
    const platform::URLResponsePtr& response() const { return response_; }
    const platform::URLRequest& request() const { return request_; }

private:
    DVAURLConnectionRedirect(platform::URLResponsePtr response, platform::URLRequest request)
        : response_(std::move(response)), request_(std::move(request)) {}

    const platform::URLResponsePtr response_;
    const platform::URLRequest request_;
};

// One memory-cache entry. It expires at its expiration date, or once as much
// time has really passed as lay between the setting of the date and the date
// itself: a device clock set back does not make an answer live longer.
class DVACachedURLResponse : public platform::Object {
public:
    // nullptr without a response, data or expiration date.
    static std::shared_ptr<DVACachedURLResponse> createWithResponseDataExpirationDateDestinationURL(
        platform::URLResponsePtr response, std::optional<platform::Data> data,
        std::optional<platform::Date> expirationDate, platform::URLPtr destinationURL);
    std::string className() const override { return "DVACachedURLResponse"; }

    const platform::URLResponsePtr& response() const { return cachedResponse_.response; }
    const platform::Data& data() const { return cachedResponse_.data; }
    platform::Date expirationDate() const;
    void setExpirationDate(platform::Date date);
    // True from the expiration date on, by the wall clock or by the time passed.
    bool hasExpired() const;
    platform::URLPtr destinationURL() const;
    void setDestinationURL(platform::URLPtr url);

private:
    DVACachedURLResponse(platform::CachedURLResponse cachedResponse, platform::Date expirationDate,
                         platform::URLPtr destinationURL);

    const platform::CachedURLResponse cachedResponse_;
    mutable std::mutex lock_;
    platform::Date expirationDate_;
    // The monotonic clock's reading at which the entry expires.
    double monotonicExpiration_ = 0;
    platform::URLPtr destinationURL_;
};

// The process-wide memory cache: thread-safe, bounded by a count; when full,
// the entry used least recently makes room.
// Holds at most `countLimit` entries and `totalBytesLimit` bytes of bodies
// (0: no limit): the least recently used go first, and a body larger than
// the byte limit is not kept at all.
class DVAURLMemoryCache {
public:
    explicit DVAURLMemoryCache(std::size_t countLimit, std::size_t totalBytesLimit = 0)
        : countLimit_(countLimit), totalBytesLimit_(totalBytesLimit) {}
    std::shared_ptr<DVACachedURLResponse> objectForKey(const platform::Data& key);
    void setObjectForKey(std::shared_ptr<DVACachedURLResponse> object, const platform::Data& key);
    void removeObjectForKey(const platform::Data& key);
    void removeAllObjects();
    std::size_t countLimit() const { return countLimit_; }
    std::size_t totalBytesLimit() const { return totalBytesLimit_; }
    std::size_t count() const;
    // The bytes of the bodies held.
    std::size_t totalBytes() const;

private:
    using Entry = std::pair<std::string, std::shared_ptr<DVACachedURLResponse>>;
    void eraseLocked(std::list<Entry>::iterator entry);
    const std::size_t countLimit_;
    const std::size_t totalBytesLimit_;
    std::size_t totalBytes_ = 0;
    mutable std::mutex lock_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

inline constexpr std::size_t kDVAURLConnectionMemoryCacheCountLimit = 25;
// The bodies held by the response cache: two ad answers of the largest size a
// load takes (8 MB), or all 25 entries at the size mediation answers have
// (some kilobytes).
inline constexpr std::size_t kDVAURLConnectionMemoryCacheBytesLimit = 16u << 20;

// Every call arrives on the main thread.
class DVAURLConnectionDelegate {
public:
    virtual ~DVAURLConnectionDelegate() = default;
    // nullopt lets the redirect happen; an error refuses it.
    virtual std::optional<platform::Error> connectionShouldRedirectToURL(
        const std::shared_ptr<DVAURLConnection>& connection, const platform::URLPtr& url) {
        return std::nullopt;
    }
    virtual void connectionWillPerformRedirect(const std::shared_ptr<DVAURLConnection>& connection,
                                               const std::shared_ptr<DVAURLConnectionRedirect>& redirect) {}
    virtual bool connectionLoadShouldUseCacheForResponse(const std::shared_ptr<DVAURLConnection>& connection,
                                                         const platform::URLResponsePtr& response) {
        return false;
    }
    virtual void connectionLoadDidReceiveCachedResponse(const std::shared_ptr<DVAURLConnection>& connection,
                                                        const platform::URLResponsePtr& response) {}
    virtual void connectionLoadDidFinishBaseURL(const std::shared_ptr<DVAURLConnection>& connection,
                                                const std::optional<std::string>& body,
                                                const platform::URLPtr& baseURL) {}
    // status is -1 when there is no HTTP status.
    virtual void connectionLoadDidFailHttpStatusCode(const std::shared_ptr<DVAURLConnection>& connection,
                                                     const std::optional<platform::Error>& error,
                                                     std::int64_t status) {}
};

class DVAURLConnection : public platform::Object, public platform::URLConnectionDelegate {
public:
    static std::shared_ptr<DVAURLConnection> create();
    ~DVAURLConnection() override;
    std::string className() const override { return "DVAURLConnection"; }

    // Starts a load, or answers it from the memory cache when an earlier load
    // on this object allowed caching. false with a network error (code 2)
    // while a load is in progress.
    bool startWithRequestURLDelegateError(const platform::URLRequest& request,
                                          std::weak_ptr<DVAURLConnectionDelegate> delegate, platform::Error* error);
    // Cancels the platform connection and clears the load's state (not the
    // delegate, not allowCache).
    void stop();
    // Clears the delegate, then stops: nothing more is reported.
    void cancel();

    std::shared_ptr<DVACachedURLResponse> cachedResponseForURL(const platform::URLPtr& url);
    bool tryToStoreResponseAndData();

    static DVAURLMemoryCache& memoryCache();
    static platform::Data cacheKeyForURL(const platform::URLPtr& url);
    static void clearCache();
    static std::string defaultCachePath();

    bool isInProgress() const { return isInProgress_; }
    bool allowCache() const { return allowCache_; }
    const platform::URLPtr& sourceURL() const { return sourceURL_; }
    const platform::URLPtr& destinationURL() const { return destinationURL_; }
    std::shared_ptr<DVAURLConnectionDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVAURLConnectionDelegate> delegate) { delegate_ = std::move(delegate); }
    const platform::URLConnectionPtr& connection() const { return connection_; }
    const platform::URLResponsePtr& response() const { return response_; }
    const std::optional<platform::Data>& receivedData() const { return receivedData_; }

    // Platform connection callbacks; those of a connection other than the current one are ignored.
    std::optional<platform::URLRequest> connectionWillSendRequestRedirectResponse(
        const platform::URLConnectionPtr& connection, const platform::URLRequest& request,
        const platform::URLResponsePtr& redirectResponse) override;
    void connectionDidReceiveResponse(const platform::URLConnectionPtr& connection,
                                      const platform::URLResponsePtr& response) override;
    std::optional<platform::CachedURLResponse> connectionWillCacheResponse(
        const platform::URLConnectionPtr& connection, const platform::CachedURLResponse& cachedResponse) override;
    void connectionDidReceiveData(const platform::URLConnectionPtr& connection, const platform::Data& data) override;
    void connectionDidFinishLoading(const platform::URLConnectionPtr& connection) override;
    void connectionDidFailWithError(const platform::URLConnectionPtr& connection, const platform::Error& error) override;

private:
    DVAURLConnection() = default;
    std::shared_ptr<DVAURLConnection> self();
    bool isCurrent(const platform::URLConnectionPtr& connection) const {
        return connection && connection == connection_;
    }
    // Hands a memory-cache entry to the delegate: its response, then its body.
    void deliverCachedResponse(const std::shared_ptr<DVACachedURLResponse>& entry);

    bool isInProgress_ = false;
    bool allowCache_ = false;
    platform::URLPtr sourceURL_;
    platform::URLPtr destinationURL_;
    std::weak_ptr<DVAURLConnectionDelegate> delegate_;
    platform::URLConnectionPtr connection_;
    platform::URLResponsePtr response_;
    std::optional<platform::Data> receivedData_;
};
