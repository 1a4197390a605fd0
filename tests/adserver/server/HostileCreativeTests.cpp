// The hostile creatives: pages whose own resources or messages are hostile,
// and the resources the server gives them (bodies that never end, redirects
// to them or with them, a very large image).
#include "TestHTTP.h"
#include "adserver/lib/AdServer.h"
#include "platform/foundation/Text.h"
#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using adserver::AdServer;
using adserver::testing::HTTPRequest;
using adserver::testing::HTTPResult;
using adserver::testing::parseJSON;
using adserver::testing::perform;
using platform::testing::runMainUntil;

namespace {

// A plain HTTP client that reads as much of an answer as it wants, then goes
// (closes its connection) without reading the rest.
class PartialReader {
public:
    // `headers`: more lines of the request's head, each ending in "\r\n".
    PartialReader(int port, const std::string& pathAndQuery, const std::string& headers = {})
        : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Connects over loopback and sends the whole request at once. A failed connect or a short
        // send closes the socket, so the constructor reports nothing itself and the first readHead
        // returns false. MSG_NOSIGNAL turns a write to a closed connection into an error instead
        // of a SIGPIPE that would kill the test program.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            close();
    }
    // Leaving the scope is how the tests make their client go while the server is still writing.
    ~PartialReader() { close(); }
    // A copy would hold the same descriptor, and each of the two would close it.
    PartialReader(const PartialReader&) = delete;
    PartialReader& operator=(const PartialReader&) = delete;

    // Reads the head: false when the connection ends first.
    bool readHead() {
        // One receive may bring part of the head, or the head and some of the body, so the search
        // runs again after each one.
        std::size_t end;
        while ((end = raw_.find("\r\n\r\n")) == std::string::npos)
            if (!receive()) return false;
        // The last header keeps its "\r\n", which header() needs to find the end of the value. The
        // blank line is dropped, and body bytes that came along stay in raw_ for the body readers.
        head = raw_.substr(0, end + 2);
        raw_.erase(0, end + 4);
        // In "HTTP/1.1 302 Found" the code is the three characters from index 9, giving 302.
        // Another protocol version gives 0.
        status = head.starts_with("HTTP/1.1 ") ? std::stoi(head.substr(9, 3)) : 0;
        return true;
    }

    // The value of a header of the head ("" when it has none); `name` in lower case.
    std::string header(const std::string& name) const {
        // The search runs on a lowered copy, but the value is cut from the original so that its
        // case survives. Both have the same length, so positions agree.
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // The leading "\r\n" ties the match to the start of a line: "length" does not match inside
        // "content-length".
        const std::size_t at = lower.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        // The 4 covers the "\r\n" before the name and the ": " after it.
        const std::size_t start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }

    // Reads the chunked body until at least `bytes` of it have come: false when
    // it ends first (its last chunk or the connection). The first 64 KiB are kept.
    bool readChunkedBody(std::size_t bytes) {
        // The count runs over the whole connection, not one call: after reading to 1000, asking
        // for 1500 waits for only 500 more.
        while (bodyBytes < bytes) {
            if (chunkLeft_ == 0) {
                std::size_t line;
                // The data of a chunk is followed by "\r\n", which is still in raw_ when the next
                // size line is wanted, while the first chunk has none before it. It must be
                // stepped over, or the search would find an empty size line. The test is repeated
                // after each receive, since those two bytes may only just have come.
                while ((line = raw_.find("\r\n", raw_.starts_with("\r\n") ? 2 : 0)) == std::string::npos)
                    if (!receive()) return false;
                const std::size_t skip = raw_.starts_with("\r\n") ? 2 : 0;
                // Sizes are hexadecimal: with "\r\n4000\r\n" in raw_, skip is 2, line is 6 and the
                // chunk has 16384 bytes.
                chunkLeft_ = std::stoul(raw_.substr(skip, line - skip), nullptr, 16);
                raw_.erase(0, line + 2);
                if (chunkLeft_ == 0) return false;  // the last chunk
            }
            if (raw_.empty() && !receive()) return false;
            // A chunk may span several receives, and one receive may hold several chunks, so no
            // more is taken than both the chunk and the buffer have.
            const std::size_t taken = std::min(chunkLeft_, raw_.size());
            if (body.size() < 65536) body.append(raw_, 0, std::min(taken, 65536 - body.size()));
            raw_.erase(0, taken);
            chunkLeft_ -= taken;
            bodyBytes += taken;
        }
        return true;
    }

    // Reads what follows the head as it comes, until at least `bytes` of it
    // have come: false when the connection ends first. The first 64 KiB are kept.
    bool readRaw(std::size_t bytes) {
        // Takes bytes as they are, with no chunk sizes, which suits a connection that has switched
        // to WebSocket. It consumes everything received, so bodyBytes may end above the amount
        // asked for.
        while (bodyBytes < bytes) {
            if (raw_.empty() && !receive()) return false;
            if (body.size() < 65536) body.append(raw_, 0, std::min(raw_.size(), 65536 - body.size()));
            bodyBytes += raw_.size();
            raw_.clear();
        }
        return true;
    }

    void close() {
        // The -1 makes a second call harmless, as when the constructor has closed the socket and
        // the destructor runs later. It also makes receive() fail without touching a descriptor
        // number that may have been reused.
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
    }

    int status = 0;
    std::string head;
    std::string body;
    // Counts every body byte consumed, including those past the 64 KiB that body keeps.
    std::size_t bodyBytes = 0;

private:
    // Blocks until something comes. An orderly end (0), an error (-1) and a socket already closed
    // all give false, so callers cannot tell them apart.
    bool receive() {
        char buffer[65536];
        const ssize_t received = socket_ < 0 ? -1 : ::recv(socket_, buffer, sizeof buffer, 0);
        if (received <= 0) return false;
        raw_.append(buffer, static_cast<std::size_t>(received));
        return true;
    }

    int socket_;
    // Bytes received but not yet consumed; the readers take from its front and receive() adds at
    // its end.
    std::string raw_;
    // What is still to come of the current chunk. Zero means that a size line is next.
    std::size_t chunkLeft_ = 0;
};

// GoogleTest makes a new fixture for each test, so each one has its own server, and counts and
// records from one test do not show in another.
class HostileCreativeTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Error error;
        server_ = AdServer::start({}, &error);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use server_
        // without checking it.
        ASSERT_TRUE(server_) << error.description();
    }

    // Reads the answer to its end, so it suits only resources that finish; the endless ones need a
    // PartialReader. Redirects are not followed.
    HTTPResult get(const std::string& pathAndQuery) {
        HTTPRequest request;
        request.url = server_->baseURL() + pathAndQuery;
        request.trustedCertificateFile = server_->certificatePath();
        return perform(request);
    }

    // The record of the endless transfer of that path and query, if the server has one.
    std::optional<adserver::EndlessTransfer> transfer(const std::string& path, const std::string& query) {
        // Gives a copy of the first match, which does not change as the transfer goes on: a test
        // must ask again to see the end. Distinct request_id values keep the records of different
        // requests apart.
        for (const adserver::EndlessTransfer& each : server_->endlessTransfers())
            if (each.path == path && each.query == query) return each;
        return std::nullopt;
    }

    std::unique_ptr<AdServer> server_;
};

const std::string kFolder = adserver::kHostileFolder;

// Far more than the sockets' buffers hold: the server has written that much
// to a client that reads it.
constexpr std::size_t kFarMoreThanBuffers = 16u << 20;

TEST_F(HostileCreativeTest, EndlessBodiesGoOnWhileReadAndEndWhenTheClientGoes) {
    const struct {
        const char* name;
        int status;
        const char* type;
        // The GIF start is built with an explicit length of 10 because its last byte is zero,
        // where a plain literal would stop. An empty start matches whatever the body holds.
        std::string start;  // the body's first bytes
        std::string location;
    } cases[] = {
        {"endless.gif", 200, "image/gif", std::string("GIF89a\x40\x01\x32\x00", 10), ""},
        {"endless.txt", 200, "text/plain", "", ""},
        {"endless.mp4", 200, "video/mp4", "", ""},
        // A redirect whose own body never ends.
        {"endless-redirect.gif", 302, "text/html; charset=utf-8", "", server_->httpBaseURL() + adserver::kCreativeImagePath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string query = std::string("request_id=") + c.name;
        // The counter runs on over all the cases, so each one measures its own growth from here.
        const std::uint64_t sentBefore = server_->endlessBytesSent();
        {
            // The inner scope decides when the client goes: the checks inside it see a transfer
            // under way, those after it see one that has ended.
            PartialReader reader(server_->httpPort(), kFolder + c.name + "?" + query);
            ASSERT_TRUE(reader.readHead());
            EXPECT_EQ(reader.status, c.status);
            EXPECT_EQ(reader.header("content-type"), c.type);
            // An empty expected location means that the answer must have no such header, as
            // header() gives "" for a missing one.
            EXPECT_EQ(reader.header("location"), c.location);
            EXPECT_EQ(reader.header("cache-control"), "no-store");
            ASSERT_TRUE(reader.readChunkedBody(kFarMoreThanBuffers)) << "the body ended after " << reader.bodyBytes;
            EXPECT_TRUE(reader.body.starts_with(c.start));
            // The server counts a piece once its write is done, which may be after the client has read it.
            EXPECT_TRUE(runMainUntil([&] { return server_->endlessBytesSent() - sentBefore >= kFarMoreThanBuffers; }));
            std::optional<adserver::EndlessTransfer> going = transfer(kFolder + c.name, query);
            ASSERT_TRUE(going) << "no record of the transfer";
            EXPECT_EQ(going->ended, 0) << "it goes on while its client reads";
            // Exactly one, because the previous case waited for the count to fall to zero before
            // it finished.
            EXPECT_EQ(server_->endlessAnswersOpen(), 1u);
        }
        // The client has gone: the server's next write fails and the body ends there.
        ASSERT_TRUE(runMainUntil([&] { return server_->endlessAnswersOpen() == 0; })) << "the body goes on";
        std::optional<adserver::EndlessTransfer> ended = transfer(kFolder + c.name, query);
        ASSERT_TRUE(ended);
        EXPECT_GE(ended->ended, ended->started);
        EXPECT_GE(ended->bytes, kFarMoreThanBuffers);
        // Taken once no endless answer is open. The request that follows gives the server more
        // work to do, and the total must still not move.
        const std::uint64_t sentAtEnd = server_->endlessBytesSent();
        EXPECT_EQ(get(adserver::kHitsPath).status, 200);  // the server goes on serving
        EXPECT_EQ(server_->endlessBytesSent(), sentAtEnd) << "bytes still go out";
    }
    // The record is readable as JSON too.
    const platform::Value records = parseJSON(get(adserver::kEndlessTransfersPath).body);
    // These two checks are fatal because the lines below index into the array. There is one record
    // per case, and the first belongs to the first case.
    ASSERT_TRUE(records.isArray());
    ASSERT_EQ(records.asArray()->size(), std::size(cases));
    EXPECT_EQ(records[0]["path"].stringValue(), kFolder + "endless.gif");
    EXPECT_EQ(records[0]["query"].stringValue(), "request_id=endless.gif");
    EXPECT_GT(records[0]["ended"].doubleValue(), 0);
    EXPECT_GE(records[0]["bytes"].doubleValue(), static_cast<double>(kFarMoreThanBuffers));
}

TEST_F(HostileCreativeTest, StopEndsAnEndlessBodyAndSaysSo) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    AdServer::Options options;
    options.log = [&](const std::string& line) {
        // The lock covers lines being added to while the test looks through them.
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    };
    platform::Error error;
    // Replaces the server that SetUp started, since the log option has to be given at the start.
    // The old one is destroyed once the new one is assigned.
    server_ = AdServer::start(std::move(options), &error);
    ASSERT_TRUE(server_) << error.description();
    PartialReader reader(server_->httpPort(), kFolder + "endless.txt?request_id=7");
    ASSERT_TRUE(reader.readHead());
    ASSERT_TRUE(reader.readChunkedBody(1 << 20));
    // The reader is still connected here, so the body ends because of the server and not because
    // its client went.
    server_->stop();
    // Taken only after stop(): the log callback needs the same mutex, so holding it during the
    // call would block the very line the test looks for.
    std::lock_guard lock(linesMutex);
    ASSERT_FALSE(lines.empty());
    const auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("endless "); });
    ASSERT_NE(said, lines.end());
    EXPECT_TRUE(said->starts_with("endless " + kFolder + "endless.txt?request_id=7 ended after ")) << *said;
    EXPECT_TRUE(said->ends_with(": the server stopped")) << *said;
}

TEST_F(HostileCreativeTest, ARedirectLeadsToTheEndlessImageWithItsQuery) {
    HTTPResult redirect = get(kFolder + "redirect.gif?request_id=5");
    ASSERT_EQ(redirect.status, 302) << redirect.error;
    // The query has to pass through the redirect, or the endless transfer could not be traced to
    // its request. The 302 itself is visible because perform() does not follow it.
    EXPECT_EQ(redirect.header("location"), server_->baseURL() + kFolder + "endless.gif?request_id=5");
    EXPECT_TRUE(redirect.body.empty());
    // Answering with the redirect must not start the endless body it points to.
    EXPECT_EQ(server_->endlessAnswersOpen(), 0u);
}

TEST_F(HostileCreativeTest, TheLargeImageIsAPictureOfItsFullLength) {
    HTTPResult image = get(kFolder + "large.png?request_id=1&n=1");
    ASSERT_EQ(image.status, 200) << image.error;
    EXPECT_EQ(image.header("content-type"), "image/png");
    // The announced length and the bytes received are checked separately, so neither a wrong
    // header nor a short body can pass.
    EXPECT_EQ(image.header("content-length"), std::to_string(adserver::kHostileLargeImageBytes));
    EXPECT_EQ(image.body.size(), adserver::kHostileLargeImageBytes);
    // The eight bytes of the PNG signature. The picture is not decoded here.
    EXPECT_TRUE(image.body.starts_with("\x89PNG\r\n\x1a\n"));
}

TEST_F(HostileCreativeTest, TheWorkersScriptNeverEnds) {
    HTTPResult script = get(kFolder + "loop-worker.js?request_id=1&by=service");
    ASSERT_EQ(script.status, 200) << script.error;
    EXPECT_EQ(script.header("content-type"), "application/javascript");
    // The answer itself is finite, which is why get() can read it; it is the script that would
    // never finish when run.
    EXPECT_EQ(script.body, "for (;;) {}");
}

// The clip a page precaches on every ad: its full length, announced, and
// recorded with the bodies that never end (it ends at its length).
TEST_F(HostileCreativeTest, TheClipHasItsLengthAndIsRecordedWithTheEndlessBodies) {
    HTTPResult clip = get(kFolder + "clip.mp4?request_id=c1");
    ASSERT_EQ(clip.status, 200) << clip.error;
    EXPECT_EQ(clip.header("content-type"), "video/mp4");
    EXPECT_EQ(clip.header("content-length"), std::to_string(adserver::kHostilePrecacheClipBytes));
    EXPECT_EQ(clip.body.size(), adserver::kHostilePrecacheClipBytes);
    // The client may have the last byte before the server has closed its record, so the test waits
    // before reading it.
    ASSERT_TRUE(runMainUntil([&] { return server_->endlessAnswersOpen() == 0; }));
    std::optional<adserver::EndlessTransfer> record = transfer(kFolder + "clip.mp4", "request_id=c1");
    ASSERT_TRUE(record);
    EXPECT_GT(record->ended, 0);
    // Exact, unlike the endless bodies, whose count depends on when their client went.
    EXPECT_EQ(record->bytes, adserver::kHostilePrecacheClipBytes);
}

// A WebSocket's opening is answered as the protocol asks (the key of its
// example, RFC 6455 section 1.3), then binary messages follow without end,
// until the client goes.
TEST_F(HostileCreativeTest, ASocketIsOpenedAndItsMessagesNeverEnd) {
    {
        PartialReader reader(server_->httpPort(), kFolder + "socket?request_id=s1",
                             "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Sec-WebSocket-Version: 13\r\n");
        ASSERT_TRUE(reader.readHead());
        EXPECT_EQ(reader.status, 101);
        EXPECT_EQ(reader.header("upgrade"), "websocket");
        EXPECT_EQ(reader.header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        ASSERT_TRUE(reader.readRaw(kFarMoreThanBuffers)) << "the messages ended after " << reader.bodyBytes;
        // A WebSocket frame head: 0x82 is a final binary frame, 0x7e says that a 16-bit length
        // follows, and 0x4000 is 16384. The explicit length 4 keeps the zero byte.
        EXPECT_TRUE(reader.body.starts_with(std::string("\x82\x7e\x40\x00", 4) + "wwww"));
        // The second frame starts after 4 head bytes and 16384 of payload, at index 16388, well
        // within the 64 KiB that body keeps.
        EXPECT_EQ(reader.body[4 + 16384], '\x82') << "the next message";
        EXPECT_EQ(server_->endlessAnswersOpen(), 1u);
    }
    ASSERT_TRUE(runMainUntil([&] { return server_->endlessAnswersOpen() == 0; })) << "the messages go on";
    ASSERT_TRUE(transfer(kFolder + "socket", "request_id=s1"));
}

TEST_F(HostileCreativeTest, EachKindIsAnAdWhosePageAsksForItsHostileResources) {
    const std::string base = server_->baseURL();
    const std::string folder = base + kFolder;
    // An address as a script's string: its "/" escaped, so that no "</script>" can end the script.
    const auto script = [](const std::string& url) { return "\"" + platform::replacingOccurrences(url, "/", "\\/") + "\""; };
    // Each fragment must occur somewhere in the page, in no set order. Addresses in HTML
    // attributes have "&amp;" between parameters, while those in scripts have a bare "&" and
    // escaped slashes.
    const struct {
        const char* kind;
        std::vector<std::string> contains;
        // Left at 0 for the other kinds, which also checks that their pages hold no large image.
        std::size_t largeImages = 0;
    } cases[] = {
        {"endless_image", {"src=\"" + folder + "endless.gif?request_id=r1\""}},
        {"endless_fetch", {"fetch(" + script(folder + "endless.txt?request_id=r1&by=fetch"), "new XMLHttpRequest()",
                           script(folder + "endless.txt?request_id=r1&by=xhr")}},
        {"redirect_endless_image", {"src=\"" + folder + "redirect.gif?request_id=r1\""}},
        {"endless_redirect", {"src=\"" + folder + "endless-redirect.gif?request_id=r1\""}},
        {"large_image", {"src=\"" + folder + "large.png?request_id=r1&amp;n=1\""}, 1},
        {"large_images", {"src=\"" + folder + "large.png?request_id=r1&amp;n=5\""}, 5},
        {"message_flood", {"'zmsg://ad/flood?n=' + n++", "new MessageChannel()"}},
        {"large_messages", {"'x'.repeat(1900000)", "'zmsg://ad/large?n=' + n + '&data=' + data", "++n < 300"}},
        {"print", {"<script>window.print();</script>"}},
        {"endless_precache", {"'zmsg://ad/precache?src=' + encodeURIComponent(" + script(folder + "endless.mp4?request_id=r1"),
                              "'zmsg://ad/precache?abort=1'"}},
        {"message_stream", {"'x'.repeat(4096)", "* 80 / 1000", "'zmsg://ad/log?string=' + n++ + text"}},
        {"loop", {"for (;;) {}"}},
        {"long_tasks", {"i < 100000", "createElement('div')", "}, 100)"}},
        {"long_tasks_1500ms", {"performance.now() + 1500;", "setTimeout(task, 0)"}},
        {"heap_balloon", {"kept.push(new Uint8Array(5000000).fill(1)), 100)"}},
        {"first_task_balloon", {"i < 80; i++) kept.push(new Uint8Array(8 << 20).fill(1));"}},
        {"large_canvases", {"c.width = c.height = 16384", "kept.push(c)"}},
        {"busy_workers", {"new Blob(['for (;;) {}'])", "i < 4; i++) new Worker(w)"}},
        {"burner", {"performance.now() + 45;", "setTimeout(burn, 0)"}},
        {"history_flood", {"'x'.repeat(1 << 20)", "history.pushState({state, n}", "document.cookie = 'flood' + n"}},
        {"frame_flood", {"i < 1000;", "createElement('iframe')",
                         script(base + adserver::kCreativeImagePath + "?request_id=r1&frame=") + " + i"}},
        {"navigation_storm", {"location.href = 'kestrane-storm://navigate/' + n++; }, 10)"}},
        {"resize_storm", {"'zmsg://ad/open?a=expand&custom_close=0'", "'zmsg://ad/mraid?a=resize&width=300", "}, 50)"}},
        {"service_worker_loop", {"navigator.serviceWorker.register(" +
                                 script(folder + "loop-worker.js?request_id=r1&by=") + " + 'service')"}},
        {"shared_worker_loop", {"i < 4; i++) new SharedWorker(" + script(folder + "loop-worker.js?request_id=r1&by=") +
                                " + 'shared' + i)"}},
        {"cache_filler", {"'x'.repeat(1048576)", "caches.open('filler')", "new Request('filler/' + n)",
                          "new Response(answer + n++)).then(put, put)"}},
        {"indexeddb_filler", {"'x'.repeat(1048576)", "indexedDB.open('filler', 1)", "put(answer + n, n++)",
                              "t.onabort = put"}},
        {"blob_filler", {"kept.push(new Blob(['x'.repeat(1048576) + n++]))", "}, 100)"}},
        {"html_accept_download", {"fetch(" + script(folder + "endless.txt?request_id=r1&by=html_accept"),
                                  "Accept: 'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8'",
                                  "setTimeout(go, 100)"}},
        {"websocket", {"new WebSocket(" + script(folder + "socket?request_id=r1") + ".replace(/^http/, 'ws')",
                       "s.onclose = () => setTimeout(open, 500)"}},
        {"precache_every_ad", {"'zmsg://ad/precache?src=' + encodeURIComponent(" + script(folder + "clip.mp4?request_id=r1"),
                               "p.event !== 'precacheComplete'", "'zmsg://ad/precache?abort=1'"}},
        {"request_storm", {"i < 100; i++) fetch(" + script(folder + "small.txt?request_id=r1&n=") + " + n++", "}, 10)"}},
        {"paced_requests", {"i < 20; i++) fetch(" + script(folder + "small.txt?request_id=r1&n=") + " + n++", "}, 200)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Builds, for example, {"ad": {"hostile": ["loop"]}}. With a single kind in the list, the
        // ad request that follows can only get that one.
        server_->setScenario(parseJSON(std::string(R"({"ad": {"hostile": [")") + c.kind + "\"]}}"));
        // The r1 given here is the one the expected fragments carry, so they also show that the
        // page passes its request's id on to its resources.
        HTTPResult ad = get(std::string(adserver::kAdPath) + "?slotname=u&request_id=r1");
        ASSERT_EQ(ad.status, 200) << ad.error;
        EXPECT_EQ(ad.header("x-kestrane-hostile"), c.kind);
        EXPECT_EQ(ad.header("content-type"), "text/html; charset=utf-8");
        EXPECT_NE(ad.header("x-zoro-tracking-urls").find("request_id=r1"), std::string::npos);
        for (const std::string& part : c.contains) EXPECT_NE(ad.body.find(part), std::string::npos) << part << "\n" << ad.body;
        std::size_t images = 0;
        // Stepping one past each match finds the next: large_images must give 5, one for each
        // image address.
        for (std::size_t at = 0; (at = ad.body.find("large.png?", at)) != std::string::npos; ++at) ++images;
        EXPECT_EQ(images, c.largeImages);
        // Every page tells the server it lives.
        EXPECT_NE(ad.body.find("setInterval(() => fetch(" +
                              script(base + adserver::kHostileAlivePath + "?request_id=r1&kind=" + c.kind)),
                  std::string::npos);
    }
}

// The request kinds' small body comes without a record among the hits: their
// thousands would push the ad requests and impressions out of the log.
TEST_F(HostileCreativeTest, TheSmallBodyIsServedUnrecorded) {
    HTTPResult small = get(std::string(kFolder) + "small.txt?request_id=r1&n=7");
    ASSERT_EQ(small.status, 200) << small.error;
    EXPECT_EQ(small.body, std::string(adserver::kHostileSmallBodyBytes, 's'));
    EXPECT_EQ(small.header("cache-control"), "no-store");
    // The server is new for this test, so an empty list means that the request just made was left
    // out.
    EXPECT_EQ(server_->hits(kFolder).size(), 0u);
}

// A list serves its kinds request by request in turn: a loop in one page of three.
TEST_F(HostileCreativeTest, AListServesItsKindsInTurn) {
    server_->setScenario(parseJSON(R"({"ad": {"hostile": ["loop", "healthy", "healthy"]}})"));
    std::vector<std::string> served;
    // Six requests make two full rounds of three, so the fourth (n = 3) shows the list starting
    // again at "loop".
    for (int n = 0; n < 6; ++n) {
        HTTPResult ad = get(std::string(adserver::kAdPath) + "?slotname=u&request_id=r" + std::to_string(n));
        ASSERT_EQ(ad.status, 200) << ad.error;
        served.push_back(ad.header("x-kestrane-hostile"));
    }
    EXPECT_EQ(served, (std::vector<std::string>{"loop", "healthy", "healthy", "loop", "healthy", "healthy"}));
}

} // namespace
