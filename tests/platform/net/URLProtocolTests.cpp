/*
 * Tests how protocol classes registered with the loading system take over requests. One sample
 * protocol makes up its replies from the request's URL; the other hands the request to an inner
 * connection and relays that connection's callbacks to its client. The fixture registers both
 * before each of its tests and removes them afterwards, connections reach them through
 * canInitWithRequest, and a recording delegate keeps what comes back. The request log and the
 * counters are globals because the loading system, not the test, creates the protocol objects;
 * gMutex guards the log and the start counter. The last test works on the registry without the
 * fixture.
 */
#include "NetTestSupport.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/net/URLError.h"
#include "platform/net/URLProtocol.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>
#include <mutex>

using namespace platform;
using namespace platform::testing;
using nettest::RecordingDelegate;

namespace {

std::mutex gMutex;
std::vector<std::string> gAsked;  // every request offered to the protocols
int gForwardedStarts = 0;
// A latch: it starts true and drops to false once an AnsweringProtocol load starts on the main
// thread. SetUp does not reset it, so it covers the loads of earlier tests in the same process
// too.
bool gStartedOffMain = true;

void noteAsked(const URLRequest& request) {
    std::lock_guard lock(gMutex);
    gAsked.push_back(request.URLString());
}

// Answers requests for host "mock.invalid" itself, without any network.
class AnsweringProtocol : public URLProtocol {
public:
    using URLProtocol::URLProtocol;
    static bool canInitWithRequest(const URLRequest& request) {
        noteAsked(request);
        return request.URL() && request.URL()->host() == "mock.invalid";
    }
    // The whole load happens inside this call: response, then data, then finish. The failure
    // branch returns at once so that a load ends with either an error or a finish, not both.
    void startLoading() override {
        if (RunLoop::isMainThread()) gStartedOffMain = false;
        if (request().URL()->path() == "/fail") {
            client()->URLProtocolDidFailWithError(*this, makeURLError(URLErrorNotConnectedToInternet, request().URL()));
            return;
        }
        auto response = HTTPURLResponse::create(request().URL(), 200, "HTTP/1.1", {{"Content-Type", "text/plain"}});
        client()->URLProtocolDidReceiveResponseCacheStoragePolicy(*this, response, CachedURLResponse::StoragePolicy::NotAllowed);
        client()->URLProtocolDidLoadData(*this, Data{'m', 'o', 'c', 'k'});
        client()->URLProtocolDidFinishLoading(*this);
    }
    // Nothing is left to cancel, because startLoading has made its last client call before it
    // returns.
    void stopLoading() override {}
};

constexpr const char* kForwardedKey = "test.forwarded";

// Takes requests under /proxied and loads them itself through an inner
// connection, marked so that it is not offered the inner request again.
class ForwardingProtocol : public URLProtocol, public URLConnectionDelegate {
public:
    using URLProtocol::URLProtocol;
    // rfind with position 0 can match only at the start, so this is a prefix test: "/proxied/a"
    // passes and "/a/proxied" does not. The property check refuses requests that startLoading has
    // marked; without it the inner load would be claimed here again and recurse.
    static bool canInitWithRequest(const URLRequest& request) {
        return request.URL() && request.URL()->path().value_or("").rfind("/proxied", 0) == 0 &&
               propertyForKeyInRequest(kForwardedKey, request).isNull();
    }
    void startLoading() override {
        {
            std::lock_guard lock(gMutex);
            ++gForwardedStarts;
        }
        // The mark goes on a copy, so the request this protocol was given stays unmarked.
        URLRequest inner = request();
        setPropertyForKeyInRequest(true, kForwardedKey, inner);
        RunLoop& loop = RunLoop::current();
        // shared_from_this() yields a pointer to a base type, so it is cast to this class to serve
        // as the connection's delegate. The connection is tied to the loop and mode this load is
        // running in before start() is called.
        connection_ = URLConnection::create(inner, std::dynamic_pointer_cast<ForwardingProtocol>(shared_from_this()), false);
        connection_->scheduleInRunLoop(loop, loop.currentMode());
        connection_->start();
    }
    // The null check covers a stop with no inner connection, including a second stop after the
    // reset.
    void stopLoading() override {
        if (connection_) connection_->cancel();
        connection_.reset();
    }
    // Without a redirect response this is the ordinary first send, and the request passes
    // unchanged. For a redirect, the mark is removed, the client is told of the new request, and
    // nullopt keeps the inner connection from following the hop itself. Were the mark left on,
    // this class would refuse the next hop.
    std::optional<URLRequest> connectionWillSendRequestRedirectResponse(const URLConnectionPtr&, const URLRequest& next,
                                                                       const URLResponsePtr& redirect) override {
        if (!redirect) return next;
        URLRequest outward = next;
        removePropertyForKeyInRequest(kForwardedKey, outward);
        client()->URLProtocolWasRedirectedToRequestRedirectResponse(*this, outward, redirect);
        return std::nullopt;
    }
    void connectionDidReceiveResponse(const URLConnectionPtr&, const URLResponsePtr& response) override {
        client()->URLProtocolDidReceiveResponseCacheStoragePolicy(*this, response, CachedURLResponse::StoragePolicy::Allowed);
    }
    void connectionDidReceiveData(const URLConnectionPtr&, const Data& data) override {
        client()->URLProtocolDidLoadData(*this, data);
    }
    void connectionDidFinishLoading(const URLConnectionPtr&) override { client()->URLProtocolDidFinishLoading(*this); }
    void connectionDidFailWithError(const URLConnectionPtr&, const Error& error) override {
        client()->URLProtocolDidFailWithError(*this, error);
    }

private:
    URLConnectionPtr connection_;
};

class URLProtocolTest : public ::testing::Test {
protected:
    // The newest class is asked first, so ForwardingProtocol sees a request before
    // AnsweringProtocol does. The globals outlive each fixture object and must be cleared here for
    // the counts to start from zero.
    void SetUp() override {
        ASSERT_TRUE(URLProtocol::registerClass<AnsweringProtocol>());
        ASSERT_TRUE(URLProtocol::registerClass<ForwardingProtocol>());
        std::lock_guard lock(gMutex);
        gAsked.clear();
        gForwardedStarts = 0;
    }
    // Registration is static and outlives the fixture, so both classes are removed here to keep
    // them out of later tests.
    void TearDown() override {
        URLProtocol::unregisterClass<AnsweringProtocol>();
        URLProtocol::unregisterClass<ForwardingProtocol>();
    }
    // Runs the main loop until the delegate is done. A timeout is recorded as a failure but the
    // delegate is still returned, so callers check finished or error themselves. The connection is
    // kept in the fixture, and a second load replaces the first.
    std::shared_ptr<RecordingDelegate> load(const std::string& url) {
        auto delegate = std::make_shared<RecordingDelegate>();
        connection = URLConnection::create(URLRequest::withURLString(url), delegate);
        EXPECT_TRUE(runMainUntil([&] { return delegate->done(); }));
        return delegate;
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(gMutex);
        return gAsked;
    }
    // Each test gets a new fixture and so a new server, which makes requestCount() a per-test
    // figure. The connection is declared later and is therefore released before the server is
    // destroyed.
    LoopbackServer server;
    URLConnectionPtr connection;
};

TEST_F(URLProtocolTest, ARegisteredProtocolAnswersWithoutTheNetwork) {
    auto delegate = load("http://mock.invalid/thing");
    ASSERT_TRUE(delegate->finished);
    EXPECT_EQ(delegate->body, "mock");
    EXPECT_EQ(delegate->status(), 200);
    EXPECT_TRUE(delegate->allOnMainThread);
    EXPECT_TRUE(gStartedOffMain);
    // No built-in scheme is involved: the answer comes from AnsweringProtocol accepting the host,
    // and the same scheme with another host is refused.
    EXPECT_TRUE(URLConnection::canHandleRequest(URLRequest::withURLString("mock-scheme://mock.invalid/")));
    EXPECT_FALSE(URLConnection::canHandleRequest(URLRequest::withURLString("mock-scheme://elsewhere/")));

    auto failing = load("http://mock.invalid/fail");
    ASSERT_TRUE(failing->error);
    EXPECT_EQ(failing->error->code, URLErrorNotConnectedToInternet);
}

TEST_F(URLProtocolTest, EveryLoadAndEveryRedirectHopIsOfferedToTheProtocols) {
    server.route("/a", Route::redirect("/b"));
    server.route("/b", Route::text("b"));
    ASSERT_TRUE(load(server.url("/a"))->finished);

    bool called = false;
    URLConnection::sendAsynchronousRequest(URLRequest::withURLString(server.url("/b")), OperationQueue::main(),
                                           [&](auto&, auto&, auto&) { called = true; });
    ASSERT_TRUE(runMainUntil([&] { return called; }));

    std::optional<Data> synchronous;
    // The synchronous load runs on its own thread while the main thread waits in join(), so it has
    // to complete without the main loop. The join also makes the result visible before it is read.
    std::thread worker([&] {
        synchronous = URLConnection::sendSynchronousRequest(URLRequest::withURLString("http://mock.invalid/sync"), nullptr, nullptr);
    });
    worker.join();
    ASSERT_TRUE(synchronous);
    EXPECT_EQ(std::string(synchronous->begin(), synchronous->end()), "mock");

    auto seen = asked();
    for (const std::string& url : {server.url("/a"), server.url("/b"), std::string("http://mock.invalid/sync")})
        EXPECT_NE(std::find(seen.begin(), seen.end(), url), seen.end()) << url;
    // "/b" is offered once as the redirect target of "/a" and once for the asynchronous request,
    // so at least two entries are expected.
    EXPECT_GE(std::count(seen.begin(), seen.end(), server.url("/b")), 2);
}

TEST_F(URLProtocolTest, AProtocolsMarkedInnerLoadIsNotOfferedAgainAndRedirectsComeBackThroughTheLoadingSystem) {
    server.route("/proxied/a", Route::redirect("/proxied/b"));
    server.route("/proxied/b", Route::text("through the proxy"));
    auto delegate = load(server.url("/proxied/a"));
    ASSERT_TRUE(delegate->finished) << (delegate->error ? delegate->error->description() : "");
    EXPECT_EQ(delegate->body, "through the proxy");
    EXPECT_EQ(delegate->events.at(1), "send " + server.url("/proxied/b") + " after 302");
    EXPECT_EQ(server.requestCount(), 2u);  // each hop loaded once, by the inner connection
    std::lock_guard lock(gMutex);
    // One start for "/proxied/a" and one for "/proxied/b", whose mark was removed at the redirect.
    // An inner load offered again would raise the count.
    EXPECT_EQ(gForwardedStarts, 2);
}

TEST_F(URLProtocolTest, CancellingStopsTheProtocolAndItsInnerLoad) {
    Route slow;
    // The second chunk is held back so that the cancel on the first one falls in the middle of the
    // load.
    slow.chunks = {{"first", 0}, {"second", 0.2}};
    server.route("/proxied/slow", slow);
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->cancelOnFirstData = true;
    connection = URLConnection::create(URLRequest::withURLString(server.url("/proxied/slow")), delegate);
    ASSERT_TRUE(runMainUntil([&] { return !delegate->chunks.empty(); }));
    // Waits twice the 0.2 delay of the second chunk, so a load that survived the cancel would have
    // delivered it by now. With "data" as the last event, no finish or error followed either.
    spinMain(0.4);
    EXPECT_EQ(delegate->events.back(), "data");
    EXPECT_EQ(delegate->chunks.size(), 1u);
}

TEST(URLProtocolRegistry, PropertiesAndRegistrationRules) {
    URLRequest request = URLRequest::withURLString("http://example.invalid/");
    EXPECT_TRUE(URLProtocol::propertyForKeyInRequest("k", request).isNull());
    URLProtocol::setPropertyForKeyInRequest(true, "k", request);
    URLRequest copy = request;
    EXPECT_TRUE(URLProtocol::propertyForKeyInRequest("k", copy).boolValue());
    URLProtocol::removePropertyForKeyInRequest("k", copy);
    EXPECT_TRUE(URLProtocol::propertyForKeyInRequest("k", copy).isNull());
    EXPECT_TRUE(URLProtocol::propertyForKeyInRequest("k", request).boolValue());  // copies are independent

    EXPECT_FALSE(URLProtocol::registerClass(URLProtocol::Class{}));
    // Both predicates share one counter and store the position at which they were asked. They
    // return false so that the search moves on: Second stores 1, First stores 2, and no class is
    // found. The counters are captured by address, so the classes must be unregistered before this
    // scope ends.
    int order = 0, firstAsked = 0, secondAsked = 0;
    auto make = [&](std::string name, int* asked) {
        return URLProtocol::Class{std::move(name), [&order, asked](const URLRequest&) { *asked = ++order; return false; }, nullptr,
                                  [](const URLRequest&, std::optional<CachedURLResponse>, std::shared_ptr<URLProtocolClient>) {
                                      return std::shared_ptr<URLProtocol>();
                                  }};
    };
    ASSERT_TRUE(URLProtocol::registerClass(make("First", &firstAsked)));
    ASSERT_TRUE(URLProtocol::registerClass(make("Second", &secondAsked)));
    EXPECT_FALSE(URLProtocol::classForRequest(request));
    EXPECT_EQ(secondAsked, 1);  // the newest is asked first
    EXPECT_EQ(firstAsked, 2);
    URLProtocol::unregisterClass("First");
    URLProtocol::unregisterClass("Second");
}

} // namespace
