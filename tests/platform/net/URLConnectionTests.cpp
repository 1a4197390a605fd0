/*
 * Runs real loads over loopback sockets and checks what a URLConnection tells its delegate and
 * what the server got to see. A typical test sets routes on a LoopbackServer, starts a connection
 * with a RecordingDelegate, runs the main run loop until a condition holds, and then compares the
 * delegate's record with the server's log of requests. The loop has to run because callbacks come
 * on the main thread unless a test chooses another mode or a queue. The default user agent and the
 * trust settings are shared by the process, so they outlast the test that changes them.
 */
#include "NetTestSupport.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/TrustSettings.h"
#include "platform/net/URLError.h"
#include "platform/net/UserAgent.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace platform;
using namespace platform::testing;
using nettest::RecordingDelegate;

namespace {

// The test framework builds a new fixture for each test, so the server starts with no routes and
// an empty request log. The connection is a member so that it outlives the helper that made it and
// a test can still inspect or cancel it.
class URLConnectionTest : public ::testing::Test {
protected:
    LoopbackServer server;

    // Loads the request and returns once the delegate has seen the end or a failure. The configure
    // step runs before the connection is made, because create() without a third argument starts
    // the load at once. A wait that runs out is recorded as a failure but does not stop the test,
    // so callers check finished or error before they use the result.
    std::shared_ptr<RecordingDelegate> load(const URLRequest& request,
                                            std::function<void(RecordingDelegate&)> configure = nullptr) {
        auto delegate = std::make_shared<RecordingDelegate>();
        if (configure) configure(*delegate);
        connection = URLConnection::create(request, delegate);
        EXPECT_TRUE(runMainUntil([&] { return delegate->done(); }));
        return delegate;
    }
    std::shared_ptr<RecordingDelegate> get(const std::string& path, std::function<void(RecordingDelegate&)> configure = nullptr) {
        return load(URLRequest::withURLString(server.url(path)), std::move(configure));
    }
    // A load from "/silent", which never answers, started and seen by the server.
    std::shared_ptr<RecordingDelegate> startUnanswered() {
        Route silent;
        silent.neverAnswer = true;
        server.route("/silent", silent);
        auto delegate = std::make_shared<RecordingDelegate>();
        connection = URLConnection::create(URLRequest::withURLString(server.url("/silent")), delegate);
        // Counts from an empty log, so a test must call this before it sends any other request.
        // EXPECT does not end the test, which is why callers assert the count again.
        EXPECT_TRUE(runMainUntil([&] { return server.requestCount() == 1; }));
        return delegate;
    }
    URLConnectionPtr connection;
};

// Every request says who sends it: one that names no agent of its own goes
// with the loading system's default, the app's name and version (or the one
// the app set), one with its own keeps it; a redirect hop as its request.
TEST_F(URLConnectionTest, EveryRequestCarriesTheAppsUserAgentUnlessItNamesItsOwn) {
    server.route("/plain", Route::text("plain"));
    server.route("/moved", Route::redirect("/plain"));
    const std::string bundleAgent = defaultUserAgent();
    const Value& name = Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleName");
    // Checks only the start of the agent, the name and the slash; the version after it may be
    // anything.
    EXPECT_EQ(bundleAgent.rfind((name.isString() ? name.stringValue() : "App") + "/", 0), 0u) << bundleAgent;
    URLRequest own = URLRequest::withURLString(server.url("/plain"));
    own.setValueForHTTPHeaderField("Own/3.0", "User-Agent");
    const struct {
        const char* name;
        URLRequest request;
        const char* appAgent;  // set for the process first ("" : the bundle's)
        std::string expected;
    } cases[] = {
        {"no agent of its own", URLRequest::withURLString(server.url("/plain")), "", bundleAgent},
        {"its own agent", own, "", "Own/3.0"},
        {"through a redirect", URLRequest::withURLString(server.url("/moved")), "", bundleAgent},
        {"the app's own default", URLRequest::withURLString(server.url("/plain")), "Magnifier/7 (test)", "Magnifier/7 (test)"},
        {"its own agent over the app's", own, "Magnifier/7 (test)", "Own/3.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The agent is set anew for each case, so that none inherits the one from the case before.
        setDefaultUserAgent(c.appAgent);
        // The server's log grows over all cases, so only the entries from this index on belong to
        // the current one. The redirect case adds two, for "/moved" and "/plain", and both must
        // carry the expected agent.
        const std::size_t before = server.requests().size();
        auto delegate = load(c.request);
        EXPECT_TRUE(delegate->finished);
        const auto requests = server.requests();
        // Without a new request the loop below would have nothing to compare and the case would
        // pass unseen.
        ASSERT_GT(requests.size(), before);
        for (std::size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].header("User-Agent"), c.expected);
    }
    // The setting belongs to the process, so it is put back for the tests that run after this one.
    setDefaultUserAgent("");
    EXPECT_EQ(defaultUserAgent(), bundleAgent);
}

// The first hop names its target by a relative path and the second by a whole URL, so both forms
// of Location are resolved. The events begin with a "send" that has no "after", since the delegate
// is asked about the initial request too, and only the last hop's response is delivered.
TEST_F(URLConnectionTest, FollowsARedirectChainAskingTheDelegateAtEveryHop) {
    server.route("/a", Route::redirect("/b", 301));
    server.route("/b", Route::redirect(server.url("/c"), 307));
    server.route("/c", Route::text("final"));
    auto delegate = get("/a");
    ASSERT_TRUE(delegate->finished);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"send " + server.url("/a"), "send " + server.url("/b") + " after 301",
                                                          "send " + server.url("/c") + " after 307", "response 200", "data",
                                                          "finish"}));
    EXPECT_EQ(delegate->body, "final");
    EXPECT_EQ(delegate->response->URL()->absoluteString(), server.url("/c"));
    // The connection's current request moves along with the redirects; it does not stay at "/a".
    EXPECT_EQ(connection->currentRequest().URLString(), server.url("/c"));
    EXPECT_TRUE(delegate->allOnMainThread);
}

// Refusing a hop is not a failure: the load ends normally with the redirect itself as its
// response. "/a" leads to "/b", which is allowed; "/b" leads to "/c", which is refused, so the
// delegate gets the 302 of "/b" and its body.
TEST_F(URLConnectionTest, ARefusedRedirectDeliversTheRedirectResponseAndNeverLoadsTheTarget) {
    server.route("/a", Route::redirect("/b"));
    Route hop = Route::redirect("/c");
    // Gives the hop a body of its own, so that the test can tell that the body of a refused
    // redirect is handed on.
    hop.body = "moved";
    server.route("/b", hop);
    server.route("/c", Route::text("never"));
    auto delegate = get("/a", [](RecordingDelegate& d) {
        d.allowRedirect = [](const std::string& url) { return url.find("/c") == std::string::npos; };
    });
    ASSERT_TRUE(delegate->finished);
    EXPECT_EQ(delegate->status(), 302);
    EXPECT_EQ(delegate->body, "moved");
    EXPECT_EQ(delegate->response->URL()->absoluteString(), server.url("/b"));
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/c");
}

// A POST answered with 302 or 303 goes on as a GET without its body, while 307 and 308 repeat the
// method and the body unchanged.
TEST_F(URLConnectionTest, RedirectsChangeMethodAsBrowsersDo) {
    struct Case {
        int status;
        std::string expectedMethod;
        bool bodyKept;
    };
    for (const Case& c : {Case{303, "GET", false}, Case{302, "GET", false}, Case{307, "POST", true}, Case{308, "POST", true}}) {
        // Empties the log for each status, so that exactly two requests belong to a case: index 0
        // is the POST to "/post" and index 1 is what reached "/target".
        server.clearRequests();
        server.route("/post", Route::redirect("/target", c.status));
        server.route("/target", Route::text("ok"));
        URLRequest request = URLRequest::withURLString(server.url("/post"));
        request.setHTTPMethod("POST");
        request.setHTTPBody(Data{'x', '=', '1'});
        request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
        auto delegate = load(request);
        ASSERT_TRUE(delegate->finished) << c.status;
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << c.status;
        EXPECT_EQ(requests[1].method, c.expectedMethod) << c.status;
        EXPECT_EQ(requests[1].body, c.bodyKept ? "x=1" : "") << c.status;
    }
}

// The route leads back to itself, so only a limit in the loading system can end this load.
TEST_F(URLConnectionTest, EndlessRedirectsFailAfterABoundedNumberOfHops) {
    server.route("/loop", Route::redirect("/loop"));
    auto delegate = get("/loop");
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code, URLErrorHTTPTooManyRedirects);
    // Leaves room for the first request and sixteen hops after it, and does not pin the exact
    // limit.
    EXPECT_LE(server.requestCount(), 17u);
}

// The pauses between the chunks let them reach the client apart. The test asks for at least two
// deliveries and not three, since neighbouring chunks may be joined on the way; order and content
// must hold however they are cut.
TEST_F(URLConnectionTest, ChunksArriveInOrderOnTheSchedulingThread) {
    Route route;
    route.chunks = {{"one", 0}, {"two", 0.05}, {"three", 0.05}};
    server.route("/chunked", route);
    auto delegate = get("/chunked");
    ASSERT_TRUE(delegate->finished);
    EXPECT_EQ(delegate->body, "onetwothree");
    EXPECT_GE(delegate->chunks.size(), 2u);  // delivered as they arrived, not at the end
    EXPECT_TRUE(delegate->allOnMainThread);
    // A chunked answer carries no Content-Length, so the expected length is unknown and reported
    // as -1.
    EXPECT_EQ(asHTTPResponse(delegate->response)->expectedContentLength(), -1);
}

// An HTTP error status is still a complete answer: the delegate gets the response, the body and
// the finish, and error stays empty. Callers that care about a 404 must look at the status.
TEST_F(URLConnectionTest, ErrorStatusesFinishNormallyWithTheirBody) {
    for (int status : {400, 404, 500, 503}) {
        server.route("/status", Route::text("status body", status));
        auto delegate = get("/status");
        EXPECT_TRUE(delegate->finished) << status;
        EXPECT_FALSE(delegate->error) << status;
        EXPECT_EQ(delegate->status(), status);
        EXPECT_EQ(delegate->body, "status body");
    }
}

// Bodies a server compresses reach the delegate as they were before: the
// loading system decodes what comes so encoded, whether the caller asked for
// it or the server sent it unasked. A body that does not decode is a
// failure, never handed on as it came; so is one whose compressed stream
// stops short although every byte the server sent came.
TEST_F(URLConnectionTest, CompressedBodiesArriveDecodedAndOnesThatDoNotDecodeFail) {
    const std::string packed = "<p>packed</p>";
    // The length is given because the data holds zero bytes; built from the literal alone, the
    // string would end at the first of them. The same goes for the other packed bodies.
    const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x29\xb0\x2b\x48\x4c\xce\x4e\x4d\xb1"
                              "\xd1\x2f\xb0\x03\x00\x7d\x31\x5c\xf5\x0d\x00\x00\x00",
                              33);
    const std::string deflated("\x78\x9c\xb3\x29\xb0\x2b\x48\x4c\xce\x4e\x4d\xb1\xd1\x2f\xb0\x03\x00\x1f\xbe\x04\x6c", 21);
    // The same compressed data as above without the zlib wrapper: 21 bytes less 2 of header and 4
    // of checksum leave 15. Some servers send "deflate" in this form, so both must decode.
    const std::string bareDeflate("\xb3\x29\xb0\x2b\x48\x4c\xce\x4e\x4d\xb1\xd1\x2f\xb0\x03\x00", 15);
    const std::string brotli("\x0b\x06\x80\x3c\x70\x3e\x70\x61\x63\x6b\x65\x64\x3c\x2f\x70\x3e\x03", 17);
    const std::string zstd("\x28\xb5\x2f\xfd\x04\x58\x69\x00\x00\x3c\x70\x3e\x70\x61\x63\x6b\x65\x64\x3c\x2f\x70\x3e"
                           "\x23\x10\xbc\x4a",
                           26);
    // The shortened bodies are cut at chosen places. A gzip stream ends in 8 bytes of checksum and
    // length, so 33 - 8 = 25 bytes hold all of the compressed data but no trailer, while the first
    // 16 bytes stop inside the data itself. Likewise 21 - 4 = 17 bytes of the zlib form lack only
    // the checksum.
    struct Case {
        const char* name;
        std::string body;
        const char* encoding;
        std::optional<std::string> askedEncoding;  // the caller's own Accept-Encoding
        std::optional<std::string> decoded;         // nullopt: the load fails
    } cases[] = {
        {"gzip", gzipped, "gzip", std::nullopt, packed},
        {"deflate", deflated, "deflate", std::nullopt, packed},
        {"deflate without its wrapper", bareDeflate, "deflate", std::nullopt, packed},
        {"br", brotli, "br", std::nullopt, packed},
        {"zstd", zstd, "zstd", std::nullopt, packed},
        {"gzip asked by the caller", gzipped, "gzip", "gzip", packed},
        {"two gzip members", gzipped + gzipped, "gzip", std::nullopt, packed + packed},
        {"gzip over deflate", [&] {
             // gzip of the deflated bytes, as a server that applied both sends them
             return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x98\xb3\x59\x73\x83\xb6\x87\xcf"
                                "\x39\x3f\xdf\x8d\x17\xf5\x37\x30\x33\xc8\xef\x63\xc9\x01\x00\x4e\x3e\xf8\x3d\x15\x00\x00\x00",
                                42);
         }(),
         "deflate, gzip", std::nullopt, packed},
        {"an empty gzip body", "", "gzip", std::nullopt, ""},
        {"broken gzip", "<p>not packed</p>", "gzip", std::nullopt, std::nullopt},
        {"a coding no one knows", "<p>not packed</p>", "compress", std::nullopt, std::nullopt},
        // Every byte the server sent came, but the packed stream stops short.
        {"gzip cut short in its data", gzipped.substr(0, 16), "gzip", std::nullopt, std::nullopt},
        {"gzip without its trailer", gzipped.substr(0, gzipped.size() - 8), "gzip", std::nullopt, std::nullopt},
        {"deflate cut short", deflated.substr(0, 12), "deflate", std::nullopt, std::nullopt},
        {"deflate without its checksum", deflated.substr(0, deflated.size() - 4), "deflate", std::nullopt,
         std::nullopt},
        {"br cut short", brotli.substr(0, brotli.size() - 1), "br", std::nullopt, std::nullopt},
        {"zstd cut short", zstd.substr(0, zstd.size() - 4), "zstd", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Route route = Route::text(c.body);
        route.contentType = "application/octet-stream";  // a type the test server never compresses itself
        route.headers.push_back({"Content-Encoding", c.encoding});
        server.route("/packed", route);
        // With the log emptied, the count of one below also shows that a body that fails to decode
        // is not asked for again.
        server.clearRequests();
        URLRequest request = URLRequest::withURLString(server.url("/packed"));
        if (c.askedEncoding) request.setValueForHTTPHeaderField(*c.askedEncoding, "Accept-Encoding");
        auto delegate = load(request);
        ASSERT_EQ(server.requestCount(), 1u);
        // An absent header reads as an empty string here. A request that names no encoding must
        // therefore reach the server without an offer added by the loading system, and one that
        // does must arrive with just the caller's value.
        const std::string offered = server.requests()[0].header("Accept-Encoding").value_or("");
        EXPECT_EQ(offered, c.askedEncoding.value_or(""));
        if (c.decoded) {
            EXPECT_TRUE(delegate->finished);
            EXPECT_FALSE(delegate->error);
            EXPECT_EQ(delegate->body, *c.decoded);
        } else {
            EXPECT_FALSE(delegate->finished);
            ASSERT_TRUE(delegate->error);
            EXPECT_EQ(delegate->error->code, URLErrorBadServerResponse);
            // Two of the failing cases carry these words as their raw body, so they would turn up
            // here if undecoded bytes had been passed to the delegate.
            EXPECT_EQ(delegate->body.find("not packed"), std::string::npos);
        }
    }
}

// Runs on the real clock, hence the short interval; the tests of the default time-out move a
// manual clock instead.
TEST_F(URLConnectionTest, AShortTimeOutFailsWithTimedOutAndTheFailingURL) {
    Route silent;
    silent.neverAnswer = true;
    server.route("/silent", silent);
    URLRequest request = URLRequest::withURLString(server.url("/silent"));
    request.setTimeoutInterval(0.2);
    auto delegate = load(request);
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->domain, "NSURLErrorDomain");
    // Compared with the bare number and not with the named constant, so that a changed constant
    // would be noticed.
    EXPECT_EQ(delegate->error->code, -1001);
    EXPECT_EQ(delegate->error->userInfo.get(kErrorFailingURLStringKey).stringValue(), server.url("/silent"));
    // The failing URL is reported twice, as text under one key and as a URL object under the
    // other.
    EXPECT_TRUE(delegate->error->userInfo.get(kErrorFailingURLKey).isObject());
}

// Brackets the default interval without waiting for it: after 59 seconds the load must still run,
// and at 59 + 2 = 61 it must have failed, which fits a limit of 60 seconds. The manual clock is
// put in place before the load starts, so that the start is measured by it too.
TEST_F(URLConnectionTest, TheDefaultTimeOutFollowsTheClock) {
    ManualClockScope clock;
    auto delegate = startUnanswered();
    ASSERT_EQ(server.requestCount(), 1u);
    clock.advance(59s);
    // Gives a time-out that fires too early some real time to reach the delegate before the check.
    spinMain(0.1);
    EXPECT_FALSE(delegate->done());
    clock.advance(2s);
    ASSERT_TRUE(runMainUntil([&] { return delegate->done(); }));
    EXPECT_EQ(delegate->error->code, URLErrorTimedOut);
}

TEST_F(URLConnectionTest, AClockMovedRightAfterTheStartCountsTowardsTheTimeOut) {
    // The clock moves before the network thread has connected (or even taken
    // the transfer up): the time-out counts from the start all the same.
    ManualClockScope clock;
    Route silent;
    silent.neverAnswer = true;
    server.route("/silent", silent);
    auto delegate = std::make_shared<RecordingDelegate>();
    connection = URLConnection::create(URLRequest::withURLString(server.url("/silent")), delegate);
    // Waits only until the network thread counts the transfer, not until the server has the
    // request as startUnanswered() does. That leaves open how far the connection has come when the
    // clock jumps.
    ASSERT_TRUE(runMainUntil([] { return NetworkThread::shared().activeTransferCount() == 1; }));
    clock.advance(61s);
    ASSERT_TRUE(runMainUntil([&] { return delegate->done(); }));
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code, URLErrorTimedOut);
}

// The server sends the head and one chunk and then closes without ending the body. The delegate
// has its 200 response by then, so a failure can follow a response, and a status of 200 alone does
// not mean that the body is complete.
TEST_F(URLConnectionTest, ADroppedConnectionMidBodyFailsWithConnectionLostAndIsNotRetried) {
    Route route;
    route.chunks = {{"partial", 0}};
    route.closeAfterChunks = true;
    server.route("/drop", route);
    auto delegate = get("/drop");
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code, URLErrorNetworkConnectionLost);
    EXPECT_EQ(delegate->status(), 200);
    EXPECT_EQ(server.requestCount(), 1u);  // never retried on its own
}

// A kept-alive connection that the server closes just as the next request
// goes out on it (its idle time ran out meanwhile) is no loss: the request,
// unanswered, goes again on a new connection. A server of raw sockets scripts
// the close.
TEST_F(URLConnectionTest, ARequestOnAKeptConnectionTheServerClosesGoesAgainOnANewOne) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so the system picks a free one; getsockname() below reads it back
    // for the URL.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    std::vector<std::string> requestLines;  // the server thread's until it is joined
    // Each wait of the server is bounded, so that a client that never comes cannot hold the test.
    auto accept = [&] {
        // Returns -1 when no client comes in time, and the server thread then ends instead of
        // blocking the join.
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(kEventWaitSeconds * 1000)) != 1) return -1;
        const int socket = ::accept(listener, nullptr, nullptr);
        const timeval wait{static_cast<time_t>(kEventWaitSeconds), 0};
        // Bounds each recv() on the accepted socket as well, so that a client that connects but
        // sends nothing cannot hold the thread.
        if (socket >= 0) ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return socket;
    };
    // Reads byte by byte up to the blank line, so nothing of a later request is taken by mistake.
    // The requests here are GETs without a body. If the client closes or the wait runs out,
    // whatever came is recorded, possibly an empty line, and the comparison at the end shows it.
    auto readRequest = [&](int socket) {
        std::string head;
        char byte;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(socket, &byte, 1, 0) == 1) head += byte;
        requestLines.push_back(head.substr(0, head.find("\r\n")));
    };
    auto answer = [](int socket, const std::string& body) {
        // There is no "Connection: close", so under HTTP/1.1 the connection stays open for another
        // request, and the Content-Length tells the client where this body ends.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a send to a client that has gone into an error; otherwise SIGPIPE
        // could end the whole test process.
        return ::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL);
    };
    std::thread serverThread([&] {
        const int kept = accept();
        if (kept < 0) return;
        readRequest(kept);
        answer(kept, "first");
        // Reads the second request in full before closing, so the client has certainly sent it on
        // the kept connection and gets no byte in reply.
        readRequest(kept);
        ::close(kept);  // the second request stays unanswered
        const int fresh = accept();
        if (fresh < 0) return;
        readRequest(fresh);
        answer(fresh, "second");
        ::close(fresh);
    });

    // The loads run one after the other: load() returns only when the first is over, which leaves
    // its connection idle for the second to take.
    auto first = load(URLRequest::withURLString(base + "/first"));
    auto second = load(URLRequest::withURLString(base + "/second"));
    ::shutdown(listener, SHUT_RDWR);  // a server thread still waiting to accept ends
    // No ASSERT may stand between the start of the thread and this join, since leaving the test
    // early would destroy a thread that is still joinable and end the process. After the join
    // requestLines can be read without a lock.
    serverThread.join();
    ::close(listener);
    EXPECT_EQ(first->body, "first");
    EXPECT_TRUE(second->finished) << (second->error ? second->error->description() : "");
    EXPECT_EQ(second->body, "second");
    // "/second" is there twice, once from the kept connection and once from the new one, while the
    // delegate saw a single normal load.
    EXPECT_EQ(requestLines, (std::vector<std::string>{"GET /first HTTP/1.1", "GET /second HTTP/1.1", "GET /second HTTP/1.1"}));
}

// The delegate cancels from inside its first data callback. After that there must be no further
// data, no finish and no failure, so done() never holds and the test waits for the chunk instead.
TEST_F(URLConnectionTest, CancelMidBodyStopsAllCallbacks) {
    Route route;
    route.chunks = {{"first", 0}, {"second", 0.2}, {"third", 0.05}};
    server.route("/slow", route);
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->cancelOnFirstData = true;
    connection = URLConnection::create(URLRequest::withURLString(server.url("/slow")), delegate);
    ASSERT_TRUE(runMainUntil([&] { return !delegate->chunks.empty(); }));
    // The remaining chunks are due after 0.2 + 0.05 = 0.25 seconds, so half a second would show
    // them if they were still delivered.
    spinMain(0.5);  // longer than the server needs for the rest
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"send " + server.url("/slow"), "response 200", "data"}));
    // Silence towards the delegate is not enough: the network thread must also let go of the
    // transfer.
    EXPECT_TRUE(runMainUntil([] { return NetworkThread::shared().activeTransferCount() == 0; }));
}

// A cancelled load reports no error, not even one that says it was cancelled. The code that
// cancels must therefore do its own tidying up, as no callback will prompt it.
TEST_F(URLConnectionTest, CancelBeforeAnyResponseIsSilentToo) {
    auto delegate = startUnanswered();
    ASSERT_EQ(server.requestCount(), 1u);
    connection->cancel();
    spinMain(0.1);
    EXPECT_EQ(delegate->events.size(), 1u);  // only the initial willSendRequest
}

TEST_F(URLConnectionTest, StartingTwiceIsAnError) {
    server.route("/once", Route::text("x"));
    auto delegate = std::make_shared<RecordingDelegate>();
    // The false keeps the connection from starting on creation, so that both calls of start() are
    // the test's own.
    connection = URLConnection::create(URLRequest::withURLString(server.url("/once")), delegate, false);
    Error error;
    EXPECT_TRUE(connection->start(&error));
    // The second call is refused with an error but leaves the running load alone: it still
    // completes, with one request at the server.
    EXPECT_FALSE(connection->start(&error));
    EXPECT_FALSE(error.localizedDescription().empty());
    ASSERT_TRUE(runMainUntil([&] { return delegate->done(); }));
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(URLConnectionTest, RequestHeadersKeepTheirCaseAndBodyIsSent) {
    server.route("/echo", Route::text("ok"));
    URLRequest request = URLRequest::withURLString(server.url("/echo"));
    request.setHTTPMethod("PUT");
    request.setValueForHTTPHeaderField("Value", "X-Mixed-Case");
    // Sent as it stands, this value would end its line and add a header named "Injected". The
    // whole field has to be left out, so the checks below look for neither name.
    request.setValueForHTTPHeaderField("evil\r\nInjected: 1", "X-Broken");
    request.setHTTPBody(Data{'a', 'b'});
    ASSERT_TRUE(load(request)->finished);
    auto recorded = server.requests().at(0);
    EXPECT_EQ(recorded.method, "PUT");
    EXPECT_EQ(recorded.body, "ab");
    bool exactCase = false;
    // Walks the recorded pairs and compares the names letter by letter, which shows that the
    // spelling was kept on the wire.
    for (const auto& [name, value] : recorded.headers) exactCase |= (name == "X-Mixed-Case" && value == "Value");
    EXPECT_TRUE(exactCase);
    EXPECT_FALSE(recorded.header("Injected"));
    EXPECT_FALSE(recorded.header("X-Broken"));
}

TEST_F(URLConnectionTest, CallbacksGoToTheScheduledRunLoopModeOrDelegateQueue) {
    server.route("/x", Route::text("x"));
    auto delegate = std::make_shared<RecordingDelegate>();
    connection = URLConnection::create(URLRequest::withURLString(server.url("/x")), delegate, false);
    // Only a loop that runs in this mode may deliver the callbacks. The mode has to be chosen
    // before start(), hence the connection that does not start by itself.
    connection->scheduleInRunLoop(RunLoop::main(), "PrivateMode");
    connection->start();
    spinMain(0.2);  // the default mode does not serve it
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return delegate->done(); }, platform::testing::kEventWaitSeconds, "PrivateMode"));

    // The second half uses a delegate queue in place of a run loop; its width of one keeps the
    // callbacks from overlapping.
    auto queued = std::make_shared<RecordingDelegate>();
    auto queue = OperationQueue::create("delegate queue", 1);
    connection = URLConnection::create(URLRequest::withURLString(server.url("/x")), queued, false);
    connection->setDelegateQueue(queue);
    connection->start();
    // The order of the two conditions matters: the delegate's unlocked fields are read only when
    // the queue reports no work. The count alone would not do, as it is zero before the first
    // callback as well.
    ASSERT_TRUE(runMainUntil([&] { return queue->operationCount() == 0 && queued->done(); }));
    EXPECT_TRUE(queued->finished);
    EXPECT_FALSE(queued->allOnMainThread);
}

// Whatever is wrong with the URL or the answer, the load must end in the failure callback, with
// the URL error domain, and never in a finish or in silence. Where the exact code is left open,
// only the domain is checked.
TEST_F(URLConnectionTest, BadInputEndsInAnErrorCallback) {
    Route hugeHead = Route::text("x");
    hugeHead.headers = {{"X-Huge", std::string(300 * 1024, 'a')}};
    server.route("/huge-head", hugeHead);
    Route badChunks;
    // The first chunk announces its size as "zz", which is no hexadecimal number.
    badChunks.rawChunkedBody = "zz\r\nnot hex\r\n0\r\n\r\n";
    server.route("/bad-chunks", badChunks);
    int closedPort;
    {
        // Starts a server just to learn a port and ends it again with the scope, so that the port
        // is one where nothing listens any more and a connection is refused.
        LoopbackServer gone;
        closedPort = gone.port();
    }
    struct Case {
        std::string url;
        std::optional<int> code;  // nullopt: any error
    };
    const std::vector<Case> cases = {
        {"ftp://127.0.0.1/file", URLErrorUnsupportedURL},
        {"relative/path", URLErrorBadURL},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", URLErrorCannotConnectToHost},
        {server.url("/huge-head"), std::nullopt},
        {server.url("/bad-chunks"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto delegate = load(URLRequest::withURLString(c.url));
        ASSERT_TRUE(delegate->error) << c.url;
        EXPECT_FALSE(delegate->finished) << c.url;
        EXPECT_EQ(delegate->error->domain, kURLErrorDomain);
        if (c.code) {
            EXPECT_EQ(delegate->error->code, *c.code) << c.url;
        }
    }
    // A request without a URL fails through the delegate like the others, with the same code as
    // the relative URL.
    auto missing = load(URLRequest());
    ASSERT_TRUE(missing->error);
    EXPECT_EQ(missing->error->code, URLErrorBadURL);
}

// The target answers 404 on purpose: the handler still gets the response and the body and no
// error, as with a delegate. The handler sees only the end of the chain, not the redirect.
TEST_F(URLConnectionTest, AsynchronousSendFollowsRedirectsAndCompletesOnTheQueue) {
    server.route("/start", Route::redirect("/end"));
    server.route("/end", Route::text("done", 404));
    bool called = false, onMain = false;
    URLResponsePtr response;
    std::optional<Data> data;
    URLConnection::sendAsynchronousRequest(URLRequest::withURLString(server.url("/start")), OperationQueue::main(),
                                           [&](const URLResponsePtr& r, const std::optional<Data>& d, const std::optional<Error>& e) {
                                               called = true;
                                               onMain = RunLoop::isMainThread();
                                               response = r;
                                               data = d;
                                               EXPECT_FALSE(e);
                                           });
    ASSERT_TRUE(runMainUntil([&] { return called; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(asHTTPResponse(response)->statusCode(), 404);
    EXPECT_EQ(std::string(data->begin(), data->end()), "done");
}

// A synchronous call on the main thread is turned down with an error before anything is sent,
// which the request count of zero shows. The allowed calls therefore run on a worker thread.
TEST_F(URLConnectionTest, SynchronousSendWorksOffTheMainThreadOnly) {
    server.route("/sync", Route::text("sync body"));
    Error mainError;
    EXPECT_FALSE(URLConnection::sendSynchronousRequest(URLRequest::withURLString(server.url("/sync")), nullptr, &mainError));
    EXPECT_NE(mainError.code, 0);
    EXPECT_EQ(server.requestCount(), 0u);

    std::optional<Data> body;
    URLResponsePtr response;
    std::optional<Error> failure;
    std::thread worker([&] {
        Error error;
        body = URLConnection::sendSynchronousRequest(URLRequest::withURLString(server.url("/sync")), &response, &error);
        std::optional<Data> none = URLConnection::sendSynchronousRequest(URLRequest::withURLString("gopher://x/"), nullptr, &error);
        // The error is kept only if the second call gave no data, so failure stays empty, and the
        // check below fails, if the unsupported scheme were accepted.
        if (!none) failure = error;
    });
    // The main thread is blocked in this join, so the worker's loads must complete without any
    // help from the main run loop.
    worker.join();
    ASSERT_TRUE(body);
    EXPECT_EQ(std::string(body->begin(), body->end()), "sync body");
    EXPECT_EQ(asHTTPResponse(response)->statusCode(), 200);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, URLErrorUnsupportedURL);
}

// With six loads at a time per host, 34 of the 40 have to wait for their turn. None may be lost,
// so the test waits for finished on every delegate; done() would accept failures too.
TEST_F(URLConnectionTest, ManyConcurrentLoadsAllComplete) {
    server.route("/n", Route::text("n"));
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    std::vector<URLConnectionPtr> connections;
    for (int i = 0; i < 40; ++i) {
        delegates.push_back(std::make_shared<RecordingDelegate>());
        connections.push_back(URLConnection::create(URLRequest::withURLString(server.url("/n")), delegates.back()));
    }
    ASSERT_TRUE(runMainUntil([&] {
        return std::all_of(delegates.begin(), delegates.end(), [](auto& d) { return d->finished; });
    }));
}

TEST_F(URLConnectionTest, SixLoadsPerHostRunAtOnceAndEachThatEndsLetsTheNextWaitingOneStart) {
    Route silent;
    silent.neverAnswer = true;
    server.route("/silent", silent);
    std::vector<URLConnectionPtr> held;
    // Eight loads for six places. The number in the query tells them apart in the server's log,
    // and since the route never answers, a place becomes free only when the test cancels a load.
    for (int i = 0; i < 8; ++i)
        held.push_back(URLConnection::create(URLRequest::withURLString(server.url("/silent?" + std::to_string(i))),
                                             std::make_shared<RecordingDelegate>()));
    auto queries = [&] {
        std::set<std::string> seen;
        for (const auto& request : server.requests()) seen.insert(request.query);
        return seen;
    };
    // Reaching six does not show that it stops there. The load from the other server below gives a
    // seventh request time to appear before the set is compared.
    ASSERT_TRUE(runMainUntil([&] { return server.requestCount() == 6; }));

    // Another host is not held up by them; meanwhile the two waiting loads stay waiting.
    LoopbackServer other;
    other.route("/n", Route::text("n"));
    auto elsewhere = std::make_shared<RecordingDelegate>();
    auto otherLoad = URLConnection::create(URLRequest::withURLString(other.url("/n")), elsewhere);
    ASSERT_TRUE(runMainUntil([&] { return elsewhere->done(); }));
    EXPECT_TRUE(elsewhere->finished);
    EXPECT_EQ(queries(), (std::set<std::string>{"0", "1", "2", "3", "4", "5"}));

    // A waiting load that is cancelled gives up its turn; a running one that ends makes room.
    held[6]->cancel();
    // The waiting load 6 is cancelled before the running load 0. In the other order the freed
    // place could go to load 6, whereas now only load 7 is left to take it, which makes 6 + 1 = 7
    // requests.
    held[0]->cancel();
    ASSERT_TRUE(runMainUntil([&] { return server.requestCount() == 7; }));
    EXPECT_EQ(queries().count("7"), 1u);
    EXPECT_EQ(queries().count("6"), 0u);
}

// Has no server member as the fixture above does, because these tests make their own HTTPS
// servers, with differing numbers and settings. Certificates they trust stay in the shared trust
// settings.
class HTTPSTest : public ::testing::Test {};

TEST_F(HTTPSTest, TrustedEphemeralCertificateWorksAndAnUntrustedOneFailsUntilTrusted) {
    LoopbackServer trusted(LoopbackServer::Scheme::HTTPS);
    // Each server makes its own certificate, so trusting the first must say nothing about the
    // second.
    LoopbackServer untrusted(LoopbackServer::Scheme::HTTPS);
    trusted.route("/secure", Route::text("secret"));
    untrusted.route("/secure", Route::text("secret"));
    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(trusted.certificatePEM()));

    auto good = std::make_shared<RecordingDelegate>();
    auto first = URLConnection::create(URLRequest::withURLString(trusted.url("/secure")), good);
    ASSERT_TRUE(runMainUntil([&] { return good->done(); }));
    ASSERT_TRUE(good->finished) << (good->error ? good->error->description() : "");
    EXPECT_EQ(good->body, "secret");

    auto bad = std::make_shared<RecordingDelegate>();
    auto second = URLConnection::create(URLRequest::withURLString(untrusted.url("/secure")), bad);
    ASSERT_TRUE(runMainUntil([&] { return bad->done(); }));
    ASSERT_TRUE(bad->error);
    EXPECT_EQ(bad->error->code, URLErrorServerCertificateUntrusted);
    EXPECT_EQ(bad->error->userInfo.get(kErrorFailingURLStringKey).stringValue(), untrusted.url("/secure"));
    // The TLS handshake fails before any HTTP is sent, so the server never sees the request or its
    // headers.
    EXPECT_EQ(untrusted.requestCount(), 0u);

    // Trust given later holds for the next connections too, though every
    // connection shares the one store made for the first.
    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(untrusted.certificatePEM()));
    auto later = std::make_shared<RecordingDelegate>();
    auto third = URLConnection::create(URLRequest::withURLString(untrusted.url("/secure")), later);
    ASSERT_TRUE(runMainUntil([&] { return later->done(); }));
    EXPECT_TRUE(later->finished) << (later->error ? later->error->description() : "");
    EXPECT_EQ(later->body, "secret");
}

TEST_F(HTTPSTest, TwoTrustedCertificatesWithTheSameSubjectBothWork) {
    // Every ephemeral certificate names the same subject; each must anchor
    // its own server rather than be taken for the other's issuer.
    LoopbackServer first(LoopbackServer::Scheme::HTTPS), second(LoopbackServer::Scheme::HTTPS);
    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(first.certificatePEM()));
    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(second.certificatePEM()));
    // Both certificates are trusted before either server is contacted, so each load has to pick
    // the right one out of two with the same subject.
    for (LoopbackServer* server : {&first, &second}) {
        server->route("/s", Route::text("ok"));
        auto delegate = std::make_shared<RecordingDelegate>();
        auto connection = URLConnection::create(URLRequest::withURLString(server->url("/s")), delegate);
        ASSERT_TRUE(runMainUntil([&] { return delegate->done(); }));
        EXPECT_TRUE(delegate->finished) << (delegate->error ? delegate->error->description() : "");
    }
}

// A TLS connection the server ended at its idle time-out still looks alive
// to the client while the server's close alert waits on it unread. A request
// that dies on it is sent again by the transfer library, but on the next kept
// connection, which the server ended too, and so on until it gives up. A GET
// that found only such connections goes once more on a new one.
TEST_F(HTTPSTest, AGetAfterTheServerEndedEveryKeptConnectionGoesOnANewOne) {
    // All six places must be filled with idle connections. With fewer the GET might open a new one
    // straight away and the test would prove nothing about the ended ones.
    constexpr std::size_t kKept = 6;  // as many as the loading system keeps per host
    // Each first load is answered once all have arrived: each has a connection of its own.
    std::mutex mutex;
    std::condition_variable allArrived;
    std::size_t arrived = 0;
    // The second argument is the idle time in seconds after which the server ends a connection;
    // one second keeps the test short.
    LoopbackServer secure(LoopbackServer::Scheme::HTTPS, 1);
    ASSERT_TRUE(TrustSettings::shared().addTrustedCertificatesPEM(secure.certificatePEM()));
    secure.route("/kept", [&](const RecordedRequest&) {
        std::unique_lock lock(mutex);
        // Works as a barrier: the sixth request to arrive wakes the other five, and until then
        // each handler keeps its connection busy, so that no load can reuse another's.
        if (++arrived == kKept) allArrived.notify_all();
        // The wait releases the mutex, which lets the next handlers count themselves in. It is
        // bounded, so a request that never comes leads to a late answer and not to a server that
        // hangs.
        allArrived.wait_for(lock, std::chrono::duration<double>(kEventWaitSeconds), [&] { return arrived >= kKept; });
        return Route::text("kept");
    });
    secure.route("/after", Route::text("after"));
    std::vector<std::shared_ptr<RecordingDelegate>> kept;
    std::vector<URLConnectionPtr> connections;
    for (std::size_t index = 0; index < kKept; ++index) {
        kept.push_back(std::make_shared<RecordingDelegate>());
        connections.push_back(URLConnection::create(URLRequest::withURLString(secure.url("/kept")), kept.back()));
    }
    ASSERT_TRUE(runMainUntil([&] { return std::ranges::all_of(kept, [](const auto& load) { return load->done(); }); }));
    for (const auto& load : kept) ASSERT_EQ(load->body, "kept");
    // The server ends each connection after its second without a request.
    ASSERT_TRUE(runMainUntil([&] { return secure.endedConnectionCount() == kKept; }));

    auto after = std::make_shared<RecordingDelegate>();
    auto connection = URLConnection::create(URLRequest::withURLString(secure.url("/after")), after);
    ASSERT_TRUE(runMainUntil([&] { return after->done(); }));
    EXPECT_TRUE(after->finished) << (after->error ? after->error->description() : "");
    EXPECT_EQ(after->body, "after");
    // Six first loads and one more make seven. Attempts on the ended connections never reached a
    // handler, so the GET was served once only.
    EXPECT_EQ(secure.requestCount(), kKept + 1);
}

TEST_F(HTTPSTest, ExtraCertificatesComeFromAPEMFile) {
    LoopbackServer secure(LoopbackServer::Scheme::HTTPS);
    secure.route("/x", Route::text("x"));
    std::string path = containerDirectory() + "/extra.pem";
    {
        // The file is closed before its path is used below, so that the buffered text is on disk
        // when the settings read it.
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(secure.certificatePEM().c_str(), file);
        std::fclose(file);
    }
    Error error;
    // A file that is missing is reported at once by the return value and the error, not later by a
    // failed load. The call comes first to show that a good file can still be set after it.
    EXPECT_FALSE(TrustSettings::shared().setTrustedCertificatesFile(containerDirectory() + "/missing.pem", &error));
    EXPECT_FALSE(error.localizedDescription().empty());
    ASSERT_TRUE(TrustSettings::shared().setTrustedCertificatesFile(path));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto connection = URLConnection::create(URLRequest::withURLString(secure.url("/x")), delegate);
    ASSERT_TRUE(runMainUntil([&] { return delegate->done(); }));
    EXPECT_TRUE(delegate->finished);
}

} // namespace
