// SPDX-License-Identifier: MIT
#pragma once

#include "engine/errors.h"

#include <chrono>
#include <optional>

// How a request that fails for a passing reason is tried again; the defaults
// are what the program uses.
struct retry_settings {
    // Tries of one request in all.
    int max_attempts = 5;
    // The wait before the second try; each further wait is twice the one
    // before (1, 2, 4, 8 s), give or take a fifth so clients spread out.
    std::chrono::milliseconds first_retry_wait{1000};
    // The longest wait an answer may ask for with Retry-After; a request whose
    // answer asks for more fails at once.
    std::chrono::milliseconds longest_retry_after{60000};
};

// Whether a request that failed with `failure` may well succeed when tried
// again: the network or the server failing for a moment (refused, reset or
// cut connections, a name look-up failing, a stall, a proxy that cannot be
// reached, the process out of file descriptors, and the answers 408, 425,
// 429, 500, 502, 503 and 504, also from a proxy). Certificates, TLS
// handshakes the server refuses, addresses, oversize heads or bodies, broken
// bodies and other answers fail the same way every time.
bool is_passing_failure(const fetch_error& failure);

// The wait before the try after the `attempts_made`-th: first_retry_wait
// doubled after each try, give or take a fifth.
std::chrono::milliseconds backoff_wait(int attempts_made, const retry_settings& settings);

// How long to wait before trying again a request that failed with `failure`
// on its `attempts_made`-th try: the answer's Retry-After when it gave one,
// otherwise first_retry_wait doubled after each try, give or take a fifth.
// Nothing when the request fails for good: the failure is not passing, the
// tries are used up, or the answer asks for a longer wait than allowed.
std::optional<std::chrono::milliseconds> wait_before_retry(const fetch_error& failure, int attempts_made,
                                                           const retry_settings& settings);
