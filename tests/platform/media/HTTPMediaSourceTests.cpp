// The media pipelines' HTTP source on its own: it is the element GStreamer
// picks for http addresses, and a byte seek hands on the resource's bytes
// from that offset, whether the server answers the range or sends the whole
// body again. It holds a bounded window of the body ahead of the pipeline,
// goes on by range after a cut, ends at a range past the end, and fails a
// stalled body within the player's opening limit.
#include "platform/media/HTTPMediaSource.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/URLConnection.h"
#include "platform/net/UserAgent.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace std::chrono_literals;
using platform::testing::LoopbackServer;
using platform::testing::RecordedRequest;
using platform::testing::Route;

constexpr GstClockTime kReadBound = 60 * GST_SECOND;

struct Reading {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    GstElement* source = nullptr;
    std::string errorText;
    explicit Reading(const std::string& url) {
        gst_init(nullptr, nullptr);
        platform::registerHTTPMediaSource();
        GstElement* source = gst_element_make_from_uri(GST_URI_SRC, url.c_str(), nullptr, nullptr);
        EXPECT_TRUE(source);
        if (source) {
            EXPECT_STREQ(G_OBJECT_TYPE_NAME(source), "KestraneHTTPSrc");
        }
        pipeline = gst_pipeline_new(nullptr);
        this->source = source;
        sink = gst_element_factory_make("appsink", nullptr);
        // Nothing is taken from the pipeline unless the test pulls it: a
        // paused player, as far as the source can tell.
        g_object_set(sink, "sync", FALSE, "max-buffers", 1u, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
        gst_element_link(source, sink);
    }
    ~Reading() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    // Everything from the current position to the end of the stream, or to
    // its error (kept for error()).
    std::string readToEnd() {
        std::string bytes;
        const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(kReadBound / GST_USECOND);
        while (g_get_monotonic_time() < deadline) {
            if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_MSECOND)) {
                GstMapInfo map;
                GstBuffer* buffer = gst_sample_get_buffer(sample);
                if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    bytes.append(reinterpret_cast<const char*>(map.data), map.size);
                    gst_buffer_unmap(buffer, &map);
                }
                gst_sample_unref(sample);
                continue;
            }
            if (gst_app_sink_is_eos(GST_APP_SINK(sink))) break;
            if (!errorText.empty() || !(errorText = popError(0)).empty()) break;
        }
        return bytes;
    }
    // Bytes the source holds ahead of the pipeline.
    std::uint64_t level() const {
        guint64 bytes = 0;
        g_object_get(source, "current-level-bytes", &bytes, nullptr);
        return bytes;
    }
    // The pipeline's first error, waited for up to `bound` ("" when none came).
    std::string error(GstClockTime bound = kReadBound) {
        if (errorText.empty()) errorText = popError(bound);
        return errorText;
    }
    std::string popError(GstClockTime bound) const {
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* message = gst_bus_timed_pop_filtered(bus, bound, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (!message) return "";
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::string text = error && error->message ? error->message : "(no text)";
        g_clear_error(&error);
        gst_message_unref(message);
        return text;
    }
    void play() { ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE); }
};

// A body whose every byte tells its offset apart from its neighbours'.
std::string patternedBody(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return body;
}

// The offset a request asked for ("Range: bytes=N-"), or -1.
std::int64_t rangeStart(const RecordedRequest& request) {
    const auto range = request.header("Range").value_or("");
    if (!range.starts_with("bytes=")) return -1;
    return std::stoll(range.substr(6));
}

// Runs until no transfer is left on the network thread: the source stopped
// reading (or the body has all come).
bool networkIdle(const LoopbackServer& server) {
    return platform::testing::runMainUntil([&] {
        return server.requestCount() > 0 && platform::NetworkThread::shared().activeTransferCount() == 0;
    });
}

TEST(HTTPMediaSource, AByteSeekReadsFromThereWhetherOrNotTheServerAnswersRanges) {
    std::string body;
    for (int i = 0; i < 40000; ++i) body += static_cast<char>('a' + i % 26);
    platform::testing::LoopbackServer server;
    platform::testing::Route ranged = platform::testing::Route::text(body);
    server.route("/ranged", ranged);
    platform::testing::Route whole;  // chunked: the server ignores the range and sends it all
    whole.chunks = {platform::testing::Route::Chunk(body)};
    server.route("/whole", whole);
    for (const char* path : {"/ranged", "/whole"}) {
        SCOPED_TRACE(path);
        Reading reading(server.url(path));
        ASSERT_NE(gst_element_set_state(reading.pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        ASSERT_EQ(gst_element_get_state(reading.pipeline, nullptr, nullptr, kReadBound), GST_STATE_CHANGE_SUCCESS);
        ASSERT_TRUE(gst_element_seek_simple(reading.pipeline, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, 30001));
        gst_element_set_state(reading.pipeline, GST_STATE_PLAYING);
        const auto read = reading.readToEnd();
        EXPECT_EQ(read.size(), body.size() - 30001);
        EXPECT_TRUE(read == body.substr(30001)) << "the bytes from the offset on";
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().header("Range").value_or(""), "bytes=30001-");
        server.clearRequests();
    }
}

// A large clip served at link speed while nothing is played: the source
// stops reading above its high mark, holds no more than that, and once played
// goes on by range from where it stopped, every byte in its place.
TEST(HTTPMediaSource, HoldsAWindowAheadOfPlaybackAndGoesOnByRange) {
    const auto body = patternedBody(3 * platform::kHTTPMediaHighMark);
    LoopbackServer server;
    server.route("/clip", Route::text(body));  // the server answers ranges
    Reading reading(server.url("/clip"));
    reading.play();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return reading.level() > 0; }));
    ASSERT_TRUE(networkIdle(server));
    EXPECT_GT(reading.level(), static_cast<std::uint64_t>(platform::kHTTPMediaLowMark));
    EXPECT_LE(reading.level(), static_cast<std::uint64_t>(platform::kHTTPMediaHighMark + 64 * 1024));
    ASSERT_EQ(server.requestCount(), 1u) << "stopped, not gone on while nothing is played";

    const auto read = reading.readToEnd();
    EXPECT_EQ(read.size(), body.size());
    EXPECT_TRUE(read == body) << "every byte in its place";
    EXPECT_EQ(reading.error(0), "");
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(rangeStart(requests.front()), 0);
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_GT(rangeStart(requests[i]), rangeStart(requests[i - 1])) << "each goes on where the last stopped";
}

// A server that answers no ranges (a whole chunked body, whatever was asked)
// is held up to the hard limit; past it the stream fails and lets the bytes go.
TEST(HTTPMediaSource, AServerThatAnswersNoRangesIsHeldUpToTheLimitThenFails) {
    Route whole;
    const std::string piece(1024 * 1024, 'v');
    for (std::int64_t sent = 0; sent <= platform::kHTTPMediaNoRangeLimit + 2 * 1024 * 1024; sent += 1024 * 1024)
        whole.chunks.emplace_back(piece);
    LoopbackServer server;
    server.route("/whole", whole);
    Reading reading(server.url("/whole"));
    reading.play();
    ASSERT_TRUE(networkIdle(server));
    EXPECT_EQ(reading.level(), 0u) << "the held bytes go with the failure";
    const auto read = reading.readToEnd();
    EXPECT_LT(read.size(), whole.chunks.size() * piece.size());
    EXPECT_NE(reading.error().find("no ranges"), std::string::npos);
}

// A body cut short goes on by range from where it stopped; cut again and
// again without a byte more, the stream fails after two such tries.
TEST(HTTPMediaSource, ABodyCutShortGoesOnByRangeTwiceAtMost) {
    const auto body = patternedBody(300000);
    const std::size_t cut = 123457;
    for (const bool cutsAgain : {false, true}) {
        SCOPED_TRACE(cutsAgain ? "cut at every try" : "cut once");
        LoopbackServer server;
        server.route("/clip", [&](const RecordedRequest& request) {
            const auto from = rangeStart(request);
            if (from > 0 && !cutsAgain) return Route::text(body);  // the server applies the range itself
            Route part;
            part.status = 206;
            part.headers = {{"Content-Range", "bytes " + std::to_string(std::max<std::int64_t>(from, 0)) + "-" +
                                                  std::to_string(body.size() - 1) + "/" + std::to_string(body.size())}};
            if (from <= 0) part.chunks = {Route::Chunk(body.substr(0, cut))};
            part.closeAfterChunks = true;
            return part;
        });
        Reading reading(server.url("/clip"));
        reading.play();
        const auto read = reading.readToEnd();
        const auto requests = server.requests();
        if (!cutsAgain) {
            EXPECT_EQ(read.size(), body.size());
            EXPECT_TRUE(read == body);
            EXPECT_EQ(reading.error(0), "");
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(rangeStart(requests[1]), static_cast<std::int64_t>(cut));
        } else {
            EXPECT_TRUE(read == body.substr(0, cut));
            EXPECT_NE(reading.error(), "");
            ASSERT_EQ(requests.size(), 3u) << "the first answer and two tries more";
            EXPECT_EQ(rangeStart(requests[2]), static_cast<std::int64_t>(cut));
        }
    }
}

// A clip of unknown length (chunked), sought past its end: the server's 416
// ends the stream, as the end of the clip; no error.
TEST(HTTPMediaSource, ASeekPastTheEndOfAClipOfUnknownLengthIsItsEnd) {
    const auto body = patternedBody(50000);
    LoopbackServer server;
    server.route("/clip", [&](const RecordedRequest& request) {
        const auto from = std::max<std::int64_t>(rangeStart(request), 0);
        if (from >= static_cast<std::int64_t>(body.size())) return Route::text("", 416);
        Route part;
        part.status = 206;
        part.headers = {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/*"}};
        part.chunks = {Route::Chunk(body.substr(static_cast<std::size_t>(from)))};
        return part;
    });
    Reading reading(server.url("/clip"));
    ASSERT_NE(gst_element_set_state(reading.pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(reading.pipeline, nullptr, nullptr, kReadBound), GST_STATE_CHANGE_SUCCESS);
    ASSERT_TRUE(gst_element_seek_simple(reading.pipeline, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, body.size() + 1000));
    reading.play();
    EXPECT_EQ(reading.readToEnd(), "");
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(reading.sink)));
    EXPECT_EQ(reading.error(0), "");
    EXPECT_EQ(rangeStart(server.requests().back()), static_cast<std::int64_t>(body.size() + 1000));
}

// A request to `server` sent and answered: the network thread has made
// passes since the call, so what it had under way then (the progress of a
// transfer, the check of its time-out against the clock) is done.
void networkThreadPass(const LoopbackServer& server) {
    bool answered = false;
    platform::URLConnection::sendAsynchronousRequest(
        platform::URLRequest(platform::URL::create(server.url("/pass"))), platform::OperationQueue::main(),
        [&](const platform::URLResponsePtr&, const std::optional<platform::Data>&, const std::optional<platform::Error>&) {
            answered = true;
        });
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return answered; }));
}

// A body that stalls mid-play fails once the player's opening limit has
// passed on the clock, not after the loading system's minute: alive a second
// before the limit, failed half a second after it.
TEST(HTTPMediaSource, AStallMidPlayFailsWithinTheOpeningLimit) {
    platform::testing::ManualClockScope clock;
    Route stalling;
    stalling.chunks = {Route::Chunk(patternedBody(100000)), Route::Chunk::heldUntil("never", "rest")};
    LoopbackServer server;
    server.route("/clip", stalling);
    server.route("/pass", Route::text("pass"));
    Reading reading(server.url("/clip"));
    reading.play();
    // Every byte before the stall has come, and the transfer's last activity
    // (those bytes and their progress report) is behind it, before the clock moves.
    std::size_t received = 0;
    while (received < stalling.chunks[0].data.size()) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(reading.sink), kReadBound);
        ASSERT_TRUE(sample) << "the bytes before the stall come";
        received += gst_buffer_get_size(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
    }
    networkThreadPass(server);
    clock.advance(std::chrono::duration<double>(platform::kHTTPMediaStallLimitSeconds - 1));
    networkThreadPass(server);
    EXPECT_EQ(platform::NetworkThread::shared().activeTransferCount(), 1u) << "not given up before the limit";
    clock.advance(1.5s);
    networkThreadPass(server);
    ASSERT_EQ(platform::NetworkThread::shared().activeTransferCount(), 0u) << "given up at the limit";
    reading.readToEnd();
    EXPECT_NE(reading.error(0), "");
}

// The source's requests carry the loading system's own "User-Agent", the
// app's, as any other request of the app that names none.
TEST(HTTPMediaSource, RequestsCarryTheLoadingSystemsUserAgent) {
    LoopbackServer server;
    server.route("/clip", Route::text("clip bytes"));
    server.route("/plain", Route::text("plain"));
    Reading reading(server.url("/clip"));
    reading.play();
    EXPECT_EQ(reading.readToEnd(), "clip bytes");
    bool answered = false;
    platform::URLConnection::sendAsynchronousRequest(
        platform::URLRequest(platform::URL::create(server.url("/plain"))), platform::OperationQueue::main(),
        [&](const platform::URLResponsePtr&, const std::optional<platform::Data>&, const std::optional<platform::Error>&) {
            answered = true;
        });
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return answered; }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/clip");
    EXPECT_EQ(requests[0].header("User-Agent"), requests[1].header("User-Agent"));
    EXPECT_EQ(requests[0].header("User-Agent"), platform::defaultUserAgent());
    EXPECT_FALSE(platform::defaultUserAgent().empty());
}

} // namespace
