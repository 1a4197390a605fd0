#pragma once
// DVASDKCoreZMSGHandler: the native end of the SDK core page. One per core
// web view. The page's replies to native calls (ad URLs, fetched ads,
// invalid requests, constants, results) and its refresh requests go to the
// delegate, the SDK core controller. The rest the handler carries out
// itself: HTTP fetches on the page's behalf, the page's saved state, the
// server's app settings, downloads into the resource cache and their
// reports, and the pause and resume of the page's refresh. Answers go back
// as script commands queued on the core web view.
//
// The page may only make native code fetch or download http and https URLs,
// and may only inspect or remove files directly inside the SDK's cache
// directory; anything else is ignored (a fetch gets its failure answer).
//
// Messages arrive on the main thread; the forwarding actions call the
// delegate later on the main queue, "result" and the refresh pause and
// resume call it at once. The fetch table lives on a serial queue; the
// download table and the pause set are used on the main thread only, which
// the methods that touch them check (platform::assertIsMainThread).
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "sdk/ad/DVAAdFetcher.h"
#include "sdk/net/DVAResourceCache.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include "sdk/render/DVAAdPageBudget.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class DVAAd;
class DVASDKCoreWebView;
class DVASDKCoreZMSGHandler;

inline constexpr const char* kDVASDKCoreZMSGHandlerQueueLabel = "com.dovade.zizad.sdk-core-zmsghandler";
// The page's replies waiting for the main queue, at most: the page answers
// the jobs sent to it (at most 50 queued commands, and the ad-URL calls in
// flight), one reply each, and the largest burst of them the SDK makes is
// kDVASDKCoreLargestBurst ad-URL calls at once, whose answers come together
// once the app is no longer busy; with room, and in all no more bytes than
// kDVASDKCoreMaxPendingReplyBytes. A reply past either bound is dropped with a
// log line that counts the drops, and its call ends as an unanswered one does
// (on its time-out).
inline constexpr std::size_t kDVASDKCoreMaxPendingReplies = 2 * kDVASDKCoreLargestBurst;
inline constexpr std::size_t kDVASDKCoreMaxPendingReplyBytes = 16u << 20;
// The largest reply taken, counted in the bytes of its keys and strings: an
// ad the page built carries the ad's HTML (a few hundred kB at most). A
// larger answer to an ad-URL call answers it as an invalid request, a larger
// result fails its call, and any other larger reply is dropped.
inline constexpr std::size_t kDVASDKCoreMaxReplyBytes = 1024 * 1024;
// What a reply holds: the bytes of its keys and strings, nested ones included.
std::size_t DVASDKCoreReplyBytes(const platform::Dictionary& reply);

// The page's saved states: {"version": 1, key: state, …}.
inline constexpr const char* kDVASDKCoreStateDefaultsKey = "/dovade/ads/sdk_core_state";

class DVASDKCoreZMSGHandlerDelegate {
public:
    using Handler = std::shared_ptr<DVASDKCoreZMSGHandler>;
    virtual ~DVASDKCoreZMSGHandlerDelegate() = default;
    virtual void SDKCoreZMSGHandlerLoadAdURLWithRequestIDParameters(const Handler& handler,
                                                                     const std::optional<std::string>& requestID,
                                                                     const platform::Dictionary& parameters) = 0;
    virtual void SDKCoreZMSGHandlerLoadAdWithRequestIDParameters(const Handler& handler,
                                                                  const std::optional<std::string>& requestID,
                                                                  const platform::Dictionary& parameters) = 0;
    virtual void SDKCoreZMSGHandlerDidReceiveInvalidAdWithRequestIDParameters(
        const Handler& handler, const std::optional<std::string>& requestID, const platform::Dictionary& parameters) = 0;
    virtual void SDKCoreZMSGHandlerDidLoadSDKConstants(const Handler& handler, const platform::Dictionary& constants) = 0;
    virtual void SDKCoreZMSGHandlerDidReceiveSDKCoreUpdateNotification(const Handler& handler) = 0;
    virtual void SDKCoreZMSGHandlerDidReceiveResultActionWithRequestIDArguments(const Handler& handler,
                                                                               const std::string& requestID,
                                                                               const platform::Dictionary& arguments) = 0;
    virtual void SDKCoreZMSGHandlerDidReceivePauseSDKCoreRefreshAction(const Handler& handler) = 0;
    virtual void SDKCoreZMSGHandlerDidReceiveResumeSDKCoreRefreshAction(const Handler& handler) = 0;
};

class DVASDKCoreZMSGHandler : public DVAZMSGHandler, public DVAAdFetcherDelegate, public DVAResourceCacheDelegate {
public:
    static std::shared_ptr<DVASDKCoreZMSGHandler> create() {
        return std::shared_ptr<DVASDKCoreZMSGHandler>(new DVASDKCoreZMSGHandler());
    }

    std::shared_ptr<DVASDKCoreWebView> SDKCoreWebView() const { return SDKCoreWebView_.lock(); }
    void setSDKCoreWebView(const std::shared_ptr<DVASDKCoreWebView>& webView) { SDKCoreWebView_ = webView; }
    std::shared_ptr<DVASDKCoreZMSGHandlerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVASDKCoreZMSGHandlerDelegate>& delegate) { delegate_ = delegate; }

    const DVAZMSGActionTable* actionBlockDictionary() const override;

    void adViewDidReceiveloadAdURLAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveLoadAdAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveInvalidAdRequestAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveloadSDKConstantsAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveSDKCoreReloadRequestWithParameters(const DVAAdViewPtr& adView,
                                                            const platform::Dictionary& parameters);
    void adViewDidReceiveResultAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveSDKCoreRefreshAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);

    // ---- Page services ----
    void adViewDidReceiveFetchAdAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveAppSettings(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveSDKCoreSaveState(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveCacheResourceAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveRemoveResourceAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveResourceStatusCheckAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveCleanupCacheDirectoryAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);

    // Fetch bookkeeping, keyed by the page's "http_request_id" as sent (null when it sent none).
    // An ID that already has a fetcher keeps it.
    void setAdFetcherForFetchRequestID(const std::shared_ptr<DVAAdFetcher>& fetcher, const platform::Value& fetchID);
    bool isFetchInProgressForFetchRequestID(const platform::Value& fetchID) const;
    // The ID whose fetcher is this very object; nullopt when none.
    std::optional<platform::Value> fetchRequestIDForAdFetcher(const std::shared_ptr<DVAAdFetcher>& fetcher) const;
    // Takes the fetcher out, then clears its delegate and cancels it.
    void removeAdFetcherForFetchRequestID(const platform::Value& fetchID);
    // The page is gone (loaded again, or its web process ended), and the next
    // page numbers its fetches and downloads afresh: its fetches in progress
    // are cancelled without an answer; its downloads go on, still reported
    // (the page knows a download by its cache ID), but their request IDs are
    // free for the next page; its pauses of the automatic refresh are
    // forgotten (the controller lifts the pause with the reload). Main thread.
    void pageDidEnd();

    // Answers to the page.
    void fetchedAdForFetchRequestIDResponseCode(const std::shared_ptr<DVAAd>& ad,
                                                const std::optional<platform::Value>& fetchID, std::int64_t responseCode);
    void failedToFetchAdForRequestIDWithErrorResponseCode(const std::shared_ptr<DVAAd>& ad,
                                                          const std::optional<platform::Value>& fetchID,
                                                          const std::optional<platform::Error>& error,
                                                          std::int64_t responseCode);
    std::optional<std::string> requestIDForResourceCache(const std::shared_ptr<DVAResourceCache>& cache) const;
    void notifyResourceCacheStatusCachingInProgressError(const std::shared_ptr<DVAResourceCache>& cache,
                                                         const std::string& status, bool cachingInProgress,
                                                         const std::optional<platform::Error>& error);
    void notifyCacheDictionaryFileDictionaryRequestIDError(const std::optional<platform::Dictionary>& cacheDictionary,
                                                           const std::optional<platform::Dictionary>& fileDictionary,
                                                           const std::optional<std::string>& requestID,
                                                           const std::optional<platform::Error>& error);

    // Ad fetcher delegate.
    void adFetcherDidFetchAd(const std::shared_ptr<DVAAdFetcher>& fetcher, const std::shared_ptr<DVAAd>& ad) override;
    void adFetcherDidFailToFetchAdWithErrorResponseCode(const std::shared_ptr<DVAAdFetcher>& fetcher,
                                                        const std::shared_ptr<DVAAd>& ad, const DVARequestError& error,
                                                        std::int64_t responseCode) override;
    // Resource cache delegate.
    void resourceCacheDidStartCaching(const std::shared_ptr<DVAResourceCache>& cache) override;
    void resourceCacheDidReceiveResponse(const std::shared_ptr<DVAResourceCache>& cache) override;
    void resourceCacheDidSucceededCaching(const std::shared_ptr<DVAResourceCache>& cache) override;
    void resourceCacheDidFailCachingWithError(const std::shared_ptr<DVAResourceCache>& cache,
                                              const platform::Error& error) override;

    // The file object of a report: {"fileurl", "size", "creation_timestamp_in_seconds"};
    // nullopt for no URL, no file or unreadable attributes.
    static std::optional<platform::Dictionary> fileDictionaryForFileURL(const platform::URLPtr& fileURL);
    // Whether the URL is a file URL naming an entry directly inside the SDK's cache directory.
    static bool isFileURLInSDKCacheDirectory(const platform::URLPtr& fileURL);

    // For tests: the replies waiting for the main queue.
    std::size_t pendingReplyCount() const { return pendingReplies_; }
    // For tests: the fetches and downloads in progress.
    std::size_t adFetcherCount() const;
    std::size_t resourceCacheCount() const { return resourceCaches_.size() + earlierPagesResourceCaches_.size(); }

    std::string className() const override { return "DVASDKCoreZMSGHandler"; }

private:
    DVASDKCoreZMSGHandler() = default;

    std::shared_ptr<DVASDKCoreZMSGHandler> selfHandler() {
        return std::static_pointer_cast<DVASDKCoreZMSGHandler>(shared_from_this());
    }
    // Calls the delegate later on the main queue; the handler lives until
    // then. False (nothing queued, a log line) while
    // kDVASDKCoreMaxPendingReplies replies, or kDVASDKCoreMaxPendingReplyBytes
    // with this one, wait already.
    // `bytes`: what the reply holds (DVASDKCoreReplyBytes).
    bool forwardLater(std::size_t bytes,
                      std::function<void(DVASDKCoreZMSGHandlerDelegate&, const DVASDKCoreZMSGHandlerDelegate::Handler&)> call);
    // Whether the reply fits kDVASDKCoreMaxReplyBytes; logs the one that does not.
    static bool replyFits(const char* name, const platform::Dictionary& reply);
    // An answer to an ad-URL call that does not fit answers it as an invalid
    // request (true); false for one that fits.
    bool answeredOversizedAsInvalid(const char* name, const platform::Dictionary& parameters);

    // Queues a script command on the core web view, if it is still there.
    void enqueueCommand(const std::string& command) const;

    const std::shared_ptr<platform::DispatchQueue> lockQueue_ =
        platform::DispatchQueue::createSerial(kDVASDKCoreZMSGHandlerQueueLabel);
    // Fetch ID → fetcher (lock queue only); few at a time, so a list compared by value equality.
    std::shared_ptr<std::vector<std::pair<platform::Value, std::shared_ptr<DVAAdFetcher>>>> adFetchers_ =
        std::make_shared<std::vector<std::pair<platform::Value, std::shared_ptr<DVAAdFetcher>>>>();
    // Request ID → download (main thread).
    std::map<std::string, std::shared_ptr<DVAResourceCache>> resourceCaches_;
    // The downloads of pages that are gone, with their request IDs, still reported (main thread).
    std::vector<std::pair<std::string, std::shared_ptr<DVAResourceCache>>> earlierPagesResourceCaches_;
    std::weak_ptr<DVASDKCoreWebView> SDKCoreWebView_;
    std::weak_ptr<DVASDKCoreZMSGHandlerDelegate> delegate_;
    // Replies queued by forwardLater and not yet handed over (main thread).
    std::size_t pendingReplies_ = 0;
    std::size_t pendingReplyBytes_ = 0;
    std::uint64_t droppedReplies_ = 0;
    // Request IDs that currently ask the page's automatic refresh to pause (main thread).
    std::set<std::int64_t> SDKCoreRefreshPauseIDs_;
};
