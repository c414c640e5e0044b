#include "engine/net/retrying_get.h"

#include "engine/errors.h"
#include "engine/net/answer_heads.h"
#include "engine/net/retry_policy.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace {

// What is known of the body received so far, for going on where it broke off.
struct partial_body {
    std::uint64_t kept = 0;
    // ETag, else Last-Modified, of the answer the body came from.
    std::string validator;
    std::optional<std::uint64_t> total;

    bool can_resume() const { return kept > 0 && !validator.empty() && total && kept < *total; }
};

// Whether an answer's Content-Range names the rest of a body of `total`
// bytes, from byte `from` on.
bool is_rest_of_body(std::string_view content_range, std::uint64_t from, std::uint64_t total)
{
    const auto range = read_content_range(content_range);
    return range && range->first == from && range->total == total && range->last + 1 == total;
}

// Waits `wait`, calling `check_stop` every tenth of a second, whose exception
// ends the wait.
void wait_unless_stopped(std::chrono::milliseconds wait, const std::function<void()>& check_stop)
{
    if (!check_stop) {
        std::this_thread::sleep_for(wait);
        return;
    }
    constexpr std::chrono::milliseconds k_check_every{100};
    const auto until = std::chrono::steady_clock::now() + wait;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        check_stop();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(k_check_every, until - now));
    }
    check_stop();
}

} // namespace

void get_with_retries(http_client& client, const retry_settings& retries, const std::string& address,
                      const header_set& headers, std::uint64_t max_body_bytes, const body_target& body)
{
    partial_body received;
    for (int attempt = 1;; ++attempt) {
        const bool resuming = received.can_resume();
        get_options options;
        if (resuming) {
            options.extra_headers = {{"Range", "bytes=" + std::to_string(received.kept) + "-"},
                                     {"If-Range", received.validator}};
        } else if (received.kept > 0) {
            body.restart();
            received = {};
        }
        options.unknown_codings = body.unknown_codings;
        options.check_stop = body.check_stop;
        options.on_head = [&](const answer_head& head) {
            if (body.check_head)
                body.check_head(head);
            const std::string& validator = head.etag.empty() ? head.last_modified : head.etag;
            if (resuming && head.status == 206 && validator == received.validator
                && is_rest_of_body(head.content_range, received.kept, *received.total))
                return;
            // Some servers answer every request with 206; one that carries the
            // whole body is the whole body.
            const auto part = read_content_range(head.content_range);
            const bool whole_part = part && part->first == 0 && part->last + 1 == part->total;
            if (head.status == 206 && !whole_part) {
                // A part that does not continue this body: ask for all of it.
                received.validator.clear();
                throw fetch_error(failure_kind::transfer_cut, address + ": a part that does not continue the body");
            }
            if (received.kept > 0)
                body.restart();
            received = {};
            if (!head.content_coded) {
                received.validator = validator;
                received.total = head.content_length;
                if (head.content_length && body.expect_length)
                    body.expect_length(*head.content_length);
            }
        };
        try {
            client.get(address, headers, max_body_bytes,
                       [&](std::string_view piece) {
                           body.write(piece);
                           received.kept += piece.size();
                       },
                       options);
            return;
        } catch (const fetch_error& failure) {
            const auto wait = wait_before_retry(failure, attempt, retries);
            if (!wait)
                throw fetch_error(failure.kind(), failure.what(), failure.http_status(), attempt);
            wait_unless_stopped(*wait, body.check_stop);
        }
    }
}

std::string get_text_with_retries(http_client& client, const retry_settings& retries, const std::string& address,
                                  const header_set& headers, std::uint64_t max_text_bytes)
{
    std::string text;
    body_target target;
    target.write = [&text](std::string_view piece) { text.append(piece); };
    target.restart = [&text] { text.clear(); };
    get_with_retries(client, retries, address, headers, max_text_bytes, target);
    return text;
}
