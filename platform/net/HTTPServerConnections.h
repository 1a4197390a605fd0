#pragma once
// What the loopback HTTP servers (the reference ad servers and the tests'
// server), both on cpp-httplib, need of their connections on a busy machine:
// a thread per connection, a long wait for each request, and a stop that ends
// the connections still open instead of waiting for them. Header-only: the
// platform library itself does not link the HTTP library.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <netinet/in.h>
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
        std::lock_guard lock(mutex_);
        // Threads whose connection ended are joined as new ones come.
        std::erase_if(threads_, [](Connection& connection) {
            if (!connection.done->load()) return false;
            connection.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([task = std::move(task), done, ended = ended_] {
                                task();
                                if (ended) ++*ended;
                                done->store(true);
                            }),
                            done});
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

// Gives `server` (an httplib::Server or SSLServer) a thread per connection and
// the waits above.
template <typename Server> void configureForBusyMachine(Server& server) {
    server.new_task_queue = [] { return new ConnectionThreads(); };
    server.set_keep_alive_timeout(kConnectionIdleSeconds);
    server.set_read_timeout(kConnectionIdleSeconds, 0);
    server.set_write_timeout(kConnectionIdleSeconds, 0);
}

} // namespace platform
