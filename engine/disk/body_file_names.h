// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Names of the program's own files in a course folder: bodies on their way to
// a track file, recovery records before they are named, track files moved
// aside. Track files always end in ".mp3" and these never do, so neither can
// take the other's name.

inline constexpr std::string_view k_body_file_prefix = ".body-";

// A fresh name for one of the program's own files: k_body_file_prefix and 16
// random hexadecimal digits. Safe from any thread.
std::string make_body_file_name();
