#pragma once

#include <istream>
#include <string>
#include <vector>

// Course addresses, one a line, blanks around them dropped; blank lines and
// lines whose first non-blank character is '#' are skipped.
std::vector<std::string> read_course_list(std::istream& in);
