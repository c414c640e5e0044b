// SPDX-License-Identifier: MIT
#pragma once

#include "engine/net/content_decoding.h"
#include "engine/net/http_settings.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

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
    // Asked before each piece of `bytes` arrives, for a transfer held to a
    // rate: false pauses the transfer (libcurl's pause), and the same piece
    // comes again once the driver lets it go on (curl_easy_pause). Empty:
    // never paused.
    std::function<bool(std::size_t bytes)> may_receive;
};

// One connection-keeping HTTP client; used by one thread at a time. Only
// http:// and https:// addresses are fetched, redirects included; certificates
// are verified; cookies only as its settings' share holds them.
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
    // throws. `headers`, `receive` and `options` must outlive the transfer;
    // `perform` runs it here, blocking, redirects included.
    void begin(const std::string& address, const header_set& headers, std::uint64_t max_body_bytes,
               const std::function<void(std::string_view)>& receive, const get_options& options);
    CURLcode perform();
    // The same, ended at once when `stop` is asked for (within a few
    // milliseconds, also while a name is looked up or a connection waits):
    // throws download_stopped then, and the request is over. Connections
    // are kept from one such call to the next.
    CURLcode perform(std::stop_token stop);
    void finish(CURLcode code);
    CURL* curl_handle() const noexcept;

    // For a caller that drives the transfer itself, once it is over with
    // `code` and before `finish`: whether it was a redirect this client
    // follows itself (that of a request carrying cookies, which must not go
    // where it leads), and the request is set up again at the address it
    // names, to be run again on curl_handle(). False for every other
    // transfer; a redirect past the twentieth, or to an address neither
    // http nor https, is left for `finish` to throw.
    bool follow_redirect(CURLcode code);

    const http_settings& settings() const noexcept;

    // The address the last successful GET was answered from, after any
    // redirects, as it went out (percent-encoded where needed).
    const std::string& final_address() const;

private:
    // One transfer of a stoppable perform: the request, or one hop of its redirects.
    CURLcode perform_hop(std::stop_token stop);

    struct state;
    std::unique_ptr<state> state_;
};

// Must run once before any thread uses an http_client.
void init_http_globals();
