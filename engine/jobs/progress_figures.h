// SPDX-License-Identifier: MIT
#pragma once

#include "engine/jobs/download_job.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

// Bytes received per second over the last few seconds: steady enough to
// read, recent enough to show a stall. Not thread-safe; one per display.
class rate_meter {
public:
    using clock = std::chrono::steady_clock;

    // Notes that `bytes` had been received in all by `when` (never less than
    // at the last call) and returns the rate since the oldest sample kept.
    double add(clock::time_point when, std::uint64_t bytes);

private:
    std::deque<std::pair<clock::time_point, std::uint64_t>> samples_;
};

// `bytes` in the largest binary unit that leaves a number of at least one:
// "512 B", "1.5 KiB", "3.2 MiB".
std::string format_bytes(double bytes);

// Seconds until the tracks not ended have arrived at `bytes_per_second`,
// taking each to be as large as those fetched so far (a track in flight
// counted as half of one); nothing until a fetched track has ended and bytes
// arrive.
std::optional<double> estimate_seconds_left(const job_progress& now, double bytes_per_second);
