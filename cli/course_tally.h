// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// How the courses of one run ended, counted by the exit status each ended
// with (course_run::download).
class course_tally {
public:
    void add(int course_status);

    std::size_t courses() const { return saved_ + tracks_failed_ + unreadable_; }
    bool all_saved() const { return courses() == saved_; }

    // The run's exit status: the highest of its courses', k_all_saved for none.
    int exit_status() const;

    // "共N门课程：a门已全部保存，b门有曲目未保存，c门无法读取"; a course whose
    // folder could not be made counts as one that could not be read, as its
    // status does.
    std::string summary() const;

private:
    std::size_t saved_ = 0;
    std::size_t tracks_failed_ = 0;
    std::size_t unreadable_ = 0;
};
