#pragma once

#include <string>
#include <string_view>

// Turns a title into a name that stays one path component inside its folder:
// "/" and "\" become "_", and a name made only of one or two dots has each dot
// replaced, so it can never mean the folder itself or its parent. Everything
// else, Chinese text, blanks and line breaks included, is kept byte for byte.
// A NUL is kept too: opening such a name must fail rather than cut it short.
std::string make_name_component(std::string_view title);

// The file name of a track: its title without single quotes and with "/" and
// "\" replaced, followed by ".mp3". A title of dots stays: "..mp3" and "...mp3"
// are ordinary names.
std::string make_track_file_name(std::string_view track_title);
