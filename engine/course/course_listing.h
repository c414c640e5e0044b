// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/track.h"

#include <string>
#include <vector>

// What a course page and its track script say: data only, no connection, no
// file and no thread behind it.
struct course_listing {
    // As given, the user name and password it may hold included.
    std::string page_address;
    std::string title;
    // Resolved against the address the page came from, as the track
    // addresses are against the script's; absolute ones as written.
    std::string script_address;
    // In the order the script lists them, numbered from 1; never empty.
    std::vector<track> tracks;
};
