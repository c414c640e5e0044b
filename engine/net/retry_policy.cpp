// SPDX-License-Identifier: MIT
#include "engine/net/retry_policy.h"

#include <random>

// Decides whether a failed request is tried again and after what wait. The failure's kind is
// judged first, and for answers from the server or a proxy the status decides. Only a passing
// failure with tries left gets a wait: the one the answer asked for, if short enough, otherwise a
// doubling one with jitter. Nothing here sleeps or counts tries; the caller does both.
bool is_passing_failure(const fetch_error& failure)
{
    switch (failure.kind()) {
    case failure_kind::timed_out:
    case failure_kind::host_not_found:
    case failure_kind::cannot_connect:
    case failure_kind::proxy_unreachable:
    case failure_kind::transfer_cut:
    case failure_kind::too_many_open_files:
        return true;
    case failure_kind::http_status:
    case failure_kind::proxy_refused:
        switch (failure.http_status()) {
        case 408:
        case 425:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
        }
    default:
        return false;
    }
}

std::optional<std::chrono::milliseconds> wait_before_retry(const fetch_error& failure, int attempts_made,
                                                           const retry_settings& settings)
{
    if (!is_passing_failure(failure) || attempts_made >= settings.max_attempts)
        return std::nullopt;
    if (const auto& asked = failure.retry_after()) {
        if (*asked > settings.longest_retry_after)
            return std::nullopt;
        // Taken as asked, without jitter, so the request does not come back early.
        return std::chrono::duration_cast<std::chrono::milliseconds>(*asked);
    }
    return backoff_wait(attempts_made, settings);
}

std::chrono::milliseconds backoff_wait(int attempts_made, const retry_settings& settings)
{
    // Clients that failed together should not all come back at the same instant.
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    // After the third try the factor is 1 << 2, so 1000 ms becomes 4000 ms and jitter makes it
    // 3200 to 4800. The cap of 20 bounds the shift.
    const auto base = settings.first_retry_wait * (1LL << std::min(attempts_made - 1, 20));
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(base.count() * jitter(random)));
}
