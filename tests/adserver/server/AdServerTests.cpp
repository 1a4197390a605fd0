/*
 * Starts the ad server inside the test process on the loopback address and checks it from outside
 * as a client, over HTTPS and plain HTTP. Most tests set a scenario, send a request through the
 * fixture and then compare the answer with the hits the server recorded. Scenario and hits belong
 * to the running server, so the order of requests within a test matters wherever hits are counted.
 * Two C library calls are replaced for the whole program, so that a test can make the next
 * connection or the next thread fail once. A raw socket client covers what the request helper does
 * not show: a connection that stays open between requests.
 */
#include "TestHTTP.h"
#include "adserver/lib/AdServer.h"
#include "adserver/lib/Certificate.h"
#include "adserver/lib/NativeAds.h"
#include "adserver/lib/Scenario.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/JSON.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/TrustSettings.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

using adserver::AdServer;
using adserver::testing::HTTPRequest;
using adserver::testing::HTTPResult;
using adserver::testing::perform;
using adserver::testing::parseJSON;

// What the system may refuse a server, one time each when a test asks: the
// next connection taken is dropped and accept fails with the error (a full
// file table, no memory for the socket, ...), or the next thread the
// accepting thread starts cannot start. The HTTP library and the standard
// library reach both calls through the dynamic linker, which finds these
// definitions first.
std::atomic<int> gNextAcceptError{0};
// Atomic because the test's thread sets it and the server's accepting thread takes it.
std::atomic<bool> gFailNextConnectionThread{false};
// Marks a thread that has called accept and stays set for its lifetime. It confines the thread
// failure to the server, so threads started by the tests themselves are unaffected.
thread_local bool tAccepts = false;

// Stands in front of the system's accept. It passes every call on and turns a successful result
// into the requested error once.
extern "C" int accept(int socket, sockaddr* address, socklen_t* length) {
    using Accept = int (*)(int, sockaddr*, socklen_t*);
    // RTLD_NEXT finds the next definition after this one, the real function. A plain call to
    // accept here would call itself. The lookup happens once, on first use.
    static const auto next = reinterpret_cast<Accept>(dlsym(RTLD_NEXT, "accept"));
    tAccepts = true;
    // The real call comes first, so a client's connection has truly been taken when it is dropped.
    // Failing earlier would leave it waiting in the queue for the next accept.
    const int accepted = next(socket, address, length);
    // exchange reads and clears the error in one step, so when the HTTP and HTTPS listeners accept
    // at the same time only one of them gets it.
    if (const int error = gNextAcceptError.exchange(0); error != 0 && accepted >= 0) {
        ::close(accepted);
        // Set after the close, which may change errno itself.
        errno = error;
        return -1;
    }
    return accepted;
}

// Stands in front of the system's pthread_create, which reports failure through its return value
// and not through errno. std::thread turns the EAGAIN into an exception.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    // The order of the two tests matters: a thread that does not accept never reaches the
    // exchange, so it leaves the request armed for the one that does.
    if (tAccepts && gFailNextConnectionThread.exchange(false)) return EAGAIN;
    return next(thread, attributes, start, argument);
}

namespace {

// A client's plain HTTP connection kept open between its requests, as a web
// view keeps one.
class KeptConnection {
public:
    // Connects at once. When that fails the descriptor becomes -1, and get() then answers 0
    // without touching the network.
    explicit KeptConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }
    ~KeptConnection() {
        if (socket_ >= 0) ::close(socket_);
    }
    // A copy would share the descriptor, and both destructors would close it.
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

    // Asks for `path` on this connection; the answer's status, 0 when the
    // connection failed or ended first.
    int get(const std::string& path) {
        // HTTP/1.1 keeps a connection open unless one side says otherwise, so no header is needed
        // for that. The Host field is mandatory in this version.
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // MSG_NOSIGNAL turns writing to a connection the server has closed into an error;
        // otherwise SIGPIPE would end the test process. A partial send counts as a failure too.
        if (socket_ < 0 || ::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return 0;
        std::string answer;
        std::size_t headEnd = std::string::npos;
        std::size_t length = 0;
        // Reads until the head is complete and then until the body is. With the blank line found
        // at 120 and a length of 5, the answer is whole at 120 + 4 + 5 = 129 bytes. Reading
        // exactly to the end matters because the connection stays open and gives no other sign of
        // it.
        while (headEnd == std::string::npos || answer.size() < headEnd + 4 + length) {
            char buffer[4096];
            const ssize_t received = ::recv(socket_, buffer, sizeof buffer, 0);
            // Zero means that the server closed the connection and a negative value is an error.
            // Either way the answer is incomplete.
            if (received <= 0) return 0;
            answer.append(buffer, static_cast<std::size_t>(received));
            // The head is parsed only once, in the round that first finds its end. The search
            // covers all the text so far, as the blank line may be split between two reads.
            if (headEnd == std::string::npos && (headEnd = answer.find("\r\n\r\n")) != std::string::npos) {
                const std::size_t field = answer.find("Content-Length: ");
                // The field name with its colon and space is 16 characters long, and stoul stops
                // at the line break after the digits. A match beyond the head would belong to the
                // body and is ignored. Without the field the body is taken as empty.
                if (field != std::string::npos && field < headEnd) length = std::stoul(answer.substr(field + 16));
            }
        }
        // In "HTTP/1.1 200 OK" the status starts at index 9 and has three digits.
        return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0;
    }

    // Whether the server has ended the connection, waiting up to `seconds` for it.
    bool endedByServer(double seconds) {
        // poll takes milliseconds, so 0.5 seconds become 500, and 0 asks for the present state
        // without waiting.
        pollfd readable {socket_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(seconds * 1000)) != 1) return false;
        char byte;
        // Being readable can mean data or the end, and only a result of 0 is an orderly end.
        // MSG_PEEK leaves a waiting byte in place for a later get().
        return ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

private:
    int socket_;
};

// Holds one running server per test, together with helpers that address it. Every test begins with
// default options, an empty record of hits and its own certificate file.
class AdServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer({}); }

    // A test that needs other options calls this again. The old server is destroyed before the new
    // one starts, so addresses, hits and the certificate path have to be read anew afterwards.
    void startServer(AdServer::Options options) {
        server_.reset();
        platform::Error error;
        server_ = AdServer::start(std::move(options), &error);
        ASSERT_TRUE(server_) << error.description();
    }

    // Paths are relative to the server, and `overHTTP` picks its plain port. The certificate file
    // is passed in both cases but matters only for HTTPS.
    HTTPResult get(const std::string& pathAndQuery, bool overHTTP = false) {
        HTTPRequest request;
        request.url = (overHTTP ? server_->httpBaseURL() : server_->baseURL()) + pathAndQuery;
        request.trustedCertificateFile = server_->certificatePath();
        return perform(request);
    }

    // Sends a body or an unusual method, always over HTTPS. Each header is a complete "Name:
    // value" line.
    HTTPResult send(const std::string& method, const std::string& pathAndQuery, const std::string& body,
                    std::vector<std::string> headers = {}) {
        HTTPRequest request{method, server_->baseURL() + pathAndQuery, body, std::move(headers),
                            server_->certificatePath()};
        return perform(request);
    }

    // Until an answer comes (the port may be bound again meanwhile), within the bound of an event.
    long answered(const std::string& path, bool overHTTP) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration<double>(platform::testing::kEventWaitSeconds);
        HTTPResult result;
        // Each round is a new request, so the path may be recorded more than once. Callers that
        // count hits should ask here for a path they do not count. When time runs out, the last
        // status is returned.
        while ((result = get(path, overHTTP)).status != 200 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return result.status;
    }

    std::unique_ptr<AdServer> server_;
};

TEST_F(AdServerTest, ServesTheCorePageOverVerifiedHTTPSAndOverHTTP) {
    ASSERT_TRUE(server_->baseURL().starts_with("https://127.0.0.1:"));
    ASSERT_TRUE(server_->httpBaseURL().starts_with("http://127.0.0.1:"));
    EXPECT_EQ(server_->pageURL(), server_->baseURL() + "/mads/static/sdk/native/sdk-core-v40.html");

    // The certificate file holds exactly the PEM the server presents, and it verifies for 127.0.0.1.
    std::ifstream file(server_->certificatePath());
    std::stringstream pem;
    pem << file.rdbuf();
    // The comparison is byte for byte, so a client that reads the file and a test that takes the
    // PEM in memory trust the same certificate.
    EXPECT_EQ(pem.str(), server_->certificatePEM());
    EXPECT_NE(pem.str().find("BEGIN CERTIFICATE"), std::string::npos);
    // The file is handed to clients, so the server's key must not be in it.
    EXPECT_EQ(pem.str().find("PRIVATE KEY"), std::string::npos);

    HTTPResult page = get(adserver::kSDKCorePagePath);
    ASSERT_EQ(page.status, 200) << page.error;
    // The page carries the scenario of the moment. A cached copy would show a later test step the
    // old one.
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_NE(page.body.find("window.__kestraneSDKCoreConfig = {"), std::string::npos);
    EXPECT_NE(page.body.find("ZORO_getAd"), std::string::npos);
    EXPECT_EQ(page.body.find("kestrane:script"), std::string::npos);

    HTTPResult plain = get(adserver::kSDKCorePagePath, true);
    EXPECT_EQ(plain.status, 200) << plain.error;

    // An untrusting client refuses the self-signed certificate.
    HTTPResult untrusted = perform(HTTPRequest{"GET", server_->pageURL(), "", {}, "/dev/null"});
    // /dev/null serves as an empty list of trusted certificates. The handshake fails, so there is
    // no HTTP answer and the status stays 0.
    EXPECT_EQ(untrusted.status, 0);
}

TEST_F(AdServerTest, APortInUseIsAnErrorNotASharedPort) {
    AdServer::Options options;
    // The port is taken from the fixture's server, which is still listening on it.
    options.httpsPort = server_->httpsPort();
    platform::Error error;
    EXPECT_FALSE(AdServer::start(options, &error));
    EXPECT_EQ(error.domain, adserver::kAdServerErrorDomain);

    // The first server keeps its port to itself.
    for (int attempt = 0; attempt < 4; ++attempt) EXPECT_EQ(get("/imp?n=" + std::to_string(attempt)).status, 200);
    // Had a second listener shared the port, the system could have handed it some of the four
    // connections. All four hits are found here.
    EXPECT_EQ(server_->hitCount("/imp"), 4u);
}

TEST_F(AdServerTest, TheCertificateFileIsRemovedWhenTheServerStops) {
    std::string path = server_->certificatePath();
    ASSERT_TRUE(std::ifstream(path).good());
    server_->stop();
    // Stopping twice has to be harmless, because a test may stop a server that its fixture later
    // destroys.
    server_->stop();
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(AdServerTest, BannerResponseCarriesItsHeadersAndACreative) {
    // Decoded, the sizes are "300x250|320x50" and the slot is "unit/1". The first size in the list
    // is the one the ad takes, as the size header and the creative's data attributes show.
    HTTPResult ad = get("/mads/zma?slotname=unit%2F1&request_id=4&sz=300x250%7C320x50");
    ASSERT_EQ(ad.status, 200) << ad.error;
    EXPECT_EQ(ad.header("x-zoro-ad-size"), "300x250");
    EXPECT_EQ(ad.header("x-zoro-refresh-rate"), "30");
    // The ad unit is escaped again in the tracking URLs: its slash comes out as %2F, not as part
    // of a path.
    EXPECT_EQ(ad.header("x-zoro-tracking-urls"), server_->baseURL() + "/imp?ad_unit=unit%2F1&request_id=4");
    EXPECT_EQ(ad.header("x-zoro-click-tracking-urls"), server_->baseURL() + "/clk?ad_unit=unit%2F1&request_id=4");
    EXPECT_TRUE(ad.header("content-type").starts_with("text/html"));
    EXPECT_NE(ad.body.find("<div id=\"ad\" data-width=\"300\" data-height=\"250\">"), std::string::npos);
    EXPECT_NE(ad.body.find("zmsg://ad/"), std::string::npos);
    // The click URL forwards to the landing page through the click sink.
    EXPECT_NE(ad.body.find("\"openAction\":\"browser\""), std::string::npos);
    // The URL sits in the page's embedded JSON, where a slash is written as "\/". The doubled
    // backslash here is C++ spelling for a single one.
    EXPECT_NE(ad.body.find("\\/click?ad_unit=unit%2F1&request_id=4&adurl="), std::string::npos);
    // A leftover "{{" would be a template placeholder that was never filled.
    EXPECT_EQ(ad.body.find("{{"), std::string::npos);
}

TEST_F(AdServerTest, EveryPageThatSendsMessagesCarriesTheSharedScriptsOnce) {
    struct Case {
        const char* what;
        const char* scenario;  // "%s" stands for a text the page is filled with
        std::string path;
        bool playsVideo;       // the page also carries the native player bridge
    };
    const std::string ad = "/mads/zma?slotname=u&request_id=1&sz=320x50";
    // The first four cases ask for the same path and differ only in the scenario's ad type. The
    // last two are pages with paths and scenario sections of their own.
    const Case cases[] = {
        {"banner", R"({"ad": {"text": "%s"}})", ad, false},
        {"interstitial", R"({"ad": {"type": "interstitial", "text": "%s"}})", ad, false},
        {"reward", R"({"ad": {"type": "reward", "messages": [{"name": "%s"}]}})", ad, false},
        {"video banner", R"({"ad": {"type": "video", "text": "%s"}})", ad, true},
        {"native support page", R"({"native_page": {"note": "%s"}})", adserver::kNativeSupportPagePath, false},
        {"native video support page", R"({"native_video_page": {"note": "%s"}})",
         adserver::kNativeVideoSupportPagePath, true},
    };
    // Moves on by one character after each match, so overlapping matches count as well: "{{{"
    // holds "{{" twice.
    const auto occurrences = [](const std::string& text, const std::string& what) {
        std::size_t count = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The page's own text may name the placeholders: it stays as written and brings no second copy.
        for (const std::string text : {"Plain words", "{{ZMSG_OUTBOX}} {{ZMSG_VIDEO}}"}) {
            std::string scenario = c.scenario;
            // The 2 is the length of "%s". Each scenario in the table contains it, so find always
            // has a position to return.
            scenario.replace(scenario.find("%s"), 2, text);
            server_->setScenario(parseJSON(scenario));
            HTTPResult page = get(c.path);
            ASSERT_EQ(page.status, 200) << page.error;
            // One copy is also the limit for the page, since declaring the same const twice in one
            // scope is a script error.
            EXPECT_EQ(occurrences(page.body, "const zmsg = "), 1u);
            EXPECT_EQ(occurrences(page.body, "zmsg://ad/"), 1u);
            EXPECT_EQ(occurrences(page.body, "const zmsgVideo = "), c.playsVideo ? 1u : 0u);
            // The second text brings two "{{" of its own and the first brings none. Any other
            // count means that a template placeholder stayed unfilled or that the page's text was
            // filled in by mistake.
            EXPECT_EQ(occurrences(page.body, "{{"), text.starts_with("{{") ? 2u : 0u) << page.body;
        }
    }
}

TEST_F(AdServerTest, TheCreativeCarriesTextAndAnImageTheServerServes) {
    HTTPResult ad = get("/mads/zma?slotname=u&request_id=1&sz=320x50");
    ASSERT_EQ(ad.status, 200) << ad.error;
    EXPECT_NE(ad.body.find("\"text\":\"Kestrane test ad\""), std::string::npos);
    EXPECT_NE(ad.body.find("\"subline\":"), std::string::npos);
    // Slashes are escaped as in the click URL, since the image address is part of the same kind of
    // embedded JSON. The next request shows that this server answers for the image itself.
    EXPECT_NE(ad.body.find("\\/mads\\/static\\/creative\\/image.svg"), std::string::npos);
    HTTPResult image = get(adserver::kCreativeImagePath);
    ASSERT_EQ(image.status, 200) << image.error;
    EXPECT_EQ(image.header("content-type"), "image/svg+xml");
    EXPECT_NE(image.body.find("<svg"), std::string::npos);
}

TEST_F(AdServerTest, FailureScenariosAnswerAsTheyPromise) {
    // The request stays the same throughout, and only the scenario set before it changes the
    // outcome.
    const std::string ad = "/mads/zma?slotname=u&request_id=1";
    server_->setScenario(parseJSON(R"({"ad": {"fill": false}})"));
    HTTPResult noFill = get(ad);
    EXPECT_EQ(noFill.status, 200);
    // No fill is a successful answer with an empty body, not an error status, and it still carries
    // the tracking headers.
    EXPECT_TRUE(noFill.body.empty());
    EXPECT_FALSE(noFill.header("x-zoro-tracking-urls").empty());

    server_->setScenario(parseJSON(R"({"ad": {"status": 500}})"));
    EXPECT_EQ(get(ad).status, 500);

    server_->setScenario(parseJSON(R"({"ad": {"garbage": true}})"));
    HTTPResult garbage = get(ad);
    EXPECT_EQ(garbage.status, 200);
    EXPECT_EQ(garbage.body.size(), 2048u);
    // Bit 7 is set in each byte, so none is ASCII: 'A' (0x41) would fail and 0x80 passes. Masking
    // the bit gives the same result whether char is signed or not.
    EXPECT_TRUE(std::all_of(garbage.body.begin(), garbage.body.end(), [](char c) { return (c & 0x80) != 0; }))
        << "no byte of it starts a character of text";

    server_->setScenario(parseJSON(R"({"ad": {"reset": true}})"));
    HTTPResult reset = get(ad);
    // Only the error is checked, because the client may have received a status before the
    // connection broke.
    EXPECT_FALSE(reset.error.empty()) << "the transfer ends before its body";

}

TEST_F(AdServerTest, VideoClipsComeWithOrWithoutALengthAndFailAsTheScenarioSays) {
    const std::string clip = std::string(adserver::kVideoFolder) + "clip.mp4";
    server_->setScenario(parseJSON(R"({"video": {"bytes": 50000}})"));
    HTTPResult sized = get(clip);
    EXPECT_EQ(sized.status, 200);
    EXPECT_EQ(sized.header("content-type"), "video/mp4");
    EXPECT_EQ(sized.header("content-length"), "50000");
    // The expected bytes come from the server's own generator, so content is compared as well as
    // length.
    EXPECT_EQ(sized.body, adserver::videoClipBytes(50000));

    server_->setScenario(parseJSON(R"({"video": {"bytes": 50000, "chunked": true, "content_type": "video/webm"}})"));
    HTTPResult chunked = get(clip, true);
    // A chunked answer cannot state its length in advance. header() returns an empty string for a
    // field that is absent.
    EXPECT_EQ(chunked.header("content-length"), "");
    EXPECT_EQ(chunked.header("content-type"), "video/webm");
    EXPECT_EQ(chunked.body, adserver::videoClipBytes(50000));

    server_->setScenario(parseJSON(R"({"video": {"status": 503}})"));
    EXPECT_EQ(get(clip).status, 503);
    // The clip breaks off after 20000 of its 50000 bytes. The client must notice in both forms:
    // once because the stated length is not reached, once because the final chunk is missing.
    for (const char* dropped : {R"({"video": {"bytes": 50000, "drop_after": 20000}})",
                                R"({"video": {"bytes": 50000, "drop_after": 20000, "chunked": true}})"}) {
        server_->setScenario(parseJSON(dropped));
        HTTPResult result = get(clip);
        EXPECT_FALSE(result.error.empty()) << dropped;
        EXPECT_LE(result.body.size(), 20000u) << dropped;
    }
    // A held clip goes on when the test lets it.
    server_->setScenario(parseJSON(R"({"video": {"bytes": 30000, "hold_after": 10000, "hold": true}})"));
    std::thread release([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Five clip requests came before: sized, chunked, the 503 and two dropped ones. The held
        // clip is therefore the sixth hit, and once it is counted the release cannot come too
        // early. The deadline lets the thread end even if that hit never comes.
        while (server_->hitCount(adserver::kVideoFolder) < 6 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // The clip already being sent takes notice of this change and goes on from byte 10000 to
        // its end.
        server_->setScenario(parseJSON(R"({"video": {"bytes": 30000, "hold_after": 10000, "hold": false}})"));
    });
    // get() blocks until the clip is complete, so the release has to come from the other thread.
    HTTPResult held = get(clip);
    release.join();
    EXPECT_EQ(held.body, adserver::videoClipBytes(30000));
    // A clip's name must follow the video folder directly, and a further folder in the path is not
    // found.
    EXPECT_EQ(get("/mads/static/video/a/clip.mp4").status, 404);
}

TEST_F(AdServerTest, TheShippedScenarioFilesAreScenarios) {
    for (const char* name : {"no-fill", "server-error", "garbage-body", "slow-answer", "reset-connection",
                             "refresh-10s", "medium-rectangle"}) {
        std::ifstream file(std::string(KESTRANE_SOURCE_DIR) + "/adserver/scenarios/" + name + ".json");
        ASSERT_TRUE(file) << name;
        std::stringstream text;
        text << file.rdbuf();
        // Parsing alone would not be enough, as a scenario must be an object at its top level.
        EXPECT_TRUE(parseJSON(text.str()).isDictionary()) << name;
    }
}

TEST_F(AdServerTest, ThePlatformLoadingSystemTrustsTheServerThroughItsCertificate) {
    // Loads a URL through the platform and returns the response with the error, if any. It turns
    // the main loop until the handler has run, as the handler writes to locals captured by
    // reference.
    auto load = [&](const std::string& url) {
        std::shared_ptr<const platform::HTTPURLResponse> response;
        std::optional<platform::Error> failure;
        bool done = false;
        platform::URLConnection::sendAsynchronousRequest(
            platform::URLRequest::withURLString(url), platform::OperationQueue::main(),
            [&](const platform::URLResponsePtr& answer, const std::optional<platform::Data>&, const std::optional<platform::Error>& error) {
                response = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(answer);
                failure = error;
                done = true;
            });
        EXPECT_TRUE(platform::testing::runMainUntil([&] { return done; }));
        return std::make_pair(response, failure);
    };
    // This load has to come before the certificate is added. The trust settings are shared by the
    // whole process and would make it succeed afterwards.
    auto [refused, refusal] = load(server_->pageURL());
    EXPECT_TRUE(refusal.has_value());

    ASSERT_TRUE(platform::TrustSettings::shared().addTrustedCertificatesPEM(server_->certificatePEM()));
    auto [ad, error] = load(server_->baseURL() + "/mads/zma?slotname=u&request_id=2");
    ASSERT_FALSE(error.has_value()) << error->description();
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->statusCode(), 200);
    EXPECT_EQ(ad->valueForHTTPHeaderField("x-zoro-ad-size").value_or(""), "320x50");
    EXPECT_EQ(server_->hitCount("/mads/zma"), 1u);
}

TEST_F(AdServerTest, ScenarioDecidesFillStatusAndHeadersPerAdUnit) {
    // Header values from the scenario replace the default ones. Null removes a header altogether,
    // and the number 7 is sent as the text "7".
    server_->setScenario(parseJSON(R"({"ad": {"refresh_rate": 45, "headers": {"x-zoro-orientation": "portrait",
                                  "x-zoro-tracking-urls": null, "X-Extra": 7}}})"));
    // Each ad unit adds only its own keys on top of the test's scenario, so the three units below
    // keep the refresh rate of 45 and the extra headers.
    server_->setAdUnitScenario("nofill", parseJSON(R"({"ad": {"fill": false}})"));
    server_->setAdUnitScenario("broken", parseJSON(R"({"ad": {"status": 503}})"));
    server_->setAdUnitScenario("custom", parseJSON(R"({"ad": {"type": "html", "body": "<p>${http_base}</p>", "size": "728x90"}})"));

    struct Case {
        const char* adUnit;
        long status;
        bool hasBody;
    } cases[] = {{"plain", 200, true}, {"nofill", 200, false}, {"broken", 503, false}, {"custom", 200, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adUnit);
        HTTPResult ad = get(std::string("/mads/zma?slotname=") + c.adUnit + "&request_id=1");
        ASSERT_EQ(ad.status, c.status) << ad.error;
        // "broken" answers 503 with no body and "nofill" answers 200 with none, so status and body
        // have to be checked separately.
        EXPECT_EQ(!ad.body.empty(), c.hasBody);
        EXPECT_EQ(ad.header("x-zoro-refresh-rate"), "45");
        EXPECT_EQ(ad.header("x-zoro-orientation"), "portrait");
        EXPECT_EQ(ad.header("x-extra"), "7");
        // Counting the entries tells a removed header from one sent with an empty value, since
        // header() returns an empty string for both.
        EXPECT_EQ(ad.headers.count("x-zoro-tracking-urls"), 0u);
        EXPECT_FALSE(ad.header("x-zoro-click-tracking-urls").empty());
    }
    HTTPResult custom = get("/mads/zma?slotname=custom");
    // The placeholder in the scenario's body has become the server's plain HTTP address, which is
    // known only once the server runs.
    EXPECT_EQ(custom.body, "<p>" + server_->httpBaseURL() + "</p>");
    EXPECT_EQ(custom.header("x-zoro-ad-size"), "728x90");
}

TEST_F(AdServerTest, RedirectsCountDownToTheFinalAd) {
    // Two redirects make three requests: the first answers 302 and points to _redirects=1, the
    // second answers 302 again and the third delivers the ad. The refresh rate of 5 belongs to the
    // redirects, and the final ad has the default of 30.
    server_->setScenario(parseJSON(R"({"ad": {"redirects": 2, "redirect_headers": {"x-zoro-refresh-rate": "5"}}})"));
    HTTPResult first = get("/mads/zma?slotname=u&request_id=9");
    ASSERT_EQ(first.status, 302) << first.error;
    EXPECT_EQ(first.header("x-zoro-refresh-rate"), "5");
    std::string location = first.header("location");
    ASSERT_NE(location.find("_redirects=1"), std::string::npos) << location;
    // get() puts the server's address in front, so this works because the location is a path and
    // not a full URL.
    HTTPResult second = get(location);
    ASSERT_EQ(second.status, 302);
    HTTPResult last = get(second.header("location"));
    ASSERT_EQ(last.status, 200);
    EXPECT_EQ(last.header("x-zoro-refresh-rate"), "30");
    // The request id has survived both hops in the query of the locations.
    EXPECT_NE(last.header("x-zoro-tracking-urls").find("request_id=9"), std::string::npos);
}

TEST_F(AdServerTest, StopEndsADelayedResponse) {
    server_->setScenario(parseJSON(R"({"ad": {"delay_ms": 60000}})"));
    HTTPRequest request{"GET", server_->baseURL() + "/mads/zma?slotname=u", "", {}, server_->certificatePath()};
    HTTPResult result;
    // The request blocks until it is answered or cut off, so it needs a thread of its own while
    // this one stops the server.
    std::thread client([&] { result = perform(request); });
    server_->stop();  // must not wait out the delay
    client.join();
    // The stop may come before the client connects, while it waits or in between, so no single
    // status can be expected. Not found is the one answer that would be wrong at any of these
    // moments.
    EXPECT_NE(result.status, 404);
}

// Every connection has a thread of its own: clips held half-way keep theirs,
// and a ping that comes meanwhile is answered and recorded at once. The holds
// outnumber a pool of worker threads the size of the machine, which would
// queue the ping behind them until a clip ends.
TEST_F(AdServerTest, ConnectionsHeldOpenNeverKeepAPingWaiting) {
    const std::string clip = std::string(adserver::kVideoFolder) + "clip.mp4";
    // On a machine with 4 hardware threads this gives 9 holds, and with 16 it gives 17. The
    // minimum also covers hardware_concurrency returning 0 when it does not know.
    const std::size_t holds = std::max(8u, std::thread::hardware_concurrency()) + 1;
    server_->setScenario(parseJSON(R"({"video": {"bytes": 30000, "hold_after": 10000, "hold": true}})"));
    // Sized before the threads start, because each thread writes through a reference to its
    // element and the vector must not grow meanwhile.
    std::vector<HTTPResult> clips(holds);
    std::vector<std::thread> clients;
    for (HTTPResult& result : clips) clients.emplace_back([&] { result = get(clip, true); });
    // Releases the clips and joins the clients on every way out, including an assertion that
    // returns early. Destroying a thread that is still joinable would end the program. Declared
    // after `clips` and `clients`, it is destroyed before them.
    struct Release {
        AdServer& server;
        std::vector<std::thread>& clients;
        ~Release() {
            // The holds must be lifted first, or the joins below would wait for clips that cannot
            // end.
            server.setScenario(parseJSON(R"({"video": {"bytes": 30000, "hold_after": 10000, "hold": false}})"));
            for (std::thread& client : clients) client.join();
        }
    } release{*server_, clients};
    // A clip's hit is recorded once its head is out; its body then stops at the hold.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return server_->hitCount(adserver::kVideoFolder) == holds; }))
        << server_->hitCount(adserver::kVideoFolder) << " of " << holds << " clips were answered";

    EXPECT_EQ(get("/sink/ping?n=1").status, 200);
    EXPECT_EQ(server_->hitCount("/sink/ping"), 1u);
    // The number of clip hits is unchanged, so the ping was answered while the clips were still
    // being held and not by way of a new clip request.
    EXPECT_EQ(server_->hitCount(adserver::kVideoFolder), holds);
}

TEST_F(AdServerTest, SinksRecordEveryHitReadableInProcessAndAsJSON) {
    HTTPResult impression = get("/imp?ad_unit=u&request_id=3");
    EXPECT_EQ(impression.status, 200);
    HTTPResult report = send("POST", "/csi?s=zmob_sdk", "action=load_ad_ios&it=jsf_ios.120",
                             {"Content-Type: application/x-www-form-urlencoded", "X-Probe: yes"});
    EXPECT_EQ(report.status, 200);
    EXPECT_EQ(get("/ad/conversion/?id=1", true).status, 200);
    EXPECT_EQ(get("/sink/anything/else").status, 200);
    EXPECT_EQ(send("POST", "/s/reportAd", "{}", {"Content-Type: application/json"}).status, 200);
    EXPECT_EQ(get("/ad/gen_204?id=zmob-apps-report-exception").status, 200);

    std::vector<adserver::Hit> csi = server_->hits("/csi");
    ASSERT_EQ(csi.size(), 1u);
    EXPECT_EQ(csi[0].method, "POST");
    EXPECT_EQ(csi[0].scheme, "https");
    EXPECT_EQ(csi[0].query, "s=zmob_sdk");
    EXPECT_EQ(csi[0].body, "action=load_ad_ios&it=jsf_ios.120");
    // Sent as "X-Probe" and found in lower case: names are looked up here in their lower-case
    // form.
    EXPECT_EQ(csi[0].header("x-probe"), "yes");
    EXPECT_EQ(csi[0].status, 200);
    EXPECT_GT(csi[0].time, 1.7e9);
    ASSERT_EQ(server_->hits("/ad/conversion/").size(), 1u);
    EXPECT_EQ(server_->hits("/ad/conversion/")[0].scheme, "http");
    // One hit for each of the six requests above, over both HTTP and HTTPS and whatever the path.
    // Reading hits() in process adds none.
    EXPECT_EQ(server_->hitCount(), 6u);
    EXPECT_EQ(server_->hits("/s/reportAd")[0].body, "{}");

    HTTPResult listed = get(std::string(adserver::kHitsPath) + "?path=/imp");
    ASSERT_EQ(listed.status, 200);
    platform::Value hits = parseJSON(listed.body);
    ASSERT_TRUE(hits.isArray());
    // Six hits are stored, and the path in the query narrows the list to the impression.
    ASSERT_EQ(hits.asArray()->size(), 1u);
    EXPECT_EQ(hits[0]["path"].stringValue(), "/imp");
    EXPECT_EQ(hits[0]["query"].stringValue(), "ad_unit=u&request_id=3");
    EXPECT_EQ(hits[0]["method"].stringValue(), "GET");
    EXPECT_TRUE(hits[0]["headers"].isDictionary());

    EXPECT_EQ(send("DELETE", adserver::kHitsPath, "").status, 204);
    // The count is zero even after the DELETE was answered, so the request that clears the record
    // does not enter it.
    EXPECT_EQ(server_->hitCount(), 0u);
}

TEST_F(AdServerTest, ClickSinkForwardsOnlyToWebURLs) {
    HTTPResult forwarded = get("/click?ad_unit=u&adurl=https%3A%2F%2Fexample.test%2Fland");
    EXPECT_EQ(forwarded.status, 302);
    EXPECT_EQ(forwarded.header("location"), "https://example.test/land");
    // Decoded, the target is a "javascript:" URL. It is not forwarded and the answer has no
    // location, but the click still counts, as the two hits below show.
    HTTPResult kept = get("/click?adurl=javascript%3Aalert(1)");
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(kept.headers.count("location"), 0u);
    EXPECT_EQ(server_->hitCount("/click"), 2u);
}

TEST_F(AdServerTest, BadInputGetsProperStatusesAndTheServerKeepsServing) {
    AdServer::Options options;
    // A low limit lets a small body exceed it: the 4096 bytes sent below are four times as many.
    options.maxBodyBytes = 1024;
    startServer(std::move(options));

    HTTPResult unknown = get("/no/such/path?q=1");
    EXPECT_EQ(unknown.status, 404);
    HTTPResult oversized = send("POST", "/csi", std::string(4096, 'x'));
    EXPECT_EQ(oversized.status, 413);
    HTTPResult badScenario = send("POST", adserver::kScenarioPath, "{not json");
    EXPECT_EQ(badScenario.status, 400);
    HTTPResult arrayScenario = send("POST", adserver::kScenarioPath, "[1]");
    // "[1]" is valid JSON, unlike the body before it, but a scenario has to be an object.
    EXPECT_EQ(arrayScenario.status, 400);
    HTTPResult hugeURL = get("/imp?" + std::string(20000, 'a'));
    // Which error status an overlong request line gets is left open; it only must not succeed.
    EXPECT_GE(hugeURL.status, 400);
    // A body that is not UTF-8 is recorded and still listed as valid JSON.
    EXPECT_EQ(send("POST", "/crash", std::string("\xff\xfe\x00\x80", 4)).status, 200);

    // The path given to hits() matches as a prefix, so "/no/such" finds "/no/such/path". Requests
    // for unknown paths are recorded too, along with the 404 they received.
    std::vector<adserver::Hit> missing = server_->hits("/no/such");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].status, 404);
    EXPECT_EQ(missing[0].query, "q=1");
    HTTPResult listed = get(adserver::kHitsPath);
    ASSERT_EQ(listed.status, 200);
    platform::Value hits = parseJSON(listed.body);
    ASSERT_TRUE(hits.isArray());
    // A lower bound, so the test does not depend on whether the refused requests are recorded.
    EXPECT_GE(hits.asArray()->size(), 3u);

    EXPECT_EQ(get(adserver::kSDKCorePagePath).status, 200);
}

TEST_F(AdServerTest, AConnectionTheSystemRefusesLeavesTheServerServing) {
    for (const int error : {ENFILE, ENOBUFS, ENOMEM, ECONNABORTED, EPROTO}) {
        for (const bool overHTTP : {false, true}) {
            SCOPED_TRACE(std::to_string(error) + (overHTTP ? " http" : " https"));
            // Armed before the request, so the first connection accepted afterwards, the one made
            // by the next line, meets the error.
            gNextAcceptError = error;
            get("/imp?refused=1", overHTTP);  // its connection is the one dropped
            // Zero proves that an accept really took the error. Without this check the test could
            // pass with no connection refused.
            EXPECT_EQ(gNextAcceptError.load(), 0);
            ASSERT_EQ(answered("/imp?after=1", overHTTP), 200);
        }
    }

    // A connection no thread can be started for is served all the same, and so are the next ones.
    gFailNextConnectionThread = true;
    // The accepting thread's next attempt to start a thread fails with EAGAIN, and the request
    // must still get its answer.
    EXPECT_EQ(get("/imp?threadless=1").status, 200);
    // As with the accept error, the cleared flag shows that the failure took place.
    EXPECT_FALSE(gFailNextConnectionThread.load());
    EXPECT_EQ(get("/imp?next=1").status, 200);
}

// The connections open when one is refused go on idling (a minute at most)
// and being served, and new ones are answered meanwhile: a click ping is sent
// once, on a new connection, while the page's connections idle.
TEST_F(AdServerTest, ARefusedConnectionNeitherWaitsForNorEndsTheKeptOnes) {
    // Uses the plain port, because this client writes its request directly to the socket without
    // TLS.
    KeptConnection kept(server_->httpPort());
    // Asked before the error is armed. The answer proves that this connection was already
    // accepted, so the error can only strike the next one.
    ASSERT_EQ(kept.get("/imp?kept=1"), 200);

    gNextAcceptError = ECONNABORTED;
    get("/imp?refused=1", true);  // its connection is the one dropped
    EXPECT_EQ(gNextAcceptError.load(), 0);
    // Asks for a click path because answered() may need several tries, which would otherwise spoil
    // the count of "/imp" hits below.
    ASSERT_EQ(answered("/click?ad_unit=u", true), 200);
    // With 0 seconds this looks at the connection as it is now and does not wait.
    EXPECT_FALSE(kept.endedByServer(0));
    EXPECT_EQ(kept.get("/imp?kept=2"), 200);
    // The two hits are those of the kept connection. The refused request never got as far as being
    // recorded.
    EXPECT_EQ(server_->hitCount("/imp"), 2u);

    // The stop ends the kept connection rather than leave it to its time-out.
    server_->stop();
    EXPECT_TRUE(kept.endedByServer(platform::testing::kEventWaitSeconds));
}

TEST_F(AdServerTest, ScenarioLayersMergeRunThenTestThenAdUnit) {
    AdServer::Options options;
    // The lowest of the three layers. It sets both constants and the refresh rate for the whole
    // run, so what the later layers replace can be seen against it.
    options.scenario = parseJSON(R"({"constants": {"a": "run", "b": "run"}, "ad": {"refresh_rate": 10}})");
    startServer(std::move(options));
    // Posting a scenario sets the test's layer, just as setScenario() does in process, and it can
    // carry ad unit layers as well.
    HTTPResult posted = send("POST", adserver::kScenarioPath, R"({"constants": {"b": "test"}, "ad_units": {"u": {"ad": {"refresh_rate": 20}}}})");
    EXPECT_EQ(posted.status, 204);

    platform::Value scenario = server_->scenario();
    // "a" exists only in the run's layer and shows through, while "b" is replaced by the test's.
    // The reporting URL and the ad type come from the server's defaults, which neither layer
    // mentions.
    EXPECT_EQ(scenario["constants"]["a"].stringValue(), "run");
    EXPECT_EQ(scenario["constants"]["b"].stringValue(), "test");
    EXPECT_EQ(scenario["constants"]["csi_reporting_url"].stringValue(), server_->baseURL() + "/csi");
    EXPECT_EQ(scenario["ad"]["type"].stringValue(), "banner");
    // Unit "u" has a layer of its own and gets 20. Any other unit falls back to the run's 10. The
    // requests below show the same through the headers of the ads.
    EXPECT_EQ(adserver::scenarioForAdUnit(scenario, "u")["ad"]["refresh_rate"].integerValue(), 20);
    EXPECT_EQ(adserver::scenarioForAdUnit(scenario, "other")["ad"]["refresh_rate"].integerValue(), 10);
    EXPECT_EQ(get("/mads/zma?slotname=u").header("x-zoro-refresh-rate"), "20");
    EXPECT_EQ(get("/mads/zma?slotname=v").header("x-zoro-refresh-rate"), "10");

    // The page receives the same merged scenario.
    HTTPResult page = get(adserver::kSDKCorePagePath);
    EXPECT_NE(page.body.find(R"("b":"test")"), std::string::npos);
}

TEST(ScenarioTest, PlaceholdersExpandInNestedStringsOnly) {
    // Covers a string in an array, two placeholders side by side in a nested object, an unknown
    // name, an opening "${" that is never closed, and a number.
    platform::Value value = parseJSON(R"({"a": ["${base}/x", {"b": "${http_base}${base}"}], "c": "${unknown}", "d": "${", "n": 3})");
    platform::Value expanded = adserver::expandPlaceholders(value, {{"base", "B"}, {"http_base", "H"}});
    EXPECT_EQ(expanded["a"][0].stringValue(), "B/x");
    EXPECT_EQ(expanded["a"][1]["b"].stringValue(), "HB");
    // An unknown name is left as written and not replaced by nothing, and the unclosed "${" below
    // is kept in the same way.
    EXPECT_EQ(expanded["c"].stringValue(), "${unknown}");
    EXPECT_EQ(expanded["d"].stringValue(), "${");
    EXPECT_EQ(expanded["n"].integerValue(), 3);
}

} // namespace

// Follows one device through the debug services: unknown, then linked by opening the linking page,
// then given a creative to preview, then overruled by a scripted answer. The steps build on each
// other, as the server remembers the link.
TEST_F(AdServerTest, DebugStatusServicesAnswerForDevicesLinkedThroughTheLinkingPage) {
    const std::string device = "?linkedDeviceId=dev-1&adSlotPath=%2F1%2Funit";
    // The answers are compared as parsed values, so spacing and key order do not matter. Asking
    // for the status does not link the device.
    EXPECT_EQ(parseJSON(get(adserver::kDebugSignalStatusPath + device).body), parseJSON(R"({"debug_mode": "0"})"));
    EXPECT_EQ(parseJSON(get(adserver::kInAppPreviewStatusPath + device).body), parseJSON(R"({"status": "1"})"));

    EXPECT_EQ(get(adserver::kDebugLinkingPath).status, 400);  // no device to link
    // Loading this page is what links the device. The same query then gives a debug mode of 1 and
    // a preview status of 2.
    HTTPResult page = get(adserver::kDebugLinkingPath + device);
    ASSERT_EQ(page.status, 200) << page.error;
    EXPECT_NE(page.body.find("linked"), std::string::npos);

    EXPECT_EQ(parseJSON(get(adserver::kDebugSignalStatusPath + device).body), parseJSON(R"({"debug_mode": "1"})"));
    EXPECT_EQ(parseJSON(get(adserver::kInAppPreviewStatusPath + device).body), parseJSON(R"({"status": "2"})"));
    server_->setScenario(parseJSON(R"({"debug": {"preview_creative": "tok-5"}})"));
    EXPECT_EQ(parseJSON(get(adserver::kInAppPreviewStatusPath + device).body), parseJSON(R"({"gct": "tok-5"})"));
    // Another device is still unknown.
    EXPECT_EQ(parseJSON(get(std::string(adserver::kDebugSignalStatusPath) + "?linkedDeviceId=dev-2").body),
              parseJSON(R"({"debug_mode": "0"})"));

    // A scripted answer replaces the device's status, garbage included.
    server_->setScenario(parseJSON(R"({"debug": {"signal_status": {"status": 502, "body": "<oops"}}})"));
    HTTPResult scripted = get(adserver::kDebugSignalStatusPath + device);
    EXPECT_EQ(scripted.status, 502);
    EXPECT_EQ(scripted.body, "<oops");
    // Every request of this test is counted: three before the linking, the linking page, three for
    // the linked device, one for the other device and the scripted one. The refused linking
    // without a device is among them.
    EXPECT_EQ(server_->hitCount("/debug/"), 9u);
}

TEST_F(AdServerTest, DefaultConstantsPointTheDebugScreenAtTheServer) {
    platform::Value constants = server_->scenario()["constants"];
    // The defaults are full URLs built from the running server's base address, so they contain the
    // port it was given at start.
    EXPECT_EQ(constants["debug_device_linking_url"].stringValue(), server_->baseURL() + adserver::kDebugLinkingPath);
    EXPECT_EQ(constants["debug_signal_status_url"].stringValue(), server_->baseURL() + adserver::kDebugSignalStatusPath);
    EXPECT_EQ(constants["in_app_preview_status_url"].stringValue(), server_->baseURL() + adserver::kInAppPreviewStatusPath);
    EXPECT_TRUE(constants["enable_debug_signals"].boolValue());
    EXPECT_TRUE(constants["enable_in_app_preview"].boolValue());
}
