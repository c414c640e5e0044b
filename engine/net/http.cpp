// SPDX-License-Identifier: MIT
#include "engine/net/http.h"

#include "engine/errors.h"
#include "engine/net/answer_heads.h"
#include "engine/net/connection_cache.h"
#include "engine/net/content_decoding.h"
#include "engine/net/curl_handles.h"
#include "engine/net/proxy_choice.h"
#include "engine/net/request_address.h"
#include "engine/net/request_share.h"
#include "engine/net/tls_handshake.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <iterator>
#include <optional>
#include <mutex>

namespace {

class body_too_large : public std::exception {};

void append_line(curl_slist_ptr& list, const std::string& line)
{
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (!extended)
        throw std::bad_alloc();
    list.release();
    list.reset(extended);
}

constexpr long k_receive_buffer_bytes = 512L * 1024;
constexpr long k_paced_receive_buffer_bytes = 1024;

// As browsers do; libcurl's default is 30.
constexpr long k_max_redirects = 20;

// Chrome's limit on the header lines of one answer. libcurl has limits of its
// own (100 KiB a line, 300 KiB in all), met as a failure that would pass for
// a cut connection or no memory.
constexpr std::size_t k_max_answer_head_bytes = 256 * 1024;

// Name look-ups and TLS sessions are shared by every handle in the process, so
// ten transfers resume one TLS session instead of each negotiating a new one.
// Connections stay with the handle that runs the transfer (or its multi
// handle), kept alive across tracks.
class shared_caches {
public:
    shared_caches() : share_(curl_share_init())
    {
        if (!share_)
            return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    // Lives until the process ends: handles on detached threads may still use it.
    static shared_caches& instance()
    {
        static auto* caches = new shared_caches;
        return *caches;
    }
    CURLSH* get() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<shared_caches*>(user)->locks_[data % k_lock_count].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<shared_caches*>(user)->locks_[data % k_lock_count].unlock();
    }

    static constexpr int k_lock_count = CURL_LOCK_DATA_LAST;
    CURLSH* share_;
    std::mutex locks_[k_lock_count];
};

struct transfer {
    const std::function<void(std::string_view)>* receive = nullptr;
    const get_options* options = nullptr;
    const std::string* address = nullptr;
    std::uint64_t max_body_bytes = 0;
    std::uint64_t received = 0;
    // Of the latest answer: a redirect's head is dropped when the next begins.
    answer_head head;
    // The header lines of the latest answer so far.
    std::size_t head_bytes = 0;
    // The Content-Encoding lines, joined with commas.
    std::string content_coding;
    std::string retry_after;
    bool head_passed_on = false;
    // Whether this client follows the request's redirects itself, so that the
    // body of a 3xx answer is dropped as libcurl drops it when it follows.
    bool follows_redirects = false;
    // Whether a server asked for a client certificate while connecting.
    bool client_certificate_asked = false;
    // Whether a socket for the request could not be made for want of a file
    // descriptor: libcurl then says only that it could not connect.
    bool out_of_descriptors = false;
    std::unique_ptr<content_decoder> decoder;
    std::exception_ptr failure;
};

// libcurl's own way of making a socket, noting why one could not be made.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address)
{
    const curl_socket_t made = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (made == CURL_SOCKET_BAD && (errno == EMFILE || errno == ENFILE))
        static_cast<transfer*>(user)->out_of_descriptors = true;
    return made;
}

failure_kind kind_of(CURLcode code)
{
    switch (code) {
    case CURLE_HTTP_RETURNED_ERROR:
        return failure_kind::http_status;
    case CURLE_OPERATION_TIMEDOUT:
        return failure_kind::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return failure_kind::host_not_found;
    case CURLE_COULDNT_CONNECT:
        return failure_kind::cannot_connect;
    case CURLE_TOO_MANY_REDIRECTS:
        return failure_kind::too_many_redirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return failure_kind::bad_address;
    case CURLE_BAD_CONTENT_ENCODING:
        return failure_kind::corrupt_data;
    case CURLE_FILESIZE_EXCEEDED:
        return failure_kind::too_large;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
        return failure_kind::transfer_cut;
    default:
        return failure_kind::download_failed;
    }
}

// libcurl's own limits on an answer's head, met before the head got to
// on_header: a single line too long to hold (reported as no memory, before
// any body), or too many lines in all.
bool is_answer_head_too_large(CURLcode code, std::string_view detail, const transfer& current)
{
    return (code == CURLE_OUT_OF_MEMORY && !current.head_passed_on)
           || (code == CURLE_RECV_ERROR && detail.find("Too large response headers") != std::string_view::npos);
}

// No exception may cross libcurl: a short count aborts the transfer, and the
// failure is raised once curl_easy_perform has returned.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& current = *static_cast<transfer*>(user);
    const std::string_view line(data, size * count);
    try {
        if (const auto status = read_status_line(line)) {
            // A new answer: after a redirect, or after an interim 1xx.
            current.head = {};
            current.head_bytes = 0;
            current.content_coding.clear();
            current.retry_after.clear();
            current.head.status = *status;
        } else if (const auto coding = read_header_value(line, "content-encoding:")) {
            if (!current.content_coding.empty())
                current.content_coding += ',';
            current.content_coding.append(*coding);
        } else if (const auto type = read_header_value(line, "content-type:")) {
            current.head.content_type = *type;
        } else if (const auto etag = read_header_value(line, "etag:")) {
            current.head.etag = *etag;
        } else if (const auto modified = read_header_value(line, "last-modified:")) {
            current.head.last_modified = *modified;
        } else if (const auto range = read_header_value(line, "content-range:")) {
            current.head.content_range = *range;
        } else if (const auto length = read_header_value(line, "content-length:")) {
            current.head.content_length = read_count(*length);
        } else if (const auto wait = read_header_value(line, "retry-after:")) {
            current.retry_after = *wait;
        }
        current.head_bytes += line.size();
        if (current.head_bytes > k_max_answer_head_bytes)
            throw fetch_error(failure_kind::answer_head_too_large,
                              *current.address + ": answer head over " + std::to_string(k_max_answer_head_bytes)
                                  + " bytes");
        return line.size();
    } catch (...) {
        current.failure = std::current_exception();
        return 0;
    }
}

bool is_redirect_status(long status)
{
    return status >= 300 && status <= 399;
}

[[noreturn]] void throw_status(const transfer& current)
{
    throw fetch_error(failure_kind::http_status, *current.address + ": answered " + std::to_string(current.head.status),
                      current.head.status, read_retry_after(current.retry_after, std::time(nullptr)));
}

// Once the head of the answer that has the body is in: only a 2xx answer has
// one, whatever else libcurl let through (a 3xx it did not follow).
void pass_on_head(transfer& current)
{
    if (current.head_passed_on)
        return;
    current.head_passed_on = true;
    if (current.head.status < 200 || current.head.status > 299)
        throw_status(current);
    current.decoder = std::make_unique<content_decoder>(current.content_coding, current.options->unknown_codings);
    current.head.content_coded = current.decoder->decodes();
    if (current.options->on_head)
        current.options->on_head(current.head);
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& current = *static_cast<transfer*>(user);
    const size_t bytes = size * count;
    if (current.follows_redirects && is_redirect_status(current.head.status))
        return bytes;
    if (current.options->may_receive && !current.options->may_receive(bytes))
        return CURL_WRITEFUNC_PAUSE;
    try {
        pass_on_head(current);
        current.decoder->feed(std::string_view(data, bytes), [&current](std::string_view decoded) {
            current.received += decoded.size();
            if (current.received > current.max_body_bytes)
                throw body_too_large();
            (*current.receive)(decoded);
        });
        return bytes;
    } catch (...) {
        current.failure = std::current_exception();
        return 0;
    }
}

} // namespace

struct http_client::state {
    http_settings settings;
    curl_easy_ptr handle;
    char error_text[CURL_ERROR_SIZE] = {};
    std::string final_address;
    // The header lines of the last request without extra lines, kept with
    // the set they were made from: a client sends the same set with every
    // track, and building the list costs an allocation per line.
    header_set listed_headers;
    curl_slist_ptr header_lines;
    // The fixed name look-ups, which libcurl reads for every request.
    curl_slist_ptr fixed_hosts;
    // The share the handle uses now: a job's, or the process-wide one.
    CURLSH* share = nullptr;
    // Of the request under way, which libcurl reads until it is over.
    transfer current;
    std::string request_address;
    curl_slist_ptr own_lines;
    // What runs the stoppable requests, made with the first: its cache keeps
    // the connection from the page to the script.
    curl_multi_ptr stoppable;
    // Of a request whose redirects this client follows itself: the header
    // set it was begun with (which outlives it), the host it was first sent
    // to, and the redirects followed so far.
    const header_set* headers = nullptr;
    std::string first_host;
    long redirects = 0;

    curl_slist* header_lines_for(const header_set& headers, const header_set& extra_headers);
    CURLSH* connections_share() const;
    void aim_at_request_address();
    bool carries_cookies() const;
};

namespace {

curl_slist_ptr make_header_lines(const header_set& headers, const header_set& extra_headers)
{
    curl_slist_ptr header_lines;
    const auto append = [&header_lines](const header_line& header) {
        const auto& [name, value] = header;
        const std::string line = name + ": " + value;
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            throw fetch_error(failure_kind::bad_address, "header line holds a line break or NUL: " + name);
        append_line(header_lines, line);
    };
    std::for_each(headers.begin(), headers.end(), append);
    std::for_each(extra_headers.begin(), extra_headers.end(), append);
    return header_lines;
}

header_set without_host_line(const header_set& headers)
{
    header_set kept;
    std::copy_if(headers.begin(), headers.end(), std::back_inserter(kept), [](const header_line& line) {
        return line.name.size() != 4 || !starts_with_ignoring_case(line.name, "host");
    });
    return kept;
}

bool same_headers(const header_set& one, const header_set& other)
{
    return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                      [](const header_line& a, const header_line& b) { return a.name == b.name && a.value == b.value; });
}

} // namespace

// What is the same for every request of a client is set once: setting it
// again before every track cost more than the rest of a request's set-up.
http_client::http_client(const http_settings& settings) : state_(std::make_unique<state>())
{
    state_->settings = settings;
    state_->handle.reset(curl_easy_init());
    if (!state_->handle)
        throw fetch_error(failure_kind::download_failed, "cannot create an HTTP handle");
    CURL* handle = state_->handle.get();
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, k_max_redirects);
    // gzip and deflate are decoded here rather than by libcurl, which takes a
    // compressed stream cut short for a whole body. The header set's own
    // Accept-Encoding line is the one sent.
    curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // libcurl's 16 KiB default costs a poll, a read and a callback (and so a
    // file write) per 16 KiB, which made them most of a large download's CPU.
    // Ten transfers hold ten of these buffers.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, k_receive_buffer_bytes);
    // A request that carries the job's cookies goes over its cookie share
    // instead (begin).
    state_->share = state_->connections_share();
    curl_easy_setopt(handle, CURLOPT_SHARE, state_->share);
    // libcurl's cookie engine on, reading no file: the share holds the cookies.
    if (settings.share)
        curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    if (settings.max_receive_bytes_per_second != 0) {
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, k_paced_receive_buffer_bytes);
        curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE,
                         static_cast<curl_off_t>(settings.max_receive_bytes_per_second));
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_seconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_bytes_per_second);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.stall_timeout_seconds);
    if (!settings.extra_ca_file.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, settings.extra_ca_file.c_str());
    for (const std::string& entry : settings.fixed_host_addresses)
        append_line(state_->fixed_hosts, entry);
    if (state_->fixed_hosts)
        curl_easy_setopt(handle, CURLOPT_RESOLVE, state_->fixed_hosts.get());
    if (settings.proxy)
        curl_easy_setopt(handle, CURLOPT_PROXY, settings.proxy->c_str());
    if (settings.no_proxy)
        curl_easy_setopt(handle, CURLOPT_NOPROXY, settings.no_proxy->c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &state_->current);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, state_->error_text);
    watch_client_certificate_requests(handle, &state_->current.client_certificate_asked);
}

http_client::~http_client() = default;

void http_client::get(const std::string& address, const header_set& headers, std::uint64_t max_body_bytes,
                      const std::function<void(std::string_view)>& receive, const get_options& options)
{
    begin(address, headers, max_body_bytes, receive, options);
    finish(perform());
}

void http_client::begin(const std::string& address, const header_set& headers, std::uint64_t max_body_bytes,
                        const std::function<void(std::string_view)>& receive, const get_options& options)
{
    // libcurl would guess http:// for "host/path" and read file:// addresses;
    // a relative address must fail, and a page must never make us read local files.
    if (!starts_with_ignoring_case(address, "http://") && !starts_with_ignoring_case(address, "https://"))
        throw fetch_error(failure_kind::bad_address, "not an http or https address: " + address);

    CURL* handle = state_->handle.get();
    curl_slist* header_lines = state_->header_lines_for(headers, options.extra_headers);
    state_->request_address = encode_request_address(address);
    transfer& current = state_->current;
    current = {};
    current.receive = &receive;
    current.options = &options;
    current.address = &address;
    current.max_body_bytes = max_body_bytes;
    state_->aim_at_request_address();
    // libcurl matches cookies against the request's Host line, and keeps
    // doing so when it follows a redirect to another host: the redirects of
    // a request with cookies are followed here, each hop with its own share.
    if (state_->settings.share) {
        current.follows_redirects = state_->carries_cookies();
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, current.follows_redirects ? 0L : 1L);
        state_->headers = &headers;
        state_->first_host = current.follows_redirects ? host_of(state_->request_address) : std::string();
        state_->redirects = 0;
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_lines);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_bytes));
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &current);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &current);
    state_->error_text[0] = '\0';
}

// A request with lines of its own (a range asked for again) gets a list of
// its own; the shared list stays for the requests after it.
curl_slist* http_client::state::header_lines_for(const header_set& headers, const header_set& extra_headers)
{
    own_lines.reset();
    if (!extra_headers.empty()) {
        own_lines = make_header_lines(headers, extra_headers);
        return own_lines.get();
    }
    if (!header_lines || !same_headers(listed_headers, headers)) {
        header_lines.reset();
        header_lines = make_header_lines(headers, {});
        listed_headers = headers;
    }
    return header_lines.get();
}

// The job's lent connection cache, or the process's look-ups and sessions.
CURLSH* http_client::state::connections_share() const
{
    CURLSH* lent = settings.connections ? settings.connections->share() : nullptr;
    return lent ? lent : shared_caches::instance().get();
}

bool http_client::state::carries_cookies() const
{
    return share == static_cast<CURLSH*>(settings.share->handle());
}

// What depends on where the request goes now: its first address, or the
// address a redirect this client follows leads to.
void http_client::state::aim_at_request_address()
{
    CURL* easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_URL, request_address.c_str());
    if (settings.share) {
        CURLSH* wanted = settings.share->carries_cookies_to(request_address)
                             ? static_cast<CURLSH*>(settings.share->handle())
                             : connections_share();
        if (wanted != share) {
            curl_easy_setopt(easy, CURLOPT_SHARE, wanted);
            // libcurl puts the fixed look-ups into the name cache of the share
            // the next transfer runs with, once: the new share needs them too.
            if (fixed_hosts)
                curl_easy_setopt(easy, CURLOPT_RESOLVE, fixed_hosts.get());
        }
        share = wanted;
    }
    // A request to a host whose secure connection is still being made waits
    // for its handshake to say whether it speaks HTTP/2, and then goes over it
    // with the others rather than paying a handshake of its own. Over plain
    // HTTP only an answer would say, which a slow server may hold back.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, starts_with_ignoring_case(request_address, "https://") ? 1L : 0L);
    if (settings.credentials) {
        const bool for_site = site_of(request_address) == settings.credentials->site;
        curl_easy_setopt(easy, CURLOPT_USERNAME, for_site ? settings.credentials->user.c_str() : nullptr);
        curl_easy_setopt(easy, CURLOPT_PASSWORD, for_site ? settings.credentials->password.c_str() : nullptr);
    }
}

// As libcurl follows: a relative Location resolved against the request
// address, the same header lines but for the Host line, which goes only to
// the host the request was first sent to.
bool http_client::follow_redirect(CURLcode code)
{
    transfer& current = state_->current;
    if (!current.follows_redirects || code != CURLE_OK || current.failure || !is_redirect_status(current.head.status))
        return false;
    CURL* handle = state_->handle.get();
    char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    if (!location)
        return false;
    // Held for finish to throw, as a failure met in a callback is.
    if (++state_->redirects > k_max_redirects) {
        current.failure = std::make_exception_ptr(fetch_error(
            failure_kind::too_many_redirects,
            *current.address + ": more than " + std::to_string(k_max_redirects) + " redirects"));
        return false;
    }
    if (!starts_with_ignoring_case(location, "http://") && !starts_with_ignoring_case(location, "https://")) {
        current.failure = std::make_exception_ptr(
            fetch_error(failure_kind::bad_address, *current.address + ": sent on to an address neither http nor https"));
        return false;
    }
    state_->request_address = encode_request_address(location);
    const header_set& extra_headers = current.options->extra_headers;
    curl_slist* header_lines = nullptr;
    if (host_of(state_->request_address) == state_->first_host) {
        header_lines = state_->header_lines_for(*state_->headers, extra_headers);
    } else {
        state_->own_lines = make_header_lines(without_host_line(*state_->headers), extra_headers);
        header_lines = state_->own_lines.get();
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_lines);
    state_->aim_at_request_address();
    state_->error_text[0] = '\0';
    return true;
}

CURLcode http_client::perform()
{
    CURLcode code = CURLE_OK;
    do
        code = curl_easy_perform(state_->handle.get());
    while (follow_redirect(code));
    return code;
}

CURLcode http_client::perform(std::stop_token stop)
{
    if (!stop.stop_possible())
        return perform();
    CURLcode code = CURLE_OK;
    do
        code = perform_hop(stop);
    while (follow_redirect(code));
    return code;
}

CURLcode http_client::perform_hop(std::stop_token stop)
{
    if (stop.stop_requested())
        throw download_stopped();
    if (!state_->stoppable)
        state_->stoppable.reset(curl_multi_init());
    CURLM* multi = state_->stoppable.get();
    CURL* handle = state_->handle.get();
    if (!multi || curl_multi_add_handle(multi, handle) != CURLM_OK)
        return curl_easy_perform(handle);
    const std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                code = message->data.result;
        if (!running || stop.stop_requested())
            break;
        // libcurl's own wait, which a wake-up from the stopping thread ends.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, handle);
    if (stop.stop_requested())
        throw download_stopped();
    return code;
}

CURL* http_client::curl_handle() const noexcept
{
    return state_->handle.get();
}

void http_client::finish(CURLcode code)
{
    CURL* handle = state_->handle.get();
    transfer& current = state_->current;
    const std::string& address = *current.address;
    const std::string& request_address = state_->request_address;
    // Nothing of this request may be reached from the handle once it is over.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    if (code == CURLE_OK && !current.failure) {
        try {
            pass_on_head(current);
            current.decoder->finish();
        } catch (...) {
            current.failure = std::current_exception();
        }
    }
    // Asked only once a request has failed: the address it failed at, after
    // any redirects, and the proxy libcurl took for it.
    const http_settings& settings = state_->settings;
    const auto failed_proxy = [handle, &settings, &request_address] {
        char* last_address = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &last_address);
        return proxy_for(last_address ? last_address : request_address, settings.proxy, settings.no_proxy);
    };
    if (current.failure) {
        try {
            std::rethrow_exception(current.failure);
        } catch (const body_too_large&) {
            throw fetch_error(failure_kind::too_large, "answer too large: " + address);
        } catch (const fetch_error& failure) {
            // Only a proxy asks for its own credentials.
            if (failure.kind() == failure_kind::http_status && failure.http_status() == 407) {
                const std::string proxy = failed_proxy();
                if (!proxy.empty())
                    throw fetch_error(failure_kind::proxy_refused, address + ": refused by the proxy " + proxy,
                                      407, failure.retry_after());
            }
            throw;
        }
    }
    if (code != CURLE_OK) {
        const std::string detail = state_->error_text[0] ? state_->error_text : curl_easy_strerror(code);
        if (const std::string proxy = failed_proxy(); !proxy.empty()) {
            long tunnel_status = 0;
            curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
            if (tunnel_status >= 300)
                throw fetch_error(failure_kind::proxy_refused, address + ": the proxy " + proxy + " answered "
                                  + std::to_string(tunnel_status) + " to CONNECT", tunnel_status);
            if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY)
                throw fetch_error(failure_kind::proxy_unreachable, address + ": proxy " + proxy + ": " + detail);
        }
        long system_error = 0;
        curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &system_error);
        long verify_result = 0;
        curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify_result);
        failure_kind kind = kind_of(code);
        if (system_error == EMFILE || system_error == ENFILE || current.out_of_descriptors)
            kind = failure_kind::too_many_open_files;
        else if (const auto tls_kind = kind_of_tls_failure({code, verify_result, system_error, detail,
                                                            current.client_certificate_asked,
                                                            current.head_passed_on}))
            kind = *tls_kind;
        else if (is_answer_head_too_large(code, detail, current))
            kind = failure_kind::answer_head_too_large;
        throw fetch_error(kind, address + ": " + detail);
    }
    char* final_address = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &final_address);
    state_->final_address = final_address ? final_address : request_address;
}

const std::string& http_client::final_address() const
{
    return state_->final_address;
}

const http_settings& http_client::settings() const noexcept
{
    return state_->settings;
}

void init_http_globals()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    shared_caches::instance();
}
