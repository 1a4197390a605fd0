// The versioned cache against the loopback server: downloads only for a new
// version, swaps files, keeps its record across a real relaunch (a second
// process on the same app container), and leaves the current version alone
// when an update fails.
#include "CacheTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/StateScopes.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/net/DVAVersionedCache.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace cachetest;
using platform::testing::LoopbackServer;
using platform::testing::Route;
using platform::testing::runMainUntil;

namespace {

std::string text(const std::optional<platform::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

// A record stores its file as URL text while the file helpers take a plain path. Both dereferences
// are unchecked, so the text has to be a URL that parses and has a path.
std::string pathOfURLText(const std::string& urlText) { return *platform::URL::create(urlText)->path(); }

// The order of the members matters: they are initialised top to bottom and destroyed bottom to
// top, so the identifier is ready when the record keys are computed from it, and the server
// outlives both.
class VersionedCacheTest : public ::testing::Test {
protected:
    LoopbackServer server;
    // Each test's own identifier, so that tests sharing a process share no record.
    const std::string cacheID = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The records the test's caches store go with it: the same test run again
    // in the process (or the next to use the shared identifier) starts with none.
    platform::testing::UserDefaultsScope records{{recordKey(cacheID), recordKey("chronicle_js")}};

    struct Outcome {
        bool called = false;
        std::optional<platform::Error> error;
        bool onMainThread = false;
    };

    // Runs one update to its completion.
    Outcome update(const std::shared_ptr<DVAVersionedCache>& cache, const std::string& path,
                   const std::optional<std::string>& version) {
        // Shared with the completion block, so that a completion arriving after the wait below has
        // given up still writes into live memory.
        auto outcome = std::make_shared<Outcome>();
        cache->updateWithURLVersionCompletionBlock(platform::URL::create(server.url(path)), version,
                                                   [outcome](const std::optional<platform::Error>& error) {
                                                       outcome->called = true;
                                                       outcome->error = error;
                                                       // Noted inside the block, because once the wait is
                                                       // over the code is back on the test's own thread
                                                       // whatever thread the completion used.
                                                       outcome->onMainThread = platform::RunLoop::isMainThread();
                                                   });
        // The completion is due on the main thread, which the test itself occupies, so the wait
        // has to run that thread's work instead of blocking it. A wait that gives up records a
        // failure and returns an outcome without an error: a caller that only checks the error
        // would take it for success.
        EXPECT_TRUE(runMainUntil([&] { return outcome->called; }));
        return *outcome;
    }

    // Computes the key without a cache object, since the fixture needs it while its members are
    // still being initialised. It has to give the same text as the cache's own userDefaultsKey(),
    // or the scope would look after the wrong record.
    static std::string recordKey(const std::string& cacheID) {
        return std::string(kDVAVersionedCacheUserDefaultsKeyPrefix) + ":" + dva_stableHashString(cacheID);
    }
    // Reads what is stored in the defaults, past the cache's own state, so a test can tell a
    // version held in memory from one a later start would find.
    static std::optional<platform::Dictionary> record(const std::shared_ptr<DVAVersionedCache>& cache) {
        return platform::UserDefaults::standard()->dictionaryForKey(cache->userDefaultsKey());
    }
};

TEST_F(VersionedCacheTest, DownloadsANewVersionOnlyOnce) {
    server.route("/script.js", Route::text("version one"));
    auto cache = DVAVersionedCache::createWithCacheID(cacheID);
    EXPECT_FALSE(cache->version());
    // The prefix is spelled out instead of taken from the constant, so changing the constant fails
    // here: records stored under the old key would no longer be found.
    EXPECT_EQ(cache->userDefaultsKey(), "/dovade/ads/versioned-cache:" + dva_stableHashString(cacheID));

    auto first = update(cache, "/script.js", "1");
    EXPECT_FALSE(first.error);
    EXPECT_TRUE(first.onMainThread);
    EXPECT_EQ(cache->version(), "1");
    EXPECT_EQ(text(cache->cacheData()), "version one");
    auto stored = record(cache);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["version"].stringValue(), "1");
    // The record names a file on disk. Reading that file directly shows that the record and the
    // file agree, which cacheData() alone would not.
    EXPECT_EQ(fileContents(pathOfURLText((*stored)["url"].stringValue())), "version one");

    // An unchanged version comes back as an error, not as a silent success, so a caller has to
    // tell this case from a real failure. The count of one request below shows that the refusal
    // comes before anything is downloaded.
    auto again = update(cache, "/script.js", "1");
    ASSERT_TRUE(again.error);
    EXPECT_EQ(again.error->domain, "com.dovade.ads.private");
    EXPECT_EQ(again.error->code, 2);
    EXPECT_EQ(again.error->localizedDescription(), "Cache version hasn't changed.");
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(VersionedCacheTest, ASwapDeletesThePreviousFile) {
    server.route("/v1", Route::text("one"));
    server.route("/v2", Route::text("two"));
    auto cache = DVAVersionedCache::createWithCacheID(cacheID);
    ASSERT_FALSE(update(cache, "/v1", "1").error);
    // Read before the second update, which overwrites the record and with it the only mention of
    // the first file.
    const std::string firstFile = pathOfURLText((*record(cache))["url"].stringValue());
    ASSERT_FALSE(update(cache, "/v2", "2").error);
    const std::string secondFile = pathOfURLText((*record(cache))["url"].stringValue());

    // Each version has a file name of its own, so the new file can be complete before the old one
    // is deleted.
    EXPECT_NE(firstFile, secondFile);
    EXPECT_FALSE(fileExists(firstFile));
    EXPECT_EQ(fileContents(secondFile), "two");
    EXPECT_EQ((*record(cache))["version"].stringValue(), "2");
    EXPECT_EQ(text(cache->cacheData()), "two");
}

TEST_F(VersionedCacheTest, ASecondUpdateWhileLoadingIsRefused) {
    Route slow = Route::text("slow body");
    // Holds the answer back long enough for the second update to arrive while the first is still
    // loading.
    slow.delaySeconds = 0.2;
    server.route("/slow", slow);
    auto cache = DVAVersionedCache::createWithCacheID(cacheID);
    auto firstOutcome = std::make_shared<Outcome>();
    // Called directly, because update() would wait for the completion and the two updates would
    // never overlap.
    cache->updateWithURLVersionCompletionBlock(platform::URL::create(server.url("/slow")), "1",
                                               [firstOutcome](const std::optional<platform::Error>& error) {
                                                   firstOutcome->called = true;
                                                   firstOutcome->error = error;
                                               });
    // Asks for another version, so the refusal can only come from the running download. Both
    // refusals carry code 2, and the description is what separates "already on progress" from
    // "hasn't changed".
    auto second = update(cache, "/slow", "2");
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->code, 2);
    EXPECT_EQ(second.error->localizedDescription(), "A cache update is already on progress.");

    ASSERT_TRUE(runMainUntil([&] { return firstOutcome->called; }));
    EXPECT_FALSE(firstOutcome->error);
    // The refused call left no trace: the running download finishes under its own version "1", not
    // the "2" asked for meanwhile.
    EXPECT_EQ(cache->version(), "1");
    EXPECT_EQ(text(cache->cacheData()), "slow body");
}

TEST_F(VersionedCacheTest, AFailedUpdateKeepsTheCurrentVersion) {
    server.route("/v1", Route::text("one"));
    // The 404 comes with a body, so the cache has to judge the response by its status and not by
    // whether any bytes arrived.
    server.route("/missing", Route::text("not here", 404));
    auto cache = DVAVersionedCache::createWithCacheID(cacheID);
    ASSERT_FALSE(update(cache, "/v1", "1").error);

    auto failed = update(cache, "/missing", "2");
    ASSERT_TRUE(failed.error);
    // Failed downloads use this domain, while refusals such as an unchanged version use the one
    // ending in ".private".
    EXPECT_EQ(failed.error->domain, "com.dovade.ads");
    EXPECT_EQ(failed.error->localizedDescription(), "Invalid response received.");
    EXPECT_EQ(cache->version(), "1");
    EXPECT_EQ(text(cache->cacheData()), "one");
    EXPECT_EQ((*record(cache))["version"].stringValue(), "1");
    // The file has to survive as well as the record: had the update deleted it first, the record
    // would point at nothing on the next start.
    EXPECT_TRUE(fileExists(pathOfURLText((*record(cache))["url"].stringValue())));

    // Without a URL there is nothing to download.
    auto noURL = std::make_shared<Outcome>();
    // The completion still has to be called when no download can start, or a caller waiting for it
    // would wait for ever.
    cache->updateWithURLVersionCompletionBlock(nullptr, "3", [noURL](const std::optional<platform::Error>& error) {
        noURL->called = true;
        noURL->error = error;
    });
    ASSERT_TRUE(runMainUntil([&] { return noURL->called; }));
    ASSERT_TRUE(noURL->error);
    EXPECT_EQ(noURL->error->localizedDescription(),
              "Failed to create resourcecache object for updating versioned cache.");
    // And the cache is free for the next update.
    EXPECT_FALSE(update(cache, "/v1", "4").error);
}

TEST_F(VersionedCacheTest, AFileWithoutAVersionDownloadsAtEveryUpdate) {
    server.route("/v1", Route::text("one"));
    server.route("/v2", Route::text("two"));
    server.route("/missing", Route::text("not here", 404));
    auto cache = DVAVersionedCache::createWithCacheID(cacheID);
    ASSERT_FALSE(update(cache, "/v1", std::nullopt).error);
    EXPECT_FALSE(cache->version());
    // The key is left out rather than stored empty, so a later start also reads the version as
    // absent.
    EXPECT_FALSE((*record(cache)).contains("version"));

    // Neither this cache nor the one a later start makes takes it as held.
    ASSERT_FALSE(update(cache, "/v2", std::nullopt).error);
    EXPECT_EQ(text(cache->cacheData()), "two");
    // One that fails leaves the current file as it was.
    EXPECT_TRUE(update(cache, "/missing", std::nullopt).error);
    EXPECT_EQ(fileContents(pathOfURLText((*record(cache))["url"].stringValue())), "two");
    // A second object on the same identifier stands for a later start: it knows only what the
    // record and the file tell it.
    auto reloaded = DVAVersionedCache::createWithCacheID(cacheID);
    EXPECT_FALSE(reloaded->version());
    EXPECT_EQ(text(reloaded->cacheData()), "two");
    ASSERT_FALSE(update(reloaded, "/v1", std::nullopt).error);
    EXPECT_EQ(text(reloaded->cacheData()), "one");
    EXPECT_EQ(fileContents(pathOfURLText((*record(reloaded))["url"].stringValue())), "one");
    // Four updates, four requests: /v1, /v2, /missing and /v1 again. Creating the second cache
    // object loaded the file from disk and asked the server for nothing.
    EXPECT_EQ(server.requestCount(), 4u);
}

// A download larger than the cache reads into memory fails the update,
// leaves the current version, and is deleted.
TEST_F(VersionedCacheTest, ADownloadPastTheLimitFailsAndKeepsTheCurrentVersion) {
    server.route("/v1", Route::text("one"));
    // One byte over the limit, the smallest body that has to be refused.
    server.route("/huge", Route::text(std::string(kDVAVersionedCacheMaxBytes + 1, 'h')));
    auto cache = DVAVersionedCache::createWithCacheID(cacheID);
    ASSERT_FALSE(update(cache, "/v1", "1").error);
    const auto result = update(cache, "/huge", "2");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->localizedDescription(),
              "Downloaded file is larger than " + std::to_string(kDVAVersionedCacheMaxBytes) + " bytes.");
    EXPECT_EQ(cache->version(), "1");
    EXPECT_EQ(text(cache->cacheData()), "one");
    EXPECT_EQ((*record(cache))["version"].stringValue(), "1");
    // Rebuilds the file name the cache gives version "2" of this identifier. It has to follow the
    // cache's naming: a name no download ever used would not exist either, and the check below
    // would pass without proving anything.
    const auto download = cacheDirectory() + "/" + dva_stableHashString(dva_stableHashString(cacheID) + ".2") + ".zcache";
    EXPECT_FALSE(std::filesystem::exists(download)) << "the download went";
}

TEST_F(VersionedCacheTest, ARecordWhoseFileIsGoneEmptiedOrCutShortStartsEmpty) {
    server.route("/v1", Route::text("one"));
    // Each entry damages the file behind the cache's back while the record stays intact. "on" is
    // two of the three bytes of "one", so finding a file that is not empty is not enough to accept
    // it.
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> damages{
        {"removed", [](const std::string& path) { std::filesystem::remove(path); }},
        {"emptied", [](const std::string& path) { writeFile(path, ""); }},
        // Another process of the app downloading the same version again (it
        // began with an empty file), or ended half-way through that.
        {"cut short", [](const std::string& path) { writeFile(path, "on"); }},
    };
    std::size_t downloads = 0;
    for (const auto& [damage, apply] : damages) {
        SCOPED_TRACE(damage);
        auto cache = DVAVersionedCache::createWithCacheID(cacheID);
        // The name of the damage doubles as the version. The record left by the pass before holds
        // another name, so this update is not refused as unchanged.
        ASSERT_FALSE(update(cache, "/v1", std::string(damage)).error);
        apply(pathOfURLText((*record(cache))["url"].stringValue()));

        // The damage matters at the moment a cache is created from the record, so a new object is
        // needed to see it.
        auto reloaded = DVAVersionedCache::createWithCacheID(cacheID);
        EXPECT_FALSE(reloaded->version());
        EXPECT_FALSE(reloaded->cacheData());
        EXPECT_FALSE(update(reloaded, "/v1", std::string(damage)).error);  // the same version downloads again
        EXPECT_EQ(text(reloaded->cacheData()), "one");
        // Each pass downloads twice, once before the damage and once after, so the count has to
        // read 2, 4 and then 6.
        EXPECT_EQ(server.requestCount(), downloads += 2);
    }
}

// The second half of the relaunch test: runs only in the child process.
constexpr const char* kCacheRelaunchRole = "versioned-cache";

// Does without the fixture, whose scope looks after the record of this shared identifier: the
// child has to find that record as the parent left it.
TEST(VersionedCacheChild, FindsTheStoredVersion) {
    if (!platform::testing::isChildRole(kCacheRelaunchRole)) GTEST_SKIP() << "runs as a child of TheSwappedVersionSurvivesARelaunch";
    auto cache = DVAVersionedCache::createWithCacheID("chronicle_js");
    EXPECT_EQ(cache->version(), "2");
    EXPECT_EQ(text(cache->cacheData()), "contents of 2");
}

TEST_F(VersionedCacheTest, TheSwappedVersionSurvivesARelaunch) {
    server.route("/v1", Route::text("contents of 1"));
    server.route("/v2", Route::text("contents of 2"));
    // Uses a fixed identifier instead of cacheID, which is the running test's name and would
    // differ in the child.
    auto cache = DVAVersionedCache::createWithCacheID("chronicle_js");
    ASSERT_FALSE(update(cache, "/v1", "1").error);
    const std::string firstFile = pathOfURLText((*record(cache))["url"].stringValue());
    ASSERT_FALSE(update(cache, "/v2", "2").error);
    // The child is another process and sees only what has been stored, so the defaults are written
    // out before it starts.
    ASSERT_TRUE(platform::UserDefaults::standard()->synchronize());
    EXPECT_FALSE(fileExists(firstFile));

    // A new run of this program (its name picks the defaults file) on the same app container.
    EXPECT_EQ(platform::testing::runChild("VersionedCacheChild.FindsTheStoredVersion", kCacheRelaunchRole), 0);
}

// A process killed while it downloads again the version whose file has gone
// (the system emptied the caches folder) leaves part of that file under the
// name the record gives: the next launch must not take it for the version.
constexpr const char* kKilledDownloadRole = "killed-download";
constexpr const char* kAfterKillRole = "after-kill";
// Hands the address of the parent's server to the child, which has none of its own.
constexpr const char* kSlowURLVariable = "KESTRANE_TEST_SLOW_VERSION_URL";

TEST(VersionedCacheChild, IsKilledWhileDownloading) {
    if (!platform::testing::isChildRole(kKilledDownloadRole)) GTEST_SKIP() << "runs as a child of AKilledDownloadIsNotTakenForTheVersion";
    auto cache = DVAVersionedCache::createWithCacheID("chronicle_js");
    // The record still names version "1", but its file is gone. Had the cache taken the version as
    // held, the update below would be refused as unchanged and no partial file would appear.
    ASSERT_FALSE(cache->version());
    cache->updateWithURLVersionCompletionBlock(platform::URL::create(std::getenv(kSlowURLVariable)), "1", nullptr);
    // Killed once the first part of the file is written.
    ASSERT_TRUE(runMainUntil([&] {
        // The parent removed the directory, so it may not exist yet. With an error code the
        // iterator then comes out empty instead of throwing, and the next poll looks again.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(cacheDirectory(), ignored))
            if (entry.path().extension() == ".zcache" && entry.file_size(ignored) > 0) return true;
        return false;
    }));
    // Ends the process without running destructors or exit handlers, so nothing gets to finish or
    // tidy up the partial file, just as after a kill. Status 0 tells the parent that the child got
    // this far.
    std::_Exit(0);
}

TEST(VersionedCacheChild, StartsAfterTheKill) {
    if (!platform::testing::isChildRole(kAfterKillRole)) GTEST_SKIP() << "runs as a child of AKilledDownloadIsNotTakenForTheVersion";
    auto cache = DVAVersionedCache::createWithCacheID("chronicle_js");
    EXPECT_FALSE(cache->version());
    EXPECT_FALSE(cache->cacheData()) << text(cache->cacheData());
}

TEST_F(VersionedCacheTest, AKilledDownloadIsNotTakenForTheVersion) {
    server.route("/v1", Route::text("contents of 1"));
    Route slow;
    // The server sends the first 8 of 13 bytes and holds the rest, so the download cannot complete
    // however long the child takes, and the partial file reads "contents".
    slow.chunks = {{"contents"}, Route::Chunk::heldUntil("the end of the test", " of 1")};
    server.route("/slow", slow);
    auto cache = DVAVersionedCache::createWithCacheID("chronicle_js");
    ASSERT_FALSE(update(cache, "/v1", "1").error);
    ASSERT_TRUE(platform::UserDefaults::standard()->synchronize());
    // Empties the folder but leaves the record, which now promises a version "1" that has no file.
    std::filesystem::remove_all(cacheDirectory());

    auto killed = platform::testing::ChildProcess::start("VersionedCacheChild.IsKilledWhileDownloading",
                                                         kKilledDownloadRole, {},
                                                         {std::string(kSlowURLVariable) + "=" + server.url("/slow")});
    ASSERT_TRUE(killed.valid());
    const int status = killed.wait();
    // Checks for a normal exit as well as the status, so a child that ended through a signal is
    // not mistaken for one that reached its planned end.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(platform::testing::runChild("VersionedCacheChild.StartsAfterTheKill", kAfterKillRole), 0);
}

} // namespace
