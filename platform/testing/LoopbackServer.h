#pragma once
// LoopbackServer: an HTTP or HTTPS server on 127.0.0.1 (ephemeral port) for
// tests and benchmarks. HTTPS uses a self-signed certificate made at start
// (nothing is stored on disk); tests trust it through its PEM text. Routes
// are scripted: status, headers, a body whole or in delayed or held chunks,
// redirects, slow or never-answering handlers, connections closed
// mid-response, raw (possibly invalid) chunked bodies. Every request is
// recorded.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::testing {

struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // raw, without "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A header's value (case-insensitive name), or nullopt.
    std::optional<std::string> header(const std::string& name) const;
};

struct Route {
    struct Chunk {
        Chunk(std::string data, double delaySeconds = 0) : data(std::move(data)), delaySeconds(delaySeconds) {}
        // A chunk held until the test calls release(`hold`) on the server: the
        // answer goes on at the event the test waits for, not after a time.
        static Chunk heldUntil(std::string hold, std::string data);

        std::string data;
        double delaySeconds = 0;  // waited before this chunk is sent
        std::string hold;         // when not empty: waited for (after the delay) before this chunk is sent
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "text/plain";
    // The body, sent with a Content-Length (unless chunks are given).
    std::string body;
    // When not empty: the body is sent with chunked encoding, piece by piece.
    std::vector<Chunk> chunks;
    // After the chunks, the connection is closed without ending the body.
    bool closeAfterChunks = false;
    // When set: sent as is after a "Transfer-Encoding: chunked" head (to script broken encodings).
    std::optional<std::string> rawChunkedBody;
    // When set: a Location header and, if status is still 200, status 302.
    std::optional<std::string> redirectTo;
    // Seconds to wait before the response head.
    double delaySeconds = 0;
    // The request is held without an answer until the server stops.
    bool neverAnswer = false;

    static Route text(std::string body, int status = 200);
    static Route redirect(std::string location, int status = 302);
};

class LoopbackServer {
public:
    enum class Scheme { HTTP, HTTPS };

    // Starts listening at once; port() is known on return. A connection ends
    // after `idleSeconds` without a request (0: the long wait of the loopback
    // servers), closed as the HTTP library closes an idle connection (over
    // HTTPS: its close alert, then the socket).
    explicit LoopbackServer(Scheme scheme = Scheme::HTTP, int idleSeconds = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Stops listening and releases held handlers (also done by the destructor).
    void stop();

    int port() const;
    Scheme scheme() const { return scheme_; }
    // "http://127.0.0.1:PORT" (or https).
    std::string baseURL() const;
    // baseURL() + path (path starts with "/").
    std::string url(const std::string& path) const;

    // Scripts the answer for a path (any method). Unknown paths answer 404.
    void route(const std::string& path, Route route);
    // Computes the answer per request.
    void route(const std::string& path, std::function<Route(const RecordedRequest&)> handler);
    // Lets the chunks held until `hold` go on, in the answers under way and
    // in later ones. A server that stops first ends such answers there.
    void release(const std::string& hold);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    void clearRequests();

    // The connections that have ended so far (closed by either side).
    std::size_t endedConnectionCount() const;

    // The certificate (PEM) of an HTTPS server; empty for HTTP.
    const std::string& certificatePEM() const;

    struct Impl;

private:
    Scheme scheme_;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::testing
