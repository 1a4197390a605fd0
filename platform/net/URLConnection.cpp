#include "platform/net/URLConnection.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/URLError.h"
#include "platform/net/URLProtocol.h"

#include <algorithm>
#include <condition_variable>
#include <deque>

namespace platform {

namespace {

constexpr int kMaxRedirects = 16;
// The most of a redirect's body that is kept: it is delivered only when the
// delegate refuses the redirect (a short page saying where it went). A body
// that goes on past this does not hold the redirect back: it is decided then,
// and a refused redirect's body goes on to the delegate as it comes.
constexpr std::size_t kMaxRedirectBody = 64 * 1024;
// Every transfer has a receive window: what the network delivered and the
// delegate has not been handed yet (it waits in the events) stays below 4 MiB.
// Unless the delegate releases the bytes itself (setReceiveWindow), a chunk
// counts until the delegate's callback returns.
constexpr std::size_t kDefaultWindowHighMark = 4 * 1024 * 1024;
constexpr std::size_t kDefaultWindowLowMark = 1024 * 1024;
// The events one drain delivers before it lets the loop serve others: a
// body that comes as fast as it is delivered never holds the loop.
constexpr int kEventsPerDrain = 64;
// Bodies larger than this are not proposed for caching (and not kept for it).
constexpr std::size_t kMaxCacheableBody = 1024 * 1024;
// A URL protocol's body counts in its load's window like the network's. What
// a protocol relays from a load of its own (a delivery of that load's body
// it passes on) is held back there; what it makes otherwise cannot be, and
// fails the load once this much of it waits for the delegate.
constexpr std::size_t kMaxProtocolBytesAhead = 16 * 1024 * 1024;

// A chunk being delivered on this thread that a URL protocol may relay: while
// its delegate's callback runs, a protocol that passes the chunk on (through
// its client) takes it over, and its bytes are then released only when the
// load the protocol serves releases them.
struct RelayOffer {
    std::shared_ptr<ReceiveWindow> window;
    std::size_t bytes = 0;
    bool taken = false;
};
thread_local RelayOffer* currentRelayOffer = nullptr;
// The window of the load whose URL protocol is starting on this thread: a
// load the protocol starts meanwhile (its own, to relay) takes its marks
// when they are lower, so that not even its first bytes run ahead.
thread_local const ReceiveWindow* startingProtocolWindow = nullptr;

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string lowerScheme(const URLPtr& url) {
    std::string scheme = url && url->scheme() ? *url->scheme() : std::string();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

bool isHTTPScheme(const URLPtr& url) {
    std::string scheme = lowerScheme(url);
    return scheme == "http" || scheme == "https";
}

bool sameOrigin(const URLPtr& a, const URLPtr& b) {
    return lowerScheme(a) == lowerScheme(b) && a->host() == b->host() && a->port() == b->port();
}

} // namespace

struct URLConnection::Load : std::enable_shared_from_this<Load> {
    struct Event {
        std::uint64_t loadID;  // 0: not tied to one transport or protocol load
        std::function<void(Load&)> run;
    };

    std::weak_ptr<URLConnection> connection;

    // Guarded by mutex (touched from any thread).
    std::mutex mutex;
    RunLoop* runLoop = nullptr;
    std::string mode = kDefaultRunLoopMode;
    std::shared_ptr<OperationQueue> queue;
    bool started = false;
    bool cancelled = false;
    std::deque<Event> events;
    bool drainPending = false;
    std::uint64_t loadID = 0;
    std::uint64_t nextLoadID = 1;
    std::uint64_t transferID = 0;
    std::shared_ptr<URLProtocol> protocol;
    URLConnectionPtr keepAlive;
    URLRequest current;
    // Flow control: the marks (0: none), the current transfer's window and
    // the highest count an earlier transfer's window reached.
    std::size_t windowHigh = kDefaultWindowHighMark;
    std::size_t windowLow = kDefaultWindowLowMark;
    bool delegateReleases = false;
    std::shared_ptr<ReceiveWindow> window;
    std::int64_t earlierWindowPeak = 0;

    // Touched only while draining (one drain at a time).
    bool finished = false;
    int hops = 0;
    URLResponsePtr response;
    bool redirecting = false;
    URLResponsePtr redirectResponse;
    URLPtr redirectTarget;
    Data redirectBody;
    bool cacheable = false;
    Data cacheBody;

    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }

    std::shared_ptr<URLConnectionDelegate> delegate(const URLConnectionPtr& owner) {
        if (!owner) return nullptr;
        if (owner->ownedDelegate_) return owner->ownedDelegate_;
        return owner->delegate_.lock();
    }

    void enqueue(Event event) {
        bool schedule = false;
        {
            std::lock_guard lock(mutex);
            if (cancelled || !started) return;
            events.push_back(std::move(event));
            if (!drainPending) drainPending = schedule = true;
        }
        if (schedule) scheduleDrain();
    }

    void scheduleDrain() {
        auto self = shared_from_this();
        if (queue) {
            queue->addOperation([self] { self->drain(); });
        } else {
            runLoop->performBlock([self] { self->drain(); }, {mode});
            runLoop->wakeUp();
        }
    }

    void drain() {
        for (int handled = 0;; ++handled) {
            Event event;
            {
                std::lock_guard lock(mutex);
                if (events.empty() || cancelled) {
                    events.clear();
                    drainPending = false;
                    return;
                }
                if (handled == kEventsPerDrain) break;  // the rest in a later turn (still pending)
                event = std::move(events.front());
                events.pop_front();
                if (event.loadID != 0 && event.loadID != loadID) continue;  // from a load we left
            }
            if (!finished) event.run(*this);
        }
        scheduleDrain();
    }

    // Ends the load: nothing more is delivered and the connection is let go.
    void end() {
        finished = true;
        URLConnectionPtr release;
        std::shared_ptr<URLProtocol> stale;
        {
            std::lock_guard lock(mutex);
            release = std::move(keepAlive);
            stale = std::move(protocol);
            transferID = 0;
            loadID = 0;
        }
        stopProtocol(std::move(stale));
    }

    static void stopProtocol(std::shared_ptr<URLProtocol> protocol) {
        if (!protocol) return;
        RunLoop& loop = URLProtocol::loadingRunLoop();
        loop.performBlock([protocol] { protocol->stopLoading(); });
        loop.wakeUp();
    }

    void fail(const Error& error) {
        auto owner = connection.lock();
        auto target = delegate(owner);
        finished = true;
        if (target) target->connectionDidFailWithError(owner, error);
        end();
    }

    void succeed() {
        auto owner = connection.lock();
        auto target = delegate(owner);
        if (cacheable && response && target) {
            target->connectionWillCacheResponse(owner, CachedURLResponse{response, std::move(cacheBody), CachedURLResponse::StoragePolicy::Allowed, {}});
            if (isCancelled()) return;
        }
        finished = true;
        if (target) target->connectionDidFinishLoading(owner);
        end();
    }

    void deliverResponse(const URLResponsePtr& received, bool mayCache) {
        response = received;
        auto http = asHTTPResponse(received);
        cacheable = mayCache && http && http->statusCode() == 200 && currentRequest().HTTPMethod() == "GET";
        cacheBody.clear();
        auto owner = connection.lock();
        if (auto target = delegate(owner)) target->connectionDidReceiveResponse(owner, received);
    }

    void releaseWindow(std::size_t bytes) {
        std::shared_ptr<ReceiveWindow> current;
        {
            std::lock_guard lock(mutex);
            current = window;
        }
        if (current) current->release(bytes);
    }

    // A chunk of the body; `windowed` when it came from the network, counted
    // in the receive window (the delegate releases what it is given). The
    // delegate may take the chunk's bytes (connectionDidReceiveOwnedData).
    void deliverData(Data& chunk, bool windowed) {
        if (redirecting) {
            if (windowed) releaseWindow(chunk.size());
            redirectBody.insert(redirectBody.end(), chunk.begin(), chunk.end());
            if (redirectBody.size() > kMaxRedirectBody) {
                // Decided now; if refused, the rest of the body follows as it comes.
                redirecting = false;
                beginRequest(redirectRequest(), redirectResponse, false);
            }
            return;
        }
        if (cacheable) {
            if (cacheBody.size() + chunk.size() > kMaxCacheableBody) {
                cacheable = false;
                cacheBody = Data();
            } else {
                cacheBody.insert(cacheBody.end(), chunk.begin(), chunk.end());
            }
        }
        auto owner = connection.lock();
        auto target = delegate(owner);
        const bool releasesHere = windowed && (!target || !delegateReleasesBytes());
        RelayOffer offer;
        const std::size_t size = chunk.size();
        if (releasesHere) offer = {currentWindow(), size, false};
        RelayOffer* const outer = std::exchange(currentRelayOffer, releasesHere ? &offer : nullptr);
        if (target) target->connectionDidReceiveOwnedData(owner, std::move(chunk));
        currentRelayOffer = outer;
        if (releasesHere && !offer.taken) releaseWindow(size);
    }

    std::shared_ptr<ReceiveWindow> currentWindow() {
        std::lock_guard lock(mutex);
        return window;
    }

    bool delegateReleasesBytes() {
        std::lock_guard lock(mutex);
        return delegateReleases;
    }

    URLRequest currentRequest() {
        std::lock_guard lock(mutex);
        return current;
    }

    // Offers a request to the delegate and loads what it answers. A redirect
    // may be offered before its body ended (`redirectBodyEnded` false): a
    // refused one then goes on with the rest of its body.
    void beginRequest(const URLRequest& request, const URLResponsePtr& redirect, bool redirectBodyEnded = true) {
        auto owner = connection.lock();
        auto target = delegate(owner);
        std::optional<URLRequest> next =
            target ? target->connectionWillSendRequestRedirectResponse(owner, request, redirect) : request;
        if (isCancelled()) return;
        if (!next) {
            if (!redirect) {
                end();  // the delegate declined the load itself
                return;
            }
            // The redirect is refused: its own response is the answer.
            Data body = std::exchange(redirectBody, Data());
            deliverResponse(redirect, false);
            if (isCancelled() || finished) return;
            if (!body.empty()) deliverData(body, false);
            if (isCancelled() || finished || !redirectBodyEnded) return;
            succeed();
            return;
        }
        if (redirect && ++hops > kMaxRedirects) {
            fail(makeURLError(URLErrorHTTPTooManyRedirects, next->URL()));
            return;
        }
        {
            std::lock_guard lock(mutex);
            current = *next;
        }
        dispatch(*next);
    }

    std::uint64_t newLoadID() {
        std::lock_guard lock(mutex);
        loadID = nextLoadID++;
        return loadID;
    }

    void dispatch(const URLRequest& request);

    // The window of the transfer or protocol load about to start.
    std::shared_ptr<ReceiveWindow> newWindow() {
        std::lock_guard lock(mutex);
        auto fresh = std::make_shared<ReceiveWindow>(windowHigh, windowLow);
        if (window) earlierWindowPeak = std::max(earlierWindowPeak, window->peak());
        window = fresh;
        return fresh;
    }

    void transportResponse(int status, const std::string& version, const HTTPHeaderFields& headers) {
        URLPtr url = currentRequest().URL();
        auto received = HTTPURLResponse::create(url, status, version, headers);
        redirecting = false;
        redirectBody = Data();
        if (isRedirectStatus(status)) {
            if (auto location = headers.value("Location")) {
                if (auto target = URL::create(*location, url); target && target->scheme()) {
                    redirecting = true;
                    redirectResponse = received;
                    redirectTarget = target->absoluteURL();
                    return;
                }
            }
        }
        deliverResponse(received, true);
    }

    void transportComplete(const std::optional<Error>& error) {
        {
            std::lock_guard lock(mutex);
            transferID = 0;
        }
        if (error) {
            fail(*error);
        } else if (redirecting) {
            redirecting = false;
            beginRequest(redirectRequest(), redirectResponse);
        } else {
            succeed();
        }
    }

    // The request for the pending redirect, with the method rules browsers follow.
    URLRequest redirectRequest() {
        URLRequest previous = currentRequest();
        URLRequest next = previous;
        next.setURL(redirectTarget);
        int status = asHTTPResponse(redirectResponse)->statusCode();
        const std::string& method = previous.HTTPMethod();
        if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
            next.setHTTPMethod("GET");
            next.setHTTPBody(std::nullopt);
            next.setValueForHTTPHeaderField(std::nullopt, "Content-Type");
            next.setValueForHTTPHeaderField(std::nullopt, "Content-Length");
        }
        if (previous.URL() && !sameOrigin(previous.URL(), redirectTarget)) {
            // Credentials are not handed to another origin.
            next.setValueForHTTPHeaderField(std::nullopt, "Authorization");
            next.setValueForHTTPHeaderField(std::nullopt, "Cookie");
        }
        if (previous.mainDocumentURL() && previous.URL() &&
            previous.mainDocumentURL()->absoluteString() == previous.URL()->absoluteString())
            next.setMainDocumentURL(redirectTarget);
        return next;
    }
};

namespace {

class TransportSink final : public TransferSink {
public:
    TransportSink(std::weak_ptr<URLConnection::Load> load, std::uint64_t loadID) : load_(std::move(load)), id_(loadID) {}
    void transferDidReceiveResponse(int status, std::string version, HTTPHeaderFields headers) override {
        post([status, version = std::move(version), headers = std::move(headers)](URLConnection::Load& load) {
            load.transportResponse(status, version, headers);
        });
    }
    void transferDidReceiveData(Data chunk) override {
        post([chunk = std::move(chunk)](URLConnection::Load& load) mutable { load.deliverData(chunk, true); });
    }
    void transferDidComplete(std::optional<Error> error) override {
        post([error = std::move(error)](URLConnection::Load& load) { load.transportComplete(error); });
    }

private:
    void post(std::function<void(URLConnection::Load&)> run) {
        if (auto load = load_.lock()) load->enqueue({id_, std::move(run)});
    }
    std::weak_ptr<URLConnection::Load> load_;
    std::uint64_t id_;
};

class ProtocolClient final : public URLProtocolClient {
public:
    ProtocolClient(std::weak_ptr<URLConnection::Load> load, std::uint64_t loadID) : load_(std::move(load)), id_(loadID) {}
    void URLProtocolWasRedirectedToRequestRedirectResponse(URLProtocol&, const URLRequest& request,
                                                           const URLResponsePtr& redirectResponse) override {
        post([request, redirectResponse](URLConnection::Load& load) {
            std::shared_ptr<URLProtocol> previous;
            {
                std::lock_guard lock(load.mutex);
                previous = std::move(load.protocol);
                load.loadID = 0;  // whatever the old protocol still sends is dropped
            }
            URLConnection::Load::stopProtocol(std::move(previous));
            load.redirectBody = Data();
            load.beginRequest(request, redirectResponse);
        });
    }
    void URLProtocolDidReceiveResponseCacheStoragePolicy(URLProtocol&, const URLResponsePtr& response,
                                                         CachedURLResponse::StoragePolicy policy) override {
        post([response, policy](URLConnection::Load& load) {
            load.deliverResponse(response, policy != CachedURLResponse::StoragePolicy::NotAllowed);
        });
    }
    // Counted in the load's window: a chunk relayed from a delivery of the
    // protocol's own load holds that load back until it is released here;
    // one made otherwise counts against kMaxProtocolBytesAhead.
    void URLProtocolDidLoadData(URLProtocol&, const Data& data) override {
        auto load = load_.lock();
        if (!load || overflowed_.load()) return;
        std::shared_ptr<ReceiveWindow> window;
        {
            std::lock_guard lock(load->mutex);
            if (load->cancelled || load->loadID != id_) return;
            window = load->window;
        }
        if (!window || data.empty()) {
            post([data = Data(data)](URLConnection::Load& load) mutable { load.deliverData(data, false); });
            return;
        }
        if (RelayOffer* offer = currentRelayOffer; offer && !offer->taken && offer->window) {
            offer->taken = true;
            offer->window->narrow(window->highMark(), window->lowMark());
            window->addRelayed(data.size(), offer->window, offer->bytes);
        } else {
            window->addRelayed(data.size(), nullptr, 0);
            if (window->held() > static_cast<std::int64_t>(kMaxProtocolBytesAhead)) {
                // Nothing more of this protocol is taken; the load fails in turn.
                overflowed_.store(true);
                post([url = load->currentRequest().URL()](URLConnection::Load& load) {
                    load.fail(makeURLError(URLErrorDataLengthExceedsMaximum, url,
                                           "The URL protocol sent more than " + std::to_string(kMaxProtocolBytesAhead) +
                                               " bytes ahead of their reader."));
                });
                return;
            }
        }
        post([data = Data(data)](URLConnection::Load& load) mutable { load.deliverData(data, true); });
    }
    void URLProtocolDidFinishLoading(URLProtocol&) override {
        post([](URLConnection::Load& load) { load.succeed(); });
    }
    void URLProtocolDidFailWithError(URLProtocol&, const Error& error) override {
        post([error](URLConnection::Load& load) { load.fail(error); });
    }

private:
    void post(std::function<void(URLConnection::Load&)> run) {
        if (auto load = load_.lock()) load->enqueue({id_, std::move(run)});
    }
    std::weak_ptr<URLConnection::Load> load_;
    std::uint64_t id_;
    std::atomic<bool> overflowed_{false};
};

} // namespace

void URLConnection::Load::dispatch(const URLRequest& request) {
    // A transfer still under way (a redirect decided before its body ended) is left.
    std::uint64_t previous;
    {
        std::lock_guard lock(mutex);
        previous = std::exchange(transferID, 0);
    }
    if (previous) NetworkThread::shared().cancel(previous);
    const URLPtr& url = request.URL();
    if (!url || !url->scheme()) {
        fail(makeURLError(URLErrorBadURL, url));
        return;
    }
    if (auto protocolClass = URLProtocol::classForRequest(request)) {
        std::uint64_t id = newLoadID();
        newWindow();
        auto client = std::make_shared<ProtocolClient>(weak_from_this(), id);
        auto instance = protocolClass->create(protocolClass->canonicalRequestForRequest(request), std::nullopt, client);
        if (!instance) {
            fail(makeURLError(URLErrorUnsupportedURL, url));
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            protocol = instance;
        }
        RunLoop& loop = URLProtocol::loadingRunLoop();
        loop.performBlock([instance, window = currentWindow()] {
            const ReceiveWindow* const outer = std::exchange(startingProtocolWindow, window.get());
            instance->startLoading();
            startingProtocolWindow = outer;
        });
        loop.wakeUp();
        return;
    }
    if (!isHTTPScheme(url)) {
        fail(makeURLError(URLErrorUnsupportedURL, url));
        return;
    }
    std::uint64_t id = newLoadID();
    std::shared_ptr<ReceiveWindow> transferWindow = newWindow();
    std::uint64_t transfer =
        NetworkThread::shared().start(request, std::make_shared<TransportSink>(weak_from_this(), id), transferWindow);
    bool stale = false;
    {
        std::lock_guard lock(mutex);
        if (cancelled || loadID != id)
            stale = true;
        else
            transferID = transfer;
    }
    if (stale) NetworkThread::shared().cancel(transfer);
}

URLConnection::URLConnection(const URLRequest& request, std::weak_ptr<URLConnectionDelegate> delegate)
    : originalRequest_(request), delegate_(std::move(delegate)), load_(std::make_shared<Load>()) {
    load_->current = request;
}

URLConnection::~URLConnection() {
    // Only reached when no load runs (a running load keeps its connection alive).
    std::uint64_t transfer;
    {
        std::lock_guard lock(load_->mutex);
        load_->cancelled = true;
        transfer = load_->transferID;
    }
    if (transfer) NetworkThread::shared().cancel(transfer);
}

URLConnectionPtr URLConnection::create(const URLRequest& request, const std::shared_ptr<URLConnectionDelegate>& delegate,
                                       bool startImmediately) {
    URLConnectionPtr connection(new URLConnection(request, delegate));
    connection->load_->connection = connection;
    if (startImmediately) {
        connection->scheduleInRunLoop(RunLoop::current(), kDefaultRunLoopMode);
        connection->start();
    }
    return connection;
}

void URLConnection::scheduleInRunLoop(RunLoop& runLoop, const std::string& mode) {
    std::lock_guard lock(load_->mutex);
    if (load_->started) return;
    load_->runLoop = &runLoop;
    load_->mode = mode;
    load_->queue = nullptr;
}

void URLConnection::unscheduleFromRunLoop(RunLoop& runLoop, const std::string& mode) {
    std::lock_guard lock(load_->mutex);
    if (load_->started || load_->runLoop != &runLoop || load_->mode != mode) return;
    load_->runLoop = nullptr;
}

void URLConnection::setDelegateQueue(std::shared_ptr<OperationQueue> queue) {
    std::lock_guard lock(load_->mutex);
    if (load_->started) return;
    load_->queue = std::move(queue);
    if (load_->queue) load_->runLoop = nullptr;
}

bool URLConnection::start(Error* error) {
    {
        std::lock_guard lock(load_->mutex);
        if (load_->started) {
            setError(error, Error::withDescription(kURLErrorDomain, URLErrorUnknown,
                                                   "The connection has already been started."));
            return false;
        }
        if (load_->cancelled) return true;  // a cancelled connection stays silent
        load_->started = true;
        if (const ReceiveWindow* served = startingProtocolWindow; served && !load_->delegateReleases) {
            load_->windowHigh = std::min(load_->windowHigh, served->highMark());
            load_->windowLow = std::min(load_->windowLow, served->lowMark());
        }
        if (!load_->runLoop && !load_->queue) {
            load_->runLoop = &RunLoop::current();
            load_->mode = kDefaultRunLoopMode;
        }
        load_->keepAlive = std::static_pointer_cast<URLConnection>(shared_from_this());
    }
    load_->enqueue({0, [request = originalRequest_](Load& load) { load.beginRequest(request, nullptr); }});
    return true;
}

void URLConnection::cancel() {
    URLConnectionPtr release;  // dropped last: it may hold the only reference to this connection
    std::uint64_t transfer;
    std::shared_ptr<URLProtocol> protocol;
    {
        std::lock_guard lock(load_->mutex);
        if (load_->cancelled) return;
        load_->cancelled = true;
        load_->events.clear();
        transfer = load_->transferID;
        load_->transferID = 0;
        protocol = std::move(load_->protocol);
        release = std::move(load_->keepAlive);
    }
    if (transfer) NetworkThread::shared().cancel(transfer);
    Load::stopProtocol(std::move(protocol));
}

URLRequest URLConnection::currentRequest() const { return load_->currentRequest(); }

void URLConnection::setReceiveWindow(std::size_t highMark, std::size_t lowMark) {
    std::lock_guard lock(load_->mutex);
    if (load_->started) return;
    load_->windowHigh = std::max<std::size_t>(highMark, 1);
    load_->windowLow = std::min(lowMark, load_->windowHigh);
    load_->delegateReleases = true;
}

void URLConnection::releaseReceivedBytes(std::size_t bytes) { load_->releaseWindow(bytes); }

std::int64_t URLConnection::receiveWindowPeak() const {
    std::lock_guard lock(load_->mutex);
    return std::max(load_->earlierWindowPeak, load_->window ? load_->window->peak() : 0);
}

bool URLConnection::canHandleRequest(const URLRequest& request) {
    if (URLProtocol::classForRequest(request)) return true;
    return request.URL() && request.URL()->host() && isHTTPScheme(request.URL());
}

namespace {

// Collects a whole load for the convenience sends, up to their limit.
class CollectingDelegate final : public URLConnectionDelegate {
public:
    CollectingDelegate(URLConnection::CompletionHandler done, std::size_t limit) : done_(std::move(done)), limit_(limit) {}
    void connectionDidReceiveResponse(const URLConnectionPtr& connection, const URLResponsePtr& response) override {
        response_ = response;
        data_ = Data();
        if (response && response->expectedContentLength() > static_cast<std::int64_t>(limit_)) tooLong(connection);
    }
    void connectionDidReceiveData(const URLConnectionPtr& connection, const Data& data) override {
        if (data_.size() + data.size() > limit_) {
            tooLong(connection);
            return;
        }
        data_.insert(data_.end(), data.begin(), data.end());
    }
    void connectionDidFinishLoading(const URLConnectionPtr&) override { complete(response_, std::move(data_), std::nullopt); }
    void connectionDidFailWithError(const URLConnectionPtr&, const Error& error) override {
        complete(nullptr, std::nullopt, error);
    }

private:
    void complete(const URLResponsePtr& response, std::optional<Data> data, const std::optional<Error>& error) {
        if (auto done = std::exchange(done_, nullptr)) done(response, data, error);
    }
    // The body goes past the limit: the load stops here and fails.
    void tooLong(const URLConnectionPtr& connection) {
        data_ = Data();
        connection->cancel();
        complete(nullptr, std::nullopt,
                 makeURLError(URLErrorDataLengthExceedsMaximum, connection->currentRequest().URL(),
                              "The body is larger than " + std::to_string(limit_) + " bytes."));
    }
    URLConnection::CompletionHandler done_;
    std::size_t limit_;
    URLResponsePtr response_;
    Data data_;
};

class HandlerDelegate final : public URLConnectionDelegate {
public:
    explicit HandlerDelegate(URLLoadHandlers handlers) : handlers_(std::move(handlers)) {}
    std::optional<URLRequest> connectionWillSendRequestRedirectResponse(const URLConnectionPtr&, const URLRequest& request,
                                                                       const URLResponsePtr& redirect) override {
        return handlers_.willSendRequest ? handlers_.willSendRequest(request, redirect) : request;
    }
    void connectionDidReceiveResponse(const URLConnectionPtr&, const URLResponsePtr& response) override {
        if (handlers_.didReceiveResponse) handlers_.didReceiveResponse(response);
    }
    void connectionDidReceiveData(const URLConnectionPtr&, const Data& data) override {
        if (handlers_.didReceiveData) handlers_.didReceiveData(data);
    }
    void connectionDidFinishLoading(const URLConnectionPtr&) override {
        if (handlers_.didFinishLoading) handlers_.didFinishLoading();
    }
    void connectionDidFailWithError(const URLConnectionPtr&, const Error& error) override {
        if (handlers_.didFailWithError) handlers_.didFailWithError(error);
    }

private:
    URLLoadHandlers handlers_;
};

std::shared_ptr<OperationQueue> synchronousSendQueue() {
    static const auto* queue = new std::shared_ptr<OperationQueue>(OperationQueue::create("URLConnection synchronous sends"));
    return *queue;
}

} // namespace

class URLConnectionFunctions {
public:
    static URLConnectionPtr make(const URLRequest& request, std::shared_ptr<URLConnectionDelegate> delegate) {
        auto connection = URLConnection::create(request, nullptr, false);
        connection->retainDelegate(std::move(delegate));
        return connection;
    }
};

void URLConnection::sendAsynchronousRequest(const URLRequest& request, const std::shared_ptr<OperationQueue>& queue,
                                            CompletionHandler handler, std::size_t maximumBodyLength) {
    auto connection = URLConnectionFunctions::make(
        request, std::make_shared<CollectingDelegate>(std::move(handler), maximumBodyLength));
    connection->setDelegateQueue(queue ? queue : OperationQueue::main());
    connection->start();
}

std::optional<Data> URLConnection::sendSynchronousRequest(const URLRequest& request, URLResponsePtr* response,
                                                          Error* error, std::size_t maximumBodyLength) {
    if (RunLoop::isMainThread()) {
        setError(error, Error::withDescription(kURLErrorDomain, URLErrorUnknown,
                                               "A synchronous load must not run on the main thread."));
        return std::nullopt;
    }
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        URLResponsePtr response;
        std::optional<Data> data;
        std::optional<Error> error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto connection = URLConnectionFunctions::make(
        request, std::make_shared<CollectingDelegate>([outcome](const URLResponsePtr& r, const std::optional<Data>& d,
                                                                const std::optional<Error>& e) {
            std::lock_guard lock(outcome->mutex);
            outcome->response = r;
            outcome->data = d;
            outcome->error = e;
            outcome->finished = true;
            outcome->done.notify_all();
        }, maximumBodyLength));
    connection->setDelegateQueue(synchronousSendQueue());
    connection->start();
    std::unique_lock lock(outcome->mutex);
    outcome->done.wait(lock, [&] { return outcome->finished; });
    if (response) *response = outcome->response;
    if (outcome->error) setError(error, *outcome->error);
    return outcome->data;
}

URLConnectionPtr startURLLoad(const URLRequest& request, URLLoadHandlers handlers, RunLoop& runLoop,
                              const std::string& mode) {
    const std::size_t high = handlers.receiveWindowHighMark;
    const std::size_t low = handlers.receiveWindowLowMark;
    auto connection = URLConnectionFunctions::make(request, std::make_shared<HandlerDelegate>(std::move(handlers)));
    if (high > 0) connection->setReceiveWindow(high, low);
    connection->scheduleInRunLoop(runLoop, mode);
    connection->start();
    return connection;
}

} // namespace platform
