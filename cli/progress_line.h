// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// How far one course's download has got.
struct download_progress {
    std::size_t ended = 0;
    std::size_t total = 0;
    std::size_t in_flight = 0;
    std::uint64_t bytes_received = 0;
};

// `text` as drawn in place of the progress line: with `columns` known (not
// 0), cut at a whole character to fit one row of that many, leaving the last
// free.
std::string fit_in_row(std::string_view text, std::size_t columns);

// The progress line: tracks ended of all, bytes received, the rate and the
// tracks in flight, in that order. With `columns` known (not 0) it fits in
// one row of that many columns, leaving the last free: fields are dropped
// from the right, and the first is cut if even it does not fit.
std::string format_progress(const download_progress& now, double bytes_per_second, std::size_t columns);

// While it lives, redraws the progress line on standard error a few times a
// second from what `read` reports (called on a thread of its own), as wide as
// the terminal is at each redraw; wipes the line when it goes. Make one only when standard error is a terminal.
class progress_line {
public:
    explicit progress_line(std::function<download_progress()> read);
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Last, so it stops before what it uses goes.
    std::jthread ticker_;
};
