// SPDX-License-Identifier: MIT
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A TCP server on 127.0.0.1 at a free port that reads each request's head and
// then hands the socket to a scripted answer, for faults an HTTP library will
// not produce on purpose: a body shorter than its Content-Length, a reset in
// the middle, bytes that claim a coding they do not have, silence. Every wait
// is bounded and ends early once the server is being destroyed.
class raw_tcp_server {
public:
    class connection {
    public:
        connection(int fd, const std::atomic<bool>& stopping, std::atomic<std::uint64_t>& sent, std::string head)
            : fd_(fd), stopping_(stopping), sent_(sent), head_(std::move(head))
        {
        }

        // The request line and header lines the peer sent, up to the blank line.
        const std::string& request_head() const { return head_; }

        // The connected socket, for a script that speaks through a library of
        // its own (TLS); blocking, and closed by the server after the script.
        int descriptor() const { return fd_; }

        // Returns false once the peer has gone or the server is stopping.
        bool send(std::string_view bytes) const
        {
            while (!bytes.empty()) {
                if (stopping_)
                    return false;
                pollfd watched{fd_, POLLOUT, 0};
                if (::poll(&watched, 1, 20) <= 0)
                    continue;
                const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (sent <= 0)
                    return false;
                sent_ += static_cast<std::uint64_t>(sent);
                bytes.remove_prefix(static_cast<size_t>(sent));
            }
            return true;
        }

        // Waits up to `limit` while the peer keeps the connection open and the
        // server is not stopping. Returns false once the peer has gone.
        bool hold(std::chrono::milliseconds limit) const
        {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
                pollfd watched{fd_, POLLIN, 0};
                if (::poll(&watched, 1, 20) > 0) {
                    char ignored[256];
                    if (::recv(fd_, ignored, sizeof ignored, MSG_DONTWAIT) <= 0)
                        return false;
                }
            }
            return !stopping_;
        }

        // Waits up to `limit` for the peer to send something and takes what
        // came. Returns false once the peer has gone or the server is stopping.
        bool receive_some(std::chrono::milliseconds limit) const
        {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
                pollfd watched{fd_, POLLIN, 0};
                if (::poll(&watched, 1, 20) > 0) {
                    char taken[4096];
                    return ::recv(fd_, taken, sizeof taken, MSG_DONTWAIT) > 0;
                }
            }
            return false;
        }

        // Passes bytes both ways between the peer and the server at
        // 127.0.0.1:`port` until either side ends or the server is stopping.
        void relay_to(int port) const
        {
            const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            where.sin_port = htons(static_cast<std::uint16_t>(port));
            if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
                if (upstream >= 0)
                    ::close(upstream);
                return;
            }
            pollfd sides[2] = {{fd_, POLLIN, 0}, {upstream, POLLIN, 0}};
            bool open = true;
            while (open && !stopping_) {
                if (::poll(sides, 2, 20) <= 0)
                    continue;
                for (int from = 0; from < 2 && open; ++from) {
                    if (!sides[from].revents)
                        continue;
                    char buffer[16384];
                    const ssize_t got = ::recv(sides[from].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got < 0 && (errno == EAGAIN || errno == EINTR))
                        continue;
                    open = got > 0 && send_all(sides[1 - from].fd, std::string_view(buffer, static_cast<size_t>(got)));
                }
            }
            ::close(upstream);
        }

        // Makes the close that follows send a TCP reset instead of an orderly end.
        void reset_on_close() const
        {
            const linger abort_at_once{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_at_once, sizeof abort_at_once);
        }

    private:
        static bool send_all(int fd, std::string_view bytes)
        {
            while (!bytes.empty()) {
                const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR)
                    continue;
                if (sent <= 0)
                    return false;
                bytes.remove_prefix(static_cast<size_t>(sent));
            }
            return true;
        }

        int fd_;
        const std::atomic<bool>& stopping_;
        std::atomic<std::uint64_t>& sent_;
        std::string head_;
    };

    using script = std::function<void(const connection&)>;

    // For a script that speaks first or that plays a protocol other than
    // HTTP: it gets the connection as soon as it is accepted, with no head.
    struct without_request_head {};

    explicit raw_tcp_server(script play) : play_(std::move(play))
    {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof where;
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0
            || ::listen(listen_fd_, 64) != 0
            || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&where), &length) != 0)
            return;
        port_ = ntohs(where.sin_port);
        acceptor_ = std::thread([this] { accept_until_stopped(); });
    }

    raw_tcp_server(without_request_head, script play) : raw_tcp_server(std::move(play))
    {
        reads_request_head_ = false;
    }

    // An answer that is exactly these bytes, then an orderly close.
    explicit raw_tcp_server(std::string answer)
        : raw_tcp_server([answer = std::move(answer)](const connection& peer) { peer.send(answer); })
    {
    }

    ~raw_tcp_server()
    {
        stopping_ = true;
        if (acceptor_.joinable())
            acceptor_.join();
        std::lock_guard lock(mutex_);
        for (auto& worker : workers_)
            worker.join();
        if (listen_fd_ >= 0)
            ::close(listen_fd_);
    }

    raw_tcp_server(const raw_tcp_server&) = delete;
    raw_tcp_server& operator=(const raw_tcp_server&) = delete;

    int port() const { return port_; }
    std::string address(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int connections() const { return connections_; }
    // Bytes of answers that the kernel took, over all connections.
    std::uint64_t bytes_sent() const { return bytes_sent_; }

private:
    void accept_until_stopped()
    {
        while (!stopping_) {
            pollfd watched{listen_fd_, POLLIN, 0};
            if (::poll(&watched, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++connections_;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] {
                std::string head;
                if (!reads_request_head_ || read_request_head(fd, head))
                    play_(connection(fd, stopping_, bytes_sent_, std::move(head)));
                ::close(fd);
            });
        }
    }

    // Reads up to the blank line that ends the request head, for at most 10 s.
    bool read_request_head(int fd, std::string& head) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (stopping_ || std::chrono::steady_clock::now() >= deadline || head.size() > 65536)
                return false;
            pollfd watched{fd, POLLIN, 0};
            if (::poll(&watched, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            head.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

    script play_;
    std::atomic<bool> reads_request_head_{true};
    int listen_fd_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<std::uint64_t> bytes_sent_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};
