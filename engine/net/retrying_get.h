// SPDX-License-Identifier: MIT
#pragma once

#include "engine/net/http.h"
#include "engine/net/retry_policy.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

// Where a body goes that may have to be received again, and what it may be.
struct body_target {
    std::function<void(std::string_view)> write;
    // Drops everything written so far: the body starts again at its first byte.
    std::function<void()> restart;
    // Told, when an answer says, how many bytes a whole body has, before any
    // of it is written; may throw to fail the GET at once. May be empty.
    std::function<void(std::uint64_t)> expect_length;
    // Called with the head of each answer whose body follows; throws
    // fetch_error to refuse what that answer carries. May be empty.
    std::function<void(const answer_head&)> check_head;
    unknown_coding unknown_codings = unknown_coding::refuse;
    // As get_options says; may be empty.
    std::function<bool(std::size_t bytes)> may_receive;
};

// One GET and its tries, for a caller that runs each try's transfer itself
// (http_client::begin/finish) and keeps the waits between tries as timers;
// get_with_retries below is the same run in the calling thread. The tries
// behave as get_with_retries says.
class retrying_get {
public:
    // `address`, `headers` and `body` must outlive the object.
    retrying_get(const retry_settings& retries, const std::string& address, const header_set& headers,
                 std::uint64_t max_body_bytes, const body_target& body);
    retrying_get(const retrying_get&) = delete;
    retrying_get& operator=(const retrying_get&) = delete;

    // Sets up the next try on `client`; throws as http_client::begin does.
    void begin_try(http_client& client);

    // Once the try's transfer is over, with libcurl's result: nothing when
    // the body is whole; the wait before the next try when this one failed
    // for a passing reason and tries are left. Throws the last fetch_error,
    // counting the tries made, when the GET fails for good, and whatever
    // `body` threw.
    std::optional<std::chrono::milliseconds> end_try(http_client& client, CURLcode code);

private:
    struct partial_body {
        std::uint64_t kept = 0;
        // ETag, else Last-Modified, of the answer the body came from.
        std::string validator;
        std::optional<std::uint64_t> total;

        bool can_resume() const { return kept > 0 && !validator.empty() && total && kept < *total; }
    };
    void check_head(const answer_head& head, bool resuming);

    const retry_settings& retries_;
    const std::string& address_;
    const header_set& headers_;
    const std::uint64_t max_body_bytes_;
    const body_target& body_;
    partial_body received_;
    int attempt_ = 0;
    get_options options_;
    std::function<void(std::string_view)> receive_;
};

// A GET that is tried again, up to retries.max_attempts in all, while it
// fails for a passing reason (retry_policy.h), waiting in the calling thread
// between tries. A body cut short goes on where it broke off with a range
// request when its first answer named a validator (ETag, else Last-Modified)
// and a length and had no content coding, and when the answer is the matching
// part; otherwise the body restarts at its first byte. A 206 that carries the
// whole body is taken as the whole body. Throws the last
// fetch_error, which counts the tries made, or whatever `body` throws; throws
// download_stopped as soon as `stop` is asked for, a wait between tries included.
void get_with_retries(http_client& client, const retry_settings& retries, const std::string& address,
                      const header_set& headers, std::uint64_t max_body_bytes, const body_target& body,
                      std::stop_token stop = {});

// The same for a text body held whole.
std::string get_text_with_retries(http_client& client, const retry_settings& retries, const std::string& address,
                                  const header_set& headers, std::uint64_t max_text_bytes,
                                  std::stop_token stop = {});
