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
class run_progress {
public:
    // `on_track_ended` (may be empty) is called after each track has ended,
    // on the thread that ended it, with the number ended so far.
    explicit run_progress(std::function<void(std::size_t ended)> on_track_ended);

    std::size_t ended() const { return ended_; }
    std::size_t in_flight() const { return in_flight_; }
    std::uint64_t bytes_received() const { return bytes_received_; }
    std::size_t skipped() const { return skipped_; }

    void add_received(std::uint64_t bytes) { bytes_received_ += bytes; }

    // A track was taken up by a transfer, or let go of without ending (a stop).
    void track_started() { ++in_flight_; }
    void track_dropped() { --in_flight_; }

    // A track has ended: saved, or not saved for `reason` (empty: saved);
    // `was_in_flight` when a transfer had taken it up.
    void track_ended(const track& item, const std::string& file_name, const std::string& reason, bool was_in_flight);
    // A track left as it was because its file held data; counts as ended.
    void track_skipped();

    // The tracks not saved, in the order they ended.
    std::vector<track_failure> failures() const;

    // Forgets the failures, for the failed tracks to be tried again: returns
    // them, in the same order, and takes as many off the ended count.
    std::vector<track> take_failed_tracks();

private:
    void count_ended();

    const std::function<void(std::size_t ended)> on_track_ended_;
    std::atomic<std::size_t> ended_{0};
    std::atomic<std::size_t> in_flight_{0};
    std::atomic<std::uint64_t> bytes_received_{0};
    std::atomic<std::size_t> skipped_{0};
    mutable std::mutex failures_mutex_;
    std::vector<track_failure> failures_;
    // The tracks of failures_, in the same order.
    std::vector<track> failed_tracks_;
};
