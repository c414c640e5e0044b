// SPDX-License-Identifier: MIT
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

// Course addresses, one a line, blanks around them dropped; blank lines and
// lines whose first non-blank character is '#' are skipped, and so is a UTF-8
// byte-order mark at the start.
std::vector<std::string> read_course_list(std::istream& in);

// `text` without the blanks around it (line ends included), as an address in
// a list is read.
std::string_view trim_blanks(std::string_view text);

// `addresses` in their order, each only where it is first given: a course
// named twice is downloaded once, rather than appending each of its tracks
// to its file a second time. Addresses compare as given (after trim_blanks).
std::vector<std::string> without_repeats(const std::vector<std::string>& addresses);
