#pragma once
// The reference ad server: HTTPS on a loopback port with an ephemeral
// self-signed certificate, and plain HTTP alongside. Both serve the same
// routes: the SDK core page, the event-log script, ad responses with their
// "x-zoro-" headers, a landing page, the debug screen's linking page and
// status services, and
// sinks that record pings and reports. Every request is
// recorded (see HitLog) and readable in-process or as JSON at kHitsPath.
#include "adserver/lib/HitLog.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace adserver {

inline constexpr const char* kSDKCorePagePath = "/mads/static/sdk/native/sdk-core-v40.html";
inline constexpr const char* kAdPath = "/mads/zma";
inline constexpr const char* kLandingPath = "/mads/landing";
// The search ad page that dynamic-height search banners load.
inline constexpr const char* kSearchAdPagePath = "/zfs/ads/i/webview.html";
// The image the banner creatives show.
inline constexpr const char* kCreativeImagePath = "/mads/static/creative/image.svg";
// The debug screen's services: the device-linking page (query "linkedDeviceId"
// links that device) and the status services that answer whether a device is
// linked for troubleshooting and which creative it may preview.
inline constexpr const char* kDebugLinkingPath = "/debug/link";
inline constexpr const char* kDebugSignalStatusPath = "/debug/signal_status";
inline constexpr const char* kInAppPreviewStatusPath = "/debug/preview_status";
// Video clips for pages that download ahead of use: any name under
// kVideoFolder ("/mads/static/video/clip.mp4") answers the scenario's "video"
// entry with videoClipBytes.
inline constexpr const char* kVideoFolder = "/mads/static/video/";
// The event-log script; it uploads what the SDK gives it to kChronicleUploadPath.
inline constexpr const char* kChronicleScriptPath = "/mads/static/chronicle/chronicle.js";
inline constexpr const char* kChronicleUploadPath = "/events/chronicle";
// The resources of the hostile creatives (see Scenario.h, "hostile"), each asked for with the ad's
// "request_id" in its query: "endless.gif" (an image whose body never ends), "endless.txt" (a body that never
// ends, for fetch() and XMLHttpRequest), "redirect.gif" (a 302 to "endless.gif"), "endless-redirect.gif" (a 302
// to the creative image whose own body never ends), "large.png" (an image of kHostileLargeImageBytes),
// "endless.mp4" (a clip whose body never ends, for "precache"), "clip.mp4" (a clip of kHostilePrecacheClipBytes
// with its length, for "precache"), "socket" (a WebSocket's opening answered, then binary messages without end;
// the server reads nothing the page sends on it) and "loop-worker.js" (a worker's script that never ends, for
// service and shared workers); "small.txt" (a body of kHostileSmallBodyBytes, for the request kinds, which the
// server answers without recording it among its hits).
inline constexpr const char* kHostileFolder = "/mads/static/hostile/";
inline constexpr std::size_t kHostileLargeImageBytes = std::size_t{64} << 20;
// Just under a precache download's file bound (sdk/render/DVAPrecacheZMSGHandler.h, 32 MiB).
inline constexpr std::size_t kHostilePrecacheClipBytes = std::size_t{30} << 20;
// The hostile creative "large_images" shows this many large images.
inline constexpr int kHostileLargeImageCount = 5;
// The text each message of the hostile creative "large_messages" carries, and how many it sends.
inline constexpr std::size_t kHostileLargeMessageBytes = 1900000;
inline constexpr int kHostileLargeMessageCount = 300;
// The hostile creatives "busy_workers" and "shared_worker_loop" run this many workers that never end (dedicated
// ones, shared ones); "burner" burns this long a task;
// "frame_flood" adds this many frames; "navigation_storm" navigates its top frame, and "resize_storm" asks an
// MRAID resize or expansion (in turn), once each so many milliseconds.
inline constexpr int kHostileBusyWorkers = 4;
inline constexpr int kHostileBurnMilliseconds = 45;
inline constexpr int kHostileFrames = 1000;
inline constexpr int kHostileNavigationMilliseconds = 10;
inline constexpr int kHostileResizeMilliseconds = 50;
// The hostile creative "first_task_balloon" keeps this many MiB of arrays in its first task (its page's first
// script); "long_tasks_1500ms" runs tasks of this many milliseconds, one after the other.
inline constexpr int kHostileFirstTaskMiB = 640;
inline constexpr int kHostileLongTaskMilliseconds = 1500;
// The hostile creatives "cache_filler" and "indexeddb_filler" store answers of this many bytes, one after the
// other, each a new one, for as long as the page lives (a refused one is tried again at once); "blob_filler"
// keeps blobs of this many bytes, 50 a second.
inline constexpr std::size_t kHostileStoredAnswerBytes = std::size_t{1} << 20;
// The hostile creative "message_stream": "log" messages of this many bytes, this many a second: just under an
// ad page's message budget (sdk/render/DVAAdPageBudget.h), for as long as the page lives.
inline constexpr std::size_t kHostileStreamMessageBytes = 4096;
inline constexpr int kHostileStreamMessagesPerSecond = 80;
// The hostile creatives "request_storm" and "paced_requests": so many fetches of "small.txt", each at an address of
// its own, every so many milliseconds, for as long as the page lives. The storm asks 10,000 a second; the paced
// stream 100 a second, under every allowance of an ad page (sdk/render/DVAAdPageBudget.h).
inline constexpr int kHostileStormRequests = 100;
inline constexpr int kHostileStormMilliseconds = 10;
inline constexpr int kHostilePacedRequests = 20;
inline constexpr int kHostilePacedMilliseconds = 200;
inline constexpr std::size_t kHostileSmallBodyBytes = 64;
// The path the hostile creatives fetch once a second while their page lives (query "request_id", "kind").
inline constexpr const char* kHostileAlivePath = "/sink/alive";
// GET: the recorded hits as JSON (optional query "path" = path prefix); DELETE: clears them.
inline constexpr const char* kHitsPath = "/_kestrane/hits";
// GET: the bodies that never end (and the hostile creatives' large image and clip, which end at their length), as a JSON array of
// EndlessTransfer objects ("path", "query", "started", "ended" (0 while it goes on), "bytes"), oldest first.
inline constexpr const char* kEndlessTransfersPath = "/_kestrane/endless";
// POST a JSON object: becomes the test layer of the scenario.
inline constexpr const char* kScenarioPath = "/_kestrane/scenario";

// The bytes of a served clip of this length: a fixed pattern, the same on every request.
std::string videoClipBytes(std::size_t length);

// One answer whose body never ends: it goes on until its client goes away (a write fails) or the server stops.
struct EndlessTransfer {
    std::string path;
    std::string query;
    double started = 0;  // wall-clock seconds since 1970, as hits
    double ended = 0;  // 0 while it goes on
    std::uint64_t bytes = 0;  // of its body, sent so far
};

class AdServer {
public:
    struct Options {
        int httpsPort = 0;  // 0: an ephemeral port
        int httpPort = 0;
        platform::Value scenario;  // the run's scenario layer
        std::size_t maxBodyBytes = 1 << 20;  // larger request bodies are refused with 413
        std::function<void(const std::string&)> log;  // one line per request, when set
    };

    // Starts both servers; nullptr and *error when a port cannot be bound or
    // the certificate cannot be made.
    static std::unique_ptr<AdServer> start(Options options, platform::Error* error = nullptr);
    ~AdServer();
    AdServer(const AdServer&) = delete;
    AdServer& operator=(const AdServer&) = delete;

    // Stops serving; requests in flight (also delayed ones) end promptly. Idempotent.
    void stop();

    std::string baseURL() const;  // "https://127.0.0.1:PORT"
    std::string httpBaseURL() const;  // "http://127.0.0.1:PORT"
    std::string pageURL() const;  // the SDK core page on the HTTPS server
    int httpsPort() const { return httpsPort_; }
    int httpPort() const { return httpPort_; }
    // The certificate the HTTPS server presents, as PEM text and as a file that exists while the server lives.
    const std::string& certificatePEM() const;
    const std::string& certificatePath() const { return certificatePath_; }

    // The test layer of the scenario (replaces the previous one).
    void setScenario(platform::Value scenario);
    // The layer for one ad unit, kept under "ad_units" of the test layer.
    void setAdUnitScenario(const std::string& adUnit, platform::Value scenario);
    // Lets the answers held under `key` go: the test layer's "release" list gains it.
    void release(const std::string& key);
    // All layers merged and placeholders expanded, as the servers and the page see them.
    platform::Value scenario() const;

    // Bodies that never end: sinks whose scenario entry says "endless": true,
    // the hostile "endless" ad answer and the hostile creatives' endless
    // resources (their large image and clip are recorded with them, and end at
    // their length). The bytes of such bodies sent so far, the answers still going
    // (one ends when its client goes away or the server stops), and the
    // newest kEndlessTransfersKept of them, oldest first.
    std::uint64_t endlessBytesSent() const;
    std::size_t endlessAnswersOpen() const;
    std::vector<EndlessTransfer> endlessTransfers() const;
    static constexpr std::size_t kEndlessTransfersKept = 1000;

    const HitLog& hitLog() const { return hits_; }
    std::vector<Hit> hits(std::string_view pathPrefix = {}) const { return hits_.hits(pathPrefix); }
    std::size_t hitCount(std::string_view pathPrefix = {}) const { return hits_.count(pathPrefix); }
    std::size_t hitCount(std::string_view pathPrefix, std::string_view query) const {
        return hits_.count(pathPrefix, query);
    }
    void clearHits() { hits_.clear(); }

    struct Implementation;

private:
    AdServer() = default;
    std::unique_ptr<Implementation> implementation_;
    HitLog hits_;
    int httpsPort_ = 0;
    int httpPort_ = 0;
    std::string certificatePath_;
};

} // namespace adserver
