// SPDX-License-Identifier: MIT
#include "engine/run/run_progress.h"

#include <algorithm>
#include <iterator>
#include <utility>

// Turns the ends of tracks into the counts and the failure list that other threads read. A failed
// track goes into two parallel lists under one mutex, while the counts are atomics read without
// it. Saved, failed and skipped tracks alike then pass through one counting step, which calls the
// callback with no lock held.
run_progress::run_progress(std::function<void(std::size_t ended)> on_track_ended)
    : on_track_ended_(std::move(on_track_ended))
{
}

void run_progress::track_ended(const track& item, const std::string& file_name, const std::string& reason,
                               bool was_in_flight)
{
    if (!reason.empty()) {
        std::lock_guard lock(failures_mutex_);
        // Tracks end in any order; each failure goes where its track stands.
        const auto place = std::upper_bound(failed_tracks_.begin(), failed_tracks_.end(), item.position,
                                            [](std::size_t position, const track& failed) {
                                                return position < failed.position;
                                            });
        // Taken before the insert below, which invalidates the iterator. With positions 2 and 5
        // held, a failure at 3 gets index 1 in both lists.
        const auto at = std::distance(failed_tracks_.begin(), place);
        failed_tracks_.insert(place, item);
        failures_.insert(failures_.begin() + at, {file_name, reason});
        ++failed_;
    }
    if (was_in_flight)
        --in_flight_;
    count_ended();
}

void run_progress::track_skipped()
{
    ++skipped_;
    count_ended();
}

void run_progress::count_ended()
{
    // The callback gets this increment's own result, so two threads ending tracks together report
    // different numbers.
    const std::size_t ended = ++ended_;
    if (on_track_ended_)
        on_track_ended_(ended);
}

std::vector<track_failure> run_progress::failures() const
{
    std::lock_guard lock(failures_mutex_);
    return failures_;
}

std::vector<track> run_progress::take_failed_tracks()
{
    std::vector<track> again;
    {
        std::lock_guard lock(failures_mutex_);
        again = std::move(failed_tracks_);
        failed_tracks_.clear();
        failures_.clear();
        failed_ -= again.size();
    }
    ended_ -= again.size();
    return again;
}
