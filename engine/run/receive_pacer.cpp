// SPDX-License-Identifier: MIT
#include "engine/run/receive_pacer.h"

#include <algorithm>

namespace {

// Small enough that a course starts at its rate, large enough that pieces of
// libcurl's size (16 KiB) come in one by one at low rates too.
constexpr double k_bucket_seconds = 0.25;
constexpr double k_least_capacity = 16 * 1024;

} // namespace

receive_pacer::receive_pacer(std::uint64_t bytes_per_second)
    : bytes_per_second_(static_cast<double>(std::max<std::uint64_t>(bytes_per_second, 1))),
      capacity_(std::max(bytes_per_second_ * k_bucket_seconds, k_least_capacity)), bytes_(capacity_),
      filled_at_(clock_type::now())
{
}

void receive_pacer::fill(clock_type::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - filled_at_).count();
    bytes_ = std::min(capacity_, bytes_ + seconds * bytes_per_second_);
    filled_at_ = now;
}

bool receive_pacer::admit(std::size_t bytes, clock_type::time_point now)
{
    fill(now);
    if (bytes_ <= 0)
        return false;
    bytes_ -= static_cast<double>(bytes);
    return true;
}

receive_pacer::clock_type::time_point receive_pacer::ready_at() const
{
    if (bytes_ > 0)
        return filled_at_;
    const auto wait = std::chrono::duration<double>((1 - bytes_) / bytes_per_second_);
    return filled_at_ + std::chrono::ceil<clock_type::duration>(wait);
}
