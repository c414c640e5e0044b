// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/course_listing.h"
#include "engine/course/course_settings.h"
#include "engine/net/http_settings.h"
#include "engine/run/download_options.h"
#include "engine/run/run_progress.h"
#include "engine/run/track_files.h"
#include "engine/run/track_queue.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class track_transfers;

// The download of one course read, behind course_download, which says what
// each call does: its folder and track files, its progress, and the
// transfers of a run.
class download_run {
public:
    download_run(course_listing listing, download_options options,
                 std::function<void(std::size_t ended)> on_track_ended);

    void run();
    void retry_failed();
    void stop();
    bool stopped() const { return stopped_; }

    const std::string& title() const { return title_; }
    std::size_t track_count() const { return track_count_; }
    const std::string& folder() const { return files_.folder(); }
    const run_progress& progress() const { return progress_; }

private:
    const std::string title_;
    const std::size_t track_count_;
    const header_set download_headers_;
    const course_settings settings_;
    const bool skip_existing_;
    const bool tag_tracks_;
    track_files files_;
    const bool write_playlist_;
    // The course's tracks in its order, for the playlist; none without one.
    const std::vector<track> listed_;
    track_queue tracks_;
    run_progress progress_;
    std::atomic<bool> stopped_{false};
    // The transfers of the run under way, for a stop to wake them; null while none are.
    std::mutex running_mutex_;
    track_transfers* running_ = nullptr;
};
