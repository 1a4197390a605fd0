/*
 * Runs an httplib server on a loopback port and answers requests from a table of scripted routes.
 * The constructor builds the server, with a fresh certificate for HTTPS, points the registered
 * methods at Impl::handle, binds, and then starts the accept loop. handle records the request,
 * looks up its path and turns the resulting Route into a plain, chunked, raw or redirect answer.
 * Server threads and the test share the state in Impl under one mutex, and one condition variable
 * wakes waiting answers on release or stop. stop() must flag and wake them before it joins.
 */
#include "platform/testing/LoopbackServer.h"

#include "platform/net/HTTPServerConnections.h"

#include <httplib.h>  // built with OpenSSL support (flags from pkg-config)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace platform::testing {

namespace {

// The size check comes first because std::equal reads as many characters of `b` as `a` has. The
// casts matter too: std::tolower is undefined for a negative char, such as a byte above 0x7f where
// char is signed.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// An EC key and a self-signed certificate for localhost and 127.0.0.1, valid for a day.
struct Identity {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::string pem;

    Identity() {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        // The version field counts from zero, so 2 means X.509 v3, the version that allows the
        // extensions added below.
        X509_set_version(certificate, 2);
        unsigned char serial[16];
        RAND_bytes(serial, sizeof serial);
        // Clearing the top bit keeps the serial within 16 bytes: a first byte of 0x9c becomes
        // 0x1c, where DER would otherwise put a zero byte in front to keep the number positive.
        serial[0] &= 0x7f;
        BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
        BN_free(number);
        // Starting an hour in the past keeps the certificate valid for a client whose clock runs
        // slightly behind.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestrane loopback"),
                                   -1, -1, 0);
        // Issuer equals subject, as self-signing requires. The name is copied here, so entries
        // have to be added to it before this line.
        X509_set_issuer_name(certificate, name);
        addExtension(NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
        addExtension(NID_basic_constraints, "critical,CA:TRUE");
        addExtension(NID_key_usage, "critical,digitalSignature,keyCertSign");
        addExtension(NID_ext_key_usage, "serverAuth");
        // The signature covers every field and extension, so a change to the certificate after
        // this line would invalidate it.
        X509_sign(certificate, key, EVP_sha256());
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, certificate);
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        // `data` points into the BIO's own memory, so the text is copied before BIO_free.
        pem.assign(data, static_cast<std::size_t>(length));
        BIO_free(bio);
    }
    ~Identity() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    // The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
    // stores a copy, so the extension made here is freed here.
    void addExtension(int nid, const char* value) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value)) {
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
    }
};

} // namespace

// When a header was sent more than once, the first recorded value is returned.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

Route::Chunk Route::Chunk::heldUntil(std::string hold, std::string data) {
    Chunk chunk(std::move(data));
    chunk.hold = std::move(hold);
    return chunk;
}

Route Route::text(std::string body, int status) {
    Route route;
    route.status = status;
    route.body = std::move(body);
    return route;
}

Route Route::redirect(std::string location, int status) {
    Route route;
    route.status = status;
    route.redirectTo = std::move(location);
    return route;
}

// `mutex` guards the stop flag, the released holds, the routes and the recorded requests.
// `identity` is declared before `server` and so is destroyed after it, which keeps the pointer
// held by the TLS set-up callback valid.
struct LoopbackServer::Impl {
    std::unique_ptr<Identity> identity;
    std::unique_ptr<httplib::Server> server;
    AcceptLoop listener;
    int port = 0;
    // The task queue made in the constructor holds its own reference to this counter.
    std::shared_ptr<std::atomic<std::size_t>> endedConnections = std::make_shared<std::atomic<std::size_t>>(0);

    mutable std::mutex mutex;
    std::condition_variable stoppedOrReleased;
    bool stopped = false;
    std::set<std::string> released;  // holds whose chunks may go
    std::map<std::string, std::function<Route(const RecordedRequest&)>> routes;
    std::vector<RecordedRequest> requests;

    // Waits up to `seconds`; false when the server stops meanwhile.
    bool wait(double seconds) {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's final value, true when stopped, hence the negation: a
        // full wait gives true, a stop gives false.
        return !stoppedOrReleased.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopped; });
    }
    bool waitForStop() {
        std::unique_lock lock(mutex);
        stoppedOrReleased.wait(lock, [&] { return stopped; });
        return false;
    }
    // Waits until `hold` is released; false when the server stops first.
    bool waitForRelease(const std::string& hold) {
        std::unique_lock lock(mutex);
        // Names are never taken out of `released`, so a chunk that reaches its hold after the
        // release goes straight on. If the server has stopped as well, the stop wins.
        stoppedOrReleased.wait(lock, [&] { return stopped || released.count(hold); });
        return !stopped;
    }

    // Checks the route's fields in a fixed order: neverAnswer, the delay, the redirect header, the
    // raw body, chunks, and last the plain body. A route that sets several body kinds sends the
    // first of them in that order.
    void handle(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest record;
        record.method = request.method;
        record.path = request.path;
        // For the target "/a?b=1" the query is "b=1"; without a question mark it stays empty.
        if (auto mark = request.target.find('?'); mark != std::string::npos) record.query = request.target.substr(mark + 1);
        for (const auto& [name, value] : request.headers) record.headers.emplace_back(name, value);
        record.body = request.body;
        std::function<Route(const RecordedRequest&)> handler;
        {
            // The request is recorded before it is answered, so a test can see one that is still
            // held. The handler is copied out and called after the lock ends: it may then call
            // route() or requests(), which take the same non-recursive mutex, and replacing the
            // route meanwhile does not destroy it.
            std::lock_guard lock(mutex);
            requests.push_back(record);
            if (auto it = routes.find(record.path); it != routes.end()) handler = it->second;
        }
        Route route = handler ? handler(record) : Route::text("not found", 404);
        if (route.neverAnswer) {
            waitForStop();
            response.status = 503;
            return;
        }
        if (route.delaySeconds > 0 && !wait(route.delaySeconds)) {
            response.status = 503;
            return;
        }
        response.status = route.status;
        for (const auto& [name, value] : route.headers) response.set_header(name, value);
        if (route.redirectTo) {
            response.set_header("Location", *route.redirectTo);
            // A route with redirectTo and the default 200 is sent as 302; an explicit 307 stays
            // 307.
            if (route.status == 200) response.status = 302;
        }
        if (route.rawChunkedBody) {
            // httplib calls the provider after handle has returned and `route` is gone, so the
            // lambda shares ownership of the bytes.
            auto raw = std::make_shared<std::string>(*route.rawChunkedBody);
            response.set_header("Transfer-Encoding", "chunked");
            response.set_content_provider(raw->size(), route.contentType,
                                          [raw](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              sink.write(raw->data() + offset, length);
                                              return true;
                                          });
            return;
        }
        // With closeAfterChunks and no chunks, the head is sent and the connection drops without
        // any body.
        if (!route.chunks.empty() || route.closeAfterChunks) {
            auto chunks = std::make_shared<std::vector<Route::Chunk>>(route.chunks);
            bool close = route.closeAfterChunks;
            // One call sends all the chunks, blocking its thread through delays and holds.
            // Returning false makes httplib give up the connection, which is how a stop ends an
            // answer half-way.
            response.set_chunked_content_provider(route.contentType, [this, chunks, close](std::size_t, httplib::DataSink& sink) {
                for (const auto& chunk : *chunks) {
                    if (chunk.delaySeconds > 0 && !wait(chunk.delaySeconds)) return false;
                    if (!chunk.hold.empty() && !waitForRelease(chunk.hold)) return false;
                    if (!sink.write(chunk.data.data(), chunk.data.size())) return false;
                }
                if (close) return false;  // the connection drops without the last chunk
                sink.done();
                return true;
            });
            return;
        }
        response.set_content(route.body, route.contentType);
    }
};

LoopbackServer::LoopbackServer(Scheme scheme, int idleSeconds) : scheme_(scheme), impl_(std::make_unique<Impl>()) {
    if (scheme == Scheme::HTTPS) {
        impl_->identity = std::make_unique<Identity>();
        Identity* identity = impl_->identity.get();
        impl_->server = std::make_unique<httplib::SSLServer>([identity](SSL_CTX& context) {
            return SSL_CTX_use_certificate(&context, identity->certificate) == 1 &&
                   SSL_CTX_use_PrivateKey(&context, identity->key) == 1;
        });
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    auto& server = *impl_->server;
    configureForBusyMachine(server);
    // httplib takes ownership of the returned queue.
    server.new_task_queue = [ended = impl_->endedConnections] { return new ConnectionThreads(ended); };
    // This follows configureForBusyMachine so that a positive idleSeconds has the last word.
    if (idleSeconds > 0) server.set_keep_alive_timeout(idleSeconds);
    server.set_tcp_nodelay(true);  // small responses go out at once
    Impl* impl = impl_.get();
    auto handler = [impl](const httplib::Request& request, httplib::Response& response) { impl->handle(request, response); };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // Binding happens here rather than in the accept loop, so the port is known when the
    // constructor returns.
    impl_->port = bindToLoopback(server, 0);
    impl_->listener.start(server, impl_->port);
}

LoopbackServer::~LoopbackServer() { stop(); }

// A second call returns at once, so the destructor may follow an explicit stop(). The flag is set
// under the mutex so that a waiter between its check and its sleep cannot miss the notification.
void LoopbackServer::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    impl_->stoppedOrReleased.notify_all();
    impl_->listener.stop();
    // No connection is accepted any more; those open end now rather than at
    // their idle time-out.
    shutDownAcceptedConnections({impl_->port});
    impl_->listener.join();
}

int LoopbackServer::port() const { return impl_->port; }

std::size_t LoopbackServer::endedConnectionCount() const { return impl_->endedConnections->load(); }

std::string LoopbackServer::baseURL() const {
    return std::string(scheme_ == Scheme::HTTPS ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string LoopbackServer::url(const std::string& path) const { return baseURL() + path; }

// The lambda keeps a copy of the route and returns it for each request. `this->` is needed because
// the parameter hides the method's name.
void LoopbackServer::route(const std::string& path, Route route) {
    this->route(path, std::function<Route(const RecordedRequest&)>([route](const RecordedRequest&) { return route; }));
}

void LoopbackServer::route(const std::string& path, std::function<Route(const RecordedRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[path] = std::move(handler);
}

void LoopbackServer::release(const std::string& hold) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->released.insert(hold);
    }
    impl_->stoppedOrReleased.notify_all();
}

// Returns a copy, since server threads may append as soon as the lock is gone.
std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

void LoopbackServer::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

const std::string& LoopbackServer::certificatePEM() const {
    // The result is a reference, so the HTTP case needs a string that outlives the call.
    static const std::string none;
    return impl_->identity ? impl_->identity->pem : none;
}

} // namespace platform::testing
