// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A name's hash in `digits` lowercase hexadecimal digits (at most 16), the
// same in every process and on every run: names made from it are found again
// by the next download of the course. FNV-1a, which spreads short texts that
// differ in one byte.
inline std::string hex_name_hash(std::string_view name, int digits = 16)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    std::string hex(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, hash >>= 4)
        hex[static_cast<std::size_t>(i)] = "0123456789abcdef"[hash & 15];
    return hex;
}
