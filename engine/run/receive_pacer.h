// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// One rate for a whole course, its transfers together: a bucket that fills
// at the rate, up to a quarter of a second's worth, and that each piece
// received takes from. A piece is let in while the bucket is not empty, so
// it may run into debt by one piece, which the pieces after it wait out: the
// course keeps the rate on average. Used from the loop's thread only.
class receive_pacer {
public:
    using clock_type = std::chrono::steady_clock;

    explicit receive_pacer(std::uint64_t bytes_per_second);

    // Whether a piece of `bytes` may come in now; if so it is counted.
    bool admit(std::size_t bytes, clock_type::time_point now = clock_type::now());

    // When a piece may come in again.
    clock_type::time_point ready_at() const;

private:
    void fill(clock_type::time_point now);

    const double bytes_per_second_;
    const double capacity_;
    double bytes_ = 0;
    clock_type::time_point filled_at_;
};
