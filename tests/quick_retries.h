// SPDX-License-Identifier: MIT
#pragma once

#include "engine/course/course_settings.h"

#include <chrono>

// Settings for tests whose requests fail and are tried again: the waits
// between tries start at `first_wait` instead of a second, so a test does not
// sit out the program's own pauses.
inline course_settings quick_retries(std::chrono::milliseconds first_wait = std::chrono::milliseconds(10))
{
    course_settings settings;
    settings.retries.first_retry_wait = first_wait;
    return settings;
}
