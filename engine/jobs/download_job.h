// SPDX-License-Identifier: MIT
#pragma once

#include "engine/jobs/folder_claims.h"
#include "engine/jobs/job_outcome.h"
#include "engine/run/download_options.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

class course_download;

// What a job tells its front end while it runs, on the job's thread (or the
// helper that writes large bodies); either may be empty.
struct job_events {
    // Once the course is read and its folder is this job's, before any track
    // starts; `folder` is where the course goes (made as the download starts).
    std::function<void(const std::string& title, std::size_t track_count, const std::string& folder)> on_read;
    // After each track has ended, with the number ended so far.
    std::function<void(std::size_t ended)> on_track_ended;
};

// How far a job's download has got, for a progress display.
struct job_progress {
    std::size_t ended = 0;
    std::size_t track_count = 0;
    std::size_t in_flight = 0;
    std::uint64_t bytes_received = 0;
    // Of those ended, the tracks not saved.
    std::size_t failed = 0;
    // Of those ended, the tracks left as they were because their files held data.
    std::size_t skipped = 0;
    // Tracks waiting, between tries, to be tried again: while some do, the
    // ended count may stand still for a long time.
    std::size_t retrying = 0;
};

// One course from its address to its files, the same for the window and the
// command line: reads the course, downloads it, retries its failed tracks,
// and can be stopped at any moment from any thread. Never throws for what
// goes wrong with the course; that is in the outcome.
class download_job {
public:
    download_job(std::string address, download_options options, job_events events = {});
    ~download_job();
    download_job(const download_job&) = delete;
    download_job& operator=(const download_job&) = delete;

    // Reads the course and downloads every track, in the calling thread;
    // returns once every track has ended, or at once after a stop (also one
    // while the page or the script is still being read: nothing is saved
    // and no folder made then). Downloads nothing while another job of this
    // process writes the same course folder (job_ending::folder_in_use).
    // Call once.
    job_outcome run();

    // Downloads again only the tracks that failed, into their files, unless
    // another job writes the folder meanwhile; call only after `run` (or a
    // retry) ended done with failures.
    job_outcome retry_failed();

    // No further track starts, and what waits on the network ends at once:
    // `run` or `retry_failed` returns stopped. Safe from any thread, at any
    // moment, also before `run`. Never undone.
    void stop();
    bool stop_requested() const;

    // What the job has done so far, its folder left out; safe from any
    // thread while it runs, for a report of a stop that will not wait for
    // `run` to return.
    job_outcome so_far() const;

    // Nothing until the course has been read.
    std::optional<job_progress> progress() const;

private:
    template <class work>
    job_outcome download(const work& call);
    job_outcome failed(std::string reason) const;
    // Takes hold of course_folder_; false while another job holds it.
    bool claim_folder();
    job_outcome in_use() const;
    std::string reason_for(const std::exception& failure) const;
    // The folder only once no run is making it.
    job_outcome outcome_of(job_ending ending, bool with_folder = true) const;

    const std::string address_;
    const download_options options_;
    const job_events events_;
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::shared_ptr<course_download> download_;
    // Of the run under way: where the course goes, and this job's hold on it.
    std::string course_folder_;
    folder_claim claim_;
};
