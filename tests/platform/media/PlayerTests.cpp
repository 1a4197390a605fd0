// The media player on real clips made at set-up: readiness with the clip's
// length, size and tracks; playback to the end with time reports and
// decoded frames; seeking; bytes served by the app through the resource
// loader; and clips that are broken in the ways the network breaks them.
#include "platform/dispatch/Clock.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/CaptureDevice.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/media/PlayerItemVideoOutput.h"
#include "platform/net/TrustSettings.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/MediaClips.h"
#include "platform/testing/TestEnvironment.h"
#include "tests/platform/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

using namespace platform;
using platform::testing::runMainUntil;

namespace {

using mediatest::kPlaybackBound;
using mediatest::writeFile;

// What a player reports while a test drives it.
struct Watch {
    // The callbacks hold `this`, so a Watch has to stay where it was made. Changes are recorded by
    // key path alone, in the order they arrive. The time observer asks for a report each 1/4
    // second on the main queue, so reports come only while the test runs the main loop.
    explicit Watch(const PlayerPtr& player) : player(player) {
        for (const char* path : {"rate", "status", "currentItem.duration", "currentItem.playbackLikelyToKeepUp"})
            player->addObserver(path, [this](const std::string& keyPath) { changes.push_back(keyPath); });
        token = player->addPeriodicTimeObserverForInterval(MediaTime::make(1, 4), DispatchQueue::main(),
                                                           [this](const MediaTime& t) { times.push_back(t.seconds()); });
    }
    // Listens for the end of this one item. The rate is read inside the callback, which shows
    // whether the player had already paused when the end was announced, and not merely some time
    // later.
    void watchEnd(const PlayerItemPtr& item) {
        endToken = NotificationCenter::defaultCenter()->addObserverForName(
            kPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr, [this](const Notification&) {
                ++ends;
                rateAtEnd = player->rate();
            });
    }
    ~Watch() {
        player->removeTimeObserver(token);
        // A test that never calls watchEnd has no end token to give back.
        if (endToken) NotificationCenter::defaultCenter()->removeObserver(endToken.get());
    }
    std::size_t count(const std::string& keyPath) const { return std::count(changes.begin(), changes.end(), keyPath); }

    PlayerPtr player;
    ObjectPtr token;
    ObjectPtr endToken;
    std::vector<std::string> changes;
    std::vector<double> times;
    int ends = 0;
    // Starts at a value that is neither playing nor paused, so an end that was never announced
    // cannot look like a pause.
    float rateAtEnd = -1;
};

// The status leaves Unknown once, for ready or for failed, so tests wait on this and then check
// which of the two it became. Waiting for ready alone would use up the whole bound on a clip that
// fails.
bool readyOrFailed(const PlayerItemPtr& item) { return item->status() != PlayerItemStatus::Unknown; }

// Plays the item until it ends or fails (false: neither within the bound).
bool playToEndOrFailure(const PlayerPtr& player, Watch& watch, const PlayerItemPtr& item) {
    // The end is watched before the item reaches the player, so even a clip that ends at once is
    // counted. `watch` has to belong to the same `player`, since its callback reads the rate from
    // there.
    watch.watchEnd(item);
    player->replaceCurrentItemWithPlayerItem(item);
    player->play();
    // Failure ends the wait as well as the end does, so a true result says only that the item
    // settled; callers check `ends` or the status to learn how.
    return runMainUntil([&] { return watch.ends > 0 || item->status() == PlayerItemStatus::Failed; }, kPlaybackBound);
}

// A clip served over HTTP, whole with its length or in chunks.
platform::testing::Route clipRoute(std::string body, std::vector<platform::testing::Route::Chunk> chunks = {}) {
    // Callers fill either `body` or `chunks`: a test that needs the answer cut or held back passes
    // an empty body and gives the bytes as chunks.
    platform::testing::Route route;
    route.contentType = "video/webm";
    route.body = std::move(body);
    route.chunks = std::move(chunks);
    return route;
}

} // namespace

TEST(Player, ALocalClipBecomesReadyWithItsLengthSizeAndTracks) {
    const auto path = platform::testing::makeClip({.frames = 10, .framesPerSecond = 10, .width = 160, .height = 120});
    ASSERT_FALSE(path.empty());
    auto player = Player::create();
    // Made before the player has an item, so the counts below cover every change from the start.
    Watch watch(player);
    auto item = PlayerItem::create(URL::fileURL(path));
    EXPECT_FALSE(item->duration().isValid()) << "the length is not known before the item opens";
    player->replaceCurrentItemWithPlayerItem(item);
    ASSERT_TRUE(runMainUntil([&] { return readyOrFailed(item); }, kPlaybackBound));

    ASSERT_EQ(item->status(), PlayerItemStatus::ReadyToPlay) << (item->error() ? item->error()->description() : "");
    EXPECT_EQ(player->status(), PlayerStatus::ReadyToPlay);
    // 10 frames at 10 a second last 1.0 second; the tolerance of 0.1 is the length of one frame.
    EXPECT_NEAR(item->duration().seconds(), 1.0, 0.1);
    EXPECT_EQ(item->presentationSize(), (Size{160, 120}));
    EXPECT_TRUE(item->isPlaybackLikelyToKeepUp());
    ASSERT_EQ(item->asset()->tracksWithMediaType(kMediaTypeVideo).size(), 1u);
    EXPECT_EQ(item->asset()->tracksWithMediaType(kMediaTypeVideo)[0].naturalSize, (Size{160, 120}));
    EXPECT_EQ(item->asset()->tracksWithMediaType(kMediaTypeAudio).size(), 1u);
    // Exactly one change, from Unknown to ReadyToPlay: a repeated report would fail here even
    // though the final status is right.
    EXPECT_EQ(watch.count("status"), 1u);
    EXPECT_GE(watch.count("currentItem.duration"), 1u);
    EXPECT_EQ(player->rate(), 0.0f) << "an item is not played until asked";
    EXPECT_EQ(watch.count("rate"), 0u);
}

TEST(Player, PlaysToTheEndWithTimeReportsAndDecodedFramesThenPauses) {
    const auto path = platform::testing::makeClip({.frames = 10, .framesPerSecond = 10, .width = 160, .height = 120});
    ASSERT_FALSE(path.empty());
    auto player = Player::create();
    Watch watch(player);
    auto item = PlayerItem::create(URL::fileURL(path));
    auto output = PlayerItemVideoOutput::create(PixelBuffer::Format::YCbCr420BiPlanarVideoRange);
    // Added before the item is handed to the player, so the output is in place when the first
    // frame is decoded.
    item->addOutput(output);
    ASSERT_TRUE(playToEndOrFailure(player, watch, item));

    ASSERT_EQ(watch.ends, 1) << (item->error() ? item->error()->description() : "");
    EXPECT_EQ(player->rate(), 0.0f) << "the player pauses at the end of its item";
    EXPECT_EQ(watch.rateAtEnd, 0.0f) << "paused before the end is announced, though this observer came first";
    EXPECT_EQ(watch.count("rate"), 2u) << "rate 1, then 0 at the end";
    // Quarter-second reports in a one-second clip fall at about 0.25, 0.5, 0.75 and 1.0. Three are
    // asked for, which leaves room for the last one to be lost at the end.
    ASSERT_GE(watch.times.size(), 3u) << "a report every quarter second of a one-second clip";
    EXPECT_TRUE(std::is_sorted(watch.times.begin(), watch.times.end()));
    EXPECT_GE(watch.times.back(), 0.75);

    MediaTime shown;
    // 100 seconds lies far beyond the clip, so whatever frame the output still keeps counts as
    // due. `shown` receives the frame's own time, not the time asked for.
    auto frame = output->copyPixelBufferForItemTime(MediaTime::make(100, 1), &shown);
    ASSERT_TRUE(frame) << "the last frames stay with the output until taken";
    EXPECT_EQ(frame->format(), PixelBuffer::Format::YCbCr420BiPlanarVideoRange);
    EXPECT_EQ(frame->width(), 160u);
    EXPECT_EQ(frame->height(), 120u);
    ASSERT_EQ(frame->planeCount(), 2u);
    // The first plane has one byte per pixel, 160 * 120 = 19200. The second is half as wide and
    // half as high with two bytes per position, 80 * 60 * 2 = 9600. Equal sizes also mean that
    // rows carry no padding.
    EXPECT_EQ(frame->plane(0).bytes.size(), 160u * 120u);
    EXPECT_EQ(frame->plane(1).width, 80u);
    EXPECT_EQ(frame->plane(1).height, 60u);
    EXPECT_EQ(frame->plane(1).bytes.size(), 80u * 60u * 2u);
    EXPECT_TRUE(shown.isValid());
    EXPECT_GE(shown.seconds(), 0.5) << "late frames of the clip";
    // The same time as in the copy above: copying took the frame, so asking again finds nothing
    // new.
    EXPECT_FALSE(output->hasNewPixelBufferForItemTime(MediaTime::make(100, 1))) << "taken frames are not new";
}

TEST(Player, AnOutputHandsOutFramesDueAtTheItemTimeOfAHostTime) {
    // A longer clip, so that frames are pulled while it plays.
    const auto path = platform::testing::makeClip({.frames = 30, .framesPerSecond = 10, .audio = false});
    ASSERT_FALSE(path.empty());
    auto player = Player::create();
    auto item = PlayerItem::create(URL::fileURL(path));
    auto output = PlayerItemVideoOutput::create(PixelBuffer::Format::YCbCr420BiPlanarVideoRange);
    EXPECT_FALSE(output->itemTimeForHostTime(Clock::current()->monotonic()).isValid()) << "on no item yet";
    item->addOutput(output);
    player->replaceCurrentItemWithPlayerItem(item);
    player->play();
    std::vector<double> shown;
    ASSERT_TRUE(runMainUntil(
        [&] {
            // The waiting condition does the pulling itself: each time the main loop evaluates it,
            // the host time is turned into item time and a frame is taken if a new one is due,
            // much as a screen refresh would do it.
            const MediaTime now = output->itemTimeForHostTime(Clock::current()->monotonic());
            if (now.isValid() && output->hasNewPixelBufferForItemTime(now)) {
                MediaTime at;
                auto frame = output->copyPixelBufferForItemTime(now, &at);
                if (frame && at.isValid()) {
                    // The small allowance covers rounding in the conversion to seconds; a frame
                    // that came one frame early would be off by 0.1 and fail.
                    EXPECT_LE(at.seconds(), now.seconds() + 1e-6) << "never a frame before its time";
                    shown.push_back(at.seconds());
                }
            }
            // Five of the 30 frames are enough. A failed item also ends the wait, and the count
            // checked next then fails the test without using up the bound.
            return shown.size() >= 5 || item->status() == PlayerItemStatus::Failed;
        },
        kPlaybackBound));
    ASSERT_GE(shown.size(), 5u);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "frames come in presentation order";
    // Sorted times may all be equal, so this also asks that the frames moved forward.
    EXPECT_GT(shown.back(), shown.front());
    item->removeOutput(output);
    EXPECT_FALSE(output->itemTimeForHostTime(Clock::current()->monotonic()).isValid());
    // 100 seconds would make any kept frame due, so an empty answer means that removal dropped
    // them.
    EXPECT_FALSE(output->copyPixelBufferForItemTime(MediaTime::make(100, 1))) << "a removed output keeps no frames";
}

TEST(Player, AnRGBAOutputGetsTheColoursOfTheFrame) {
    const auto path = platform::testing::makeClip({.frames = 3, .width = 64, .height = 48, .audio = false,
                                                   .pattern = "white"});
    ASSERT_FALSE(path.empty());
    auto player = Player::create();
    auto item = PlayerItem::create(URL::fileURL(path));
    auto output = PlayerItemVideoOutput::create(PixelBuffer::Format::RGBA);
    item->addOutput(output);
    player->replaceCurrentItemWithPlayerItem(item);
    // The player is never told to play here, so the frame can only come from opening the item.
    ASSERT_TRUE(runMainUntil([&] { return output->hasNewPixelBufferForItemTime(MediaTime::make(100, 1)); },
                             kPlaybackBound))
        << "the first frame comes when the item opens, before it plays";
    auto frame = output->copyPixelBufferForItemTime(MediaTime::make(100, 1));
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->format(), PixelBuffer::Format::RGBA);
    ASSERT_EQ(frame->planeCount(), 1u);
    const auto& pixels = frame->plane(0).bytes;
    // Four bytes per pixel with no padding at the row ends, 64 * 48 * 4 = 12288; the index below
    // relies on this.
    ASSERT_EQ(pixels.size(), 64u * 48u * 4u);
    // Row 24, column 32 of a picture 64 wide: (24 * 64 + 32) * 4 = 6272 is the first byte of the
    // middle pixel. The middle keeps clear of the edges.
    const std::size_t middle = (24 * 64 + 32) * 4;
    // Video coding may shift white a little, so the colours need only reach 240. Alpha does not
    // come from the clip and has to be exactly 255.
    for (int channel = 0; channel < 3; ++channel) EXPECT_GE(pixels[middle + channel], 240) << channel;
    EXPECT_EQ(pixels[middle + 3], 255);
}

TEST(Player, SeekingMovesTheTimeAndSeekingPastTheEndEndsTheItem) {
    const auto path = platform::testing::makeClip({.frames = 10, .framesPerSecond = 10});
    ASSERT_FALSE(path.empty());
    auto player = Player::create();
    Watch watch(player);
    auto item = PlayerItem::create(URL::fileURL(path));
    watch.watchEnd(item);
    player->replaceCurrentItemWithPlayerItem(item);
    player->seekToTime(MediaTime::withSeconds(0.5, 1000000000));  // before the item is open: applied once it is
    ASSERT_TRUE(runMainUntil([&] { return readyOrFailed(item); }, kPlaybackBound));
    ASSERT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
    // The player is paused, so only the seek can have moved the time. Frames lie 0.1 second apart,
    // so an allowance of 0.06 accepts 0.5 but not the neighbouring frames at 0.4 and 0.6.
    ASSERT_TRUE(runMainUntil([&] { return std::abs(player->currentTime().seconds() - 0.5) < 0.06; }, kPlaybackBound));

    // The clip is one second long, so 30 seconds is past its end; playing from there has to
    // announce the end once and pause, as ordinary playback does.
    player->seekToTime(MediaTime::withSeconds(30, 1000000000));
    player->play();
    ASSERT_TRUE(runMainUntil([&] { return watch.ends > 0 || item->status() == PlayerItemStatus::Failed; },
                             kPlaybackBound));
    EXPECT_EQ(watch.ends, 1);
    EXPECT_EQ(item->status(), PlayerItemStatus::ReadyToPlay) << "a seek past the end is no failure";
    EXPECT_EQ(player->rate(), 0.0f);
}

TEST(Player, BrokenClipsFailOrEndAndNothingWaitsForEver) {
    const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 20}));
    // Keeps the cut clips below meaningful: 64 bytes must be just a small head, and two thirds of
    // the file must hold more than that.
    ASSERT_GT(clip.size(), 1000u);
    struct Case {
        const char* name;
        URLPtr url;
        // False means that the item has to fail. True allows either outcome, since how far a cut
        // clip gets depends on where the cut falls.
        bool mayPlay;  // a truncated clip may play the part it has, then end
    } cases[] = {
        {"text", URL::fileURL(writeFile("not-media.webm", std::string(4000, 'x'))), false},
        {"empty", URL::fileURL(writeFile("empty.webm", "")), false},
        {"missing", URL::fileURL(platform::testing::containerDirectory() + "/missing.webm"), false},
        {"head only", URL::fileURL(writeFile("head.webm", clip.substr(0, 64))), false},
        {"truncated", URL::fileURL(writeFile("truncated.webm", clip.substr(0, clip.size() * 2 / 3))), true},
        {"no URL", nullptr, false},
    };
    // Each row has a player of its own, so the failure of one clip cannot show in the status or
    // the counts of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto player = Player::create();
        Watch watch(player);
        auto item = PlayerItem::create(c.url);
        // The heart of the test: whatever is wrong with the clip, it must settle within the bound.
        ASSERT_TRUE(playToEndOrFailure(player, watch, item));
        if (item->status() == PlayerItemStatus::Failed) {
            ASSERT_TRUE(item->error());
            // The domain is the same whether the file is missing, unreadable as media or has no
            // URL at all, so an app can recognise a media failure without knowing its cause.
            EXPECT_EQ(item->error()->domain, kMediaErrorDomain);
            EXPECT_FALSE(item->error()->localizedDescription().empty());
            EXPECT_EQ(player->status(), PlayerStatus::Failed);
            EXPECT_EQ(watch.count("status"), 1u);
        } else {
            EXPECT_TRUE(c.mayPlay) << "only a truncated clip may play";
        }
    }
}

TEST(Player, AClipOverHTTPPlaysToTheEnd) {
    const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 10}));
    // Declared before the player and the item, so it is destroyed after them and answers for as
    // long as they may read.
    platform::testing::LoopbackServer server;
    server.route("/clip.webm", clipRoute(clip));
    auto player = Player::create();
    Watch watch(player);
    auto item = PlayerItem::create(URL::create(server.url("/clip.webm")));
    ASSERT_TRUE(playToEndOrFailure(player, watch, item));
    EXPECT_EQ(watch.ends, 1) << (item->error() ? item->error()->description() : "");
    EXPECT_NEAR(item->duration().seconds(), 1.0, 0.1);
}

TEST(Player, AClipOverHTTPFollowsRedirectsAndFailsOnABadAnswer) {
    const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 10}));
    platform::testing::LoopbackServer server;
    server.route("/clip.webm", clipRoute(clip));
    server.route("/moved", platform::testing::Route::redirect("/clip.webm", 307));
    // Redirects to itself and so never leads to a clip: the item fails only if the loader gives up
    // following.
    server.route("/circle", platform::testing::Route::redirect("/circle"));
    server.route("/gone", platform::testing::Route::text("gone", 404));
    // Half of the clip, after which the connection closes with the body unfinished. The item has
    // to tell this from a body that is complete.
    auto cut = clipRoute("", {platform::testing::Route::Chunk(clip.substr(0, clip.size() / 2))});
    cut.closeAfterChunks = true;
    server.route("/cut", cut);
    struct Case {
        const char* path;
        bool plays;
        // Text that the error's description has to contain; it is looked at only for the paths
        // that do not play.
        const char* errorMentions;
    } cases[] = {
        {"/moved", true, ""},
        {"/gone", false, "404"},
        {"/circle", false, "redirects"},
        {"/cut", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto player = Player::create();
        Watch watch(player);
        auto item = PlayerItem::create(URL::create(server.url(c.path)));
        ASSERT_TRUE(playToEndOrFailure(player, watch, item));
        if (c.plays) {
            EXPECT_EQ(watch.ends, 1) << (item->error() ? item->error()->description() : "");
            continue;
        }
        EXPECT_EQ(watch.ends, 0) << "a body cut short is a failure, not an end";
        ASSERT_TRUE(item->error());
        EXPECT_NE(item->error()->localizedDescription().find(c.errorMentions), std::string::npos)
            << item->error()->localizedDescription();
    }
}

TEST(Player, AClipOverHTTPSeeksAndWaitsThroughAStall) {
    const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 20, .framesPerSecond = 10}));
    platform::testing::LoopbackServer server;
    server.route("/clip.webm", clipRoute(clip));
    // The first third is sent at once and the rest is held until the test releases it by the name
    // "rest". For 3000 bytes that is 0 to 999, then 1000 to 2999; both pieces use the same
    // division, so no byte is lost or sent twice.
    server.route("/stalling.webm",
                 clipRoute("", {platform::testing::Route::Chunk(clip.substr(0, clip.size() / 3)),
                                platform::testing::Route::Chunk::heldUntil("rest", clip.substr(clip.size() / 3))}));

    // A seek while the clip comes over the network moves the time.
    {
        // In a scope of its own, so these handles to the first player and item are gone before the
        // stalled clip is played.
        auto player = Player::create();
        auto item = PlayerItem::create(URL::create(server.url("/clip.webm")));
        player->replaceCurrentItemWithPlayerItem(item);
        ASSERT_TRUE(runMainUntil([&] { return readyOrFailed(item); }, kPlaybackBound));
        ASSERT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
        // 20 frames at 10 a second last two seconds, so 1.5 lies within the clip. The player is
        // not playing, and reaching that time is the seek's work alone.
        player->seekToTime(MediaTime::withSeconds(1.5, 1000000000));
        ASSERT_TRUE(
            runMainUntil([&] { return std::abs(player->currentTime().seconds() - 1.5) < 0.06; }, kPlaybackBound));
    }

    // A body that stops coming keeps the item waiting, not failed, and it plays on once the rest comes.
    auto player = Player::create();
    Watch watch(player);
    auto item = PlayerItem::create(URL::create(server.url("/stalling.webm")));
    watch.watchEnd(item);
    player->replaceCurrentItemWithPlayerItem(item);
    player->play();
    // Only the first third has been sent at this point, so the item has to open from that much.
    ASSERT_TRUE(runMainUntil([&] { return readyOrFailed(item); }, kPlaybackBound));
    // Half a second of running time in which an item that took the silence for an end or an error
    // would show it. Nothing is waited for, as the point is that nothing happens.
    platform::testing::spinMain(0.5);
    EXPECT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
    EXPECT_EQ(watch.ends, 0);
    // Has to come after the checks above, because from here on the clip can reach its end.
    server.release("rest");
    ASSERT_TRUE(runMainUntil([&] { return watch.ends > 0 || item->status() == PlayerItemStatus::Failed; },
                             kPlaybackBound));
    EXPECT_EQ(watch.ends, 1) << (item->error() ? item->error()->description() : "");
}

TEST(Player, AClipOverHTTPSOpensOnlyOnceTheServersCertificateIsTrusted) {
    const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 10}));
    platform::testing::LoopbackServer server(platform::testing::LoopbackServer::Scheme::HTTPS);
    server.route("/clip.webm", clipRoute(clip));
    // Builds a new player and item on every call, so the second attempt connects afresh and does
    // not reuse the failed item. The wait uses EXPECT because ASSERT returns without a value,
    // which a lambda that returns the status cannot do.
    auto open = [&] {
        auto player = Player::create();
        auto item = PlayerItem::create(URL::create(server.url("/clip.webm")));
        player->replaceCurrentItemWithPlayerItem(item);
        EXPECT_TRUE(runMainUntil([&] { return readyOrFailed(item); }, kPlaybackBound));
        return item->status();
    };
    EXPECT_EQ(open(), PlayerItemStatus::Failed) << "a certificate nobody trusts is refused";
    // The certificate goes into the shared settings, so the refusal has to be checked before this
    // line; afterwards the same URL opens.
    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(server.certificatePEM()));
    EXPECT_EQ(open(), PlayerItemStatus::ReadyToPlay);
}

namespace {

// Serves a clip from memory, as an app serves its own scheme.
class MemoryServer : public AssetResourceLoaderDelegate {
public:
    explicit MemoryServer(std::string bytes, bool accept = true) : bytes_(std::move(bytes)), accept_(accept) {}
    // The tests give the loader a global queue for its delegate, so this may run away from the
    // main thread while the test reads the ranges there.
    bool resourceLoaderShouldWaitForLoadingOfRequestedResource(
        const std::shared_ptr<AssetResourceLoader>&, const AssetResourceLoadingRequestPtr& request) override {
        // Declining leaves the request untouched: nothing is recorded, answered or finished.
        if (!accept_) return false;
        const auto length = static_cast<std::int64_t>(bytes_.size());
        // The two parts are checked separately and not as alternatives, so a request that asks for
        // both the type and the bytes gets both.
        if (auto* info = request->contentInformationRequest()) {
            info->setContentType("public.webm");
            info->setContentLength(length);
            info->setByteRangeAccessSupported(true);
        }
        if (auto* data = request->dataRequest()) {
            {
                // The lock covers only the recording and is released before the bytes are handed
                // over, so the loader is never called with it held.
                std::lock_guard lock(mutex_);
                ranges.emplace_back(data->requestedOffset(), data->requestedLength());
            }
            // Both ends are held within the clip. With 1000 bytes, a request for 300 from 900
            // gives 900 to 1000, answered as 900 to 950 and 950 to 1000. An offset at or past the
            // end gives an empty range instead of reading outside the string.
            const auto begin = std::min(data->requestedOffset(), length);
            const auto end = std::min(begin + data->requestedLength(), length);
            // In two halves, as a server that answers while it reads.
            const auto middle = begin + (end - begin) / 2;
            data->respondWithData(Data(bytes_.begin() + begin, bytes_.begin() + middle));
            data->respondWithData(Data(bytes_.begin() + middle, bytes_.begin() + end));
        }
        // Comes after both halves, since it tells the loader that no more bytes follow for this
        // request.
        request->finishLoading();
        return true;
    }
    // Returns a copy made under the lock; the recorded ranges stay in place, so a second call
    // gives them again.
    std::vector<std::pair<std::int64_t, std::int64_t>> takeRanges() {
        std::lock_guard lock(mutex_);
        return ranges;
    }

private:
    // Never changed after construction, so requests read it without the lock.
    const std::string bytes_;
    const bool accept_;
    std::mutex mutex_;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
};

} // namespace

TEST(Player, AnAssetOfTheAppsOwnSchemeIsReadThroughItsResourceLoader) {
    const auto clip = platform::testing::readFileBytes(platform::testing::makeClip({.frames = 10}));
    auto server = std::make_shared<MemoryServer>(clip);
    auto asset = URLAsset::create(URL::create("memory-stream:///clip.webm"));
    ASSERT_TRUE(asset->usesResourceLoader());
    // The delegate is set before an item is made from the asset, so it is there for the first
    // request.
    asset->resourceLoader()->setDelegate(server, DispatchQueue::global(DispatchQueue::Priority::High));
    auto player = Player::create();
    Watch watch(player);
    auto item = PlayerItem::createWithAsset(asset);
    ASSERT_TRUE(playToEndOrFailure(player, watch, item));
    EXPECT_EQ(watch.ends, 1) << (item->error() ? item->error()->description() : "");
    EXPECT_NEAR(item->duration().seconds(), 1.0, 0.1);
    const auto ranges = server->takeRanges();
    ASSERT_GE(ranges.size(), 2u) << "the type and length first, then the reads";
    for (const auto& [offset, length] : ranges) {
        EXPECT_GE(offset, 0);
        EXPECT_GT(length, 0);
        // An offset equal to the size is allowed: a read may start right at the end, and the
        // server answers it with no bytes.
        EXPECT_LE(offset, static_cast<std::int64_t>(clip.size()));
    }
}

TEST(Player, AnAssetWhoseLoaderDeclinesFails) {
    auto server = std::make_shared<MemoryServer>("", false);
    auto asset = URLAsset::create(URL::create("memory-stream:///clip.webm"));
    asset->resourceLoader()->setDelegate(server, DispatchQueue::global(DispatchQueue::Priority::High));
    // This asset is given no delegate. Nobody to ask must come out the same as a delegate that
    // declines: the item fails and does not wait for bytes that never come.
    auto noDelegate = URLAsset::create(URL::create("memory-stream:///other.webm"));
    for (const auto& a : {asset, noDelegate}) {
        auto player = Player::create();
        auto item = PlayerItem::createWithAsset(a);
        player->replaceCurrentItemWithPlayerItem(item);
        ASSERT_TRUE(runMainUntil([&] { return readyOrFailed(item); }, kPlaybackBound));
        EXPECT_EQ(item->status(), PlayerItemStatus::Failed);
        // The failure has to reach the player too, so an app that watches only the player learns
        // of it.
        EXPECT_EQ(player->status(), PlayerStatus::Failed);
    }
}
