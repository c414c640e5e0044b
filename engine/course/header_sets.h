// SPDX-License-Identifier: MIT
#pragma once

#include "engine/net/http.h"

#include <string>

// The course site's host name, fixed when the program is built; every request
// carries it in its Host line, whatever host the address names.
extern const char* const k_course_site_host;

// Headers of the course page and track script requests.
header_set make_page_headers();

// Headers of the track requests; the course page address is the Referer.
header_set make_download_headers(const std::string& page_address);
