// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/track.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// How far a course's download has got, and the tracks it could not save,
// for a progress display and a retry. Safe to use from any thread.
// Failures are kept in the course's order (by track position), whatever the
// order the tracks ended in, so every list of them reads as the course does.
class run_progress {
public:
    // `on_track_ended` (may be empty) is called after each track has ended,
    // on the thread that ended it, with the number ended so far.
    explicit run_progress(std::function<void(std::size_t ended)> on_track_ended);

    std::size_t ended() const { return ended_; }
    std::size_t in_flight() const { return in_flight_; }
    std::uint64_t bytes_received() const { return bytes_received_; }
    std::size_t skipped() const { return skipped_; }
    // Tracks ended not saved so far; the size of failures().
    std::size_t failed() const { return failed_; }
    // Tracks whose transfer waits to try again (the request, or the whole
    // track after running out of file descriptors).
    std::size_t retrying() const { return retrying_; }

    void add_received(std::uint64_t bytes) { bytes_received_ += bytes; }

    // A track was taken up by a transfer, or let go of without ending (a stop).
    void track_started() { ++in_flight_; }
    void track_dropped() { --in_flight_; }

    // A transfer began, or ended, a wait before trying its track again.
    void retry_wait_began() { ++retrying_; }
    void retry_wait_ended() { --retrying_; }

    // A track has ended: saved, or not saved for `reason` (empty: saved);
    // `was_in_flight` when a transfer had taken it up.
    void track_ended(const track& item, const std::string& file_name, const std::string& reason, bool was_in_flight);
    // A track left as it was because its file held data; counts as ended.
    void track_skipped();

    // The tracks not saved, in course order.
    std::vector<track_failure> failures() const;

    // Forgets the failures, for the failed tracks to be tried again: returns
    // them, in course order, and takes as many off the ended count.
    std::vector<track> take_failed_tracks();

private:
    void count_ended();

    const std::function<void(std::size_t ended)> on_track_ended_;
    std::atomic<std::size_t> ended_{0};
    std::atomic<std::size_t> in_flight_{0};
    std::atomic<std::uint64_t> bytes_received_{0};
    std::atomic<std::size_t> skipped_{0};
    std::atomic<std::size_t> failed_{0};
    std::atomic<std::size_t> retrying_{0};
    mutable std::mutex failures_mutex_;
    // Guarded by failures_mutex_, ordered by the tracks' positions.
    std::vector<track_failure> failures_;
    // Guarded by failures_mutex_: the tracks of failures_, in the same order.
    std::vector<track> failed_tracks_;
};
