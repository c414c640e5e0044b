// SPDX-License-Identifier: MIT
#pragma once

// A forward proxy for plain http on 127.0.0.1, as http_proxy or --proxy
// names one: each request (a GET in absolute form) is fetched from the
// server it names and answered with the connection closed after it, or
// refused with 407 when told to. The request targets it was asked for are
// recorded.

#include "raw_tcp_server.h"

#include <httplib.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

class loopback_proxy {
public:
    enum class behaviour { forward, ask_for_credentials };

    explicit loopback_proxy(behaviour how = behaviour::forward)
        : server_([this, how](const raw_tcp_server::connection& peer) { serve(peer, how); })
    {
    }

    // "http://127.0.0.1:<port>".
    std::string address() const { return server_.address(""); }

    std::vector<std::string> requested_targets() const
    {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    void serve(const raw_tcp_server::connection& peer, behaviour how)
    {
        const std::string& head = peer.request_head();
        const auto line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const auto first_blank = request_line.find(' ');
        const auto second_blank = request_line.find(' ', first_blank + 1);
        const std::string target = request_line.substr(first_blank + 1, second_blank - first_blank - 1);
        {
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
        }
        if (how == behaviour::ask_for_credentials) {
            peer.send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // "http://host:port/path": the origin and the path on it.
        const auto path_start = target.find('/', target.find("://") + 3);
        httplib::Client origin(target.substr(0, path_start));
        origin.set_decompress(false);
        httplib::Headers headers;
        for (auto start = line_end + 2; start < head.size();) {
            const auto end = head.find("\r\n", start);
            const std::string line = head.substr(start, end - start);
            start = end + 2;
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string name = line.substr(0, colon);
            if (::strcasecmp(name.c_str(), "Proxy-Connection") == 0
                || ::strcasecmp(name.c_str(), "Connection") == 0)
                continue;
            headers.emplace(name, line.substr(line.find_first_not_of(' ', colon + 1)));
        }
        const auto answer = origin.Get(target.substr(path_start), headers);
        if (!answer) {
            peer.send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        std::string reply = "HTTP/1.1 " + std::to_string(answer->status) + " Forwarded\r\n";
        for (const auto& [name, value] : answer->headers)
            if (::strcasecmp(name.c_str(), "Connection") != 0 && ::strcasecmp(name.c_str(), "Content-Length") != 0
                && ::strcasecmp(name.c_str(), "Transfer-Encoding") != 0
                && ::strcasecmp(name.c_str(), "Keep-Alive") != 0)
                reply += name + ": " + value + "\r\n";
        reply += "Content-Length: " + std::to_string(answer->body.size()) + "\r\nConnection: close\r\n\r\n";
        peer.send(reply + answer->body);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    // Last, so it stops before what it uses goes.
    raw_tcp_server server_;
};
