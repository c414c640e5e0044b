#pragma once

#include <cstdint>
#include <functional>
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
    // A transfer that moves no byte for this long fails. A whole transfer has
    // no limit, since tracks can be long.
    long stall_timeout_seconds = 60;
    // Course pages and track scripts are text; real ones stay well under
    // 1 MB. The cap also bounds what reading a page can hold: a few times
    // the page's size.
    std::uint64_t max_text_bytes = 8ull << 20;
    // Well above any real audio track, low enough that an endless answer ends.
    std::uint64_t max_track_bytes = 4ull << 30;
    // A certificate bundle to trust in place of the system's bundle file, for
    // tests and benchmarks with certificates of their own; the program itself
    // leaves it empty.
    std::string extra_ca_file;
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

    // One GET. The decoded body goes to `receive` piece by piece; an exception
    // from `receive` aborts the transfer and is rethrown here. Throws
    // fetch_error when the transfer fails, stalls, passes `max_body_bytes`, or
    // ends with an HTTP status of 400 or more.
    void get(const std::string& address, const header_set& headers, std::uint64_t max_body_bytes,
             const std::function<void(std::string_view)>& receive);

    // One GET of a text body, held whole (capped at max_text_bytes).
    std::string get_text(const std::string& address, const header_set& headers);

    // The address the last successful GET was answered from, after any
    // redirects, as it went out (percent-encoded where needed).
    const std::string& final_address() const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

// Must run once before any thread uses an http_client.
void init_http_globals();
