// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/track.h"

#include <cstddef>
#include <string>
#include <vector>

// How a download job ended.
enum class job_ending {
    // Every track ended, saved or not.
    done,
    // Stopped part-way: by the user, or before its course was even read.
    stopped,
    // The course could not be read, or its folder made or read.
    failed,
    // Read, and not downloaded: another job of this process is writing its
    // course folder (`folder`), and every body would land twice.
    folder_in_use,
};

// What a download job did, as both front ends report it.
struct job_outcome {
    job_ending ending = job_ending::done;
    // Empty until the course page has been read.
    std::string title;
    // Empty until the course folder has been made.
    std::string folder;
    std::size_t track_count = 0;
    // Tracks ended: saved, failed or skipped.
    std::size_t ended = 0;
    // Left as they were because their files held data.
    std::size_t skipped = 0;
    // The tracks not saved, in course order (by position), whatever the
    // order they ended in.
    std::vector<track_failure> failures;
    // Why the job failed, in the person's words; empty otherwise.
    std::string reason;

    // Tracks whose bodies this job put into their files.
    std::size_t saved() const
    {
        const std::size_t not_saved = failures.size() + skipped;
        return ended > not_saved ? ended - not_saved : 0;
    }

    // Every track of the course was tried and none was saved or there
    // already: the folder holds nothing of this course.
    bool nothing_saved() const { return !failures.empty() && saved() == 0 && skipped == 0; }
};
