#pragma once

#include "engine/net/http_settings.h"
#include "engine/net/retry_policy.h"

#include <cstdint>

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
};
