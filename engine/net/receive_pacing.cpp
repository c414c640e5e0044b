// SPDX-License-Identifier: MIT
#include "engine/net/receive_pacing.h"

#include <algorithm>

http_settings paced_settings(http_settings settings, std::uint64_t bytes_per_second)
{
    settings.max_receive_bytes_per_second = bytes_per_second;
    if (bytes_per_second == 0)
        return settings;
    // A floor of 0 would let a transfer that receives nothing at all hang on.
    const auto floor = static_cast<long>(std::max<std::uint64_t>(bytes_per_second / 2, 1));
    settings.low_speed_bytes_per_second = std::min(settings.low_speed_bytes_per_second, floor);
    return settings;
}
