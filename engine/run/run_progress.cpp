#include "engine/run/run_progress.h"

#include <utility>

run_progress::run_progress(std::function<void(std::size_t ended)> on_track_ended)
    : on_track_ended_(std::move(on_track_ended))
{
}

void run_progress::track_ended(const track& item, const std::string& file_name, const std::string& reason,
                               bool was_in_flight)
{
    if (!reason.empty()) {
        std::lock_guard lock(failures_mutex_);
        failures_.push_back({file_name, reason});
        failed_tracks_.push_back(item);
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
    }
    ended_ -= again.size();
    return again;
}
