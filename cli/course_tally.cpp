// SPDX-License-Identifier: MIT
#include "course_tally.h"

#include "course_run.h"

void course_tally::add(int course_status)
{
    switch (course_status) {
    case k_all_saved:
        ++saved_;
        break;
    case k_tracks_failed:
        ++tracks_failed_;
        break;
    // Also takes any status not named above, so courses() counts every call.
    default:
        ++unreadable_;
        break;
    }
}

int course_tally::exit_status() const
{
    // Tested before failed tracks because the highest status wins: one unreadable course and three
    // with failed tracks give 2, not 1.
    if (unreadable_ != 0)
        return k_course_failed;
    return tracks_failed_ != 0 ? k_tracks_failed : k_all_saved;
}

std::string course_tally::summary() const
{
    // The total is the sum of the three counts after it.
    return "共" + std::to_string(courses()) + "门课程：" + std::to_string(saved_) + "门已全部保存，"
           + std::to_string(tracks_failed_) + "门有曲目未保存，" + std::to_string(unreadable_) + "门无法读取";
}
