#include "engine/net/retrying_get.h"

#include "engine/errors.h"
#include "engine/net/answer_heads.h"
#include "engine/net/retry_policy.h"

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
        options.on_head = [&](const answer_head& head) {
            const std::string& validator = head.etag.empty() ? head.last_modified : head.etag;
            if (resuming && head.status == 206 && validator == received.validator
                && is_rest_of_body(head.content_range, received.kept, *received.total))
                return;
            if (head.status == 206) {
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
            std::this_thread::sleep_for(*wait);
        }
    }
}

std::string get_text_with_retries(http_client& client, const retry_settings& retries, const std::string& address,
                                  const header_set& headers, std::uint64_t max_text_bytes)
{
    std::string text;
    get_with_retries(client, retries, address, headers, max_text_bytes,
                     {[&text](std::string_view piece) { text.append(piece); }, [&text] { text.clear(); }, {}});
    return text;
}
