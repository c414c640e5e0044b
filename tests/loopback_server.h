// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// An HTTP server on 127.0.0.1 at a free port, for one test. Answers are set
// per exact (decoded) path; every request is recorded with its headers.
class loopback_server {
public:
    using handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    struct recorded_request {
        std::string path;
        std::multimap<std::string, std::string, httplib::detail::ci> headers;
    };

    // Plain HTTP; `threads` bounds the connections served at once (httplib
    // keeps a thread per kept-alive connection).
    explicit loopback_server(std::size_t threads = 48)
        : server_(std::make_unique<httplib::Server>()), scheme_("http")
    {
        start(threads);
    }

    // HTTPS, presenting the certificate in `certificate_file`. Requests are
    // recorded only once they got through the TLS handshake.
    loopback_server(const std::filesystem::path& certificate_file, const std::filesystem::path& key_file,
                    std::size_t threads = 48)
        : server_(std::make_unique<httplib::SSLServer>(certificate_file.c_str(), key_file.c_str())),
          scheme_("https")
    {
        if (!server_->is_valid())
            throw std::runtime_error("HTTPS server cannot use " + certificate_file.string());
        start(threads);
    }

    ~loopback_server()
    {
        stopping_ = true;
        server_->stop();
        if (thread_.joinable())
            thread_.join();
    }

    loopback_server(const loopback_server&) = delete;
    loopback_server& operator=(const loopback_server&) = delete;

    int port() const { return port_; }
    bool running() const { return server_->is_running(); }

    // "http://127.0.0.1:<port>" (or https) followed by `path` as given.
    std::string address(const std::string& path) const
    {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    void answer_with(const std::string& path, handler respond)
    {
        std::lock_guard lock(mutex_);
        handlers_[path] = std::move(respond);
    }

    void answer(const std::string& path, std::string body, int status = 200,
                std::string content_type = "text/plain; charset=utf-8")
    {
        answer_with(path, [body = std::move(body), status, content_type](const httplib::Request&,
                                                                         httplib::Response& response) {
            response.status = status;
            response.set_content(body, content_type.c_str());
        });
    }

    // Answers with a body already compressed with `coding` ("gzip", "deflate").
    // The content type is one httplib never compresses on its own, so the body
    // goes out exactly as given.
    void answer_encoded(const std::string& path, std::string encoded_body, const std::string& coding)
    {
        answer_with(path, [encoded_body = std::move(encoded_body), coding](const httplib::Request&,
                                                                           httplib::Response& response) {
            response.set_header("Content-Encoding", coding);
            response.set_content(encoded_body, "application/octet-stream");
        });
    }

    std::vector<recorded_request> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Drops the requests recorded so far, keeping their storage.
    void forget_requests()
    {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    std::vector<std::string> requested_paths() const
    {
        std::vector<std::string> paths;
        for (const auto& request : requests())
            paths.push_back(request.path);
        return paths;
    }

    bool was_requested(const std::string& path) const
    {
        const std::vector<std::string> paths = requested_paths();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }

    int in_flight() const { return in_flight_; }
    int peak_in_flight() const { return peak_in_flight_; }
    // True once the server is shutting down; slow handlers poll it to end early.
    bool stopping() const { return stopping_; }

private:
    void start(std::size_t threads)
    {
        // httplib's default pool has 8 threads; tests need more than ten
        // requests in flight at once.
        server_->new_task_queue = [this, threads] {
            auto* pool = new httplib::ThreadPool(threads);
            pool_started_ = true;
            return pool;
        };
        server_->set_keep_alive_max_count(1000);
        // The program keeps its connections open after a job for the next
        // one; a server going away waits for each connection idle this long.
        server_->set_keep_alive_timeout(1);
        // httplib sends an answer's head and body apart: with Nagle on, each
        // kept-alive answer would wait out the client's delayed ACK.
        server_->set_tcp_nodelay(true);
        server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(mutex_);
            requests_.push_back({request.path, {request.headers.begin(), request.headers.end()}});
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            handler found;
            {
                std::lock_guard lock(mutex_);
                auto it = handlers_.find(request.path);
                if (it != handlers_.end())
                    found = it->second;
            }
            if (!found) {
                response.status = 404;
                response.set_content("not found", "text/plain");
                return;
            }
            const int now = ++in_flight_;
            int peak = peak_in_flight_.load();
            while (now > peak && !peak_in_flight_.compare_exchange_weak(peak, now)) {
            }
            found(request, response);
            --in_flight_;
        });
        // httplib listens with a backlog of 5: ten workers connecting at once
        // would see SYNs dropped and resent a second later. Linux takes a
        // second listen() on a listening socket as a new backlog.
        server_->set_socket_options([this](socket_t fd) {
            httplib::default_socket_options(fd);
            listen_fd_ = fd;
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        ::listen(listen_fd_, 512);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // httplib says it is running before it has made its thread pool; a
        // test that counts the process's threads needs all of them there.
        while (!(server_->is_running() && pool_started_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }


    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int listen_fd_ = -1;
    int port_ = -1;
    std::thread thread_;
    std::atomic<bool> pool_started_{false};
    mutable std::mutex mutex_;
    std::map<std::string, handler> handlers_;
    std::vector<recorded_request> requests_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> peak_in_flight_{0};
    std::atomic<bool> stopping_{false};
};

// The header lines the client sent, as sorted (lower-case name, value) pairs,
// without the entries httplib adds about the connection itself.
inline std::vector<std::pair<std::string, std::string>>
sent_header_lines(const loopback_server::recorded_request& request)
{
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port")
            continue;
        lines.emplace_back(std::move(lower), value);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}
