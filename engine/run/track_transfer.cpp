// SPDX-License-Identifier: MIT
#include "engine/run/track_transfer.h"

#include "engine/course/download_address.h"
#include "engine/disk/created_files.h"
#include "engine/errors.h"
#include "engine/net/retry_policy.h"

#include <cctype>
#include <string_view>
#include <utility>

namespace {

using clock_type = std::chrono::steady_clock;

// A login, error or portal page served where a track should be: no track is
// HTML, whatever else its type says.
bool is_web_page(std::string_view content_type)
{
    // Without a semicolon find gives npos and the whole type is kept; "Text/HTML ; charset=utf-8"
    // is cut and trimmed to "Text/HTML", which matches.
    std::string_view media_type = content_type.substr(0, content_type.find(';'));
    while (!media_type.empty() && (media_type.back() == ' ' || media_type.back() == '\t'))
        media_type.remove_suffix(1);
    constexpr std::string_view k_html = "text/html";
    if (media_type.size() != k_html.size())
        return false;
    for (std::size_t i = 0; i < k_html.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(media_type[i])) != k_html[i])
            return false;
    return true;
}

bool is_waiting(track_transfer::state state)
{
    return state == track_transfer::state::waiting_to_try || state == track_transfer::state::waiting_to_reopen;
}

} // namespace

track_transfer::track_transfer(const transfer_context& context) : context_(context) {}

track_transfer::~track_transfer()
{
    // A transfer destroyed during a wait gives its count back, or the display would show a retry
    // for good.
    if (is_waiting(state_))
        context_.progress.retry_wait_ended();
}

track_transfer& track_transfer::of(CURL* handle)
{
    void* transfer = nullptr;
    // Gives back the pointer begin_try() stored, so only a handle that has been through there may
    // be passed in.
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &transfer);
    return *static_cast<track_transfer*>(transfer);
}

// The progress counts the waits as they begin and end, so a display reads the
// tracks being tried again without looking at any transfer.
void track_transfer::set_state(state next, clock_type::time_point try_at)
{
    // Only a change into or out of waiting is counted. When a try due after waiting_to_try fails
    // at once and goes to waiting_to_reopen, the track stays counted once.
    if (is_waiting(next) != is_waiting(state_)) {
        if (is_waiting(next))
            context_.progress.retry_wait_began();
        else
            context_.progress.retry_wait_ended();
    }
    state_ = next;
    try_at_ = try_at;
}

std::optional<track_end> track_transfer::start(track item, std::string file_name)
{
    item_ = std::move(item);
    file_name_ = std::move(file_name);
    // Reset here and not in begin_whole_track(), which each reopening goes through again: the
    // limit on tries would never be reached there.
    descriptor_tries_ = 0;
    return begin_whole_track();
}

std::optional<track_end> track_transfer::begin_whole_track()
{
    try {
        if (!client_)
            client_ = std::make_unique<http_client>(context_.settings.http);
        download_address_ = make_download_address(item_.address);
        opened_ = context_.files.open(item_, file_name_);
        // Set as soon as the file is open, so that a throw from any later step makes fail() remove
        // it. open() may have changed file_name_, and the removal uses the changed name.
        file_opened_ = true;
        body_ = std::make_unique<body_spool>(context_.files.folder(), make_front());
        body_size_ = 0;
        target_ = make_body_target();
        get_ = std::make_unique<retrying_get>(context_.settings.retries, download_address_,
                                              context_.download_headers, context_.settings.max_track_bytes, target_);
        begin_try();
    } catch (...) {
        return fail(current_failure());
    }
    return std::nullopt;
}

front_maker track_transfer::make_front() const
{
    if (!context_.tagging)
        return {};
    track_tag_fields fields{.title = context_.files.shown_title_of(item_),
                            .course_title = context_.tagging->course_title,
                            .position = item_.position,
                            .track_count = context_.tagging->track_count};
    return [fields = std::move(fields)](std::string_view head, bool whole) {
        return make_track_tag_front(fields, head, whole);
    };
}

body_target track_transfer::make_body_target()
{
    // The callbacks hold this object's address, so it must stay where it is while a request uses
    // them.
    body_target target;
    target.write = [this](std::string_view piece) {
        body_->write(piece);
        body_size_ += piece.size();
        context_.progress.add_received(piece.size());
    };
    target.restart = [this] {
        // The body starts over and its size with it, but the bytes already added to the progress
        // stay: that count is of bytes received, repeats included.
        body_->restart();
        body_size_ = 0;
    };
    target.expect_length = [this](std::uint64_t length) { body_->reserve(length); };
    target.check_head = [this](const answer_head& head) {
        if (is_web_page(head.content_type))
            throw fetch_error(failure_kind::web_page_not_audio, download_address_ + ": answered with a web page");
    };
    if (context_.pacer)
        target.may_receive = [this](std::size_t bytes) {
            // A refused piece takes nothing from the pacer. It is asked about again after
            // resume().
            paused_ = !context_.pacer->admit(bytes);
            return !paused_;
        };
    // Tracks are asked for without coding: whatever coding the answer names
    // anyway, its bytes are the track's.
    target.unknown_codings = unknown_coding::keep_as_sent;
    return target;
}

void track_transfer::resume()
{
    // Cleared before the call, since libcurl may deliver held data from inside curl_easy_pause:
    // the pacer can then refuse again and set paused_, which must not be overwritten.
    paused_ = false;
    curl_easy_pause(client_->curl_handle(), CURLPAUSE_CONT);
}

void track_transfer::begin_try()
{
    paused_ = false;
    get_->begin_try(*client_);
    CURL* handle = client_->curl_handle();
    // Stored before the handle joins the loop, so that of() can find this transfer from then on.
    curl_easy_setopt(handle, CURLOPT_PRIVATE, this);
    context_.loop.add(handle);
    set_state(state::receiving);
}

std::optional<track_end> track_transfer::transfer_ended(CURLcode result)
{
    try {
        // A followed redirect belongs to the same try: the handle goes back into the loop, the
        // state stays receiving, and end_try() is not asked yet.
        if (client_->follow_redirect(result)) {
            paused_ = false;
            context_.loop.add(client_->curl_handle());
            return std::nullopt;
        }
        if (const auto wait = get_->end_try(*client_, result)) {
            set_state(state::waiting_to_try, clock_type::now() + *wait);
            return std::nullopt;
        }
        if (body_size_ == 0)
            throw fetch_error(failure_kind::empty_body, download_address_ + ": answered with no bytes");
    } catch (...) {
        return fail(current_failure());
    }
    return body_received();
}

std::optional<track_end> track_transfer::try_again()
{
    // Here fail() has dropped the request, the body and the file, so all are made anew. After
    // waiting_to_try they are still held, and only the request is sent again.
    if (state_ == state::waiting_to_reopen)
        return begin_whole_track();
    try {
        begin_try();
    } catch (...) {
        return fail(current_failure());
    }
    return std::nullopt;
}

// A try failed: the track is tried again after a wait when the process ran
// out of file descriptors outside its request, and otherwise ends.
std::optional<track_end> track_transfer::fail(transfer_failure failure)
{
    // Comes before item_ and file_name_ are moved out below, as the removal of the file needs its
    // name; it also gives up what the track holds before any wait.
    drop_track_state();
    // A request that ran out of descriptors was already tried again.
    if (failure.out_of_descriptors() && failure.attempts <= 1) {
        // With max_attempts 3, the first and second failures each lead to a wait, and the third
        // ends the track with 3 tries reported.
        const int tries = ++descriptor_tries_;
        if (tries < context_.settings.retries.max_attempts) {
            // The kept-alive connection is a descriptor the others may need.
            client_.reset();
            set_state(state::waiting_to_reopen, clock_type::now() + backoff_wait(tries, context_.settings.retries));
            return std::nullopt;
        }
        failure = transfer_failure{failure.kind, 0, tries};
    }
    set_state(state::free);
    return failed_track{std::move(item_), std::move(file_name_), failure};
}

track_end track_transfer::body_received()
{
    get_.reset();
    // The file now belongs to whoever takes the received track; left set, the flag would let a
    // later abandon() delete it.
    file_opened_ = false;
    set_state(state::free);
    return received_track{std::move(item_), std::move(file_name_), std::move(body_), body_size_,
                          std::move(opened_.fd)};
}

void track_transfer::abandon()
{
    paused_ = false;
    // Only a receiving transfer, paused or not, has its handle in the loop. It is taken out before
    // the body its callbacks write to is dropped.
    if (state_ == state::receiving)
        context_.loop.remove(client_->curl_handle());
    drop_track_state();
    set_state(state::free);
}

void track_transfer::drop_track_state()
{
    // The request goes first, as its callbacks use body_. Clearing file_opened_ at the end makes a
    // second call harmless: it finds no file of this transfer's to remove.
    get_.reset();
    body_.reset();
    opened_ = {};
    if (file_opened_)
        remove_unused_track_file(context_.files.folder(), file_name_);
    file_opened_ = false;
}
