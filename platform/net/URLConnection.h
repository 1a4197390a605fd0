#pragma once
// URLConnection: one delegate-driven load. Callbacks arrive on the thread of
// the run loop it is scheduled on, in that mode (default: the run loop of
// the creating thread, default mode), or on a delegate operation queue when
// one is set. Every request (the first and each redirect hop) is offered to
// the delegate through connectionWillSendRequestRedirectResponse and to the
// registered URL protocols before the network is used; redirects are
// followed here, never by the transport. 4xx/5xx responses finish normally.
// After cancel() no further callback arrives. Nothing is retried.
// The delegate is held weakly; the connection keeps itself alive while it loads.
#include "platform/foundation/Error.h"
#include "platform/net/CachedURLResponse.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "platform/runtime/Object.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class OperationQueue;
class RunLoop;
class URLConnection;
using URLConnectionPtr = std::shared_ptr<URLConnection>;

class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    // The request about to be sent: the first (no redirect response) and each
    // redirect hop. Return it (or another request) to go on, nullopt to stop:
    // for a redirect, the redirect response is then delivered as the final one.
    virtual std::optional<URLRequest> connectionWillSendRequestRedirectResponse(const URLConnectionPtr& connection,
                                                                               const URLRequest& request,
                                                                               const URLResponsePtr& redirectResponse) {
        return request;
    }
    // May come more than once (each restarts the body).
    virtual void connectionDidReceiveResponse(const URLConnectionPtr& connection, const URLResponsePtr& response) {}
    virtual void connectionDidReceiveData(const URLConnectionPtr& connection, const Data& data) {}
    // The same chunk, for a delegate that keeps bytes: it may take them
    // rather than copy them. By default it is handed to connectionDidReceiveData.
    virtual void connectionDidReceiveOwnedData(const URLConnectionPtr& connection, Data&& data) {
        connectionDidReceiveData(connection, data);
    }
    // The entry proposed for the URL cache; nullopt keeps it out.
    virtual std::optional<CachedURLResponse> connectionWillCacheResponse(const URLConnectionPtr& connection,
                                                                         const CachedURLResponse& cachedResponse) {
        return cachedResponse;
    }
    virtual void connectionDidFinishLoading(const URLConnectionPtr& connection) {}
    virtual void connectionDidFailWithError(const URLConnectionPtr& connection, const Error& error) {}
};

class URLConnection : public Object {
public:
    // A connection for the request. With startImmediately it is scheduled on
    // the current run loop in the default mode and started.
    static URLConnectionPtr create(const URLRequest& request, const std::shared_ptr<URLConnectionDelegate>& delegate,
                                   bool startImmediately = true);
    ~URLConnection() override;

    // Where callbacks go; only before start. The last call wins.
    void scheduleInRunLoop(RunLoop& runLoop, const std::string& mode);
    void unscheduleFromRunLoop(RunLoop& runLoop, const std::string& mode);
    void setDelegateQueue(std::shared_ptr<OperationQueue> queue);

    // Starts the load. A second start fails with an error and changes nothing.
    bool start(Error* error = nullptr);
    // Stops the load; no callback follows.
    void cancel();

    // Flow control of the body. By default the connection reads from the
    // server while less than 4 MiB of the body waits for the delegate's
    // callbacks. With a receive window of its own (set before start) it reads
    // only while fewer than `highMark` of the bytes it delivered are
    // unreleased, and goes on once they are below `lowMark`: the delegate
    // releases each delivered byte it is done with. A URL protocol's body
    // counts the same: what the protocol relays from a load of its own (a
    // chunk delivered to it that it passes on) holds that load's transfer
    // back, within this window, until the bytes are released here; a body
    // the protocol makes otherwise fails the load once 16 MiB of it wait.
    void setReceiveWindow(std::size_t highMark, std::size_t lowMark);
    // Any thread.
    void releaseReceivedBytes(std::size_t bytes);
    // The most bytes delivered and not released at once so far.
    std::int64_t receiveWindowPeak() const;

    const URLRequest& originalRequest() const { return originalRequest_; }
    // The request being loaded (after the delegate's changes and redirects).
    URLRequest currentRequest() const;

    // Whether the loading system can load the request at all (a protocol takes it, or it is http(s)).
    static bool canHandleRequest(const URLRequest& request);

    using CompletionHandler =
        std::function<void(const URLResponsePtr& response, const std::optional<Data>& data, const std::optional<Error>& error)>;
    // The most body the convenience sends keep: 8 MiB. They hand over the
    // whole body at once, so it is held whole; their callers read small
    // answers (reports, status, scripted requests of telemetry: kilobytes).
    // A body past the limit cancels the load, which fails with
    // URLErrorDataLengthExceedsMaximum. A caller may set another limit.
    static constexpr std::size_t kDefaultMaximumBodyLength = 8 * 1024 * 1024;
    // Loads the request (following redirects) and calls the handler on `queue`
    // with the response and body, or the error.
    static void sendAsynchronousRequest(const URLRequest& request, const std::shared_ptr<OperationQueue>& queue,
                                        CompletionHandler handler,
                                        std::size_t maximumBodyLength = kDefaultMaximumBodyLength);
    // Loads the request on the calling thread and returns the body. Must not
    // be called on the main thread: that fails at once with an error.
    static std::optional<Data> sendSynchronousRequest(const URLRequest& request, URLResponsePtr* response,
                                                      Error* error,
                                                      std::size_t maximumBodyLength = kDefaultMaximumBodyLength);

    struct Load;

private:
    URLConnection(const URLRequest& request, std::weak_ptr<URLConnectionDelegate> delegate);
    friend struct Load;
    friend class URLConnectionFunctions;
    void retainDelegate(std::shared_ptr<URLConnectionDelegate> delegate) { ownedDelegate_ = std::move(delegate); }

    URLRequest originalRequest_;
    std::weak_ptr<URLConnectionDelegate> delegate_;
    std::shared_ptr<URLConnectionDelegate> ownedDelegate_;  // for loads run on a caller's behalf
    std::shared_ptr<Load> load_;
};

// Runs a request through the URL loading system (protocols, redirects,
// transport) for an embedder such as the web engine, with plain functions as
// callbacks on the given run loop and mode. Any handler may be empty;
// willSendRequest defaults to following every redirect. Cancel through the
// returned connection. With a receive window (receiveWindowHighMark above 0)
// the embedder releases the delivered bytes through the connection.
struct URLLoadHandlers {
    std::function<std::optional<URLRequest>(const URLRequest& request, const URLResponsePtr& redirectResponse)>
        willSendRequest;
    std::function<void(const URLResponsePtr& response)> didReceiveResponse;
    std::function<void(const Data& data)> didReceiveData;
    std::function<void()> didFinishLoading;
    std::function<void(const Error& error)> didFailWithError;
    std::size_t receiveWindowHighMark = 0;
    std::size_t receiveWindowLowMark = 0;
};
URLConnectionPtr startURLLoad(const URLRequest& request, URLLoadHandlers handlers, RunLoop& runLoop,
                              const std::string& mode);

} // namespace platform
