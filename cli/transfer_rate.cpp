// SPDX-License-Identifier: MIT
#include "transfer_rate.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace {

// Reads a rate such as "1.5M" into whole bytes a second, here 1572864: a closing letter is looked
// up as a unit and cut off, and the rest must be one plain decimal number.
std::optional<double> unit_of(char suffix)
{
    switch (std::toupper(static_cast<unsigned char>(suffix))) {
    case 'K':
        return 1024.0;
    case 'M':
        return 1024.0 * 1024;
    case 'G':
        return 1024.0 * 1024 * 1024;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<std::uint64_t> read_transfer_rate(std::string_view written)
{
    double unit = 1;
    if (!written.empty() && std::isalpha(static_cast<unsigned char>(written.back()))) {
        const auto suffix_unit = unit_of(written.back());
        if (!suffix_unit)
            return std::nullopt;
        unit = *suffix_unit;
        written.remove_suffix(1);
    }
    // Refuses a lone "K", empty once cut, and the "-5" or "inf" that from_chars would take.
    if (written.empty() || !std::isdigit(static_cast<unsigned char>(written.front())))
        return std::nullopt;
    double number = 0;
    const auto [end, error] = std::from_chars(written.data(), written.data() + written.size(), number,
                                              std::chars_format::fixed);
    if (error != std::errc() || end != written.data() + written.size())
        return std::nullopt;
    // "0.5" rounds down to 0, which would mean no limit, so only a written zero may give it. The
    // upper bound stays below 2^64, about 18.4e18, so the cast fits.
    const double bytes = std::floor(number * unit);
    if (bytes >= 18e18 || (bytes < 1 && number != 0))
        return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}
