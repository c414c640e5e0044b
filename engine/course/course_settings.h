// SPDX-License-Identifier: MIT
#pragma once

#include "engine/net/http_settings.h"
#include "engine/net/retry_policy.h"

#include <cstddef>
#include <cstdint>
#include <string>

// How a course is fetched; the defaults are what the program uses.
struct course_settings {
    http_settings http;
    retry_settings retries;
    // Course pages and track scripts are text; real ones stay well under
    // 1 MB. The cap also bounds what reading a page can hold: a few times
    // the page's size.
    std::uint64_t max_text_bytes = 8ull << 20;
    // Well above any real audio track, low enough that an endless answer ends.
    std::uint64_t max_track_bytes = 4ull << 30;
    // A cookies file (Netscape format) whose cookies go with the course's
    // requests, read as the job starts; empty for none.
    std::string cookie_file;
    // The most the whole course receives a second, its transfers together;
    // 0 for no limit.
    std::uint64_t max_receive_bytes_per_second = 0;
    // Tracks in flight at once, 1 to 10.
    std::size_t tracks_at_once = 10;
};
