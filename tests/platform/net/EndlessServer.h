#pragma once
// EndlessServer: an HTTP server on 127.0.0.1 (ephemeral port) that sends
// bodies which never end, for the tests of what the app holds of them. One
// request per connection, each served on a thread of its own; the bytes go
// out as fast as the client takes them. Paths:
//   /endless[...]            200, no length: bytes until the client goes
//   /redirect-endless?to=P   302 to P, and its own body never ends
//   /redirect?to=P           302 to P, without a body
//   /interim-endless         interim heads (100 Continue) without end
//   /length/N[...]           200 with Content-Length N, and N bytes
// (the bodies of a path that ends in ".html" say they are HTML)
//   /image/W/H[...]          200, a W×H picture (BMP, 32 bits a pixel)
//   anything else            404
// The server counts the bytes it sent and the endless answers whose client
// went (the send failed: the connection ended at the other side).
#include "platform/testing/TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettest {

class EndlessServer {
public:
    EndlessServer() {
        port_ = platform::testing::bindLoopbackSocket(listener_, 16);
        std::uint32_t seed = 2463534242u;  // bytes that do not compress
        block_.resize(64 * 1024);
        for (auto& byte : block_) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            byte = static_cast<char>(seed);
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~EndlessServer() {
        stop_ = true;
        acceptor_.join();
        std::vector<std::thread> served;
        {
            std::lock_guard lock(mutex_);
            served.swap(served_);
        }
        for (auto& thread : served) thread.join();
        close(listener_);
    }
    EndlessServer(const EndlessServer&) = delete;
    EndlessServer& operator=(const EndlessServer&) = delete;

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return baseURL() + path; }

    // Bytes of bodies sent so far (all answers).
    std::uint64_t bytesSent() const { return sent_.load(); }
    // Requests seen, and endless answers under way and ended by their client.
    int requests() const { return requests_.load(); }
    int endlessRunning() const { return running_.load(); }
    int endlessEnded() const { return ended_.load(); }

    // The header of a W×H BMP picture (32 bits a pixel, bottom-up rows),
    // and the size of the whole picture.
    static std::string pictureHeader(int width, int height) {
        const std::uint32_t pixels = static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 4;
        std::string bmp(54, '\0');
        auto put32 = [&](std::size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        };
        bmp[0] = 'B';
        bmp[1] = 'M';
        put32(2, 54 + pixels);
        put32(10, 54);
        put32(14, 40);
        put32(18, static_cast<std::uint32_t>(width));
        put32(22, static_cast<std::uint32_t>(height));
        bmp[26] = 1;
        bmp[28] = 32;
        put32(34, pixels);
        return bmp;
    }
    static std::uint64_t pictureSize(const std::string& header) {
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[2 + i])) << (8 * i);
        return size;
    }

private:
    void acceptLoop() {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            served_.emplace_back([this, fd] {
                serve(fd);
                close(fd);
            });
        }
    }

    // Waits until the socket takes more; false when the server stops or the client went.
    bool writable(int fd) {
        while (!stop_) {
            pollfd ready{fd, POLLOUT, 0};
            const int n = poll(&ready, 1, 50);
            if (n < 0) return false;
            if (n == 0) continue;
            return (ready.revents & (POLLERR | POLLHUP)) == 0;
        }
        return false;
    }

    bool sendAll(int fd, const char* data, std::size_t length, bool body) {
        while (length > 0) {
            if (!writable(fd)) return false;
            const ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;
            if (body) sent_ += static_cast<std::uint64_t>(n);
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void sendEndless(int fd, const std::string& head) {
        ++running_;
        bool clientWent = false;
        if (sendAll(fd, head.data(), head.size(), false)) {
            while (!stop_) {
                if (!sendAll(fd, block_.data(), block_.size(), true)) {
                    clientWent = !stop_;
                    break;
                }
            }
        } else {
            clientWent = !stop_;
        }
        --running_;
        if (clientWent) ++ended_;
    }

    void serve(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd readable{fd, POLLIN, 0};
            const int n = poll(&readable, 1, 50);
            if (n == 0) continue;
            if (n < 0) return;
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        if (stop_) return;
        ++requests_;
        const std::size_t start = request.find(' ') + 1;
        const std::string target = request.substr(start, request.find(' ', start) - start);
        const std::string path = target.substr(0, target.find('?'));
        const std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
        const std::string type = path.ends_with(".html") ? "text/html" : "application/octet-stream";
        if (path.rfind("/endless", 0) == 0) {
            sendEndless(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nConnection: close\r\n\r\n");
        } else if (path == "/redirect-endless") {
            const std::string to = query.rfind("to=", 0) == 0 ? query.substr(3) : "/";
            sendEndless(fd, "HTTP/1.1 302 Found\r\nLocation: " + to +
                                "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
        } else if (path == "/interim-endless") {
            ++running_;
            const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
            bool clientWent = false;
            while (!stop_) {
                if (!sendAll(fd, interim.data(), interim.size(), true)) {
                    clientWent = !stop_;
                    break;
                }
            }
            --running_;
            if (clientWent) ++ended_;
        } else if (path == "/redirect") {
            const std::string to = query.rfind("to=", 0) == 0 ? query.substr(3) : "/";
            const std::string answer =
                "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            sendAll(fd, answer.data(), answer.size(), false);
        } else if (path.rfind("/length/", 0) == 0) {
            const std::uint64_t length = std::stoull(path.substr(8));
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                                     std::to_string(length) + "\r\nConnection: close\r\n\r\n";
            if (!sendAll(fd, head.data(), head.size(), false)) return;
            for (std::uint64_t left = length; left > 0;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block_.size()));
                if (!sendAll(fd, block_.data(), n, true)) return;
                left -= n;
            }
        } else if (path.rfind("/image/", 0) == 0) {
            const std::string size = path.substr(7);
            // Made as it goes out: a large picture costs this process nothing.
            const std::string header = pictureHeader(std::stoi(size), std::stoi(size.substr(size.find('/') + 1)));
            std::uint64_t left = pictureSize(header) - header.size();
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/bmp\r\nContent-Length: " +
                                     std::to_string(pictureSize(header)) + "\r\nConnection: close\r\n\r\n";
            if (!sendAll(fd, head.data(), head.size(), false) || !sendAll(fd, header.data(), header.size(), true)) return;
            const std::string grey(block_.size(), static_cast<char>(0x80));
            while (left > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, grey.size()));
                if (!sendAll(fd, grey.data(), n, true)) return;
                left -= n;
            }
        } else {
            const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            sendAll(fd, answer.data(), answer.size(), false);
        }
        shutdown(fd, SHUT_WR);
        // Lets the client read the end before the socket closes.
        pollfd readable{fd, POLLIN, 0};
        poll(&readable, 1, 1000);
    }

    int listener_ = -1;
    int port_ = 0;
    std::string block_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> running_{0};
    std::atomic<int> ended_{0};
    std::mutex mutex_;
    std::vector<std::thread> served_;
    std::thread acceptor_;
};

} // namespace nettest
