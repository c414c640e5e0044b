#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// How far one course's download has got.
struct download_progress {
    std::size_t ended = 0;
    std::size_t total = 0;
    std::size_t in_flight = 0;
    std::uint64_t bytes_received = 0;
};

// While it lives, redraws the progress line on standard error a few times a
// second from what `read` reports (called on a thread of its own); wipes the
// line when it goes. Make one only when standard error is a terminal.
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
