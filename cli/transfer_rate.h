// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A rate as curl's --limit-rate writes it: bytes a second, or with a suffix
// K, M or G (either case) for 1024, 1024² or 1024³ of them, a fraction
// allowed ("1.5M"). Nothing when it is no such rate or rounds to no byte; "0"
// is no limit, as in curl.
std::optional<std::uint64_t> read_transfer_rate(std::string_view written);
