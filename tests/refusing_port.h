// SPDX-License-Identifier: MIT
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

// A port on 127.0.0.1 that is taken but never listened on: connecting to it
// is refused.
class refusing_port {
public:
    // Binds without calling listen, so the kernel keeps the port reserved yet turns connections
    // away.
    refusing_port() : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        // Zeroed, so the port asked for is 0 and the kernel picks a free one; getsockname then
        // writes the chosen port back into this structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no port to refuse on");
        port_ = ntohs(address.sin_port);
    }
    // Gives the port back, so the refusal can be relied on only while the object lives.
    ~refusing_port() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    refusing_port(const refusing_port&) = delete;
    refusing_port& operator=(const refusing_port&) = delete;
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string address(const std::string& path = "") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int fd_;
    int port_ = 0;
};
