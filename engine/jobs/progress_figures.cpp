// SPDX-License-Identifier: MIT
#include "engine/jobs/progress_figures.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// The span the rate is taken over.
constexpr auto k_rate_window = std::chrono::seconds(3);

} // namespace

double rate_meter::add(clock::time_point when, std::uint64_t bytes)
{
    samples_.emplace_back(when, bytes);
    // The size test keeps samples_[1] in range. The front goes only when the sample after it
    // already spans the window: with samples at 0, 1, 3 and 4 s, the one at 0 goes and the one at
    // 1 stays.
    while (samples_.size() > 2 && when - samples_[1].first >= k_rate_window)
        samples_.pop_front();
    const auto& [first_when, first_bytes] = samples_.front();
    const std::chrono::duration<double> span = when - first_when;
    // The first call measures against its own sample, a span of zero.
    return span.count() > 0 ? static_cast<double>(bytes - first_bytes) / span.count() : 0.0;
}

std::string format_bytes(double bytes)
{
    static constexpr const char* k_units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    // 1536 becomes "1.5 KiB"; past the last unit the number just grows.
    while (bytes >= 1024 && unit + 1 < std::size(k_units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, k_units[unit]);
    return text;
}

std::optional<double> estimate_seconds_left(const job_progress& now, double bytes_per_second)
{
    const std::size_t fetched = now.ended > now.skipped ? now.ended - now.skipped : 0;
    if (fetched == 0 || bytes_per_second <= 0 || now.bytes_received == 0)
        return std::nullopt;
    // With 4 fetched, 2 in flight and 50 MB received, a track counts as 10 MB; with 10 to fetch,
    // 50 MB are left.
    const double per_track = static_cast<double>(now.bytes_received) / (static_cast<double>(fetched) + 0.5 * static_cast<double>(now.in_flight));
    const std::size_t to_fetch = now.track_count > now.skipped ? now.track_count - now.skipped : 0;
    const double left = std::max(0.0, per_track * static_cast<double>(to_fetch) - static_cast<double>(now.bytes_received));
    return left / bytes_per_second;
}
