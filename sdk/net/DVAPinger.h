#pragma once
// DVAPinger: the process-wide sender of tracking pings — fire-and-forget GETs
// whose only result is success or failure (click and impression trackers,
// conversion pings, crash reports, the foreground ping).
//
// A ping whose URL text begins with "https" goes out as a plain HTTP request,
// whose answer counts by its status (2xx: delivered) and whose body is never
// kept; an answer still coming when the request's time-out has passed since
// the ping went out is cut off there and counts by its status too;
// any other http(s) ping is loaded as a page by a hidden web view, one at a
// time in order of arrival: a placeholder page with the ping URL as its base
// is loaded and then reloaded, so the reload fetches the ping URL as the main
// document; as with a plain request, only a 2xx answer to it counts as
// delivered. Sub-frames are refused, script alerts dismissed, and a load that
// does not end within kDVAPingerWebViewLoadTimeout counts as failed, so the
// queue never stalls; its view is let go, so nothing the engine still reports
// of that load is taken for the next ping's. URLs of any other scheme fail
// without a load.
//
// Pings that must not be lost are stored in the standard user defaults under
// a retry group key and sent again by a repeating pass until they succeed or
// run out of retries, across launches. A pass sends at most the group limit
// of entries per group; the rest wait for later passes.
//
// Threading: every method may be called on any thread. All pinger state lives
// on the serial queue kDVAPingerQueueLabel, except the web view, which is
// made on first use and driven on the main thread; the methods that touch
// either check where they run. Completion blocks run on the queue their
// caller named.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"
#include "sdk/net/DVAURLPingData.h"
#include "sdk/web/DVAWebView.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

class DVAScheduler;

inline constexpr const char* kDVAPingerQueueLabel = "com.dovade.zizad.pinger";
// Settings read when the pinger is made.
inline constexpr const char* kDVAMaximumRetryURLCountKey = "/dovade/ads/maximum_retry_url_count";
inline constexpr const char* kDVAURLTimeToLiveKey = "/dovade/ads/url_time_to_live";
inline constexpr const char* kDVAEnableHTTPWebViewPingsKey = "/dovade/ads/enable_http_web_view_pings";
// Settings read by start().
inline constexpr const char* kDVAPingIntervalKey = "/dovade/ads/ping_interval";
inline constexpr const char* kDVAFirstPingIntervalKey = "/dovade/ads/first_ping_interval";
// The retry store: the list of group keys, and in each entry of a group the retries left.
inline constexpr const char* kDVARetryGroupKeysKey = "/dovade/ads/retry_group_keys";
inline constexpr const char* kDVARetryCountKey = "/dovade/ads/retry_count";
// The retry groups of the SDK's callers.
inline constexpr const char* kDVACrashReportingRetryGroupKey = "/dovade/ads/crash_reporting";
inline constexpr const char* kDVAForegroundPingRetryGroupKey = "dovade_fp";
inline constexpr const char* kDVAAutoIAPRetryGroupKey = "/dovade/ads/auto-iap";

inline constexpr std::int64_t kDVADefaultMaximumRetryURLCount = 10;
inline constexpr std::int64_t kDVADefaultURLRetryCount = 3;
// The most retries a stored URL is given (the setting of "/dovade/ads/url_time_to_live" goes no higher).
inline constexpr std::int64_t kDVAMaximumURLRetryCount = 100;
inline constexpr platform::Seconds kDVADefaultPingInterval{60.0};
inline constexpr platform::Seconds kDVADefaultFirstPingInterval{3.0};
// Seconds a web-view ping may take before it counts as failed.
inline constexpr platform::Seconds kDVAPingerWebViewLoadTimeout{60.0};

class DVAPinger : public platform::Object, public DVAWebViewDelegate {
public:
    using CompletionBlock = DVAURLPingData::CompletionBlock;

    // Made once per process, on first use, and never destroyed.
    static std::shared_ptr<DVAPinger> sharedInstance();

    std::string className() const override { return "DVAPinger"; }

    // One ping, no retry. The completion runs once, asynchronously on `queue`;
    // without a queue or a completion nothing is reported. An empty text, one
    // that is no URL, or a URL that is not http(s) fails without network use.
    void pingURLStringQueueCompletionBlock(const std::string& URLString,
                                           const std::shared_ptr<platform::DispatchQueue>& queue,
                                           CompletionBlock completionBlock);

    // Stores the retry URL under the group, pings the URL, and removes the
    // retry URL when that ping succeeds; later passes send the retry URL.
    // While the first ping is in flight its retry URL in its group counts as
    // in flight, so a pass does not send that entry meanwhile (the same text
    // stored in another group is another entry). Nothing happens (no store,
    // no ping) without a URL, a group key and a retry URL.
    // `secured`, when given, runs once on the pinger's queue as soon as the
    // ping can no longer be lost: when the retry URL is in the group (and so
    // in the defaults, written before anything the caller writes afterwards),
    // or, when a full group could not take it, once the first ping succeeded.
    void pingWithRetryGroupKeyURLRetryURLString(const std::string& retryGroupKey, const platform::URLPtr& URL,
                                                const std::string& retryURLString,
                                                std::function<void()> secured = {});

    // Adds the retry URL to the group (a full group, a URL already stored, or
    // an empty retry URL or group key changes nothing). Returns once it is
    // stored: synchronously on the pinger's queue, or at once when called on
    // that queue.
    void storeRetryURLStringRetryGroupKey(const std::string& retryURLString, const std::string& retryGroupKey);

    // Starts the repeating retry passes (one extra early pass when the first
    // interval is shorter than the interval).
    void start();

    // ---- Web view delegate (main thread) ----
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAWebView>& webView,
                                                                        const platform::URLRequest& request,
                                                                        DVAWebViewNavigationType type) override;
    bool webViewDidStartLoad(const std::shared_ptr<DVAWebView>& webView) override;
    bool webViewDidFinishLoad(const std::shared_ptr<DVAWebView>& webView) override;
    bool webViewDidFailLoadWithError(const std::shared_ptr<DVAWebView>& webView, const platform::Error& error) override;
    bool webViewRunJavaScriptAlertPanelWithTitleMessageCompletionHandler(const std::shared_ptr<DVAWebView>& webView,
                                                                         const std::string& title,
                                                                         const std::string& message,
                                                                         std::function<void()> completionHandler) override;

    std::int64_t maximumRetryURLCount() const { return maximumRetryURLCount_; }
    std::int64_t URLRetryCount() const { return URLRetryCount_; }
    bool enableHTTPWebViewPings() const { return enableHTTPWebViewPings_; }
    // The hidden web view; nullptr until the first web-view ping made it, and
    // again after a ping timed out (the next ping makes a new one). Main thread.
    const std::shared_ptr<DVAWebView>& webView() const { return webView_; }
    // For tests: how many URLs count as in flight (pings, and retry URLs during
    // their first attempt), read once every change queued before is done.
    std::size_t pingedURLCount() const;

private:
    DVAPinger();
    std::shared_ptr<DVAPinger> self() { return std::static_pointer_cast<DVAPinger>(shared_from_this()); }

    // ---- Pinger queue ----
    void sendPing(const std::shared_ptr<DVAURLPingData>& ping);
    void sendNextWebViewPing();
    void finishWebViewPing(bool success);
    void pingRetryURLs();
    // Whether the retry URL is in the group afterwards (stored now or before).
    bool storeRetryURLStringOnQueue(const std::string& retryURLString, const std::string& retryGroupKey);
    void removeRetryURLString(const std::string& retryURLString, const std::string& retryGroupKey);
    void beginFlight(const std::string& URLString) { ++pingedURLs_[URLString]; }
    void endFlight(const std::string& URLString);
    // A pass leaves an entry alone while a ping of its URL text is in flight,
    // or while the first attempt that stored it in its group is.
    bool isInFlight(const std::string& retryGroupKey, const std::string& retryURLString) const {
        return pingedURLs_.count(retryURLString) > 0 || firstAttempts_.count({retryGroupKey, retryURLString}) > 0;
    }

    // ---- Main thread ----
    std::shared_ptr<DVAWebView> makeWebViewIfNeeded();
    void loadWebViewPing(const std::string& URLString);
    void loadFinishedWithSuccess(bool success);
    // Lets go of the web view of a load that timed out.
    void retireWebView();

    const std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::int64_t maximumRetryURLCount_ = kDVADefaultMaximumRetryURLCount;
    std::int64_t URLRetryCount_ = kDVADefaultURLRetryCount;
    bool enableHTTPWebViewPings_ = true;

    // Pinger queue only.
    std::shared_ptr<DVAScheduler> scheduler_;
    std::map<std::string, int> pingedURLs_;  // pings in flight, counted per URL text
    // First attempts in flight, counted per (group key, retry URL text).
    std::map<std::pair<std::string, std::string>, int> firstAttempts_;
    std::deque<std::shared_ptr<DVAURLPingData>> webViewPingQueue_;  // the first one is in flight

    // Main thread only.
    std::shared_ptr<DVAWebView> webView_;
    bool reloadRequired_ = false;
    bool webViewPingInFlight_ = false;
    std::uint64_t webViewLoadGeneration_ = 0;  // tells a time-out which load it belongs to
};
