// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/course_settings.h"

#include <string>

// Everything a download job is asked to do beyond its address: the one value
// both front ends fill in, handed down to the reading and the downloading.
struct download_options {
    course_settings fetching;
    // Where the course folder is made, created if missing; the working
    // directory when empty.
    std::string base_folder;
    // Whether a missing base folder is made (the command line's -d), or the
    // job fails, naming it (the window: a chosen folder on a stick that is
    // gone must not turn into a new folder on the internal disk).
    bool make_base_folder = true;
    // Whether a track whose file already holds data is left as it is instead
    // of being fetched again. Which files hold data is judged once, as a run
    // starts and before any body of it is placed, so tracks that share one
    // file all land in it the first time and are all skipped the next. A
    // skipped track counts as ended, not as failed.
    bool skip_existing = false;
    // Track files named with their place in the course before the title
    // ("03 - 第3课.mp3"), so players that sort by name play them in order.
    bool number_tracks = false;
    // At the end of every run, the course folder holds "<course>.m3u8": the
    // tracks whose files hold data, in course order.
    bool write_playlist = false;
    // Whether a track file this run makes, or finds empty, starts with an
    // ID3v2.3 tag naming the track, the course and the track's place in it.
    // A body appended behind content gets none.
    bool tag_tracks = false;
};
