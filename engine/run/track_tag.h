// SPDX-License-Identifier: MIT
#pragma once

#include "engine/disk/body_spool.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What the tags of a course's tracks share: the course's title as its folder
// shows it, and how many tracks it has.
struct course_tagging {
    std::string course_title;
    std::size_t track_count = 0;
};

// What a track's tag says: its title and the course's as their file and
// folder names show them, and its place in the course.
struct track_tag_fields {
    std::string title;
    std::string course_title;
    std::size_t position = 0;
    std::size_t track_count = 0;
};

// The front a track's body takes as its file's first body (body_spool.h's
// front_maker): an ID3v2.3 tag with `fields` (TIT2, TALB, TRCK "n/N", text in
// UTF-16). A body that starts with an ID3v2 tag of its own has that tag
// replaced by one holding its frames too (cover art, artist), so the file
// starts with one tag; its bytes are awaited until the whole tag is there.
// Other bodies keep every byte behind the new tag. Throws nothing of its own;
// whatever TagLib reads of a damaged tag it keeps. Loads the tag writer on
// first use (require_track_tags).
std::optional<body_front> make_track_tag_front(const track_tag_fields& fields, std::string_view head, bool whole);

// Makes sure the part of the program that writes tags is there, loading it
// once per process: TagLib is loaded only by runs that write tags. Throws
// engine_error (tag_writer_missing) when it is not installed beside the
// program. Safe to call from any thread.
void require_track_tags();

