#pragma once

#include "engine/net/content_decoding.h"
#include "engine/net/site_credentials.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
};

// The head of the answer whose body a GET delivers, as far as resuming a body
// cut short and judging what the body is go.
struct answer_head {
    long status = 0;
    // As sent, parameters included ("text/html; charset=utf-8"); empty when none.
    std::string content_type;
    std::string etag;
    std::string last_modified;
    std::string content_range;
    // Bytes on the wire, when the answer said.
    std::optional<std::uint64_t> content_length;
    // Whether the body has a content coding (gzip, deflate) that is undone.
    bool content_coded = false;
};

// What one GET may do beyond fetching an address with a header set.
struct get_options {
    // Header lines for this request only, after the header set's own.
    header_set extra_headers;
    // Called once with the head of the answer whose body follows, before any
    // of it; an exception from it aborts the transfer and is rethrown by get.
    std::function<void(const answer_head&)> on_head;
    // A body in a content coding this client cannot undo fails, or, for a
    // request that asked for no coding, is passed on as sent.
    unknown_coding unknown_codings = unknown_coding::refuse;
};

// One connection-keeping HTTP client; used by one thread at a time. Only
// http:// and https:// addresses are fetched, redirects included; certificates
// are verified; no cookies are kept.
class http_client {
public:
    explicit http_client(const http_settings& settings);
    ~http_client();
    http_client(const http_client&) = delete;
    http_client& operator=(const http_client&) = delete;

    // One GET, one attempt. The decoded body goes to `receive` piece by
    // piece; an exception from `receive` aborts the transfer and is rethrown
    // here. Only a 2xx final answer has a body: throws fetch_error when the
    // transfer fails, stalls, passes `max_body_bytes`, or ends with any other
    // status (a 3xx whose Location was missing included). A request that
    // went through a proxy which could not be reached or which refused it
    // fails as such (proxy_unreachable, proxy_refused).
    void get(const std::string& address, const header_set& headers, std::uint64_t max_body_bytes,
             const std::function<void(std::string_view)>& receive, const get_options& options = {});

    // The same GET in two halves, for a caller that drives the transfer
    // itself (several at once on one libcurl multi handle): `begin` sets the
    // request up on curl_handle(), and `finish`, given libcurl's result once
    // the transfer is over, does what `get` does after it, throwing as `get`
    // throws. `receive` and `options` must outlive the transfer; `perform`
    // runs it here, blocking.
    void begin(const std::string& address, const header_set& headers, std::uint64_t max_body_bytes,
               const std::function<void(std::string_view)>& receive, const get_options& options);
    CURLcode perform();
    void finish(CURLcode code);
    CURL* curl_handle() const noexcept;

    const http_settings& settings() const noexcept;

    // The address the last successful GET was answered from, after any
    // redirects, as it went out (percent-encoded where needed).
    const std::string& final_address() const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

// Must run once before any thread uses an http_client.
void init_http_globals();
