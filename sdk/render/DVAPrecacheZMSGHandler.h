#pragma once
// DVAPrecacheZMSGHandler: "precache" lets an ad page download one resource
// into a file of its own ahead of use, watch the progress and abort.
// "src" (an http or https URL) names the resource and starts the download
// unless one is under way (a later "src" then only replaces the address the
// events report); "abort" (any value) stops it and deletes the file. The page
// hears each step as the script event "onPrecacheEvent" with "bytesLoaded",
// "totalBytes" (the response's length, -1 when the server gives none),
// "event" ("precacheProgress", "precacheComplete", "precacheCanceled"), "src"
// and "cachedSrc" (the file's URL; "" when none).
//
// Each download gets a fresh directory under the SDK's temporary directory;
// the file's name there is the handler's own ("precache" with an extension
// chosen by the response's MIME type), never taken from the page or the
// server. Only 2xx answers are stored; redirects may lead to http(s) only.
// A finished file stays until "abort", the page's end or the handler's end,
// which delete the directory; a download that failed keeps its partial file
// until then too.
//
// Bounds (DVAPrecacheLimits): a download stops, its file is deleted and the
// page hears "precacheCanceled" once its file would pass the file bound (a
// response that announces more stops at its head), once the downloads of the
// handler's pages together would pass the slot's allowance (the handler
// belongs to one slot's ad view delegate: a new ad of the slot does not fill
// it; it fills again with time, and while it is spent a download is refused
// before any request), once the files of every handler of the process
// together would pass the total bound (the SDK's temporary folder holds
// nothing else), and once it has run for the time bound. What a download
// brings counts with what its page downloads (DVAAdView::countDownloadForPage):
// before a tap, within the page's allowance. Progress
// events come at most once per progress interval: one that falls due sooner
// is sent when the interval is over, and the last one before the download
// ends is always sent. The page that asked going (new content in its ad
// view, a reload, its page stopped or its process gone) or its ad view going
// ends the download and deletes its directory without an event: there is no
// page left to hear it. Times are on platform::Clock.
//
// Threads: messages, preload, abort and the clean-up on the main thread
// (platform::assertIsMainThread). The connection's callbacks run on the
// handler's serial operation queue; the state they share with the main
// thread (addresses, the file, the expected length) is guarded by mutex_.
// Events reach the page from the main queue, in the order they were made.
// The clean-up waits for queued callbacks before it closes the file.
#include "platform/dispatch/Mutex.h"
#include "platform/net/URLConnection.h"
#include "sdk/foundation/DVAPageLogLimit.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class FileHandle;
class OperationQueue;
}

inline constexpr const char* kDVAPrecacheEventName = "onPrecacheEvent";
inline constexpr const char* kDVAPrecacheProgressEvent = "precacheProgress";
inline constexpr const char* kDVAPrecacheCompleteEvent = "precacheComplete";
inline constexpr const char* kDVAPrecacheCanceledEvent = "precacheCanceled";
// The cache file's name in its directory, before the extension.
inline constexpr const char* kDVAPrecacheFileName = "precache";

// Why these numbers: a video ad's clip runs 15 to 30 seconds, and the
// heaviest rendition an ad server sends a phone (1080p at about 8 Mbit/s)
// weighs 30 MB for 30 seconds; the usual 720p ones weigh a third of that and
// the reference server's clips (adserver/, kVideoFolder) 256 KiB. A
// page downloads one clip, perhaps once more after an abort; a phone shows
// one video ad at a time, so two full-size clips in the temporary folder at
// once (one ready, the next one coming) are all the app needs. A slot shows
// a new ad every 30 to 120 seconds: its allowance holds two full-size clips
// at once and fills again at 64 MiB in ten minutes (about 110 kB/s: a clip
// of a few MB every ad, a full-size one every few ads), where a page that
// asked for all it could on every ad took 64 MiB each time (6.4 MiB/s over
// three banner areas). A clip that has not come within two minutes (2 Mbit/s
// brings 30 MB in that time) comes too late for its ad. Four progress events
// a second let a page draw a progress bar.
struct DVAPrecacheLimits {
    std::uint64_t fileBytes = std::uint64_t{32} << 20;   // one download's file
    std::uint64_t slotBytes = std::uint64_t{64} << 20;   // the downloads of one handler's pages, at most at once
    double slotBytesPerSecond = (std::uint64_t{64} << 20) / 600.0;  // and the rate that allowance fills again at
    std::uint64_t totalBytes = std::uint64_t{64} << 20;  // the files of every handler of the process together
    double seconds = 120;                                // one download, from its start
    double progressInterval = 0.25;                      // at least this long between two progress events
};

class DVAPrecacheZMSGHandler : public DVAZMSGHandler, public platform::URLConnectionDelegate {
public:
    static std::shared_ptr<DVAPrecacheZMSGHandler> create() {
        return std::shared_ptr<DVAPrecacheZMSGHandler>(new DVAPrecacheZMSGHandler());
    }
    // Stops the download and deletes its directory (waits for nothing: no
    // callback runs while the handler is being destroyed).
    ~DVAPrecacheZMSGHandler() override;

    // Whether the loader may download the URL: http or https with a host.
    static bool isDownloadableURL(const platform::URLPtr& url);
    // The cache file's name for a MIME type ("precache.mp4" for "video/mp4";
    // "precache" for a type not in the handler's table).
    static std::string cacheFileNameForMIMEType(const std::string& MIMEType);

    // The bounds of every download that starts from now on (process-wide).
    static void setLimits(const DVAPrecacheLimits& limits);
    static DVAPrecacheLimits limits();
    // The bytes that the files of every handler hold now, counted against the total bound.
    static std::uint64_t totalHeldBytes();

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewDidReceivePrecacheNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    // The page of the ad view that asked goes: its download ends and its
    // directory is deleted, silently; the next page starts with what is left
    // of the slot's allowance.
    void adViewPageWillGo(const DVAAdViewPtr& adView) override;

    // Starts the download of the source; nothing without a source or while one runs.
    void preload();
    // Cleans up and tells the page "precacheCanceled".
    void abort();
    // Stops the download, closes and deletes the file and its directory;
    // answers the bytes the file held.
    std::int64_t lastBytesAfterCleanUp();
    void dispatchPrecacheEventWithBytesLoadedTotalBytesEvent(std::uint64_t bytesLoaded, std::int64_t totalBytes,
                                                             const std::string& event);

    // State, for the page's events and for tests.
    platform::URLPtr sourceURL() const;
    platform::URLPtr cachedURL() const;
    bool hasStartedPreloading() const { return hasStartedPreloading_; }

    // Connection callbacks (the handler's operation queue).
    std::optional<platform::URLRequest> connectionWillSendRequestRedirectResponse(
        const platform::URLConnectionPtr& connection, const platform::URLRequest& request,
        const platform::URLResponsePtr& redirectResponse) override;
    void connectionDidReceiveResponse(const platform::URLConnectionPtr& connection,
                                      const platform::URLResponsePtr& response) override;
    void connectionDidReceiveData(const platform::URLConnectionPtr& connection, const platform::Data& data) override;
    // Nothing of a precache goes into the URL cache.
    std::optional<platform::CachedURLResponse> connectionWillCacheResponse(
        const platform::URLConnectionPtr& connection, const platform::CachedURLResponse& cachedResponse) override {
        return std::nullopt;
    }
    void connectionDidFinishLoading(const platform::URLConnectionPtr& connection) override;
    void connectionDidFailWithError(const platform::URLConnectionPtr& connection, const platform::Error& error) override;

    std::string className() const override { return "DVAPrecacheZMSGHandler"; }

    // Opens the cache file for writing in place of FileHandle::forWritingAtPath
    // (tests stand in a file that cannot be flushed); empty restores it.
    using CacheFileOpener = std::function<std::shared_ptr<platform::FileHandle>(const std::string& path,
                                                                                platform::Error* error)>;
    static void setCacheFileOpenerForTesting(CacheFileOpener opener);

private:
    DVAPrecacheZMSGHandler() = default;

    // Closes the file and deletes the download's directory (mutex_ held).
    void removeCacheFilesLocked() REQUIRES(mutex_);
    std::uint64_t fileOffsetLocked() const REQUIRES(mutex_);
    // True (and *error) when the cache file is no longer at its path.
    bool cacheFileGoneLocked(platform::Error* error) const REQUIRES(mutex_);
    // Posts the event to the page from the main queue (in the order of the calls).
    void postEventLocked(std::uint64_t bytesLoaded, std::int64_t totalBytes, const std::string& event) REQUIRES(mutex_);
    // A progress event now, or when the progress interval is over.
    void progressLocked(std::uint64_t bytesLoaded) REQUIRES(mutex_);
    // The download's last event, after the progress still due.
    void endLocked(std::uint64_t bytesLoaded, const std::string& event) REQUIRES(mutex_);
    // Which bound `bytes` more would pass (nullptr: none); with none, the
    // bytes are counted against the total bound.
    const char* boundPassedByLocked(std::uint64_t bytes) REQUIRES(mutex_);
    // Stops a download past a bound: the file goes, the page hears "precacheCanceled".
    void cancelPastBoundLocked(const char* bound) REQUIRES(mutex_);
    // What is left of the slot's allowance now, filled again since it was last taken from.
    double slotAllowanceLocked() REQUIRES(mutex_);
    // The main queue counts what came for the page since it last did
    // (uncharged_: its ad view counts it), and hands the connection's
    // window back what it delivered (unreleased_), once for all of it.
    void scheduleChargeLocked() REQUIRES(mutex_);
    void chargePage();
    // The main queue: the progress due at the end of an interval; the time bound.
    void sendDueProgress(std::uint64_t download);
    void downloadTimeIsUp(std::uint64_t download);

    mutable platform::Mutex mutex_;
    std::weak_ptr<DVAAdView> adView_ GUARDED_BY(mutex_);
    platform::URLPtr sourceURL_ GUARDED_BY(mutex_);
    platform::URLPtr cachedURL_ GUARDED_BY(mutex_);
    std::string cacheDirectory_ GUARDED_BY(mutex_);  // the download's own directory; "" when none
    std::shared_ptr<platform::FileHandle> cacheFileHandle_ GUARDED_BY(mutex_);
    std::int64_t expectedDataLength_ GUARDED_BY(mutex_) = 0;
    bool hadAdView_ GUARDED_BY(mutex_) = false;  // an ad view asked (it may have gone since)
    // Where the page's text goes into the log (its ad view's limit).
    std::shared_ptr<DVAPageLogLimit> pageLog_ GUARDED_BY(mutex_) = DVAPageLogLimit::shared();
    DVAPrecacheLimits limits_ GUARDED_BY(mutex_);  // the current download's
    std::uint64_t download_ GUARDED_BY(mutex_) = 0;  // the current download's number; a clean-up counts too
    bool ended_ GUARDED_BY(mutex_) = false;          // its last event was sent
    std::uint64_t heldBytes_ GUARDED_BY(mutex_) = 0;  // counted against the total bound
    // The slot's allowance: what was left of it when last taken from, and when (negative: never, it is full).
    double slotLeft_ GUARDED_BY(mutex_) = 0;
    double slotTakenAt_ GUARDED_BY(mutex_) = -1;
    // Bytes of the page's downloads its ad view has not counted yet, bytes the
    // connection delivered and has not had back, and whether a count is on
    // its way to the main queue.
    std::uint64_t uncharged_ GUARDED_BY(mutex_) = 0;
    std::uint64_t unreleased_ GUARDED_BY(mutex_) = 0;
    bool chargeQueued_ GUARDED_BY(mutex_) = false;
    double lastProgressTime_ GUARDED_BY(mutex_) = 0;
    bool progressSent_ GUARDED_BY(mutex_) = false;  // one was sent in this download
    bool progressDue_ GUARDED_BY(mutex_) = false;   // one waits for the end of the interval
    bool progressTimerSet_ GUARDED_BY(mutex_) = false;

    // Main thread.
    bool hasStartedPreloading_ = false;
    platform::URLConnectionPtr preloadConnection_;
    std::shared_ptr<platform::OperationQueue> cacheOperationQueue_;
};
