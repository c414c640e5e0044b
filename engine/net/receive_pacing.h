// SPDX-License-Identifier: MIT
#pragma once

#include "engine/net/http_settings.h"

#include <cstdint>

// `settings` for a client held to `bytes_per_second` (0: not held), its stall
// floor lowered to half of that where it was higher: a transfer paced under
// the floor must never count as stalled and be tried again.
http_settings paced_settings(http_settings settings, std::uint64_t bytes_per_second);
