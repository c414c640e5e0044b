// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/course_settings.h"
#include "engine/net/http_settings.h"
#include "engine/run/body_placer.h"
#include "engine/run/run_progress.h"
#include "engine/run/track_files.h"
#include "engine/run/track_queue.h"
#include "engine/run/track_transfer.h"
#include "engine/run/transfer_loop.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

// The transfers of a course (ten, or as many as its settings say) on one
// thread: tracks are taken from the queue in the script's order as a
// transfer comes free, whole bodies go to the placer, and every track ends
// saved, failed or skipped, unless a stop drops it. A course held to a rate
// shares it among the transfers receiving.
class track_transfers {
public:
    static constexpr std::size_t k_most_tracks_at_once = 10;

    // `tagging`, when not null, tags first bodies. Throws fetch_error when the
    // loop cannot be made.
    track_transfers(const course_settings& settings, const header_set& download_headers, const track_files& files,
                    track_queue& queue, run_progress& progress, const std::atomic<bool>& stopped,
                    const course_tagging* tagging = nullptr);
    // Ends the transfers still under way.
    ~track_transfers();
    track_transfers(const track_transfers&) = delete;
    track_transfers& operator=(const track_transfers&) = delete;

    // Downloads the queued tracks until the queue is empty and every body is
    // in its file, or until `stopped` is set and the loop is woken.
    void run();

    // Makes run() look at the stop flag and the bodies placed at once rather
    // than after its next answer. Safe from any thread.
    void wake() { loop_.wake(); }

private:
    void fill_free_transfers();
    void start_track(track_transfer& transfer, track item);
    void start_due_tries();
    int take_ended_transfers();
    void handle(std::optional<track_end> ended);
    long sleep_ms();
    // Paused transfers go on once the course's rate lets them.
    void resume_paused();
    // A stopped course: transfers and waits end where they are, counted
    // neither as ended nor as failed; bodies being placed finish.
    void abandon_all();

    // What each transfer's client is made with: under a course's rate, a
    // stall floor below the smallest share of it a transfer may get.
    const course_settings transfer_settings_;
    const track_files& files_;
    track_queue& queue_;
    run_progress& progress_;
    const std::atomic<bool>& stopped_;
    transfer_loop loop_;
    std::optional<receive_pacer> pacer_;
    const transfer_context context_;
    std::deque<track_transfer> transfers_;
    std::vector<transfer_loop::ended_transfer> ended_;
    // Last: its destructor waits for the bodies still being placed.
    body_placer placer_;
};
