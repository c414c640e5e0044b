#pragma once

#include "engine/net/http.h"

#include <chrono>

// Settings for tests whose requests fail and are tried again: the waits
// between tries start at `first_wait` instead of a second, so a test does not
// sit out the program's own pauses.
inline http_settings quick_retries(std::chrono::milliseconds first_wait = std::chrono::milliseconds(10))
{
    http_settings settings;
    settings.first_retry_wait = first_wait;
    return settings;
}
