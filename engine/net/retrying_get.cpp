// SPDX-License-Identifier: MIT
#include "engine/net/retrying_get.h"

#include "engine/errors.h"
#include "engine/net/answer_heads.h"
#include "engine/net/retry_policy.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace {

// Whether an answer's Content-Range names the rest of a body of `total`
// bytes, from byte `from` on.
bool is_rest_of_body(std::string_view content_range, std::uint64_t from, std::uint64_t total)
{
    const auto range = read_content_range(content_range);
    // `last` is inclusive: with 400 bytes kept of 1000, only 400-999/1000 passes. A range that
    // stops short of the end is turned down.
    return range && range->first == from && range->total == total && range->last + 1 == total;
}

} // namespace

retrying_get::retrying_get(const retry_settings& retries, const std::string& address, const header_set& headers,
                           std::uint64_t max_body_bytes, const body_target& body)
    : retries_(retries), address_(address), headers_(headers), max_body_bytes_(max_body_bytes), body_(body)
{
    // The lambda holds `this`, so the object must stay where it is while a transfer runs. A piece
    // is counted only once `write` has returned, so `kept` never runs ahead of what the target
    // took.
    receive_ = [this](std::string_view piece) {
        body_.write(piece);
        received_.kept += piece.size();
    };
    options_.unknown_codings = body.unknown_codings;
    options_.may_receive = body.may_receive;
}

void retrying_get::begin_try(http_client& client)
{
    ++attempt_;
    const bool resuming = received_.can_resume();
    // `options_` serves every try, so a Range line left from the try before must not go out with a
    // request for the whole body.
    options_.extra_headers.clear();
    if (resuming) {
        // With 400 bytes kept this asks for "bytes=400-". If-Range makes the server send the whole
        // body instead when it no longer matches the validator.
        options_.extra_headers = {{"Range", "bytes=" + std::to_string(received_.kept) + "-"},
                                  {"If-Range", received_.validator}};
    } else if (received_.kept > 0) {
        // Bytes that cannot be continued are dropped before the new try, in the target and in the
        // count alike.
        body_.restart();
        received_ = {};
    }
    // `resuming` is captured by value: the head is judged against what this try asked for.
    options_.on_head = [this, resuming](const answer_head& head) { check_head(head, resuming); };
    try {
        client.begin(address_, headers_, max_body_bytes_, receive_, options_);
    } catch (const fetch_error& failure) {
        // An address or header line that cannot go out never will.
        throw fetch_error(failure.kind(), failure.what(), failure.http_status(), attempt_);
    }
}

void retrying_get::check_head(const answer_head& head, bool resuming)
{
    // The target's own check comes first, so when it throws, the bytes kept so far are still
    // untouched.
    if (body_.check_head)
        body_.check_head(head);
    const std::string& validator = head.etag.empty() ? head.last_modified : head.etag;
    if (resuming && head.status == 206 && validator == received_.validator
        && is_rest_of_body(head.content_range, received_.kept, *received_.total))
        return;
    // Some servers answer every request with 206; one that carries the
    // whole body is the whole body.
    const auto part = read_content_range(head.content_range);
    // For a body of 1000 bytes this is 0-999/1000.
    const bool whole_part = part && part->first == 0 && part->last + 1 == part->total;
    if (head.status == 206 && !whole_part) {
        // A part that does not continue this body: ask for all of it.
        received_.validator.clear();
        // Thrown inside on_head, this aborts the transfer and comes out of `finish` in end_try.
        // The kind transfer_cut counts as passing, so another try follows while any are left.
        throw fetch_error(failure_kind::transfer_cut, address_ + ": a part that does not continue the body");
    }
    // The whole body follows although part of it was kept; without the restart the target would
    // hold its beginning twice.
    if (received_.kept > 0)
        body_.restart();
    received_ = {};
    // For a coded body the length counts bytes on the wire while `kept` counts decoded ones, so
    // neither length nor validator is recorded.
    if (!head.content_coded) {
        received_.validator = validator;
        received_.total = head.content_length;
        if (head.content_length && body_.expect_length)
            body_.expect_length(*head.content_length);
    }
}

// Returns nothing on success and the wait before the next try on a passing failure. Exceptions
// other than fetch_error, such as one from the target's `write`, go straight through without a
// retry.
std::optional<std::chrono::milliseconds> retrying_get::end_try(http_client& client, CURLcode code)
{
    try {
        client.finish(code);
        return std::nullopt;
    } catch (const fetch_error& failure) {
        const auto wait = wait_before_retry(failure, attempt_, retries_);
        if (!wait)
            throw fetch_error(failure.kind(), failure.what(), failure.http_status(), attempt_);
        return wait;
    }
}

void get_with_retries(http_client& client, const retry_settings& retries, const std::string& address,
                      const header_set& headers, std::uint64_t max_body_bytes, const body_target& body,
                      std::stop_token stop)
{
    // One object for the whole loop, as it carries the kept bytes and the try count from one try
    // to the next.
    retrying_get get(retries, address, headers, max_body_bytes, body);
    std::mutex waiting;
    std::condition_variable_any stop_waits;
    for (;;) {
        get.begin_try(client);
        const auto wait = get.end_try(client, client.perform(stop));
        if (!wait)
            return;
        std::unique_lock lock(waiting);
        if (stop_waits.wait_for(lock, stop, *wait, [] { return false; }))
            throw download_stopped();
    }
}

std::string get_text_with_retries(http_client& client, const retry_settings& retries, const std::string& address,
                                  const header_set& headers, std::uint64_t max_text_bytes, std::stop_token stop)
{
    std::string text;
    body_target target;
    target.write = [&text](std::string_view piece) { text.append(piece); };
    // A try that starts over sends the text from its beginning, so what an earlier one appended
    // has to go.
    target.restart = [&text] { text.clear(); };
    get_with_retries(client, retries, address, headers, max_text_bytes, target, std::move(stop));
    return text;
}
