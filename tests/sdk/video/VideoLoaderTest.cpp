// The video loader: sources it accepts, the zcache look-up and its failures,
// and the serving of a cache file that a writer thread grows while reads
// wait for it (range limits, wake-ups, cancel, a cache that goes away or
// stalls), up to a real clip played through it.
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Player.h"
#include "platform/net/URLRequest.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/MediaClips.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/net/DVAResourceCache.h"
#include "sdk/net/DVAResourceCachesStatus.h"
#include "sdk/video/DVAVideoLoader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using platform::testing::runMainUntil;
using platform::URL;

namespace {

constexpr double kBound = platform::testing::kEventWaitSeconds;  // a bound, never the measured quantity
// The query holds the percent-encoded web address of the clip. Tests compare delegate reports with
// this whole outer URL.
constexpr const char* kZCacheURL = "zcache://resource?url=http%3A%2F%2Fcdn.example%2Fclip.webm";

// Keeps delegate calls in order for tests that poll it while running the main loop. failed and
// errors grow together, so the same index describes one failure. A null URL is kept as an empty
// string, which still ends a wait for a non-empty list. There is no lock, unlike in Read.
struct LoaderRecorder : DVAVideoLoaderDelegate {
    void videoLoaderDidStartedLoadingURL(const std::shared_ptr<DVAVideoLoader>&, const platform::URLPtr& url) override {
        started.push_back(url ? url->absoluteString() : "");
    }
    void videoLoaderDidFailToLoadURLWithError(const std::shared_ptr<DVAVideoLoader>&, const platform::URLPtr& url,
                                              const std::optional<platform::Error>& error) override {
        failed.push_back(url ? url->absoluteString() : "");
        errors.push_back(error);
    }
    std::vector<std::string> started, failed;
    std::vector<std::optional<platform::Error>> errors;
};

// What a reader of one request receives, from whichever thread answers it.
struct Read {
    // The mutex guards every field, because pieces may arrive on a writer thread while the test
    // looks at them.
    struct State {
        std::mutex mutex;
        std::string bytes;
        std::size_t largestPiece = 0;
        bool finished = false;
        std::optional<platform::Error> error;
    };
    // Shared with the reader's callbacks, so they still have somewhere to write after the Read has
    // been copied or destroyed.
    std::shared_ptr<State> state = std::make_shared<State>();
    platform::AssetResourceLoadingRequestPtr request;

    // Returns a copy made under the lock, so that a later piece cannot change what the caller is
    // comparing.
    std::string bytes() const {
        std::lock_guard lock(state->mutex);
        return state->bytes;
    }
    bool finished() const {
        std::lock_guard lock(state->mutex);
        return state->finished;
    }
    std::optional<platform::Error> error() const {
        std::lock_guard lock(state->mutex);
        return state->error;
    }
};

// `afterData` runs on the answering thread after each piece of data is kept.
Read makeRead(const platform::URLPtr& url, std::optional<std::pair<std::int64_t, std::int64_t>> range,
              bool contentInformation = false, std::function<void()> afterData = {}) {
    Read read;
    platform::AssetResourceLoadingRequest::Reader reader;
    reader.data = [state = read.state, afterData = std::move(afterData)](const platform::Data& data) {
        {
            // The inner scope releases the lock before afterData runs. The hook may therefore
            // cause another delivery to this same read, or call its accessors, without deadlocking
            // on a mutex that is not recursive.
            std::lock_guard lock(state->mutex);
            state->bytes.append(data.begin(), data.end());
            state->largestPiece = std::max(state->largestPiece, data.size());
        }
        if (afterData) afterData();
    };
    reader.finished = [state = read.state](const std::optional<platform::Error>& error) {
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->error = error;
    };
    // The range is an offset and a length, not two offsets: (600, 100) asks for bytes 600 to 699.
    // Without a range the request has no data part.
    read.request = platform::AssetResourceLoadingRequest::create(url, contentInformation, range, std::move(reader));
    return read;
}

// The pattern repeats every 251 bytes, which does not divide any power of two, so a piece served
// from a wrong round offset shows up: byte 1,048,576 is 149, not 0. A shorter content is a prefix
// of a longer one, so a file can be written in parts and compared with the whole.
std::string content(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// Gives each test a real cache object with an empty file. Tests choose separately what the file
// holds, whether the cache counts as still writing, and what length the loader is told, since
// those three disagree in the cases of interest.
class VideoLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Error error;
        cache_ = DVAResourceCache::createWithURLRequest(platform::URLRequest(URL::create("http://cdn.example/clip.webm")),
                                                        "clip", &error);
        ASSERT_TRUE(cache_) << error.description();
        fileURL_ = cache_->fileURL();
        // Creates the file or empties one left by an earlier test. The temporary stream closes at
        // the end of the statement.
        std::ofstream(*fileURL_->path(), std::ios::binary | std::ios::trunc);
    }
    void TearDown() override {
        // The status registry is a shared instance that outlives the fixture, so a registration
        // left in place would carry over into later tests.
        if (registered_) DVAResourceCachesStatus::sharedInstance()->resourceCacheStoppedCaching(cache_);
    }

    // The cache is writing the file, as while it downloads.
    void registerCache() {
        // A failed ASSERT leaves only this helper. The flag then stays false, and TearDown does
        // not release a registration that was never obtained.
        ASSERT_TRUE(DVAResourceCachesStatus::sharedInstance()->lockCachingWithResourceCache(cache_));
        registered_ = true;
    }
    void unregisterCache() {
        DVAResourceCachesStatus::sharedInstance()->resourceCacheStoppedCaching(cache_);
        // Cleared before the wait, so that TearDown does not stop the cache a second time even if
        // the wait fails. The wait is there so callers continue only once the registry no longer
        // reports the file as being written.
        registered_ = false;
        ASSERT_TRUE(runMainUntil(
            [&] { return !DVAResourceCachesStatus::sharedInstance()->isCachingInProgressForFileURL(fileURL_); },
            kBound));
    }

    // Appends to the file from a writer thread, posting the cache's
    // notification after each chunk from that thread; returns when done.
    void grow(const std::string& bytes, std::size_t chunks = 1) {
        std::thread writer([&] {
            // Rounds up so that no tail is lost: 10 bytes in 3 chunks are written as 4, 4 and 2.
            // Small inputs may give fewer chunks than asked for, empty input gives none, and
            // chunks must be at least 1.
            const std::size_t step = (bytes.size() + chunks - 1) / chunks;
            for (std::size_t at = 0; at < bytes.size(); at += step) {
                {
                    // The stream has to be closed, and so flushed, before the notification is
                    // posted; otherwise an observer could look at the file and not find the chunk.
                    std::ofstream file(*fileURL_->path(), std::ios::binary | std::ios::app);
                    file << bytes.substr(at, step);
                }
                platform::NotificationCenter::defaultCenter()->post(DVAResourceCacheDidUpdateCacheNotification, cache_);
            }
        });
        // The thread uses the arguments by reference, so it must end before they do. Tests also
        // check reads directly after this call without running the main loop, which relies on
        // reads being answered during the post.
        writer.join();
    }

    // A loader serving the cache file as the answer for a zcache URL.
    std::shared_ptr<DVAVideoLoader> startLoader(std::int64_t contentLength, std::string type = "video/webm") {
        auto loader = DVAVideoLoader::create();
        loader->setDelegate(recorder_);
        // The resolver answers at once with the length it was given, never measuring the file, so
        // a test can claim more or less than is on disk. It captures the fixture and reads
        // fileURL_ at the time of the call.
        loader->setZCacheResolver([this, contentLength, type](const platform::URLPtr&,
                                                              DVAVideoLoader::ZCacheCompletion completion) {
            completion(fileURL_, type, contentLength, std::nullopt);
        });
        loader->loadURL(URL::create(kZCacheURL));
        // The wait is only meaningful if recorder_ has no start yet, so a test that loads several
        // times must replace the recorder first. EXPECT is used because ASSERT cannot return from
        // a function with a result.
        EXPECT_TRUE(runMainUntil([&] { return !recorder_->started.empty(); }, kBound));
        return loader;
    }

    platform::URLPtr streamURL() const { return DVAVideoLoader::streamURLForFileURL(fileURL_); }

    bool offer(const std::shared_ptr<DVAVideoLoader>& loader, const Read& read) {
        // Stands in for the player by handing the request straight to the loader. The result says
        // whether the loader takes the request on, not whether it has been answered.
        return loader->resourceLoaderShouldWaitForLoadingOfRequestedResource(nullptr, read.request);
    }

    // Also the object of the update notifications that grow posts.
    std::shared_ptr<DVAResourceCache> cache_;
    platform::URLPtr fileURL_;
    bool registered_ = false;
    std::shared_ptr<LoaderRecorder> recorder_ = std::make_shared<LoaderRecorder>();
};

} // namespace

TEST_F(VideoLoaderTest, AZCacheSourceStartsWithAnItemOnTheStreamSchemeOfItsFile) {
    auto loader = startLoader(1200);
    EXPECT_EQ(recorder_->started, (std::vector<std::string>{kZCacheURL})) << "the zcache URL, not the file";
    ASSERT_TRUE(loader->playerItem());
    const auto& assetURL = loader->playerItem()->asset()->URL();
    EXPECT_EQ(assetURL->absoluteString(), "dva-stream://" + *fileURL_->path());
    // Reads of the stream scheme can reach the loader only if it is the delegate of the asset's
    // resource loader.
    EXPECT_EQ(loader->playerItem()->asset()->resourceLoader()->delegate(), loader);
    EXPECT_TRUE(loader->hasBeenUsed());
}

TEST_F(VideoLoaderTest, ReadsAreServedWithinTheirRangeThenWaitAndWakeWithNewChunks) {
    registerCache();
    const std::string bytes = content(1200);
    grow(bytes.substr(0, 600));
    auto loader = startLoader(1200);

    // 1,000 bytes from 0 of a file that holds 600: the 600, then a wait.
    auto first = makeRead(streamURL(), std::make_pair(0LL, 1000LL));
    // From the file's present end: nothing yet.
    auto atEnd = makeRead(streamURL(), std::make_pair(600LL, 100LL));
    // Wholly beyond it.
    auto beyond = makeRead(streamURL(), std::make_pair(1100LL, 100LL));
    for (auto* read : {&first, &atEnd, &beyond}) EXPECT_TRUE(offer(loader, *read));
    EXPECT_EQ(first.bytes(), bytes.substr(0, 600));
    EXPECT_FALSE(first.finished());
    EXPECT_EQ(atEnd.bytes(), "");
    EXPECT_EQ(beyond.bytes(), "");
    // The first read still counts as pending although part of it has been delivered.
    EXPECT_EQ(loader->pendingRequestCount(), 3u);

    // The file grows to 1,200 bytes: the first read takes only up to its end
    // (400 more bytes, not the 600 the file now holds beyond its offset).
    grow(bytes.substr(600), 3);
    // Three chunks of 200 take the file to 800, 1,000 and 1,200 bytes. The first chunk covers the
    // read at 600, the second completes the read from 0, and the third covers the read at 1,100.
    EXPECT_EQ(first.bytes(), bytes.substr(0, 1000));
    EXPECT_TRUE(first.finished());
    EXPECT_FALSE(first.error());
    EXPECT_EQ(atEnd.bytes(), bytes.substr(600, 100));
    EXPECT_TRUE(atEnd.finished());
    EXPECT_EQ(beyond.bytes(), bytes.substr(1100, 100));
    EXPECT_TRUE(beyond.finished());
    EXPECT_EQ(loader->pendingRequestCount(), 0u);
    EXPECT_TRUE(recorder_->failed.empty());
}

// A read that asks for a whole clip is answered piece by piece: the loader
// never holds more of the file than one piece.
TEST_F(VideoLoaderTest, ALargeReadIsAnsweredInBoundedPieces) {
    // 3,150,049 bytes, so with pieces of at most 1 MiB at least four are needed and the last is
    // not a round size.
    const std::string bytes = content(3 * 1024 * 1024 + 4321);
    grow(bytes);
    auto loader = startLoader(static_cast<std::int64_t>(bytes.size()));
    auto whole = makeRead(streamURL(), std::make_pair(0LL, static_cast<long long>(bytes.size())));
    EXPECT_TRUE(offer(loader, whole));
    EXPECT_TRUE(whole.finished());
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(whole.bytes() == bytes);
    // There is no accessor for largestPiece. The lock comes after the calls to finished() and
    // bytes(), which take the same mutex and would deadlock under it.
    std::lock_guard lock(whole.state->mutex);
    EXPECT_LE(whole.state->largestPiece, 1024u * 1024u);
}

TEST_F(VideoLoaderTest, AChunkThatLandsAsAReadFindsTheFileShortStillWakesIt) {
    // The cache appends the file's last chunk and posts its notification
    // while the loader is answering a read with what the file held, before it
    // watches the cache: no later notification comes, yet the read is served.
    registerCache();
    const std::string bytes = content(1200);
    grow(bytes.substr(0, 600));
    auto loader = startLoader(1200);
    loader->setMaximumWait(2 * kBound);  // the read fails by the wait below, not by the stall
    bool appended = false;
    auto read = makeRead(streamURL(), std::make_pair(0LL, 1200LL), false, [&] {
        // The hook runs again for the second half of the data. Without this guard it would append
        // and post once more for each delivery.
        if (std::exchange(appended, true)) return;
        // The stream is a temporary, so the chunk is on disk before the next statement posts.
        std::ofstream(*fileURL_->path(), std::ios::binary | std::ios::app) << bytes.substr(600);
        platform::NotificationCenter::defaultCenter()->post(DVAResourceCacheDidUpdateCacheNotification, cache_);
    });
    ASSERT_TRUE(offer(loader, read));
    ASSERT_TRUE(runMainUntil([&] { return read.finished(); }, kBound)) << "the read waits for a chunk already there";
    EXPECT_FALSE(read.error());
    // Comparing the whole content also catches the second half being delivered twice or from the
    // wrong offset.
    EXPECT_EQ(read.bytes(), bytes);
    EXPECT_EQ(loader->pendingRequestCount(), 0u);
}

TEST_F(VideoLoaderTest, AReadOfAnotherSchemeIsDeclinedAndContentInformationIsGiven) {
    auto loader = startLoader(1200);
    // Names the same file by its plain file URL, so only the scheme can be the reason for
    // declining.
    auto other = makeRead(URL::fileURL(*fileURL_->path()), std::make_pair(0LL, 10LL));
    EXPECT_FALSE(offer(loader, other));
    EXPECT_FALSE(other.finished());

    auto information = makeRead(streamURL(), std::nullopt, true);
    EXPECT_TRUE(offer(loader, information));
    EXPECT_TRUE(information.finished()) << "a request without a data part asks for nothing more";
    auto* info = information.request->contentInformationRequest();
    // The resolver's MIME type video/webm comes back as a uniform type identifier. The length is
    // the claimed 1,200, although the file is still empty here.
    EXPECT_EQ(info->contentType(), "org.webmproject.webm");
    EXPECT_EQ(info->contentLength(), 1200);
    EXPECT_TRUE(info->isByteRangeAccessSupported());
}

TEST_F(VideoLoaderTest, CancelEndsWaitingReadsAndLaterOnes) {
    registerCache();
    auto loader = startLoader(1200);
    auto waiting = makeRead(streamURL(), std::make_pair(0LL, 100LL));
    // The file is empty and its cache registered, so the read has nothing to take and must wait.
    ASSERT_TRUE(offer(loader, waiting));
    ASSERT_FALSE(waiting.finished());
    loader->cancel();
    ASSERT_TRUE(waiting.finished());
    ASSERT_TRUE(waiting.error());
    EXPECT_EQ(waiting.error()->code, 11);
    EXPECT_EQ(waiting.error()->localizedDescription(), "Video loading has been explicitly canceled.");
    EXPECT_EQ(loader->pendingRequestCount(), 0u);

    grow(content(200));  // no longer heard
    EXPECT_EQ(waiting.bytes(), "");
    auto later = makeRead(streamURL(), std::make_pair(0LL, 100LL));
    // A cancelled loader still takes the request, but finishes it with an error straight away
    // instead of leaving its reader waiting.
    EXPECT_TRUE(offer(loader, later));
    EXPECT_TRUE(later.finished());
    EXPECT_TRUE(later.error());
    // Gives a wrongly queued failure report time to arrive; checking at once could miss it.
    platform::testing::spinMain(0.05);
    EXPECT_TRUE(recorder_->failed.empty()) << "a cancel is not a failure of the load";
}

TEST_F(VideoLoaderTest, ACancelledReadIsForgotten) {
    registerCache();
    auto loader = startLoader(1200);
    auto read = makeRead(streamURL(), std::make_pair(0LL, 100LL));
    ASSERT_TRUE(offer(loader, read));
    // Here the reader drops its own request, while the loader stays in use. Data arriving
    // afterwards must not be sent to that request.
    loader->resourceLoaderDidCancelLoadingRequest(nullptr, read.request);
    EXPECT_EQ(loader->pendingRequestCount(), 0u);
    grow(content(200));
    EXPECT_EQ(read.bytes(), "");
}

TEST_F(VideoLoaderTest, ASecondLoadFailsOnceAndLeavesTheFirstAlone) {
    auto loader = startLoader(1200);
    auto item = loader->playerItem();
    loader->loadURL(URL::create("http://cdn.example/other.webm"));
    // A third load shows that the misuse is reported once and not per call: only other.webm may
    // appear in the failures.
    loader->loadURL(URL::create("http://cdn.example/third.webm"));
    ASSERT_TRUE(runMainUntil([&] { return !recorder_->failed.empty(); }, kBound));
    // The wait above ends at the first report, so the loop runs a little longer to let a second
    // one show itself.
    platform::testing::spinMain(0.05);
    ASSERT_EQ(recorder_->failed, (std::vector<std::string>{"http://cdn.example/other.webm"}));
    ASSERT_TRUE(recorder_->errors[0]);
    EXPECT_EQ(recorder_->errors[0]->code, 11);
    EXPECT_EQ(recorder_->errors[0]->localizedDescription(), "Video loader already used.");
    // The refused loads must not disturb the item that a player may already hold, nor the source
    // it came from.
    EXPECT_EQ(loader->playerItem(), item);
    EXPECT_EQ(loader->sourceURL()->absoluteString(), kZCacheURL);
    EXPECT_EQ(recorder_->started.size(), 1u);
}

TEST_F(VideoLoaderTest, ZCacheLookUpFailuresAreReportedWithTheirError) {
    const struct {
        const char* name;
        bool withFile;
        std::optional<platform::Error> error;
    } cases[] = {
        {"error", false, platform::Error::withDescription("com.dovade.ads", 11, "Failed to load zcache URL x")},
        {"no file, no error", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<LoaderRecorder>();
        auto loader = DVAVideoLoader::create();
        loader->setDelegate(recorder);
        // The thread is joined before the resolver returns, so the completion has already been
        // called, off the main thread, when loadURL goes on.
        loader->setZCacheResolver([&](const platform::URLPtr&, DVAVideoLoader::ZCacheCompletion completion) {
            // From another thread, as the core answers.
            std::thread([completion, c] { completion(nullptr, std::nullopt, 0, c.error); }).join();
        });
        loader->loadURL(URL::create(kZCacheURL));
        ASSERT_TRUE(runMainUntil([&] { return !recorder->failed.empty(); }, kBound));
        EXPECT_EQ(recorder->failed, (std::vector<std::string>{kZCacheURL}));
        // A look-up that gives neither file nor error is still a failure, and it is reported
        // without an error instead of with an invented one.
        EXPECT_EQ(recorder->errors[0].has_value(), c.error.has_value());
        if (c.error) {
            EXPECT_EQ(recorder->errors[0]->localizedDescription(), c.error->localizedDescription());
        }
        EXPECT_TRUE(recorder->started.empty());
        EXPECT_FALSE(loader->playerItem());
    }
}

TEST_F(VideoLoaderTest, OnlyWebAndZCacheSourcesAreAccepted) {
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"http://cdn.example/v.webm", true},
        {"https://cdn.example/v.webm", true},
        {"zcache://r?url=https%3A%2F%2Fcdn.example%2Fv.webm", true},
        {"file:///etc/passwd", false},
        {"ftp://cdn.example/v.webm", false},
        {"javascript:alert(1)", false},
        {"dva-stream:///tmp/x.zcache", false},
        {"zcache://r?url=file%3A%2F%2F%2Fetc%2Fpasswd", false},
        {"zcache://r?url=zcache%3A%2F%2Fr%3Furl%3Dhttp%253A%252F%252Fa%252Fb", false},
        {"zcache://r", false},
        {"http:relative", false},
    };
    // A zcache source is judged by the address inside it as well. The nested case decodes once to
    // another zcache URL, whose own query holds a web address, and is refused all the same.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto recorder = std::make_shared<LoaderRecorder>();
        auto loader = DVAVideoLoader::create();
        loader->setDelegate(recorder);
        // The resolver never completes, so an accepted zcache source produces neither a start nor
        // a failure. Being asked is the only sign that it passed.
        bool asked = false;
        loader->setZCacheResolver([&](const platform::URLPtr&, DVAVideoLoader::ZCacheCompletion) { asked = true; });
        loader->loadURL(URL::create(c.url));
        ASSERT_TRUE(runMainUntil([&] { return !recorder->failed.empty() || !recorder->started.empty() || asked; },
                                 kBound));
        // The wait stops at the first of the three events, so an empty failure list means that the
        // source was started or looked up.
        EXPECT_EQ(recorder->failed.empty(), c.accepted);
        if (!c.accepted) {
            ASSERT_TRUE(recorder->errors[0]);
            EXPECT_EQ(recorder->errors[0]->code, 11);
            EXPECT_FALSE(loader->playerItem()) << "nothing is opened for a refused source";
        }
    }
    auto recorder = std::make_shared<LoaderRecorder>();
    auto loader = DVAVideoLoader::create();
    loader->setDelegate(recorder);
    // A null URL must be reported too. The recorder keeps it as an empty string, which is enough
    // to end the wait.
    loader->loadURL(nullptr);
    ASSERT_TRUE(runMainUntil([&] { return !recorder->failed.empty(); }, kBound));
}

TEST_F(VideoLoaderTest, WaitingReadsEndWhenTheCacheGoesAway) {
    // A cache that stops with the whole file on disk leaves reads at its end
    // to finish there; one that stops short fails them and the load.
    const struct {
        const char* name;
        std::size_t written;
        bool fails;
    } cases[] = {
        {"complete", 1200, false},
        {"short", 700, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Time moves only when the test advances it, so the loader's timed check cannot run before
        // the cache has been unregistered.
        platform::testing::ManualClockScope clock;
        // startLoader waits for a start in recorder_, and one left from the previous case would
        // end that wait too early.
        recorder_ = std::make_shared<LoaderRecorder>();
        std::ofstream(*fileURL_->path(), std::ios::binary | std::ios::trunc) << content(c.written);
        registerCache();
        auto loader = startLoader(1200);
        // Asks for bytes 1,000 to 1,499 of a clip of 1,200. With the complete file 200 bytes exist
        // and the read waits at the end; with 700 on disk it starts beyond everything written.
        auto read = makeRead(streamURL(), std::make_pair(1000LL, 500LL));
        ASSERT_TRUE(offer(loader, read));
        ASSERT_FALSE(read.finished());
        unregisterCache();
        clock.advance(1.5s);
        ASSERT_TRUE(runMainUntil([&] { return read.finished(); }, kBound));
        // Running past the clip's end is no error once all 1,200 bytes are there: the read
        // finishes with the 200 it could get. Stopping at 700 leaves a gap, which is one.
        EXPECT_EQ(read.error().has_value(), c.fails);
        if (c.fails) {
            ASSERT_TRUE(runMainUntil([&] { return !recorder_->failed.empty(); }, kBound));
            EXPECT_EQ(recorder_->errors[0]->code, 11);
        } else {
            EXPECT_EQ(read.bytes(), content(1200).substr(1000));
        }
        EXPECT_EQ(loader->pendingRequestCount(), 0u);
    }
}

TEST_F(VideoLoaderTest, AStalledDownloadFailsItsReadsAfterTheWaitLimitOnly) {
    platform::testing::ManualClockScope clock;
    registerCache();
    grow(content(100));
    auto loader = startLoader(1200);
    loader->setMaximumWait(5);
    auto read = makeRead(streamURL(), std::make_pair(0LL, 1200LL));
    ASSERT_TRUE(offer(loader, read));
    // Each second's check of the wait has run before the clock moves on.
    for (int second = 0; second < 4; ++second) ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(1.01s));
    // By now 4.04 seconds have passed without data, just under the limit of 5.
    grow(content(50));  // new data restarts the wait
    // This brings the total to 8.08 seconds since the read was offered but only 4.04 since the
    // last data, so a limit counted from the offer would already have failed the read.
    for (int second = 0; second < 4; ++second) ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(1.01s));
    EXPECT_FALSE(read.finished()) << "data came within every five seconds";
    // Three more steps would bring the silence to 7.07 seconds, past the limit of 5. The loop
    // stops as soon as the read has finished.
    for (int second = 0; second < 3 && !read.finished(); ++second) ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(1.01s));
    ASSERT_TRUE(runMainUntil([&] { return read.finished(); }, kBound));
    ASSERT_TRUE(read.error());
    EXPECT_EQ(read.error()->code, 11);
    ASSERT_TRUE(runMainUntil([&] { return !recorder_->failed.empty(); }, kBound));
    EXPECT_EQ(recorder_->failed, (std::vector<std::string>{kZCacheURL}));
}

TEST_F(VideoLoaderTest, AClipPlaysThroughTheLoaderWhileAWriterGrowsItsFile) {
    const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 10}));
    ASSERT_GT(clip.size(), 2000u);
    registerCache();
    // Only a fifth of the clip is there at first, so playing to the end depends on reads that wait
    // and are woken.
    grow(clip.substr(0, clip.size() / 5));
    auto loader = startLoader(static_cast<std::int64_t>(clip.size()));
    auto player = platform::Player::create();
    int ends = 0;
    // Observing this one item keeps the end of any other item out of the count. The block refers
    // to a local variable, so the observer has to be removed before the test returns.
    auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
        platform::kPlayerItemDidPlayToEndTimeNotification, loader->playerItem().get(), nullptr,
        [&](const platform::Notification&) { ++ends; });
    player->replaceCurrentItemWithPlayerItem(loader->playerItem());
    player->play();
    // The rest arrives while the player reads, chunk by chunk.
    std::thread writer([&] { grow(clip.substr(clip.size() / 5), 8); });
    // A failed item also ends the wait, so an error is reported by the checks below without
    // sitting out the full minute.
    const bool done = runMainUntil(
        [&] { return ends > 0 || loader->playerItem()->status() == platform::PlayerItemStatus::Failed; }, 60);
    // Joined before any ASSERT that could return from the test, because destroying a std::thread
    // that is still joinable terminates the process.
    writer.join();
    platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
    ASSERT_TRUE(done);
    EXPECT_EQ(ends, 1) << (loader->playerItem()->error() ? loader->playerItem()->error()->description() : "");
    EXPECT_NEAR(loader->playerItem()->duration().seconds(), 1.0, 0.1);
    EXPECT_TRUE(recorder_->failed.empty());
}

TEST_F(VideoLoaderTest, AClipWhoseLengthLiesFailsOrEndsAndNothingWaitsForEver) {
    const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 10}));
    // The whole clip is on disk and no cache is registered, so no further data will come and only
    // the claimed length differs between cases.
    std::ofstream(*fileURL_->path(), std::ios::binary | std::ios::trunc) << clip;
    const struct {
        const char* name;
        std::int64_t claimedLength;
        bool loaderFails;  // reads past the file's real end cannot be served
    } cases[] = {
        {"twice as long", static_cast<std::int64_t>(clip.size()) * 2, true},
        {"half as long", static_cast<std::int64_t>(clip.size()) / 2, false},
        {"no length", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder keeps the starts and failures of one case from satisfying the waits of
        // the next.
        recorder_ = std::make_shared<LoaderRecorder>();
        auto loader = startLoader(c.claimedLength);
        auto player = platform::Player::create();
        int ends = 0;
        auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
            platform::kPlayerItemDidPlayToEndTimeNotification, loader->playerItem().get(), nullptr,
            [&](const platform::Notification&) { ++ends; });
        player->replaceCurrentItemWithPlayerItem(loader->playerItem());
        player->play();
        // Either outcome is accepted, as how a player copes with a wrong length is not the point
        // here; it must only come to a conclusion.
        const bool done = runMainUntil(
            [&] { return ends > 0 || loader->playerItem()->status() == platform::PlayerItemStatus::Failed; }, 60);
        platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
        ASSERT_TRUE(done) << "the item neither ended nor failed";
        if (c.loaderFails) {
            ASSERT_TRUE(runMainUntil([&] { return !recorder_->failed.empty(); }, kBound));
            EXPECT_EQ(recorder_->errors[0]->code, 11);
        }
        // Whatever the claimed length, no request may be left waiting once the item has ended or
        // failed.
        EXPECT_EQ(loader->pendingRequestCount(), 0u);
    }
}
