// SPDX-License-Identifier: MIT
#include "engine/disk/body_file_names.h"

#include <array>
#include <cstdint>
#include <random>

std::string make_body_file_name()
{
    // One generator per thread, seeded at its first use, needs no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::array<char, 16> digits{};
    std::uint64_t bits = random();
    // Sixteen digits of four bits use up the 64-bit value, lowest bits first.
    for (char& digit : digits) {
        digit = "0123456789abcdef"[bits & 15];
        bits >>= 4;
    }
    return std::string(k_body_file_prefix) + std::string(digits.data(), digits.size());
}
