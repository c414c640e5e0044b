#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest name most file systems take, and what is assumed where a folder
// does not report its own limit.
inline constexpr std::size_t k_default_name_max = 255;

// The longest name, in bytes, that the file system holding `folder` takes
// inside it; k_default_name_max when it reports none.
std::size_t name_max_in(const std::string& folder);

// Turns a title into a name that stays one path component inside its folder:
// "/" and "\" become "_", and a name made only of one or two dots has each dot
// replaced, so it can never mean the folder itself or its parent. Everything
// else, Chinese text, blanks and line breaks included, is kept byte for byte,
// up to `name_max` bytes: a longer name is cut at the last whole character
// that fits. A NUL is kept too: opening such a name must fail rather than cut
// it short.
std::string make_name_component(std::string_view title, std::size_t name_max = k_default_name_max);

// The file name of a track: its title without single quotes and with "/" and
// "\" replaced, cut like a folder name so that with ".mp3" behind it the name
// takes at most `name_max` bytes. A title of dots stays: "..mp3" and "...mp3"
// are ordinary names.
std::string make_track_file_name(std::string_view track_title, std::size_t name_max = k_default_name_max);
