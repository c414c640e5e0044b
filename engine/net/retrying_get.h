#pragma once

#include "engine/net/http.h"
#include "engine/net/retry_policy.h"

#include <cstdint>
#include <functional>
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
    // As get_options::check_stop, and also called during the waits between
    // tries, so a stop ends them. May be empty.
    std::function<void()> check_stop;
};

// A GET that is tried again, up to retries.max_attempts in all, while it
// fails for a passing reason (retry_policy.h), waiting in the calling thread
// between tries. A body cut short goes on where it broke off with a range
// request when its first answer named a validator (ETag, else Last-Modified)
// and a length and had no content coding, and when the answer is the matching
// part; otherwise the body restarts at its first byte. A 206 that carries the
// whole body is taken as the whole body. Throws the last
// fetch_error, which counts the tries made, or whatever `body` throws.
void get_with_retries(http_client& client, const retry_settings& retries, const std::string& address,
                      const header_set& headers, std::uint64_t max_body_bytes, const body_target& body);

// The same for a text body held whole.
std::string get_text_with_retries(http_client& client, const retry_settings& retries, const std::string& address,
                                  const header_set& headers, std::uint64_t max_text_bytes);
