// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

struct course_page {
    std::string script_address;
    std::string title;
};

// Finds the track script address and the page title in the bytes of a course
// page. Throws read_error when the bytes are not UTF-8, yield no document, or
// lack either of the two. Holds a few times the page's size at most, whatever
// its markup.
course_page read_course_page(std::string_view page_bytes);
