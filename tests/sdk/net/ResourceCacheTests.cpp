// The resource cache against the loopback server: chunked downloads into
// the cache directory, refused statuses, one writer per file, cancel, and
// failures mid-body (write errors, a vanished directory, a dropped
// connection) that must end cleanly and be reported once.
#include "CacheTestSupport.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/net/DVAResourceCache.h"
#include "sdk/net/DVAResourceCachesStatus.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

using namespace cachetest;
using platform::testing::LoopbackServer;
using platform::testing::Route;
using platform::testing::runMainUntil;

namespace {

// Joins a loopback server, a recording delegate and caches that write into the real cache
// directory. A test sets up routes, makes a cache, starts it and then turns the main run loop
// until the outcome is in; the delegate's events and the file on disk are what it checks. gtest
// builds a new fixture for each test, so routes and the request count start afresh, while the
// directory and the registry belong to the process.
class ResourceCacheTest : public ::testing::Test {
protected:
    // Each test starts with an empty cache folder: the files an earlier test
    // of the process cached (the same identifiers' names) are gone.
    void SetUp() override {
        std::error_code ignored;
        // With an error code the iterator of a missing directory is simply at its end, so SetUp
        // also works after a test that removed the whole folder.
        for (const auto& entry : std::filesystem::directory_iterator(cacheDirectory(), ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }

    LoopbackServer server;
    std::shared_ptr<RecordingCacheDelegate> delegate = std::make_shared<RecordingCacheDelegate>();

    // The identifier, not the path, decides the file: two caches made with the same cacheID
    // compete for one file even when their paths differ.
    std::shared_ptr<DVAResourceCache> makeCache(const std::string& path, const std::string& cacheID,
                                                const std::shared_ptr<RecordingCacheDelegate>& recorder) {
        platform::Error error;
        auto cache = DVAResourceCache::createWithURLRequest(
            platform::URLRequest::withURLString(server.url(path)), cacheID, &error);
        EXPECT_TRUE(cache) << error.description();
        if (cache) cache->setDelegate(recorder);
        return cache;
    }
    std::shared_ptr<DVAResourceCache> makeCache(const std::string& path, const std::string& cacheID = "resource") {
        return makeCache(path, cacheID, delegate);
    }

    static std::string pathOf(const std::shared_ptr<DVAResourceCache>& cache) { return *cache->fileURL()->path(); }
    // The registry is asked by file URL, so this is also true for a cache that never started while
    // another cache is writing the same file.
    static bool registered(const std::shared_ptr<DVAResourceCache>& cache) {
        return DVAResourceCachesStatus::sharedInstance()->isCachingInProgressForFileURL(cache->fileURL());
    }

    // Runs until the recorder has an outcome and the registry let the file go.
    bool runUntilDone(const std::shared_ptr<DVAResourceCache>& cache,
                      const std::shared_ptr<RecordingCacheDelegate>& recorder) {
        // Both conditions matter: the recorded outcome tells that the delegate was called, and the
        // released registration that another cache may take the file.
        bool done = runMainUntil([&] { return recorder->done() && !registered(cache); });
        platform::testing::spinMain();  // a late second report would show now
        return done;
    }
    bool runUntilDone(const std::shared_ptr<DVAResourceCache>& cache) { return runUntilDone(cache, delegate); }

    // Records the file's size at every update notification of `cache`.
    std::shared_ptr<std::vector<std::uintmax_t>> observeUpdates(const std::shared_ptr<DVAResourceCache>& cache,
                                                                std::function<void()> onUpdate = {}) {
        // Shared with the observer's closure, which is still called after this method has returned
        // and adds to the vector the caller holds.
        auto sizes = std::make_shared<std::vector<std::uintmax_t>>();
        auto path = pathOf(cache);
        // The fixture keeps one observer token, so a second call in the same test replaces the
        // token of the first.
        observer_ = std::make_shared<int>(0);
        platform::NotificationCenter::defaultCenter()->addObserver(
            observer_,
            [sizes, path, onUpdate](const platform::Notification&) {
                EXPECT_TRUE(platform::RunLoop::isMainThread());
                std::error_code ignored;
                // The size is read before onUpdate runs, because onUpdate may delete the directory
                // or release the next chunk. If the file is missing, file_size does not throw here
                // but returns the largest uintmax_t, and an entry is still added.
                sizes->push_back(std::filesystem::file_size(path, ignored));
                if (onUpdate) onUpdate();
            },
            DVAResourceCacheDidUpdateCacheNotification, cache.get());
        return sizes;
    }

private:
    std::shared_ptr<int> observer_;
};

TEST_F(ResourceCacheTest, ChunkedBodyNotifiesOncePerChunkAndCompletesTheFile) {
    Route route;
    // Each chunk goes once the one before has been seen, so none share a read.
    route.chunks = {{"alpha-"}, Route::Chunk::heldUntil("beta", "beta-"), Route::Chunk::heldUntil("gamma", "gamma")};
    route.headers = {{"X-Resource", "v1"}};
    server.route("/video", route);
    auto cache = makeCache("/video");
    int updates = 0;
    // The first update, at 6 bytes, releases "beta"; the second, at 11 bytes, releases "gamma".
    // The third finds nothing left to release.
    auto sizes = observeUpdates(cache, [&] { server.release(++updates == 1 ? "beta" : "gamma"); });

    cache->start();
    // Checked before the run loop turns: start() registers the file itself and does not leave that
    // to a later callback.
    EXPECT_TRUE(registered(cache));
    ASSERT_TRUE(runUntilDone(cache));

    // "alpha-" is 6 bytes, "beta-" makes 11 and "gamma" makes 16. Two chunks arriving in one read
    // would give fewer entries.
    EXPECT_EQ(*sizes, (std::vector<std::uintmax_t>{6, 11, 16}));  // a reader sees each chunk as it lands
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"started", "response", "succeeded"}));
    EXPECT_TRUE(delegate->allOnMainThread);
    EXPECT_EQ(fileContents(pathOf(cache)), "alpha-beta-gamma");
    // The name is built from the identifier "resource", makeCache's default, and nothing of the
    // "/video" path goes into it.
    EXPECT_EQ(pathOf(cache), cacheDirectory() + "/" + dva_stableHashString("resource") + ".zcache");
    EXPECT_TRUE(cache->cachingSucceeded());
    EXPECT_EQ(cache->responseHeaders()["X-Resource"].stringValue(), "v1");
}

// A folder under the file's name refused every download of the identifier,
// and the page's removal takes only files: the folder gives way.
TEST_F(ResourceCacheTest, AFolderInThePlaceOfTheFileGivesWay) {
    server.route("/video", Route::text("contents"));
    auto cache = makeCache("/video", "folder in the way");
    ASSERT_TRUE(platform::FileManager::defaultManager()->createDirectoryAtPath(pathOf(cache) + "/inside", true));
    // A file inside makes the folder non-empty, so removing it takes a recursive delete; a plain
    // rmdir would fail.
    writeFile(pathOf(cache) + "/inside/stray", "stray");

    cache->start();
    ASSERT_TRUE(runUntilDone(cache));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"started", "response", "succeeded"}));
    EXPECT_EQ(fileContents(pathOf(cache)), "contents");
}

TEST_F(ResourceCacheTest, FileNamesComeFromAStableHashOfTheIdentifier) {
    // Fixed values: the versioned cache finds its stored record again in the next launch by them.
    EXPECT_EQ(dva_stableHashString(""), "0");
    EXPECT_EQ(dva_stableHashString("hello"), "248bfa47");
    // Equal text held in a literal and in a string built at run time must hash alike, so the
    // result may depend on the characters but not on where they are stored.
    EXPECT_EQ(dva_stableHashString("chronicle_js"), dva_stableHashString(std::string("chronicle") + "_js"));
    auto first = makeCache("/a", "same");
    auto second = makeCache("/b", "same");
    auto other = makeCache("/a", "other");
    // "/a" and "/b" under one identifier share a file, while "/a" under two identifiers gets two:
    // the request's URL plays no part in the name.
    EXPECT_EQ(first->fileURL()->absoluteString(), second->fileURL()->absoluteString());
    EXPECT_NE(first->fileURL()->absoluteString(), other->fileURL()->absoluteString());

    platform::Error error;
    EXPECT_FALSE(DVAResourceCache::createWithURLRequest(platform::URLRequest(), "id", &error));
    EXPECT_FALSE(DVAResourceCache::createWithURLRequest(platform::URLRequest::withURLString(server.url("/a")), "",
                                                        &error));
}

TEST_F(ResourceCacheTest, StatusesFrom400OnFailAndLeaveNoFile) {
    struct Case {
        int status;
        bool succeeds;
    };
    // 399 and 400 sit on either side of the limit. The 302 is made with Route::text and not
    // Route::redirect, so it counts as a final answer and its body is cached like that of a 200.
    for (const Case& c : {Case{200, true}, Case{302, true}, Case{399, true}, Case{400, false}, Case{404, false},
                          Case{500, false}}) {
        SCOPED_TRACE(c.status);
        // The path doubles as the identifier, so each status has its own file, and the missing
        // file after a failure cannot be confused with one from an earlier row.
        const std::string path = "/status" + std::to_string(c.status);
        server.route(path, Route::text("status body", c.status));
        auto recorder = std::make_shared<RecordingCacheDelegate>();
        auto cache = makeCache(path, path, recorder);
        cache->start();
        ASSERT_TRUE(runUntilDone(cache, recorder));
        if (c.succeeds) {
            EXPECT_EQ(recorder->events, (std::vector<std::string>{"started", "response", "succeeded"}));
            EXPECT_EQ(fileContents(pathOf(cache)), "status body");
            continue;
        }
        // No "response" event: the status is judged before the delegate would hear of the
        // response. The "started" event has already gone out by then.
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"started", "failed"}));
        ASSERT_EQ(recorder->errors.size(), 1u);
        EXPECT_EQ(recorder->errors[0].domain, "com.dovade.ads");
        EXPECT_EQ(recorder->errors[0].code, 2);
        EXPECT_EQ(recorder->errors[0].localizedDescription(), "Invalid response received.");
        EXPECT_EQ(cache->cachingState(), DVAResourceCachingStateFailed);
        EXPECT_FALSE(fileExists(pathOf(cache)));
    }
}

TEST_F(ResourceCacheTest, OnlyOneCacheWritesAFileAtATime) {
    Route route;
    route.chunks = {{"first"}, Route::Chunk::heldUntil("rest", "-rest")};
    server.route("/shared", route);
    auto writer = makeCache("/shared", "shared");
    auto sizes = observeUpdates(writer);
    writer->start();
    // Waits for the first chunk to reach the file. The writer is then certainly mid-download,
    // since "-rest" stays held until the test releases it.
    ASSERT_TRUE(runMainUntil([&] { return !sizes->empty(); }));

    auto intruderDelegate = std::make_shared<RecordingCacheDelegate>();
    auto intruder = makeCache("/shared", "shared", intruderDelegate);
    intruder->start();
    // runUntilDone would not do here: it also waits for the file URL to leave the registry, and
    // the writer keeps it there until "rest" is released.
    ASSERT_TRUE(runMainUntil([&] { return intruderDelegate->done(); }));
    // The refusal comes before "started", so the intruder's delegate hears of nothing but the
    // failure.
    EXPECT_EQ(intruderDelegate->events, (std::vector<std::string>{"failed"}));
    EXPECT_EQ(intruderDelegate->errors[0].code, 11);
    EXPECT_EQ(intruderDelegate->errors[0].localizedDescription(),
              "Another resource cache is caching at file URL " + writer->fileURL()->absoluteString());
    // The writer keeps its registration and its partial file.
    EXPECT_EQ(DVAResourceCachesStatus::sharedInstance()->resourceCacheForFileURL(writer->fileURL()), writer);
    EXPECT_EQ(fileContents(pathOf(writer)), "first");

    server.release("rest");
    writer->start();  // a second start does nothing
    ASSERT_TRUE(runUntilDone(writer));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"started", "response", "succeeded"}));
    EXPECT_EQ(fileContents(pathOf(writer)), "first-rest");
    // Neither the intruder nor the writer's second start() reached the server.
    EXPECT_EQ(server.requestCount(), 1u);
}

// The child of TwoProcessesCachingOneIdentifierNeverMixTheirBytes: the app
// launched again while the old process still downloads the same resource.
TEST(ResourceCacheChild, CachesTheSharedIdentifier) {
    // An ordinary run of the test program comes across this test as well, and skips it there. The
    // parent test starts it with this role and passes the URL in the environment.
    if (!platform::testing::isChildRole("second process")) GTEST_SKIP() << "runs as a child";
    const char* url = std::getenv("KESTRANE_TEST_RESOURCE_URL");
    ASSERT_TRUE(url);
    auto recorder = std::make_shared<RecordingCacheDelegate>();
    // "shared" is the identifier the parent's writer uses, so both processes aim at the same file
    // although their URLs differ.
    auto cache = DVAResourceCache::createWithURLRequest(platform::URLRequest::withURLString(url), "shared", nullptr);
    ASSERT_TRUE(cache);
    cache->setDelegate(recorder);
    cache->start();
    ASSERT_TRUE(runMainUntil([&] { return recorder->done(); }));
    // The file is another process's while it downloads: this one says so and
    // leaves it alone.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"failed"}));
    // The parent's memory is not visible here, so the refusal has to rest on something that both
    // processes can see.
    ASSERT_EQ(recorder->errors.size(), 1u);
    EXPECT_EQ(recorder->errors[0].code, 11);
    EXPECT_EQ(recorder->errors[0].localizedDescription(),
              "Another resource cache is caching at file URL " + cache->fileURL()->absoluteString());
}

TEST_F(ResourceCacheTest, TwoProcessesCachingOneIdentifierNeverMixTheirBytes) {
    Route route;
    // The body is held until the other process has tried the identifier.
    route.chunks = {{"first-"}, Route::Chunk::heldUntil("child answered", "second-"), {"third"}};
    server.route("/video", route);
    server.route("/other", Route::text("another body"));
    auto writer = makeCache("/video", "shared");
    auto sizes = observeUpdates(writer);
    writer->start();
    ASSERT_TRUE(runMainUntil([&] { return !sizes->empty(); }));

    // The first argument names the child test by suite and test name, and the second is the role
    // it checks for; a rename has to be made in both places. The child is sent to "/other", whose
    // different body would show up in the file if the two were mixed.
    auto child = platform::testing::ChildProcess::start("ResourceCacheChild.CachesTheSharedIdentifier",
                                                         "second process", {},
                                                         {"KESTRANE_TEST_RESOURCE_URL=" + server.url("/other")});
    ASSERT_TRUE(child.valid());
    // -2 stands for "not ended yet". The value is atomic because the waiter thread writes it while
    // the main thread polls it.
    std::atomic<int> status{-2};
    // wait() blocks, so it gets a thread of its own and the main run loop keeps turning for the
    // writer's download.
    std::thread waiter([&] { status = child.wait(); });
    const bool childEnded = runMainUntil([&] { return status != -2; });
    // Joined before the assertion: ASSERT_TRUE returns on failure, and destroying a thread that is
    // still joinable would terminate the whole process.
    waiter.join();
    ASSERT_TRUE(childEnded);
    // WEXITSTATUS has a meaning only after a normal exit, hence the WIFEXITED test first. A failed
    // expectation in the child gives a non-zero exit status.
    EXPECT_TRUE(WIFEXITED(status.load()) && WEXITSTATUS(status.load()) == 0) << status;
    EXPECT_EQ(fileContents(pathOf(writer)), "first-");  // the other process left the file alone
    server.release("child answered");

    ASSERT_TRUE(runUntilDone(writer));
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"started", "response", "succeeded"}));
    EXPECT_EQ(fileContents(pathOf(writer)), "first-second-third");

    // Once the download is over the file is free: a later cache of the
    // identifier replaces it.
    auto later = std::make_shared<RecordingCacheDelegate>();
    auto again = makeCache("/other", "shared", later);
    again->start();
    ASSERT_TRUE(runUntilDone(again, later));
    EXPECT_TRUE(later->succeeded());
    // The new body has 12 bytes and the old one had 18, so writing over the old file without
    // shortening it would leave "-third" at the end.
    EXPECT_EQ(fileContents(pathOf(again)), "another body");
}

TEST_F(ResourceCacheTest, CancelDropsQueuedNotificationsAndDeletesThePartialFile) {
    Route silent;
    // With no answer from the server, nothing but start() and cancel() can cause an event.
    silent.neverAnswer = true;
    server.route("/silent", silent);
    auto cache = makeCache("/silent");
    cache->start();
    // The file is created by start() itself, before a byte has arrived, so even this early a
    // cancel has something to delete.
    EXPECT_TRUE(fileExists(pathOf(cache)));
    cache->cancel();  // the "started" notification is still queued
    ASSERT_TRUE(runUntilDone(cache));

    // "started" is absent although start() had queued it: cancelling leaves the failure as the one
    // thing reported.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"failed"}));
    EXPECT_EQ(delegate->errors[0].code, 11);
    EXPECT_EQ(delegate->errors[0].localizedDescription(), "An in progress cache request has been explicitly cancelled.");
    EXPECT_EQ(cache->requestID(), 1);
    EXPECT_FALSE(cache->connection());
    EXPECT_FALSE(fileExists(pathOf(cache)));

    cache->cancel();  // already failed: nothing more
    // Turns the run loop so that a second report, if one had been queued, would arrive before the
    // count is checked.
    platform::testing::spinMain();
    EXPECT_EQ(delegate->events.size(), 1u);
}

TEST_F(ResourceCacheTest, CancelAfterSuccessKeepsTheFileAndSaysNothing) {
    server.route("/done", Route::text("kept"));
    auto cache = makeCache("/done");
    cache->start();
    ASSERT_TRUE(runUntilDone(cache));
    // Once caching has succeeded the file is a finished result and no longer a partial one, so
    // cancel() must neither delete it nor report a failure.
    cache->cancel();
    platform::testing::spinMain();
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"started", "response", "succeeded"}));
    EXPECT_EQ(fileContents(pathOf(cache)), "kept");
}

TEST_F(ResourceCacheTest, RedirectHeadersMergeIntoTheResponseHeaders) {
    Route hop = Route::redirect("/final");
    // X-Hop is sent by the redirect alone and shows that its headers are kept. X-Shared is sent by
    // both answers with different values and shows which one wins: the later, final one.
    hop.headers = {{"X-Hop", "one"}, {"X-Shared", "redirect"}};
    server.route("/start", hop);
    Route final = Route::text("landed");
    final.headers = {{"X-Shared", "final"}};
    server.route("/final", final);
    auto cache = makeCache("/start");
    cache->start();
    ASSERT_TRUE(runUntilDone(cache));
    EXPECT_TRUE(delegate->succeeded());
    EXPECT_EQ(fileContents(pathOf(cache)), "landed");
    auto headers = cache->responseHeaders();
    EXPECT_EQ(headers["X-Hop"].stringValue(), "one");
    EXPECT_EQ(headers["X-Shared"].stringValue(), "final");
}

// Files of this process may grow to `bytes`; writes beyond fail as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // The default action of SIGXFSZ ends the process. With the signal ignored, a write past
        // the limit returns an error instead, so this has to be in place before the limit is
        // lowered.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit changes. The hard limit stays as it was, so the destructor can raise
        // the soft one again without special rights.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undone in reverse order: the signal stays ignored until the old limit is back.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(ResourceCacheTest, FailuresMidBodyEndCleanlyAndAreReportedOnce) {
    struct Case {
        std::string name;
        std::vector<Route::Chunk> chunks;
        bool closeAfterChunks = false;
        bool removeDirectoryOnFirstUpdate = false;
        rlim_t fileSizeLimit = 0;  // 0: none
        std::string domain;
        // -1 means that the code is not compared, only the domain.
        std::int64_t code;
    };
    // In "disk-full" the first 4 bytes fit under the limit of 6, and the next 8 would make 12.
    // "server-stops" sends 4 bytes and closes the connection, so its failure comes from the
    // network and not from the file.
    const std::vector<Case> cases = {
        // A second chunk goes once the first has been seen (and the folder removed).
        {"disk-full", {{"1234"}, Route::Chunk::heldUntil("disk-full", "56789abc")}, false, false, 6, "com.dovade.ads", 11},
        {"directory-gone", {{"1234"}, Route::Chunk::heldUntil("directory-gone", "5678")}, false, true, 0,
         platform::kCocoaErrorDomain, -1},
        {"server-stops", {{"1234"}}, true, false, 0, platform::kURLErrorDomain,
         platform::URLErrorNetworkConnectionLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Route route;
        route.chunks = c.chunks;
        route.closeAfterChunks = c.closeAfterChunks;
        // The row's name serves as route, identifier and, in the first two rows, as the name that
        // holds back the second chunk, so the rows share neither file nor route.
        server.route("/" + c.name, route);
        auto recorder = std::make_shared<RecordingCacheDelegate>();
        auto cache = makeCache("/" + c.name, c.name, recorder);
        // The folder goes before the release, so the second chunk cannot be sent while the folder
        // is still there.
        auto sizes = observeUpdates(cache, [&] {
            if (c.removeDirectoryOnFirstUpdate) std::filesystem::remove_all(cacheDirectory());
            server.release(c.name);
        });
        std::optional<FileSizeLimit> limit;
        if (c.fileSizeLimit) limit.emplace(c.fileSizeLimit);
        cache->start();
        bool done = runUntilDone(cache, recorder);
        // Lifted before the checks, because the limit applies to whatever regular file the process
        // writes, including test output sent to a file.
        limit.reset();
        ASSERT_TRUE(done);

        // Just the last event and the number of failures are fixed here; the events before them
        // are not compared.
        EXPECT_EQ(recorder->events.back(), "failed");
        EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "failed"), 1);
        ASSERT_EQ(recorder->errors.size(), 1u);
        EXPECT_EQ(recorder->errors[0].domain, c.domain);
        if (c.code != -1) {
            EXPECT_EQ(recorder->errors[0].code, c.code);
        }
        if (c.name == "disk-full") {
            EXPECT_EQ(recorder->errors[0].localizedDescription(),
                      "Failed to append data to file " + cache->fileURL()->absoluteString());
        }
        EXPECT_EQ(cache->cachingState(), DVAResourceCachingStateFailed);
        EXPECT_FALSE(fileExists(pathOf(cache)));
        EXPECT_FALSE(sizes->empty());  // the failure came mid-body
    }
}

// The limits of a file and of the directory: a body past them fails (at its
// response when it says its length, else at the chunk that passes), leaves
// no file, and the same download fits once there is room.
TEST_F(ResourceCacheTest, AResourcePastTheFileOrDirectoryLimitFailsAndLeavesNoFile) {
    struct LimitsScope {
        // The limits belong to the class and not to one cache. This initializer runs before the
        // constructor's body, so it still reads the old values, and the destructor puts them back
        // even when an ASSERT leaves the test early.
        DVAResourceCacheLimits saved = DVAResourceCache::limits();
        explicit LimitsScope(DVAResourceCacheLimits limits) { DVAResourceCache::setLimits(limits); }
        ~LimitsScope() { DVAResourceCache::setLimits(saved); }
    } limits(DVAResourceCacheLimits{1000, 2500});
    std::filesystem::remove_all(cacheDirectory());
    const std::string small(800, 's'), large(1500, 'l');
    Route chunked;  // no length: found out chunk by chunk
    // The chunks have 700 and 800 bytes: the first stays under the file limit of 1000, and the
    // second would bring the file to 1500.
    chunked.chunks = {Route::Chunk(large.substr(0, 700)), Route::Chunk(large.substr(700))};
    server.route("/chunked", chunked);
    server.route("/sized", Route::text(large));
    server.route("/small", Route::text(small));
    const std::string settled = cacheDirectory() + "/settled.zcache";
    struct Case {
        std::string path;
        std::size_t settledBytes;  // another resource's file already there
        std::vector<std::string> events;
        std::string message;
    };
    // The first two rows have nothing settled, and 1500 is under 2500, so the file limit alone
    // decides. For "/small" the directory decides: 1800 + 800 = 2600 is past 2500, while 1600 +
    // 800 = 2400 fits. "response" is reported where the body was not refused at its response.
    const std::vector<Case> cases = {
        {"/chunked", 0, {"started", "response", "failed"}, "is larger than a cache file may be (1000 bytes)."},
        {"/sized", 0, {"started", "failed"}, "is larger than a cache file may be (1000 bytes)."},
        {"/small", 1800, {"started", "failed"}, "The cache directory is full (2500 bytes)."},
        {"/small", 1600, {"started", "response", "succeeded"}, ""},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " beside " + std::to_string(c.settledBytes));
        // Removed before each row, so that the bytes settled for one row do not count in the next.
        std::filesystem::remove(settled);
        if (c.settledBytes) writeFile(settled, std::string(c.settledBytes, 'x'));
        auto recorder = std::make_shared<RecordingCacheDelegate>();
        // The counter gives each run a new identifier, so the two "/small" rows do not share a
        // file.
        auto cache = makeCache(c.path, "limited " + std::to_string(++run), recorder);
        cache->start();
        ASSERT_TRUE(runUntilDone(cache, recorder));
        EXPECT_EQ(recorder->events, c.events);
        if (c.message.empty()) {
            EXPECT_EQ(fileContents(pathOf(cache)), small);
            DVARemoveZCacheFileAtURL(cache->fileURL(), nullptr);
        } else {
            ASSERT_EQ(recorder->errors.size(), 1u);
            EXPECT_EQ(recorder->errors[0].code, 11);
            // Only the end is compared, so the table need not carry the text before it; the full
            // message is printed if the check fails.
            EXPECT_TRUE(recorder->errors[0].localizedDescription().ends_with(c.message))
                << recorder->errors[0].localizedDescription();
            EXPECT_FALSE(fileExists(pathOf(cache)));
        }
    }
    // The last row leaves its 1600 bytes behind, and this fixture has no TearDown to remove them.
    std::filesystem::remove(settled);
}

} // namespace
