// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/course_listing.h"
#include "engine/course/course_settings.h"

#include <stop_token>
#include <string>

// Reads the course page at `page_address` and the track script it names,
// each tried again as `settings.retries` says, on one connection where the
// two share a host. Throws fetch_error or read_error when either cannot be
// read, or when the script lists no track; throws download_stopped as soon
// as `stop` is asked for, whatever the request is waiting for.
course_listing read_course(const std::string& page_address, const course_settings& settings,
                           std::stop_token stop = {});

// The settings a course's requests go out with: `settings`, with the user
// name and password of the course address for its site, as a browser keeps
// them: they go with every request there, and the addresses asked for hold
// them nowhere, so no failure's text carries them.
course_settings with_site_credentials(course_settings settings, const std::string& page_address);
