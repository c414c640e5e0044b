// SPDX-License-Identifier: MIT
#pragma once

#include "engine/net/site_credentials.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class request_share;

// What an HTTP client is set up with, apart from the client itself, so that
// whoever fills it in need not see libcurl.

class connection_cache;

struct header_line {
    std::string name;
    std::string value;
};
using header_set = std::vector<header_line>;

// How the HTTP client behaves; the defaults are what the program uses.
struct http_settings {
    long connect_timeout_seconds = 30;
    // A transfer that stays under low_speed_bytes_per_second for this long has
    // stalled and fails; a trickle would otherwise never end. A whole transfer
    // has no limit, since tracks can be long.
    long stall_timeout_seconds = 60;
    long low_speed_bytes_per_second = 1024;
    // A certificate bundle to trust in place of the system's bundle file, for
    // tests and benchmarks with certificates of their own; the program itself
    // leaves it empty.
    std::string extra_ca_file;
    // Name look-ups answered without the resolver, each "host:port:address"
    // (libcurl's CURLOPT_RESOLVE), for tests that serve a named host on
    // 127.0.0.1; the program itself leaves it empty.
    std::vector<std::string> fixed_host_addresses;
    // In place of what the environment says (http_proxy, https_proxy,
    // ALL_PROXY, NO_PROXY), when given: the proxy for every request, "" for
    // none, and the hosts reached without one (curl's --proxy and --noproxy).
    std::optional<std::string> proxy;
    std::optional<std::string> no_proxy;
    // Sent (HTTP Basic) with every request to their site, the same scheme,
    // host and port, and with no other, redirects included; none of the
    // addresses asked for should hold them itself.
    std::optional<site_credentials> credentials;
    // The cookies and caches of the job the client works for, whose cookies
    // go with the requests to the course's host; none: no cookie is sent, and
    // the process-wide caches serve.
    std::shared_ptr<const request_share> share;
    // The most the client receives a second (libcurl's pacing, for the page
    // and the script), 0 for no limit; a limited client reads 1 KiB at a
    // time, since libcurl reads up to a hundred buffers before it looks at
    // its limit, and a small body would come whole before any pacing.
    std::uint64_t max_receive_bytes_per_second = 0;
    // When set, and while a lease holds it, the connections, TLS sessions and
    // name look-ups every client made with these settings shares (one job's
    // clients, one thread at a time); otherwise a client keeps its own
    // connections and shares the process's look-ups and sessions.
    std::shared_ptr<connection_cache> connections;
};
