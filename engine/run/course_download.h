// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/course_listing.h"
#include "engine/run/download_options.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class download_run;

// The download of one course that has been read: its folder, a file per
// track, ten transfers at a time.
class course_download {
public:
    // `on_track_ended` is called on the thread running `run`, or on its
    // helper for a large body, after each track has ended, with the number of
    // tracks of this course ended so far; it may be empty.
    course_download(course_listing listing, download_options options,
                    std::function<void(std::size_t ended)> on_track_ended = {});
    ~course_download();
    course_download(const course_download&) = delete;
    course_download& operator=(const course_download&) = delete;

    // Creates the course folder, downloads every track, ten at a time, in
    // the calling thread (large bodies are written out on one helper thread,
    // or here where none can start), and returns once every track has ended,
    // whether or not it was saved. Throws disk_error when the folder cannot
    // be made, and with skip_existing set when the folder cannot be read.
    void run();

    // Downloads again, into their files, only the tracks that failed in the
    // last `run` or `retry_failed`, as `run` does; their failures are
    // forgotten first and the ended count goes back by as many, so progress
    // goes on towards the track count. Call only once the previous run has
    // returned and the course was not stopped.
    void retry_failed();

    // Safe to call from any thread, before or during `run`: no further track
    // starts, the transfers under way and the waits between tries end at
    // once (counted neither as ended nor as failed), and bodies received
    // whole and being placed finish; `run` then returns. Never undone.
    void stop();
    bool stopped() const;

    // How far `run` has got, for a progress display; safe to read from any
    // thread while it works. Bytes count the decoded bodies received so far,
    // including those of tracks that fail later.
    std::size_t ended_count() const;
    std::size_t in_flight_count() const;
    std::uint64_t bytes_received() const;
    // Tracks left as they were because their files held data (skip_existing).
    std::size_t skipped_count() const;
    // Tracks ended not saved so far.
    std::size_t failed_count() const;
    // Tracks waiting, between tries, to be tried again.
    std::size_t retrying_count() const;

    // The tracks that were not saved, in course order (by position), not in
    // the order they ended. Safe to call from any thread, also while `run`
    // is under way.
    std::vector<track_failure> failures() const;

    const std::string& title() const;
    std::size_t track_count() const;
    // The course folder, once `run` has made it; empty before.
    const std::string& folder() const;

private:
    std::unique_ptr<download_run> run_;
};
