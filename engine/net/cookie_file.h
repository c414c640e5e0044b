// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// What a file named as cookies holds, as libcurl reads it: the Netscape
// format that browsers' export extensions, curl and other downloaders write
// ("# Netscape HTTP Cookie File", seven fields apart by tabs, "#HttpOnly_"
// before the domain of a cookie scripts may not read).
enum class cookie_file_state {
    holds_cookies,  // at least one cookie line
    unreadable,     // missing, a folder, or not to be opened or read
    no_cookie,      // comments, blank lines, anything but a cookie line
};

// Reads `path` to tell; never says what a line holds, since cookie values
// are secrets.
cookie_file_state read_cookie_file_state(const std::string& path);
