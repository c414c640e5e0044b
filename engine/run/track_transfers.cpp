// SPDX-License-Identifier: MIT
#include "engine/run/track_transfers.h"

#include "engine/course/track.h"
#include "engine/net/receive_pacing.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

namespace {

// The longest the loop sleeps without looking at the stop flag; a stop also
// wakes it at once.
constexpr long k_longest_sleep_ms = 1000;

// Milliseconds from now until `at`, none if it has passed.
long ms_until(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now)
{
    return std::max<long>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count(), 0);
}

std::size_t tracks_at_once(const course_settings& settings)
{
    return std::clamp<std::size_t>(settings.tracks_at_once, 1, track_transfers::k_most_tracks_at_once);
}

// The course's pacer holds the rate; a transfer waiting on it must not count
// as stalled while it gets no more than its share.
course_settings paced_for_transfers(course_settings settings)
{
    if (const std::uint64_t rate = settings.max_receive_bytes_per_second; rate != 0)
        settings.http.low_speed_bytes_per_second =
            paced_settings(settings.http, std::max<std::uint64_t>(rate / tracks_at_once(settings), 1))
                .low_speed_bytes_per_second;
    return settings;
}

std::optional<receive_pacer> make_pacer(const course_settings& settings)
{
    if (settings.max_receive_bytes_per_second == 0)
        return std::nullopt;
    return receive_pacer(settings.max_receive_bytes_per_second);
}

} // namespace

track_transfers::track_transfers(const course_settings& settings, const header_set& download_headers,
                                 const track_files& files, track_queue& queue, run_progress& progress,
                                 const std::atomic<bool>& stopped, const course_tagging* tagging)
    : transfer_settings_(paced_for_transfers(settings)), files_(files), queue_(queue),
      progress_(progress), stopped_(stopped), loop_(tracks_at_once(settings)), pacer_(make_pacer(settings)),
      context_{transfer_settings_, download_headers, files, progress, loop_, tagging, pacer_ ? &*pacer_ : nullptr},
      placer_(files.folder(), settings.retries, progress, queue, [this] { loop_.wake(); })
{
    for (std::size_t i = 0; i < tracks_at_once(settings); ++i)
        transfers_.emplace_back(context_);
    ended_.reserve(transfers_.size());
}

track_transfers::~track_transfers()
{
    for (auto& transfer : transfers_)
        if (transfer.current() == track_transfer::state::receiving)
            transfer.abandon();
}

void track_transfers::run()
{
    for (;;) {
        placer_.place_held();
        if (stopped_) {
            abandon_all();
            return;
        }
        start_due_tries();
        placer_.start_due();
        fill_free_transfers();
        // With no transfer busy and no body holding the queue back, the queue
        // is empty; every body is in its file once none is being placed or
        // waits to be placed again.
        if (std::none_of(transfers_.begin(), transfers_.end(), [](const track_transfer& t) { return t.busy(); })
            && placer_.idle())
            return;
        loop_.run_due_timers();
        // A transfer that came free sends its next request before the body
        // it received is placed, and before any sleep: with answers that come
        // together, the last of them would otherwise wait for the placing of
        // all the others.
        if (take_ended_transfers() > 0) {
            start_due_tries();
            fill_free_transfers();
            loop_.run_due_timers();
            continue;
        }
        if (stopped_)
            continue;
        if (pacer_)
            resume_paused();
        loop_.wait(sleep_ms());
    }
}

// Tracks are taken in the script's order, each as a transfer comes free.
void track_transfers::fill_free_transfers()
{
    if (placer_.full())
        return;
    for (auto& transfer : transfers_) {
        while (!transfer.busy() && !stopped_) {
            std::optional<track> item = queue_.try_take();
            if (!item)
                return;
            start_track(transfer, std::move(*item));
        }
    }
}

void track_transfers::start_track(track_transfer& transfer, track item)
{
    // The title stands in for the name should making the name fail.
    std::string file_name = item.title;
    try {
        file_name = files_.file_name_of(item);
    } catch (...) {
        progress_.track_ended(item, file_name, transfer_failure{}.reason(), false);
        queue_.mark_ended();
        return;
    }
    if (files_.held_data(file_name)) {
        progress_.track_skipped();
        queue_.mark_ended();
        return;
    }
    progress_.track_started();
    handle(transfer.start(std::move(item), std::move(file_name)));
}

void track_transfers::start_due_tries()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto& transfer : transfers_) {
        const auto state = transfer.current();
        if ((state == track_transfer::state::waiting_to_try || state == track_transfer::state::waiting_to_reopen)
            && transfer.try_at() <= now)
            handle(transfer.try_again());
    }
}

int track_transfers::take_ended_transfers()
{
    ended_.clear();
    loop_.take_ended(ended_);
    for (const auto& [curl_handle, result] : ended_)
        handle(track_transfer::of(curl_handle).transfer_ended(result));
    return static_cast<int>(ended_.size());
}

// A track that ended at a step: its body into its file, or its failure noted.
void track_transfers::handle(std::optional<track_end> ended)
{
    if (!ended)
        return;
    if (auto* received = std::get_if<received_track>(&*ended)) {
        placer_.place(std::move(*received));
        return;
    }
    const failed_track& failed = std::get<failed_track>(*ended);
    progress_.track_ended(failed.item, failed.file_name, failed.failure.reason(), true);
    queue_.mark_ended();
}

long track_transfers::sleep_ms()
{
    long wait = k_longest_sleep_ms;
    if (const long libcurl_wait = loop_.libcurl_wait_ms(); libcurl_wait >= 0)
        wait = std::min(wait, libcurl_wait);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& transfer : transfers_)
        if (transfer.busy() && transfer.current() != track_transfer::state::receiving)
            wait = std::min(wait, ms_until(transfer.try_at(), now));
    if (const auto due = placer_.next_due())
        wait = std::min(wait, ms_until(*due, now));
    if (pacer_ && std::any_of(transfers_.begin(), transfers_.end(), [](const track_transfer& t) { return t.paused(); }))
        wait = std::min(wait, ms_until(pacer_->ready_at(), now));
    return wait;
}

void track_transfers::resume_paused()
{
    for (auto& transfer : transfers_)
        if (transfer.paused() && pacer_->ready_at() <= receive_pacer::clock_type::now())
            transfer.resume();
}

void track_transfers::abandon_all()
{
    placer_.drop_waiting();
    for (auto& transfer : transfers_) {
        if (!transfer.busy())
            continue;
        transfer.abandon();
        progress_.track_dropped();
        queue_.mark_ended();
    }
}
