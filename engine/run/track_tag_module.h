// SPDX-License-Identifier: MIT
#pragma once

#include "engine/run/track_tag.h"

// What the tag writer module (built from track_tag_module.cpp, apart from the
// engine) offers the program that loads it: one function, found by name.

// make_track_tag_front's work, as track_tag.h describes it.
using track_tag_front_maker = std::optional<body_front> (*)(const track_tag_fields& fields, std::string_view head,
                                                          bool whole);

inline constexpr char k_track_tag_entry_name[] = "varnelto_track_tag_front_maker";

extern "C" track_tag_front_maker varnelto_track_tag_front_maker();
