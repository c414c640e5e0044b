// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/track.h"

#include <string_view>
#include <vector>

// The tracks of a track script, in script order: the i-th title found is
// paired with the i-th address found. Throws read_error when the bytes are not
// UTF-8 or when some title has no address.
std::vector<track> read_track_script(std::string_view script_bytes);
