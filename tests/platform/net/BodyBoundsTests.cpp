// What the loading system holds of a body from outside: a receive window
// holds a transfer back while its reader does not keep up, a redirect keeps
// little of its own body, and the convenience sends keep no body past their
// limit. The bodies here never end (EndlessServer): a test stops waiting once
// the server has sent far more than the bound under test, so a broken bound
// fails the test instead of filling the machine.
#include "EndlessServer.h"
#include "NetTestSupport.h"
#include "RelayingProtocol.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/net/ContentDecoder.h"
#include "platform/net/URLProtocol.h"
#include "platform/net/URLError.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>
#include <zstd.h>

using namespace std::chrono_literals;
using namespace platform;
using namespace platform::testing;
using nettest::EndlessServer;
using nettest::RecordingDelegate;

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
// What one hand-over from the network may add past a window's high mark.
constexpr std::size_t kChunkSlack = 64 * kKiB;

// Counts the body; releases what it got only once told to.
class HoldingDelegate : public URLConnectionDelegate {
public:
    std::size_t received = 0;
    std::size_t held = 0;
    bool releasing = false;
    bool finished = false;
    std::optional<Error> error;

    void releaseAll(const URLConnectionPtr& connection) {
        releasing = true;
        connection->releaseReceivedBytes(std::exchange(held, 0));
    }
    void connectionDidReceiveData(const URLConnectionPtr& connection, const Data& data) override {
        received += data.size();
        if (releasing) connection->releaseReceivedBytes(data.size());
        else held += data.size();
    }
    void connectionDidFinishLoading(const URLConnectionPtr&) override { finished = true; }
    void connectionDidFailWithError(const URLConnectionPtr&, const Error& failure) override { error = failure; }
};

// A body is read from the server only as fast as the delegate releases it:
// while the delegate holds the high mark's worth the transfer waits (past
// its time-out: it waits for its reader, not for the server), and once the
// delegate lets go the whole body comes. The same for a body a URL protocol
// relays from a load of its own: that load reads from the server no faster
// than the delegate at the end releases the bytes, within its window.
TEST(ReceiveWindow, ABodyComesOnlyAsFastAsTheDelegateReleasesIt) {
    constexpr std::size_t kHigh = 256 * kKiB;
    constexpr std::size_t kBody = 48 * kMiB;  // more than the sockets between us and the server hold
    for (bool relayed : {false, true}) {
        SCOPED_TRACE(relayed ? "relayed by a URL protocol" : "from the network");
        ManualClockScope clock;
        EndlessServer server;
        std::optional<nettest::RelayingProtocol::Scope> relaying;
        if (relayed) relaying.emplace();
        const int takenBefore = nettest::RelayingProtocol::taken.load();
        nettest::RelayingProtocol::ownLoadsPeak = 0;
        auto delegate = std::make_shared<HoldingDelegate>();
        const std::string url = server.url("/length/" + std::to_string(kBody) + (relayed ? "?relay" : ""));
        auto connection = URLConnection::create(URLRequest::withURLString(url), delegate, false);
        connection->setReceiveWindow(kHigh, 64 * kKiB);
        connection->scheduleInRunLoop(RunLoop::main(), kDefaultRunLoopMode);
        connection->start();
        ASSERT_TRUE(runMainUntil([&] { return delegate->received >= kHigh || delegate->error; }));
        clock.advance(120s);
        spinMain(0.5);
        EXPECT_EQ(nettest::RelayingProtocol::taken.load() - takenBefore, relayed ? 1 : 0);
        EXPECT_FALSE(delegate->error) << delegate->error->localizedDescription();
        EXPECT_FALSE(delegate->finished);
        EXPECT_LE(delegate->received, kHigh + kChunkSlack);
        EXPECT_LT(server.bytesSent(), kBody);

        delegate->releaseAll(connection);
        ASSERT_TRUE(runMainUntil([&] { return delegate->finished || delegate->error; }));
        EXPECT_FALSE(delegate->error) << delegate->error->localizedDescription();
        EXPECT_EQ(delegate->received, kBody);
        EXPECT_GT(connection->receiveWindowPeak(), 0);
        EXPECT_LE(connection->receiveWindowPeak(), static_cast<std::int64_t>(kHigh + kChunkSlack));
        if (relayed) {
            // The protocol's own load.
            EXPECT_GT(nettest::RelayingProtocol::ownLoadsPeak.load(), 0);
            EXPECT_LE(nettest::RelayingProtocol::ownLoadsPeak.load(), static_cast<std::int64_t>(kHigh + kChunkSlack));
        }
    }
}

// A process the app starts (a web process of the engine) while a transfer
// runs shares none of its connection: the app's cancel ends the transfer at
// the server at once, not when that process ends.
TEST(ReceiveWindow, ACancelledTransferEndsAtTheServerWhateverProcessTheAppStarted) {
    EndlessServer server;
    auto delegate = std::make_shared<HoldingDelegate>();
    auto connection = URLConnection::create(URLRequest::withURLString(server.url("/endless")), delegate, false);
    connection->setReceiveWindow(256 * kKiB, 64 * kKiB);
    connection->scheduleInRunLoop(RunLoop::main(), kDefaultRunLoopMode);
    connection->start();
    ASSERT_TRUE(runMainUntil([&] { return delegate->received >= 256 * kKiB || delegate->error; }));
    ASSERT_EQ(server.endlessRunning(), 1);
    // A child that keeps what the app gives it (descriptors not closed at exec) and lives long.
    pid_t child = 0;
    const char* argv[] = {"sleep", "600", nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    struct Ended {
        pid_t pid;
        ~Ended() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } ended{child};
    connection->cancel();
    EXPECT_TRUE(runMainUntil([&] { return server.endlessEnded() == 1; })) << "the child holds the connection open";
}

// Makes its body itself, 1 MiB a chunk, as fast as it can and without end:
// nothing can hold such a protocol back.
class MakingProtocol : public URLProtocol {
public:
    using URLProtocol::URLProtocol;
    static bool canInitWithRequest(const URLRequest& request) {
        return request.URL() && request.URL()->host() == "making.invalid";
    }
    void startLoading() override {
        auto response = HTTPURLResponse::create(request().URL(), 200, "HTTP/1.1", {});
        client()->URLProtocolDidReceiveResponseCacheStoragePolicy(*this, response, CachedURLResponse::StoragePolicy::NotAllowed);
        more();
    }
    void stopLoading() override { stopped = true; }
    static inline std::atomic<std::size_t> made{0};
    std::atomic<bool> stopped{false};

private:
    void more() {
        if (stopped) return;
        client()->URLProtocolDidLoadData(*this, Data(kMiB, 'm'));
        made += kMiB;
        RunLoop::current().performBlock([self = std::static_pointer_cast<MakingProtocol>(shared_from_this())] { self->more(); });
    }
};

// A body a protocol makes itself cannot be held back: what of it waits for
// the delegate is bounded, and past the bound the load fails, saying so, and
// the protocol is stopped.
TEST(ReceiveWindow, AProtocolsOwnBodyFailsTheLoadPastTheBound) {
    ASSERT_TRUE(URLProtocol::registerClass<MakingProtocol>());
    auto delegate = std::make_shared<HoldingDelegate>();
    auto connection = URLConnection::create(URLRequest::withURLString("http://making.invalid/endless"), delegate, false);
    connection->setReceiveWindow(kMiB, 256 * kKiB);
    connection->scheduleInRunLoop(RunLoop::main(), kDefaultRunLoopMode);
    connection->start();
    constexpr std::size_t kGiveUp = 1024 * kMiB;
    ASSERT_TRUE(runMainUntil([&] { return delegate->error || MakingProtocol::made.load() > kGiveUp; }));
    ASSERT_TRUE(delegate->error) << "made " << MakingProtocol::made.load();
    EXPECT_EQ(delegate->error->code, URLErrorDataLengthExceedsMaximum);
    const std::string reason = delegate->error->localizedFailureReason().value_or("");
    EXPECT_NE(reason.find("ahead of their reader"), std::string::npos) << reason;
    EXPECT_LE(delegate->received, 16 * kMiB);
    EXPECT_LE(connection->receiveWindowPeak(), static_cast<std::int64_t>(16 * kMiB + kMiB));
    const std::size_t made = MakingProtocol::made.load();
    spinMain(0.2);
    EXPECT_LE(MakingProtocol::made.load(), made + 2 * kMiB);  // stopped: what was queued before the stop at most
    URLProtocol::unregisterClass<MakingProtocol>();
}

// A redirect whose own body never ends is decided once the bound of it has
// come: followed, the target loads and the endless transfer is left;
// refused, the redirect is the answer and its body goes on to the delegate
// as it comes, until the delegate stops it.
TEST(RedirectBody, ARedirectWhoseBodyNeverEndsIsDecidedOnceItsBoundHasCome) {
    for (bool follow : {true, false}) {
        SCOPED_TRACE(follow ? "followed" : "refused");
        EndlessServer server;
        auto delegate = std::make_shared<RecordingDelegate>();
        if (!follow) delegate->allowRedirect = [](const std::string&) { return false; };
        auto connection =
            URLConnection::create(URLRequest::withURLString(server.url("/redirect-endless?to=/length/100")), delegate);
        constexpr std::uint64_t kGiveUp = 256 * kMiB;  // far past the bound: the redirect hangs
        if (follow) {
            ASSERT_TRUE(runMainUntil([&] { return delegate->done() || server.bytesSent() > kGiveUp; }));
            ASSERT_TRUE(delegate->finished) << "sent " << server.bytesSent();
            EXPECT_EQ(delegate->status(), 200);
            EXPECT_EQ(delegate->body.size(), 100u);
        } else {
            ASSERT_TRUE(runMainUntil([&] {
                return delegate->body.size() > 2 * kMiB || delegate->done() || server.bytesSent() > kGiveUp;
            }));
            ASSERT_GT(delegate->body.size(), 2 * kMiB) << "sent " << server.bytesSent();
            EXPECT_EQ(delegate->status(), 302);
            EXPECT_EQ(delegate->events.front(), "send " + server.url("/redirect-endless?to=/length/100"));
            EXPECT_EQ(delegate->events.at(2), "response 302");
            connection->cancel();
        }
        EXPECT_TRUE(runMainUntil([&] { return server.endlessEnded() == 1; }));
    }
}

// The convenience sends keep a body up to their limit and no further: a
// longer one, announced or not, cancels the load (the server sees it end)
// and fails it with a clear error; one of just the limit arrives whole.
TEST(ConvenienceSend, ABodyPastTheLimitFailsTheLoad) {
    constexpr std::size_t kLimit = 1 * kMiB;
    const struct {
        const char* path;
        bool fits;
        bool endless;
    } cases[] = {
        {"/endless", false, true},
        {"/length/2097152", false, false},  // announced past the limit
        {"/length/1048576", true, false},   // just the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EndlessServer server;
        bool done = false;
        std::optional<Data> body;
        std::optional<Error> error;
        URLConnection::sendAsynchronousRequest(
            URLRequest::withURLString(server.url(c.path)), OperationQueue::main(),
            [&](const URLResponsePtr&, const std::optional<Data>& data, const std::optional<Error>& failure) {
                body = data;
                error = failure;
                done = true;
            },
            kLimit);
        ASSERT_TRUE(runMainUntil([&] { return done || server.bytesSent() > 256 * kMiB; }));
        ASSERT_TRUE(done) << "sent " << server.bytesSent();
        if (c.fits) {
            EXPECT_FALSE(error);
            ASSERT_TRUE(body);
            EXPECT_EQ(body->size(), kLimit);
            continue;
        }
        EXPECT_FALSE(body);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, URLErrorDataLengthExceedsMaximum);
        EXPECT_EQ(error->userInfo.get(kErrorFailingURLStringKey).stringValue(), server.url(c.path));
        if (c.endless) {
            EXPECT_TRUE(runMainUntil([&] { return server.endlessEnded() == 1; }));
        }
    }

    // The synchronous send, with its default limit.
    EndlessServer server;
    std::optional<Data> body;
    Error error;
    std::thread sender([&] {
        URLResponsePtr response;
        body = URLConnection::sendSynchronousRequest(URLRequest::withURLString(server.url("/endless")), &response, &error);
    });
    sender.join();
    EXPECT_FALSE(body);
    EXPECT_EQ(error.code, URLErrorDataLengthExceedsMaximum);
    EXPECT_LT(server.bytesSent(), 4 * URLConnection::kDefaultMaximumBodyLength);
    EXPECT_TRUE(runMainUntil([&] { return server.endlessEnded() == 1; }));
}

// A compressed body is decoded piece by piece, and no piece may decode to
// more than the bound: a body made to expand without end (a zstd "bomb")
// fails before it fills memory, while the most that deflate reaches (zeros
// in gzip) loads whole.
TEST(CompressedBody, APieceThatDecodesPastTheBoundFailsTheLoad) {
    const std::string zeros(ContentDecoder::kMaxDecodedPiece + 8 * kMiB, '\0');
    std::string zstd(ZSTD_compressBound(zeros.size()), '\0');
    zstd.resize(ZSTD_compress(zstd.data(), zstd.size(), zeros.data(), zeros.size(), 3));
    std::string gzip(compressBound(static_cast<uLong>(zeros.size())) + 64, '\0');
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(gzip.data());
    stream.avail_out = static_cast<uInt>(gzip.size());
    deflate(&stream, Z_FINISH);
    gzip.resize(stream.total_out);
    deflateEnd(&stream);
    ASSERT_LT(zstd.size(), 16 * kKiB);  // one piece from the network

    LoopbackServer server;
    for (const auto& [coding, body, loads] : {std::tuple{"zstd", zstd, false}, std::tuple{"gzip", gzip, true}}) {
        SCOPED_TRACE(coding);
        Route route = Route::text(body);
        route.contentType = "application/octet-stream";  // a type the test server never compresses itself
        route.headers.push_back({"Content-Encoding", coding});
        server.route("/packed", route);
        auto delegate = std::make_shared<HoldingDelegate>();
        delegate->releasing = true;
        auto connection = URLConnection::create(URLRequest::withURLString(server.url("/packed")), delegate);
        ASSERT_TRUE(runMainUntil([&] { return delegate->finished || delegate->error; }));
        if (loads) {
            EXPECT_FALSE(delegate->error);
            EXPECT_EQ(delegate->received, zeros.size());
        } else {
            ASSERT_TRUE(delegate->error);
            EXPECT_EQ(delegate->error->code, URLErrorBadServerResponse);
            EXPECT_NE(delegate->error->userInfo.get(kLocalizedFailureReasonKey).stringValue().find("decodes to more than"),
                      std::string::npos);
            EXPECT_EQ(delegate->received, 0u);
        }
    }
}

// A server that sends interim heads without end meets the bound of the
// response head: the load fails and the server sees it end.
TEST(ResponseHead, InterimHeadsWithoutEndFailTheLoad) {
    EndlessServer server;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto connection = URLConnection::create(URLRequest::withURLString(server.url("/interim-endless")), delegate);
    ASSERT_TRUE(runMainUntil([&] { return delegate->done() || server.bytesSent() > 256 * kMiB; }));
    ASSERT_TRUE(delegate->error) << "sent " << server.bytesSent();
    EXPECT_EQ(delegate->error->code, URLErrorBadServerResponse);
    EXPECT_LT(server.bytesSent(), 4 * kMiB);
    EXPECT_TRUE(runMainUntil([&] { return server.endlessEnded() == 1; }));
}

} // namespace
