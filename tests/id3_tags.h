// SPDX-License-Identifier: MIT
#pragma once

#include "child_process.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The length of the ID3v2 tag `content` starts with (header, frames, padding,
// footer), read from its header as a player reads it; 0 when it starts with none.
inline std::size_t leading_id3_size(std::string_view content)
{
    if (content.size() < 10 || !content.starts_with("ID3"))
        return 0;
    std::size_t size = 0;
    for (std::size_t i = 6; i < 10; ++i)
        size = size << 7 | (static_cast<unsigned char>(content[i]) & 0x7f);
    const bool footer = static_cast<unsigned char>(content[5]) & 0x10;
    return 10 + size + (footer ? 10 : 0);
}

// What mutagen (tests/mutagen_id3.py) makes of the tag `file` starts with:
// "version=2.3", "size=…", then a line for each text frame (title, course,
// track number, artist) with its encoding and one for each picture.
inline std::string read_tag_with_mutagen(const std::string& file)
{
    child_process reader({"/usr/bin/python3", MUTAGEN_ID3_PATH, "read", file}, {});
    reader.wait_for_end();
    return reader.out() + reader.err();
}

// Puts a v2.4 tag with an artist and a picture of `picture_bytes` bytes ahead
// of `file`'s bytes, as mutagen writes one.
inline void tag_with_mutagen(const std::string& file, std::size_t picture_bytes)
{
    child_process tagger({"/usr/bin/python3", MUTAGEN_ID3_PATH, "tag", file, std::to_string(picture_bytes)}, {});
    tagger.wait_for_end();
}
