// SPDX-License-Identifier: MIT
#include "engine/net/request_share.h"

#include "engine/errors.h"
#include "engine/net/cookie_file.h"
#include "engine/net/curl_handles.h"
#include "engine/net/request_address.h"
#include "engine/net/site_credentials.h"

#include <curl/curl.h>

#include <mutex>
#include <new>

namespace {

using curl_share_ptr = c_handle<CURLSH, curl_share_cleanup>;

constexpr int k_lock_count = CURL_LOCK_DATA_LAST;

// Told by name only: a cookies file is full of secrets.
void require_cookies(const std::string& cookie_file)
{
    switch (read_cookie_file_state(cookie_file)) {
    case cookie_file_state::holds_cookies:
        return;
    case cookie_file_state::unreadable:
        throw engine_error(failure_kind::cookie_file_unreadable, "cannot read the cookies file " + cookie_file);
    case cookie_file_state::no_cookie:
        throw engine_error(failure_kind::cookie_file_empty, "no cookie in the cookies file " + cookie_file);
    }
}

} // namespace

struct request_share::state {
    std::mutex locks[k_lock_count];
    std::string course_host;
    // Last: its clean-up may still take the locks.
    curl_share_ptr share;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<state*>(user)->locks[data % k_lock_count].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<state*>(user)->locks[data % k_lock_count].unlock();
    }
};

request_share::request_share(const std::string& cookie_file, std::string_view course_address)
    : state_(std::make_unique<state>())
{
    require_cookies(cookie_file);
    state_->course_host = host_of(encode_request_address(course_address));
    state_->share.reset(curl_share_init());
    CURLSH* share = state_->share.get();
    if (!share)
        throw std::bad_alloc();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, state::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, state::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, state_.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // The course host's connections too, as a lent connection cache holds
    // them for a job without cookies: a job runs its clients on one thread
    // at a time, which libcurl's shared connections need.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    // Read once into the share, so that no handle reads the file again and
    // no handle keeps cookies of its own.
    const curl_easy_ptr reader(curl_easy_init());
    if (!reader)
        throw std::bad_alloc();
    curl_easy_setopt(reader.get(), CURLOPT_SHARE, share);
    curl_easy_setopt(reader.get(), CURLOPT_COOKIEFILE, cookie_file.c_str());
    curl_easy_setopt(reader.get(), CURLOPT_COOKIELIST, "RELOAD");
}

request_share::~request_share() = default;

bool request_share::carries_cookies_to(std::string_view request_address) const
{
    return host_of(request_address) == state_->course_host;
}

void* request_share::handle() const noexcept
{
    return state_->share.get();
}
