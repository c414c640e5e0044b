// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// One track as the track script lists it.
struct track {
    std::string title;
    std::string address;
    // Where the script lists it, counted from 1.
    std::size_t position = 0;
};

// A track that was not saved: its file name in the course folder and the
// short reason a person is shown.
struct track_failure {
    std::string file_name;
    std::string reason;
};
