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
//
// A transfer may be given a receive window (flow control): its body is then
// read from the server only as fast as its reader takes it.
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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

// ReceiveWindow: the flow control of one transfer's body. It counts the
// bytes the transfer has handed its sink that the reader has not released
// yet. While they reach the high mark the transfer reads nothing more from
// the server (curl pauses it: the server's bytes wait in the socket, and a
// server that goes on sending stalls); once the reader has brought them below
// the low mark the transfer goes on. A paused transfer does not time out: it
// waits for its reader, not for the server. Any thread.
//
// A body a URL protocol relays from a load of its own is counted twice: in
// the relayed load's window (the protocol's load, whose transfer it holds
// back) and in the window of the load the protocol serves. The relayed
// load's bytes are then released only once the served load's reader has
// released what the protocol made of them (`addRelayed`), so the transfer
// goes no faster than the reader at the end of the chain.
class ReceiveWindow {
public:
    ReceiveWindow(std::size_t highMark, std::size_t lowMark)
        : high_(static_cast<std::int64_t>(highMark)), low_(static_cast<std::int64_t>(lowMark)) {}
    // The reader is done with `bytes` of what the transfer handed over.
    void release(std::size_t bytes);
    // The bytes handed over and not released, now and at most so far.
    std::int64_t held() const { return held_.load(); }
    std::int64_t peak() const { return peak_.load(); }
    // Whether the reader holds the high mark's worth (the transfer waits for it).
    bool full() const { return held_.load() >= high_.load(); }
    std::size_t highMark() const { return static_cast<std::size_t>(high_.load()); }
    std::size_t lowMark() const { return static_cast<std::size_t>(low_.load()); }
    // Lowers the marks to these when they are lower (a relayed body takes
    // the window of the load it ends in).
    void narrow(std::size_t highMark, std::size_t lowMark);

    // The network thread's side: whether more may be handed over now (false
    // pauses the transfer until a release brings the count below the low
    // mark), and what was.
    bool hasRoom();
    void add(std::size_t bytes);
    void attach(std::uint64_t transferID) { transfer_.store(transferID); }

    // A URL protocol's side: `bytes` handed over, made of `sourceBytes` of
    // the `source` window's body (nullptr: of nothing held back), which are
    // released there once all of these are released here. Releases come in
    // the order the bytes were handed over.
    void addRelayed(std::size_t bytes, std::shared_ptr<ReceiveWindow> source, std::size_t sourceBytes);

private:
    struct Relayed {
        std::size_t remaining;  // of the bytes handed over here
        std::shared_ptr<ReceiveWindow> source;
        std::size_t sourceBytes;
    };
    std::atomic<std::int64_t> high_;
    std::atomic<std::int64_t> low_;
    std::atomic<std::int64_t> held_{0};
    std::atomic<std::int64_t> peak_{0};
    std::atomic<bool> paused_{false};
    std::atomic<std::uint64_t> transfer_{0};
    std::atomic<bool> relays_{false};
    std::mutex relayMutex_;
    std::deque<Relayed> relayed_;  // guarded by relayMutex_, oldest first
};

class NetworkThread {
public:
    static NetworkThread& shared();

    // Starts a transfer (http and https only; the caller checks the scheme).
    // Returns its id. The sink is held until the transfer completes or is
    // cancelled. With a window, the body goes no faster than the window's
    // reader releases it.
    std::uint64_t start(const URLRequest& request, std::shared_ptr<TransferSink> sink,
                        std::shared_ptr<ReceiveWindow> window = nullptr);
    // Stops a transfer; its sink hears nothing more.
    void cancel(std::uint64_t transferID);
    // Lets a transfer its window paused go on (nothing when it is not paused).
    void resume(std::uint64_t transferID);

    // Transfers running (for tests).
    std::size_t activeTransferCount() const;

    struct Impl;

private:
    NetworkThread();
    Impl* impl_;
};

} // namespace platform
