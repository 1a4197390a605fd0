#pragma once
// DVAAdFetcher: one HTTP fetch of an ad response into a DVAAd. Used once.
// It loads through a DVAURLConnection (redirects followed and recorded in the
// ad, mediation responses served from and stored in the memory cache), reads
// every "x-zoro-" header of each response into the ad, decides the ad's
// response type, and reports once to its delegate on the main thread: the
// filled ad, or a DVARequestError with the HTTP status. Main thread: a fetch
// starts, is cancelled and hears its connection there (checked).
//
// Headers that change process-wide persisted settings (HTTPS use, rendering
// in the browser, content collection, location authorisation) and the server
// time take effect only from the SDK's own ad-server hosts
// (DVAIsDovadeAdURL) or from headers handed in by the SDK itself; per-ad
// effects apply from every response.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"
#include "platform/runtime/Object.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/net/DVAURLConnection.h"
#include "sdk/telemetry/DVATiming.h"
#include "sdk/values/DVARequestError.h"

#include <cstdint>
#include <memory>
#include <optional>

class DVAAdFetcher;

inline constexpr const char* kDVAContentURLEnabledDefaultsKey = "/dovade/ads/content_url_enabled";
inline constexpr const char* kDVARenderInBrowserDefaultsKey = "/dovade/ads/render_in_browser";
inline constexpr const char* kDVAUseHTTPSDefaultsKey = "/dovade/ads/use_https";

class DVAAdFetcherDelegate {
public:
    virtual ~DVAAdFetcherDelegate() = default;
    virtual void adFetcherDidFetchAd(const std::shared_ptr<DVAAdFetcher>& fetcher, const std::shared_ptr<DVAAd>& ad) {}
    // responseCode is the HTTP status, 0 when there is none.
    virtual void adFetcherDidFailToFetchAdWithErrorResponseCode(const std::shared_ptr<DVAAdFetcher>& fetcher,
                                                                const std::shared_ptr<DVAAd>& ad,
                                                                const DVARequestError& error,
                                                                std::int64_t responseCode) {}
};

class DVAAdFetcher : public platform::Object, public DVAURLConnectionDelegate {
public:
    static std::shared_ptr<DVAAdFetcher> create();
    ~DVAAdFetcher() override;
    std::string className() const override { return "DVAAdFetcher"; }

    // Fetches the ad's URL when it has no HTML; otherwise (or when no request
    // can be built) loads nothing, processes the given headers and completes
    // on a later main-queue turn. Headers handed in here count as the SDK's own.
    bool fetchRemainingContentForAdHeadersDelegateError(const std::shared_ptr<DVAAd>& ad,
                                                        const std::optional<platform::Dictionary>& headers,
                                                        std::weak_ptr<DVAAdFetcherDelegate> delegate,
                                                        platform::Error* error);
    // Fetches into a new, empty ad.
    bool fetchRequestURLDelegateError(const platform::URLRequest& request, std::weak_ptr<DVAAdFetcherDelegate> delegate,
                                      platform::Error* error);
    // The common entry; false with a network error (code 2) when this fetcher was used before.
    bool fetchRequestURLDelegateResponseHeadersResponseAdError(const std::optional<platform::URLRequest>& request,
                                                               std::weak_ptr<DVAAdFetcherDelegate> delegate,
                                                               const std::optional<platform::Dictionary>& headers,
                                                               const std::shared_ptr<DVAAd>& ad,
                                                               platform::Error* error);
    // Nothing is reported afterwards.
    void cancel();

    // Steps of the fetch.
    void completedURLConnection();
    void resourceFailedToLoadWithErrorResponseCode(const DVARequestError& error, std::int64_t responseCode);
    // Applies one response's headers; `fromOwnServer` admits the process-wide effects.
    void processHTTPHeaders(const std::optional<platform::Dictionary>& headers, bool fromOwnServer);
    static DVAAdResponseType adResponseTypeFromHeadersRequestError(const platform::Dictionary& lowercaseHeaders,
                                                                   std::optional<DVARequestError>* error);
    void markFetchStart();
    void markFetchComplete();

    const std::shared_ptr<DVAAd>& ad() const { return ad_; }
    std::shared_ptr<DVAAdFetcherDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DVAAdFetcherDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<DVAURLConnection>& adConnection() const { return adConnection_; }
    bool adConnectionHasCompleted() const { return adConnectionHasCompleted_; }
    const std::shared_ptr<DVATiming>& timer() const { return timer_; }

    // DVAURLConnectionDelegate
    std::optional<platform::Error> connectionShouldRedirectToURL(const std::shared_ptr<DVAURLConnection>& connection,
                                                                 const platform::URLPtr& url) override;
    void connectionWillPerformRedirect(const std::shared_ptr<DVAURLConnection>& connection,
                                       const std::shared_ptr<DVAURLConnectionRedirect>& redirect) override;
    bool connectionLoadShouldUseCacheForResponse(const std::shared_ptr<DVAURLConnection>& connection,
                                                 const platform::URLResponsePtr& response) override;
    void connectionLoadDidReceiveCachedResponse(const std::shared_ptr<DVAURLConnection>& connection,
                                                const platform::URLResponsePtr& response) override;
    void connectionLoadDidFinishBaseURL(const std::shared_ptr<DVAURLConnection>& connection,
                                        const std::optional<std::string>& body,
                                        const platform::URLPtr& baseURL) override;
    void connectionLoadDidFailHttpStatusCode(const std::shared_ptr<DVAURLConnection>& connection,
                                             const std::optional<platform::Error>& error, std::int64_t status) override;

private:
    DVAAdFetcher();
    std::shared_ptr<DVAAdFetcher> self();
    bool startFetchWithRequestURLResponseHeadersError(const std::optional<platform::URLRequest>& request,
                                                      const std::optional<platform::Dictionary>& headers,
                                                      platform::Error* error);
    // The header fields of an HTTP response, applied with its own host's standing.
    void processResponseHeaders(const platform::URLResponsePtr& response);
    // A finished load whose final status is not a success is judged by the failure table.
    void failWithHTTPStatus(std::int64_t status);

    bool hasStartedFetch_ = false;
    bool hasNotifiedDelegate_ = false;
    bool adConnectionHasCompleted_ = false;
    std::shared_ptr<DVAAd> ad_;
    std::weak_ptr<DVAAdFetcherDelegate> delegate_;
    std::shared_ptr<DVAURLConnection> adConnection_;
    std::shared_ptr<DVATiming> timer_;
};
