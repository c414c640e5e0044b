// SPDX-License-Identifier: MIT
#pragma once

#include "progress_line.h"

#include "engine/jobs/download_job.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

// Exit statuses of one course; a run of several ends with the highest.
constexpr int k_all_saved = 0;
constexpr int k_tracks_failed = 1;
constexpr int k_course_failed = 2;

// Downloads courses, one at a time, as `options` say, and reports each on
// standard error in the window's words.
class course_run {
public:
    // `name_courses`: start each course's report with its address, for runs of
    // more than one course. `quiet`: report only what failed.
    course_run(download_options options, bool quiet, bool name_courses);

    // Reads and downloads one course. Returns k_all_saved (also when tracks
    // were skipped), k_tracks_failed or k_course_failed.
    int download(const std::string& address);

    // For a stop part-way: reports what the course under way has finished.
    // Safe from any thread, also while `download` runs.
    void report_stop();

private:
    // In runs of more than one course, a course's address comes once, before
    // its first line: address_to_say gives it the first time it is asked
    // ("" after, and in runs of one course), name_course prints it on a line
    // of its own.
    std::string address_to_say();
    void name_course();
    // How far the job under way has got, for the progress line.
    download_progress progress_now();
    void say(const std::string& line);
    void say_failed(const std::string& reason);
    void say_failed_track(const track_failure& failure);

    const download_options options_;
    const bool quiet_;
    const bool name_courses_;

    std::mutex mutex_;
    std::shared_ptr<download_job> job_;
    std::string address_;
    bool address_said_ = false;
};
