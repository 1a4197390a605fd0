#pragma once
// What the loopback HTTP servers (the reference ad servers and the tests'
// server), both on cpp-httplib, need of their connections on a busy machine:
// a thread per connection, a long wait for each request, and a stop that ends
// the connections still open instead of waiting for them. Header-only: the
// platform library itself does not link the HTTP library.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace platform {

// How long a connection may wait for its next request, and for each read and
// write of one. The HTTP library waits the idle time for the first request too,
// and its reads bound the TLS handshake: a client on a busy machine may take
// seconds between connecting, its handshake and its request, and a short wait
// closes such connections under it (lost or hung requests).
inline constexpr time_t kConnectionIdleSeconds = 60;

// A thread per connection, for as many connections as there are: idle
// keep-alive connections (a web view keeps up to six per server) never hold
// back a new one, however long they may stay idle. shutdown() waits for them
// all; a server's stop() ends their connections first
// (shutDownAcceptedConnections).
class ConnectionThreads : public httplib::TaskQueue {
public:
    // `ended`, when given, counts the connections that have ended (closed by
    // either side, at their idle time-out or on an error).
    explicit ConnectionThreads(std::shared_ptr<std::atomic<std::size_t>> ended = nullptr) : ended_(std::move(ended)) {}
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> task) override {
        std::unique_lock lock(mutex_);
        // Threads whose connection ended are joined as new ones come.
        std::erase_if(threads_, [](Connection& connection) {
            if (!connection.done->load()) return false;
            connection.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto serve = [task = std::move(task), done, ended = ended_] {
            task();
            if (ended) ++*ended;
            done->store(true);
        };
        try {
            threads_.push_back({std::thread(serve), done});
        } catch (const std::system_error&) {
            // No thread can be started (the system's limit of threads or
            // memory): the connection is served on the accepting thread, and
            // later ones wait for it rather than end the server.
            lock.unlock();
            serve();
        }
    }

    void shutdown() override {
        std::list<Connection> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (Connection& connection : threads) connection.thread.join();
    }

private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::shared_ptr<std::atomic<std::size_t>> ended_;
    std::mutex mutex_;
    std::list<Connection> threads_;
};

// Ends this process's side of every connection accepted on the loopback
// `ports`, so the threads serving them (waiting for a request on an idle
// connection, or writing an answer) see it closed and end at once. Sockets
// this process opened to those ports as a client have other local ports.
//
// The walk looks at (fstat, getsockopt, getsockname) descriptors that other
// threads may close meanwhile (a connection that ends on its own, a client
// transfer of the network thread, a file being saved); the thread sanitizer
// would report each such pair as a race on the descriptor, so its checks are
// off during the walk. A descriptor closed during the walk fails its checks,
// and one reused meanwhile is shut down only when it is a connection accepted
// on one of the `ports`, which the stop ends anyway.
inline void shutDownAcceptedConnections(std::initializer_list<int> ports) {
#if defined(__SANITIZE_THREAD__)
    __tsan_ignore_thread_begin();
    struct IgnoreEnd {
        ~IgnoreEnd() { __tsan_ignore_thread_end(); }
    } ignoreEnd;
#endif
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors) return;
    while (const dirent* entry = readdir(descriptors)) {
        char* end = nullptr;
        const long descriptor = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || descriptor == dirfd(descriptors)) continue;
        const int socket = static_cast<int>(descriptor);
        struct stat status {};
        if (fstat(socket, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
        int listening = 0;
        socklen_t length = sizeof listening;
        if (getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening) continue;
        sockaddr_in address {};
        length = sizeof address;
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
            std::find(ports.begin(), ports.end(), ntohs(address.sin_port)) == ports.end())
            continue;
        ::shutdown(socket, SHUT_RDWR);
    }
    closedir(descriptors);
}

// Binds `server` to `port` on the loopback address (a free port when 0) and
// listens with a backlog fit for a burst of connections; the port, or -1. The
// library's default options would also set SO_REUSEPORT, which lets a second
// server share a port it asked for: a taken port must fail instead.
template <typename Server> int bindToLoopback(Server& server, int port) {
    auto listening = std::make_shared<int>(-1);
    server.set_socket_options([listening](int socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Answers go out in several writes (head, then body); without this a
        // reused connection waits for the client's delayed acknowledgement
        // (about 40 ms) before the body. Accepted sockets inherit it.
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        *listening = socket;
    });
    const int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
    // The library listens with a backlog of 5: a burst of connections from
    // web views and the SDK on a busy machine overflows it, and each dropped
    // SYN costs the client a retransmission of a second or more.
    if (bound > 0) ::listen(*listening, SOMAXCONN);
    return bound;
}

// The connections of one run of the HTTP library's accept loop: each goes on
// to the queue of every run, and the run's end waits for none of them.
class ConnectionsOfOneRun : public httplib::TaskQueue {
public:
    explicit ConnectionsOfOneRun(httplib::TaskQueue& connections) : connections_(connections) {}
    void enqueue(std::function<void()> task) override { connections_.enqueue(std::move(task)); }
    void shutdown() override {}

private:
    httplib::TaskQueue& connections_;
};

// The accept loop of a loopback server, on a thread of its own, from start()
// until stop(). The library ends its loop for good, closing the listening
// socket, when taking a connection fails for any reason but the process's own
// descriptor limit: the system's file table full, no memory for the socket, a
// connection reset before it was taken. The port is then bound again and the
// server goes on at once: the connections open meanwhile (idle keep-alive
// ones may wait a minute for their next request) stay with the server and
// are not waited for, which the library's end of a run would do before the
// port could be bound again. join() waits for them all.
class AcceptLoop {
public:
    AcceptLoop() = default;
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;
    ~AcceptLoop() { join(); }

    // `server` is bound to `port` already, and its task queue configured;
    // returns once its loop runs.
    template <typename Server> void start(Server& server, int port) {
        connections_.reset(server.new_task_queue());
        server.new_task_queue = [connections = connections_.get()] { return new ConnectionsOfOneRun(*connections); };
        isRunning_ = [&server] { return server.is_running(); };
        stopServer_ = [&server] { server.stop(); };
        thread_ = std::thread([this, &server, port] {
            while (!server.listen_after_bind() && !stopping_.load()) {
                // Whatever failed may last a moment (a full file table):
                // each new attempt comes a little later.
                while (!stopping_.load() && bindToLoopback(server, port) != port)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ended_.store(true);
        });
        // A stop before the loop runs would be lost, so wait for it to start.
        while (!server.is_running() && !ended_.load()) std::this_thread::yield();
    }

    // Ends the loop: no connection is accepted from now on.
    void stop() {
        stopping_.store(true);
        deliverStop();
    }

    // Waits for the loop's end, and with it for the connections it served.
    // The library's stop reaches only a loop that runs, and must reach it
    // once: a loop found between two runs (its port being bound again) is
    // stopped once it runs, unless it sees the stop itself first.
    void join() {
        if (!thread_.joinable()) return;
        stop();
        while (!ended_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            deliverStop();
        }
        thread_.join();
        connections_->shutdown();
    }

private:
    void deliverStop() {
        if (stopDelivered_ || !isRunning_ || !isRunning_()) return;
        stopServer_();
        stopDelivered_ = true;
    }

    std::thread thread_;
    std::unique_ptr<httplib::TaskQueue> connections_;  // of every run of the loop
    std::function<bool()> isRunning_;
    std::function<void()> stopServer_;
    bool stopDelivered_ = false;  // the stopping thread's own
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ended_{false};
};

// Gives `server` (an httplib::Server or SSLServer) a thread per connection and
// the waits above.
template <typename Server> void configureForBusyMachine(Server& server) {
    server.new_task_queue = [] { return new ConnectionThreads(); };
    server.set_keep_alive_timeout(kConnectionIdleSeconds);
    server.set_read_timeout(kConnectionIdleSeconds, 0);
    server.set_write_timeout(kConnectionIdleSeconds, 0);
}

} // namespace platform
