// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <string_view>

// What the requests of one download job share beyond the process-wide caches:
// the cookies of a cookies file, read once, and the name look-ups and TLS
// sessions the job's handles hold meanwhile. One job's cookies never reach
// another job's requests. Its handles may run on several threads: each kind
// of data has a lock of its own.
class request_share {
public:
    // Reads the cookies of `cookie_file` (never written back) for the
    // requests of the course at `course_address`. Throws engine_error
    // (cookie_file_unreadable, cookie_file_empty) naming the file.
    request_share(const std::string& cookie_file, std::string_view course_address);
    ~request_share();
    request_share(const request_share&) = delete;
    request_share& operator=(const request_share&) = delete;

    // Every request carries the course site's Host line, and libcurl matches
    // cookies against that line, not against the address: so the cookies go
    // only with requests to the course's own host, each hop of a redirect
    // asked again (http_client follows those itself). Takes an address as
    // it goes out.
    bool carries_cookies_to(std::string_view request_address) const;

    // libcurl's CURLSH, as an opaque pointer: callers above the net layer
    // never see a libcurl type.
    void* handle() const noexcept;

private:
    struct state;
    std::unique_ptr<state> state_;
};
