// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <thread>

// Waits for `done` to hold, polling, for at most `limit`. Returns whether it held.
template <class Predicate>
bool wait_for(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
