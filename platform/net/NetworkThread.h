#pragma once
// NetworkThread: the one thread that runs every HTTP(S) transfer of the URL
// loading system on libcurl's multi interface. Transfers report to a sink on
// this thread; the connection layer moves the events to its own thread.
// Redirects are never followed here, and a transfer is never retried: only a
// request that went out on kept-alive connections the server had closed, and
// got no answer at all, goes again. libcurl sends it again on the host's next
// kept connection (which may have ended too); a GET or HEAD that died on kept
// connections only then goes once more, on a new connection. At most six
// transfers per host (scheme, host, port) run at once; later ones wait their
// turn in the order they were started.
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class TransferSink {
public:
    virtual ~TransferSink() = default;
    // The final (non-1xx) response head.
    virtual void transferDidReceiveResponse(int statusCode, std::string httpVersion, HTTPHeaderFields headers) = 0;
    virtual void transferDidReceiveData(Data chunk) = 0;
    // nullopt: the body is complete.
    virtual void transferDidComplete(std::optional<Error> error) = 0;
};

class NetworkThread {
public:
    static NetworkThread& shared();

    // Starts a transfer (http and https only; the caller checks the scheme).
    // Returns its id. The sink is held until the transfer completes or is cancelled.
    std::uint64_t start(const URLRequest& request, std::shared_ptr<TransferSink> sink);
    // Stops a transfer; its sink hears nothing more.
    void cancel(std::uint64_t transferID);

    // Transfers running (for tests).
    std::size_t activeTransferCount() const;

    struct Impl;

private:
    NetworkThread();
    Impl* impl_;
};

} // namespace platform
